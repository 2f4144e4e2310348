#include "Settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "Clock.h"
#include "Log.h"
#include "StaleWriter.h"
#include "Status.h"
#include "TestSeams.h"
#include "Utf.h"

namespace platform {
namespace {

// File layout, UTF-8, one record per line, fields separated by tabs:
//   VelkLevel2 settings 1        first line
//   K <path>                     a key, path relative to the hive ("" is the hive)
//   S <name> <text>              a string value of the key above
//   D <name> <decimal>           a DWORD value of the key above
//   end                          last line: a file without it was cut short
// '%', tab, CR and LF inside names and texts are written as %25, %09, %0D, %0A.
constexpr std::string_view kHeader = "VelkLevel2 settings 1";
constexpr std::string_view kTrailer = "end";

struct Value {
    std::u16string name;
    bool isDword = false;
    std::u16string text;
    uint32_t dword = 0;
};

struct Key {
    std::u16string path;
    std::vector<Value> values;
};

using Hive = std::vector<Key>;

// Threads of one process take turns at changing the store; the lock file
// orders processes.
std::mutex g_changeMutex;
// Set while this thread runs a transaction's change: a store call from there
// would wait for the lock the transaction holds.
thread_local bool t_inChange = false;

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '%': out += "%25"; break;
        case '\t': out += "%09"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const std::string_view code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "09")
            out += '\t';
        else if (code == "0D")
            out += '\r';
        else if (code == "0A")
            out += '\n';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Splits "HKEY_CURRENT_USER\\Software\\X" into the hive's canonical name and
// the rest, with empty path parts dropped.
bool SplitKey(std::u16string_view key, std::string* hive, std::u16string* path)
{
    static constexpr struct {
        std::u16string_view alias;
        std::string_view hive;
    } kHives[] = {
        {u"HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},   {u"HKCU", "HKEY_CURRENT_USER"},
        {u"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"}, {u"HKLM", "HKEY_LOCAL_MACHINE"},
        {u"HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT"},   {u"HKCR", "HKEY_CLASSES_ROOT"},
        {u"HKEY_USERS", "HKEY_USERS"},
    };
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t slash = key.find(u'\\', start);
        if (slash == std::u16string_view::npos)
            slash = key.size();
        if (slash > start)
            parts.push_back(key.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.empty())
        return false;
    bool found = false;
    for (const auto& h : kHives) {
        if (SameName(parts[0], h.alias)) {
            *hive = h.hive;
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    path->clear();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1)
            *path += u'\\';
        *path += parts[i];
    }
    return true;
}

std::string HiveFile(const std::string& folder, const std::string& hive) { return folder + "/" + hive + ".settings"; }

// Says `text` once per process: a damaged file or a refused folder is met on every call.
void WarnOnce(LogLevel level, const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        std::lock_guard lock(mutex);
        if (!said.insert(text).second)
            return;
    }
    Log(level, ToUtf16(text));
}

int Refuse(const std::string& text, int status)
{
    WarnOnce(LogLevel::Error, text);
    return status;
}

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The settings decide which libraries are loaded, so they are read and written
// only in a folder no one but this user (or root) can change: the folder is
// the user's and writable by no one else, and no folder on the way to it is
// writable by others unless sticky (as /tmp is), nor a link someone else made.
// With `create`, missing folders are made (0700). 0 when the folder can be
// used; 2 when it does not exist (and is not to be made); else a status with
// the reason logged.
int CheckFolder(const std::string& folder, bool create)
{
    if (folder.empty())
        return Refuse("settings cannot be kept: neither VELKLEVEL2_CONFIG_DIR, XDG_CONFIG_HOME nor a home folder "
                      "is known",
                      status::kPathNotFound);
    if (folder[0] != '/')
        return Refuse("the settings folder " + folder + " is not an absolute path; settings are neither read nor "
                      "written there",
                      status::kPathNotFound);
    const uid_t me = ::geteuid();
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = folder.find('/', start);
        const std::string partial = slash == std::string::npos ? folder : folder.substr(0, slash);
        const bool last = slash == std::string::npos || folder.find_first_not_of('/', slash) == std::string::npos;
        start = slash == std::string::npos ? folder.size() : slash + 1;
        if (last || (partial.size() > 1 && partial.back() != '/')) {
            struct stat st {};
            if (::lstat(partial.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    return StatusFromErrno(errno, "settings folder " + partial);
                if (!create)
                    return status::kFileNotFound;
                if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                    return StatusFromErrno(errno, "create settings folder " + partial);
                if (::lstat(partial.c_str(), &st) != 0)
                    return StatusFromErrno(errno, "settings folder " + partial);
            }
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != 0 && st.st_uid != me)
                    return Refuse("the settings folder " + folder + " is reached through " + partial +
                                      ", a link made by user " + std::to_string(st.st_uid) +
                                      "; settings are neither read nor written there",
                                  status::kAccessDenied);
                if (::stat(partial.c_str(), &st) != 0)
                    return StatusFromErrno(errno, "settings folder " + partial);
            }
            if (!S_ISDIR(st.st_mode))
                return Refuse("the settings folder " + folder + " cannot be used: " + partial + " is not a folder",
                              status::kPathNotFound);
            if (last) {
                if (st.st_uid != me)
                    return Refuse("the settings folder " + folder + " belongs to user " + std::to_string(st.st_uid) +
                                      ", not to this user (" + std::to_string(me) +
                                      "); settings are neither read nor written there",
                                  status::kAccessDenied);
                if (st.st_mode & (S_IWGRP | S_IWOTH))
                    return Refuse("the settings folder " + folder + " can be written by others (mode " +
                                      Octal(st.st_mode) + "); settings are neither read nor written there",
                                  status::kAccessDenied);
                return status::kSuccess;
            }
            if (st.st_uid != 0 && st.st_uid != me)
                return Refuse("the settings folder " + folder + " lies in " + partial + ", which belongs to user " +
                                  std::to_string(st.st_uid) + "; settings are neither read nor written there",
                              status::kAccessDenied);
            if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX))
                return Refuse("the settings folder " + folder + " lies in " + partial +
                                  ", which anyone can write (mode " + Octal(st.st_mode) +
                                  "); settings are neither read nor written there",
                              status::kAccessDenied);
        }
    }
}

// Reads the records of `content` that are sound: a line that does not parse
// is left out (a key's values with it when the key line is the broken one),
// and `damage` says what was wrong first. A file that is not a settings file
// at all gives nothing.
Hive ParseHive(std::string_view content, std::string* damage)
{
    Hive result;
    std::size_t pos = 0;
    std::size_t lineNo = 0;
    bool ended = false;
    bool inBrokenKey = false;
    const auto note = [&](const std::string& what) {
        if (damage->empty())
            *damage = what;
    };
    if (content.empty()) {
        *damage = "it is empty";
        return result;
    }
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) {
            note("it is cut short");
            break; // a last line without its line feed was cut short
        }
        const std::string_view line(content.data() + pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (lineNo == 1) {
            if (line != kHeader) {
                *damage = "it is not a settings file";
                return {};
            }
            continue;
        }
        if (ended) {
            note("it has data after its end");
            ended = false;
        }
        if (line == kTrailer) {
            ended = true;
            continue;
        }
        const auto fields = SplitTabs(line);
        const auto broken = [&] { note("line " + std::to_string(lineNo) + " does not parse"); };
        if (fields[0] == "K" && fields.size() == 2) {
            const auto path = Unescape(fields[1]);
            inBrokenKey = !path;
            if (!path)
                broken();
            else
                result.push_back(Key{ToUtf16(*path), {}});
        } else if ((fields[0] == "S" || fields[0] == "D") && fields.size() == 3) {
            if (inBrokenKey)
                continue; // its key is not known: it would land in the key before
            const auto name = Unescape(fields[1]);
            const auto text = Unescape(fields[2]);
            if (result.empty() || !name || !text) {
                broken();
                continue;
            }
            Value v;
            v.name = ToUtf16(*name);
            if (fields[0] == "D") {
                if (text->empty() || text->size() > 10 || text->find_first_not_of("0123456789") != std::string::npos ||
                    std::strtoull(text->c_str(), nullptr, 10) > 0xFFFFFFFFull) {
                    broken();
                    continue;
                }
                v.isDword = true;
                v.dword = static_cast<uint32_t>(std::strtoull(text->c_str(), nullptr, 10));
            } else {
                v.text = ToUtf16(*text);
            }
            result.back().values.push_back(std::move(v));
        } else {
            inBrokenKey = fields[0] == "K";
            broken();
        }
    }
    if (!ended)
        note("it is cut short");
    return result;
}

// The hive as its file holds it: 0 and *hive (empty when there is no file),
// with *damage saying what was left out of a damaged one; or the status of a
// file that cannot be read, which is never taken for an empty hive.
int LoadHive(const std::string& file, Hive* hive, std::string* damage)
{
    hive->clear();
    damage->clear();
    // Not blocking: a FIFO named like the hive must not hang the reader.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? status::kSuccess : StatusFromErrno(errno, "read settings file " + file);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse("the settings file " + file + " is not a regular file; it is neither read nor replaced",
                      status::kAccessDenied);
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return StatusFromErrno(err, "read settings file " + file);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    *hive = ParseHive(content, damage);
    return status::kSuccess;
}

// The hive for a read outside a transaction: a damaged file is read as far as
// it is sound, and said once.
int LoadHiveForReading(const std::string& hiveName, Hive* hive)
{
    const std::string folder = SettingsFolder();
    if (int rc = CheckFolder(folder, false); rc != 0)
        return rc == status::kFileNotFound ? (hive->clear(), status::kSuccess) : rc;
    const std::string file = HiveFile(folder, hiveName);
    std::string damage;
    if (int rc = LoadHive(file, hive, &damage); rc != 0)
        return rc;
    if (!damage.empty())
        WarnOnce(LogLevel::Warning, "the settings file " + file + " is damaged (" + damage +
                                        "); only its sound records are read, and the next change sets it aside");
    return status::kSuccess;
}

// The lock beside a hive: an advisory lock (flock) on "<hive file>.lock",
// held from reading the hive to renaming its new version into place. The lock
// file is never opened through a link, nor used when it is not a plain file.
class HiveLock {
public:
    HiveLock() = default;
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    int Take(const std::string& hiveFile)
    {
        const std::string file = hiveFile + ".lock";
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (m_fd < 0) {
            if (errno == ELOOP)
                return Refuse("the settings lock file " + file +
                                  " is a symbolic link; settings are not changed through it",
                              status::kAccessDenied);
            return StatusFromErrno(errno, "open settings lock file " + file);
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return Refuse("the settings lock file " + file +
                              " is not a plain file of this user; settings are not changed through it",
                          status::kAccessDenied);
        while (::flock(m_fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return StatusFromErrno(errno, "lock settings file " + hiveFile);
        return status::kSuccess;
    }

private:
    int m_fd = -1;
};

// The pid in a temporary file name of ours ("<hive file>.tmp<pid>" or
// "<hive file>.tmp<pid>-<n>"), or -1.
long TemporaryPid(std::string_view name, std::string_view hiveFileName)
{
    const std::string prefix = std::string(hiveFileName) + ".tmp";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return -1;
    std::string_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    const std::string_view pid = rest.substr(0, dash);
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    if (dash != std::string_view::npos) {
        const std::string_view n = rest.substr(dash + 1);
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
    }
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
}

// Under the lock: removes the temporary files a killed process left. Only
// plain files of this user named like ours, whose process is gone or started
// after the file was last written (its pid since taken by another).
void SweepTemporaries(const std::string& folder, const std::string& hiveName)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string hiveFileName = hiveName + ".settings";
    while (const dirent* e = ::readdir(dir)) {
        const long pid = TemporaryPid(e->d_name, hiveFileName);
        if (pid <= 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (!WriterIsGone(pid, st.st_mtime))
            continue;
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0)
            Log(LogLevel::Info, ToUtf16("removed " + folder + "/" + e->d_name + ", left by a process that stopped"));
    }
    ::closedir(dir);
}

// Moves a damaged hive file aside, never over another file. 0 when it was
// moved (or is gone already), with *aside its new name.
int SetAside(const std::string& file, std::string* aside)
{
    const std::string base = file + ".damaged-" + std::to_string(Now());
    for (int n = 0; n < 1000; ++n) {
        *aside = n == 0 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside->c_str(), RENAME_NOREPLACE) == 0)
            return status::kSuccess;
        if (errno == ENOENT) {
            aside->clear();
            return status::kSuccess;
        }
        if (errno != EEXIST)
            return StatusFromErrno(errno, "move damaged settings file " + file + " aside");
    }
    return StatusFromErrno(EEXIST, "move damaged settings file " + file + " aside");
}

std::string Render(const Hive& keys)
{
    std::string content(kHeader);
    content += '\n';
    for (const Key& key : keys) {
        content += "K\t" + Escape(ToUtf8(key.path)) + "\n";
        for (const Value& v : key.values) {
            content += v.isDword ? "D\t" : "S\t";
            content += Escape(ToUtf8(v.name));
            content += '\t';
            content += v.isDword ? std::to_string(v.dword) : Escape(ToUtf8(v.text));
            content += '\n';
        }
    }
    content += kTrailer;
    content += '\n';
    return content;
}

// Under the lock: writes the hive through a temporary file made for this write
// alone (never one that exists, nor through a link) and renames it into place.
int SaveHive(const std::string& folder, const std::string& file, const Hive& keys)
{
    const std::string content = Render(keys);
    std::string temp;
    int fd = -1;
    for (int n = 0; fd < 0 && n < 100; ++n) {
        temp = file + ".tmp" + std::to_string(::getpid()) + (n == 0 ? "" : "-" + std::to_string(n));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return StatusFromErrno(errno, "create " + temp);
    }
    if (fd < 0)
        return StatusFromErrno(EEXIST, "create " + temp);
    std::size_t done = 0;
    int rc = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rc = StatusFromErrno(errno, "write " + temp);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (rc == 0 && ::fsync(fd) != 0)
        rc = StatusFromErrno(errno, "write " + temp);
    if (::close(fd) != 0 && rc == 0)
        rc = StatusFromErrno(errno, "write " + temp);
    if (rc == 0 && ::rename(temp.c_str(), file.c_str()) != 0)
        rc = StatusFromErrno(errno, "replace " + file);
    if (rc != 0) {
        ::unlink(temp.c_str());
        return rc;
    }
    // The rename itself lasts only once the folder is on disk.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return status::kSuccess;
}

Key* FindKey(Hive& hive, std::u16string_view path)
{
    for (Key& k : hive)
        if (SameName(k.path, path))
            return &k;
    return nullptr;
}

Value* FindValue(Key& key, std::u16string_view name)
{
    for (Value& v : key.values)
        if (SameName(v.name, name))
            return &v;
    return nullptr;
}

Key& EnsureKey(Hive& hive, const std::u16string& path)
{
    // The parents exist as keys of their own, as in the registry.
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = path.find(u'\\', pos);
        const std::u16string prefix = path.substr(0, slash);
        if (!FindKey(hive, prefix))
            hive.push_back(Key{prefix, {}});
        if (slash == std::u16string::npos)
            break;
        pos = slash + 1;
    }
    if (!FindKey(hive, u""))
        hive.insert(hive.begin(), Key{u"", {}});
    return *FindKey(hive, path);
}

bool IsUnder(std::u16string_view path, std::u16string_view parent)
{
    if (parent.empty())
        return !path.empty();
    return path.size() > parent.size() && path[parent.size()] == u'\\' && SameName(path.substr(0, parent.size()), parent);
}

int Nested()
{
    WarnOnce(LogLevel::Error, "a settings call was made inside a settings transaction; it must use the transaction");
    return status::kBusy;
}

// Reads key `key` of a hive read outside a transaction.
template <typename Work> int ReadHive(std::u16string_view key, Work work)
{
    if (t_inChange)
        return Nested();
    try {
        std::string hiveName;
        std::u16string path;
        if (!SplitKey(key, &hiveName, &path))
            return status::kInvalidParameter;
        Hive hive;
        if (int rc = LoadHiveForReading(hiveName, &hive); rc != 0)
            return rc;
        return work(hive, path);
    } catch (...) {
        return StatusFromCurrentException("settings");
    }
}

int ReadValueIn(Hive& hive, const std::u16string& path, std::u16string_view name, Value* out)
{
    Key* k = FindKey(hive, path);
    if (!k)
        return status::kFileNotFound;
    Value* v = FindValue(*k, name);
    if (!v)
        return status::kFileNotFound;
    *out = *v;
    return status::kSuccess;
}

int ReadStringIn(Hive& hive, const std::u16string& path, std::u16string_view name, std::u16string* value)
{
    Value v;
    if (int rc = ReadValueIn(hive, path, name, &v); rc != 0)
        return rc;
    if (v.isDword)
        return status::kInvalidData;
    if (value)
        *value = v.text;
    return status::kSuccess;
}

int ReadDwordIn(Hive& hive, const std::u16string& path, std::u16string_view name, uint32_t* value)
{
    Value v;
    if (int rc = ReadValueIn(hive, path, name, &v); rc != 0)
        return rc;
    if (!v.isDword)
        return status::kInvalidData;
    if (value)
        *value = v.dword;
    return status::kSuccess;
}

int ReadStringsIn(Hive& hive, const std::u16string& path, std::vector<std::pair<std::u16string, std::u16string>>* values)
{
    values->clear();
    if (Key* k = FindKey(hive, path))
        for (const Value& v : k->values)
            if (!v.isDword)
                values->emplace_back(v.name, v.text);
    return status::kSuccess;
}

int ListSubkeysIn(Hive& hive, const std::u16string& path, std::vector<std::u16string>* names)
{
    if (!path.empty() && !FindKey(hive, path))
        return status::kFileNotFound;
    names->clear();
    for (const Key& k : hive) {
        if (!IsUnder(k.path, path))
            continue;
        const std::u16string rest = k.path.substr(path.empty() ? 0 : path.size() + 1);
        if (rest.find(u'\\') == std::u16string::npos)
            names->push_back(rest);
    }
    return status::kSuccess;
}

int ListValuesIn(Hive& hive, const std::u16string& path, std::vector<std::u16string>* names)
{
    Key* k = FindKey(hive, path);
    if (!k)
        return path.empty() ? (names->clear(), status::kSuccess) : status::kFileNotFound;
    names->clear();
    for (const Value& v : k->values)
        names->push_back(v.name);
    return status::kSuccess;
}

// The changes return whether they changed the hive in *changed.
int WriteValueIn(Hive& hive, const std::u16string& path, std::u16string_view name, Value value, bool* changed)
{
    Key& k = EnsureKey(hive, path);
    if (Value* existing = FindValue(k, name)) {
        value.name = existing->name;
        if (existing->isDword == value.isDword && existing->dword == value.dword && existing->text == value.text)
            return status::kSuccess;
        *existing = std::move(value);
    } else {
        value.name = std::u16string(name);
        k.values.push_back(std::move(value));
    }
    *changed = true;
    return status::kSuccess;
}

int CreateKeyIn(Hive& hive, const std::u16string& path, bool* changed)
{
    if (FindKey(hive, path) && (path.empty() || FindKey(hive, u"")))
        return status::kSuccess;
    EnsureKey(hive, path);
    *changed = true;
    return status::kSuccess;
}

int DeleteValueIn(Hive& hive, const std::u16string& path, std::u16string_view name, bool* changed)
{
    Key* k = FindKey(hive, path);
    if (!k)
        return status::kFileNotFound;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (SameName(it->name, name)) {
            k->values.erase(it);
            *changed = true;
            return status::kSuccess;
        }
    }
    return status::kFileNotFound;
}

int DeleteKeyIn(Hive& hive, const std::u16string& path, bool* changed)
{
    if (!FindKey(hive, path))
        return status::kFileNotFound;
    std::erase_if(hive, [&](const Key& k) { return SameName(k.path, path) || IsUnder(k.path, path); });
    *changed = true;
    return status::kSuccess;
}

// One change of one key, as its own transaction.
template <typename Work> int ChangeKey(std::u16string_view key, Work work)
{
    std::string hiveName;
    std::u16string path;
    if (!SplitKey(key, &hiveName, &path))
        return status::kInvalidParameter;
    return UpdateSettings(ToUtf16(hiveName), [&](SettingsTransaction& t) { return work(t); });
}

} // namespace

struct SettingsTransaction::State {
    std::string hiveName;
    Hive hive;
    bool changed = false;
};

namespace {

// A method's work on the path of `key` in the transaction's hive; a key that
// is malformed or of another hive gives 87.
template <typename Work> int InHive(const SettingsTransaction::State& state, std::u16string_view key, Work work)
{
    try {
        std::string hiveOfKey;
        std::u16string path;
        if (!SplitKey(key, &hiveOfKey, &path) || hiveOfKey != state.hiveName)
            return status::kInvalidParameter;
        return work(path);
    } catch (...) {
        return StatusFromCurrentException("settings transaction");
    }
}

} // namespace

int SettingsTransaction::ReadString(std::u16string_view key, std::u16string_view name, std::u16string* value) const
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return ReadStringIn(m_state->hive, path, name, value); });
}

int SettingsTransaction::ReadDword(std::u16string_view key, std::u16string_view name, uint32_t* value) const
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return ReadDwordIn(m_state->hive, path, name, value); });
}

int SettingsTransaction::ReadStrings(std::u16string_view key,
                                     std::vector<std::pair<std::u16string, std::u16string>>* values) const
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return ReadStringsIn(m_state->hive, path, values); });
}

int SettingsTransaction::ListSubkeys(std::u16string_view key, std::vector<std::u16string>* names) const
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return ListSubkeysIn(m_state->hive, path, names); });
}

int SettingsTransaction::ListValues(std::u16string_view key, std::vector<std::u16string>* names) const
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return ListValuesIn(m_state->hive, path, names); });
}

int SettingsTransaction::WriteString(std::u16string_view key, std::u16string_view name, std::u16string_view value)
{
    return InHive(*m_state, key, [&](const std::u16string& path) {
        Value v;
        v.text = value;
        return WriteValueIn(m_state->hive, path, name, std::move(v), &m_state->changed);
    });
}

int SettingsTransaction::WriteDword(std::u16string_view key, std::u16string_view name, uint32_t value)
{
    return InHive(*m_state, key, [&](const std::u16string& path) {
        Value v;
        v.isDword = true;
        v.dword = value;
        return WriteValueIn(m_state->hive, path, name, std::move(v), &m_state->changed);
    });
}

int SettingsTransaction::CreateKey(std::u16string_view key)
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return CreateKeyIn(m_state->hive, path, &m_state->changed); });
}

int SettingsTransaction::DeleteValue(std::u16string_view key, std::u16string_view name)
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return DeleteValueIn(m_state->hive, path, name, &m_state->changed); });
}

int SettingsTransaction::DeleteKey(std::u16string_view key)
{
    return InHive(*m_state, key, [&](const std::u16string& path) { return DeleteKeyIn(m_state->hive, path, &m_state->changed); });
}

int UpdateSettings(std::u16string_view hive, const std::function<int(SettingsTransaction&)>& change)
{
    if (t_inChange)
        return Nested();
    try {
        SettingsTransaction::State state;
        std::u16string rest;
        if (!SplitKey(hive, &state.hiveName, &rest) || !rest.empty())
            return status::kInvalidParameter;
        const std::string folder = SettingsFolder();
        std::lock_guard threads(g_changeMutex);
        if (int rc = CheckFolder(folder, true); rc != 0)
            return rc;
        const std::string file = HiveFile(folder, state.hiveName);
        HiveLock lock;
        if (int rc = lock.Take(file); rc != 0)
            return rc;
        SweepTemporaries(folder, state.hiveName);
        std::string damage;
        if (int rc = LoadHive(file, &state.hive, &damage); rc != 0)
            return rc;

        SettingsTransaction transaction(&state);
        int rc = 0;
        t_inChange = true;
        try {
            rc = change(transaction);
        } catch (...) {
            t_inChange = false;
            throw;
        }
        t_inChange = false;
        if (rc != 0 || !state.changed)
            return rc;
        // A damaged file is kept, under a name of its own, before what could
        // be read of it is written back with the change.
        if (!damage.empty()) {
            std::string aside;
            if (int moved = SetAside(file, &aside); moved != 0) {
                Log(LogLevel::Error, ToUtf16("the settings file " + file + " is damaged (" + damage +
                                             ") and cannot be moved aside; it is left as it is"));
                return moved;
            }
            if (!aside.empty())
                Log(LogLevel::Warning, ToUtf16("the settings file " + file + " was damaged (" + damage +
                                               "); it was moved to " + aside +
                                               ", and what could be read of it is kept in a new one"));
        }
        return SaveHive(folder, file, state.hive);
    } catch (...) {
        t_inChange = false;
        return StatusFromCurrentException("settings");
    }
}

std::string SettingsFolder()
{
    try {
        if (const char* dir = std::getenv(seams::kConfigDir); dir && *dir)
            return dir;
        if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
            return std::string(xdg) + "/VelkLevel2";
        if (const char* home = std::getenv("HOME"); home && *home)
            return std::string(home) + "/.config/VelkLevel2";
        // A service started without HOME: the user's own home, never a shared
        // folder such as /tmp, where anyone could make the folder first.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        if (found && found->pw_dir && found->pw_dir[0] == '/')
            return std::string(found->pw_dir) + "/.config/VelkLevel2";
        return {};
    } catch (...) {
        return {};
    }
}

int ReadSettingString(std::u16string_view key, std::u16string_view name, std::u16string* value)
{
    return ReadHive(key, [&](Hive& hive, const std::u16string& path) { return ReadStringIn(hive, path, name, value); });
}

int ReadSettingDword(std::u16string_view key, std::u16string_view name, uint32_t* value)
{
    return ReadHive(key, [&](Hive& hive, const std::u16string& path) { return ReadDwordIn(hive, path, name, value); });
}

int ReadSettingStrings(std::u16string_view key, std::vector<std::pair<std::u16string, std::u16string>>* values)
{
    return ReadHive(key, [&](Hive& hive, const std::u16string& path) { return ReadStringsIn(hive, path, values); });
}

int ListSettingSubkeys(std::u16string_view key, std::vector<std::u16string>* names)
{
    return ReadHive(key, [&](Hive& hive, const std::u16string& path) { return ListSubkeysIn(hive, path, names); });
}

int ListSettingValues(std::u16string_view key, std::vector<std::u16string>* names)
{
    return ReadHive(key, [&](Hive& hive, const std::u16string& path) { return ListValuesIn(hive, path, names); });
}

int WriteSettingString(std::u16string_view key, std::u16string_view name, std::u16string_view value)
{
    return ChangeKey(key, [&](SettingsTransaction& t) { return t.WriteString(key, name, value); });
}

int WriteSettingDword(std::u16string_view key, std::u16string_view name, uint32_t value)
{
    return ChangeKey(key, [&](SettingsTransaction& t) { return t.WriteDword(key, name, value); });
}

int CreateSettingKey(std::u16string_view key)
{
    return ChangeKey(key, [&](SettingsTransaction& t) { return t.CreateKey(key); });
}

int DeleteSettingValue(std::u16string_view key, std::u16string_view name)
{
    return ChangeKey(key, [&](SettingsTransaction& t) { return t.DeleteValue(key, name); });
}

int DeleteSettingKey(std::u16string_view key)
{
    return ChangeKey(key, [&](SettingsTransaction& t) { return t.DeleteKey(key); });
}

} // namespace platform
