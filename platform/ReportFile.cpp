#include "platform/ReportFile.h"

#include "platform/StaleWriter.h"
#include "platform/Utf.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char kTemporaryPrefix[] = ".velk-tmp-";
// Numbered names tried before giving up: far more than scans that end in the
// same second into one folder.
constexpr unsigned kMaxNumber = 9999;
// What is kept before it goes to the file: a dump of a large volume is many
// short lines.
constexpr size_t kBufferBytes = 1 << 16;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomText()
{
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        static unsigned counter = 0;
        value = static_cast<uint64_t>(std::time(nullptr)) * 2654435761u ^ (static_cast<uint64_t>(++counter) << 32) ^
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&value));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The pid in "<prefix><pid>-<random>", or -1.
long PidInName(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, prefix.size()) != prefix)
        return -1;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || dash + 1 == name.size())
        return -1;
    long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9')
            return -1;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Gives the file at `temporary` the name `name` unless that name is taken
// (then EEXIST); no step follows a link at either name. 0 or -1 with errno.
int NameTemporary(const std::string& temporary, const std::string& name)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // No RENAME_NOREPLACE (FUSE file systems): a second link, where there are links.
    if (::link(temporary.c_str(), name.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EMLINK)
        return -1;
    // Neither (FAT through FUSE): the name is taken first by an empty file of
    // our own, which only we can then replace.
    const int placeholder = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return -1;
    ::close(placeholder);
    if (::rename(temporary.c_str(), name.c_str()) == 0)
        return 0;
    const int error = errno;
    ::unlink(name.c_str());
    errno = error;
    return -1;
}

} // namespace

// ---- NewFile ----

NewFile::~NewFile() { Close(); }

bool NewFile::Open(const std::string& path, mode_t mode, bool named)
{
    Close();
    if (path.empty() || path.back() == '/') {
        errno = EISDIR;
        return false;
    }
    const std::string folder = FolderOf(path);
    if (!named) {
        m_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_path = path;
            return true;
        }
        // Only a file system without nameless files falls back on a name.
        if (errno != EOPNOTSUPP && errno != EISDIR)
            return false;
    }
    // Where names are needed, leftovers of killed writers may be there too.
    SweepStaleTemporaries(folder);
    const std::string stem = folder + "/" + kTemporaryPrefix + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem + RandomText();
        m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_path = path;
            m_temporary = std::move(name);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool NewFile::Link(std::string* linked)
{
    if (m_fd < 0 || m_linked) {
        errno = EBADF;
        return false;
    }
    // Named only once its bytes are on the disk: a crash must not leave a
    // short file under the name.
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    for (unsigned number = 0; number <= kMaxNumber; ++number) {
        const std::string name = number == 0 ? m_path : NumberedName(m_path, number);
        int result;
        if (!m_temporary.empty()) {
            result = NameTemporary(m_temporary, name);
            if (result == 0)
                m_temporary.clear();
        } else {
            result = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            // Without /proc, a privileged process can still name the file.
            if (result != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
                result = ::linkat(m_fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        }
        if (result == 0) {
            m_linked = true;
            *linked = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

void NewFile::Close() noexcept
{
    const int saved = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_linked && !m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_path.clear();
    m_linked = false;
    errno = saved;
}

std::string NumberedName(const std::string& path, unsigned number)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(number) + path.substr(dot);
}

void SweepStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, 6) != ".velk-")
            continue;
        long pid = PidInName(name, kTemporaryPrefix);
        if (pid < 0)
            pid = PidInName(name, kWriteTestPrefix);
        // Probes of earlier versions carry no pid: one lives for microseconds,
        // so an empty one a minute old has lost its maker.
        const bool oldProbe = pid < 0 && name.size() == sizeof kWriteTestPrefix - 1 + 6 &&
                              name.substr(0, sizeof kWriteTestPrefix - 1) == kWriteTestPrefix;
        if (pid < 0 && !oldProbe)
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != me)
            continue;
        const bool stale = oldProbe ? info.st_size == 0 && info.st_mtime + 60 < now
                                    : pid != static_cast<long>(getpid()) && WriterIsGone(pid, info.st_mtime);
        if (stale)
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

bool FolderTakesNewFiles(const std::string& folder)
{
    NewFile probe;
    return probe.Open(folder + "/" + kWriteTestPrefix + "probe", 0600);
}

// ---- ReportFile ----

bool ReportFile::Create(const std::u16string& path)
{
    Discard();
    m_error = 0;
    m_committed.clear();
    return m_file.Open(ToUtf8(path), 0666);
}

bool ReportFile::Write(std::u16string_view text)
{
    if (!m_file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    if (m_error != 0) {
        errno = m_error;
        return false;
    }
    const size_t start = m_buffer.size();
    for (char16_t unit : text) {
        if (unit > 0xFF) {
            m_buffer.resize(start);
            return false;
        }
        if (unit == u'\n')
            m_buffer.push_back('\r');
        m_buffer.push_back(static_cast<char>(unit));
    }
    return m_buffer.size() < kBufferBytes || WriteOut();
}

bool ReportFile::WriteOut()
{
    if (m_error != 0) {
        errno = m_error;
        return false;
    }
    size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_file.Descriptor(), m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            m_buffer.clear();
            errno = m_error;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_buffer.clear();
    return true;
}

bool ReportFile::Flush()
{
    if (!m_file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    return WriteOut();
}

bool ReportFile::Commit()
{
    if (!m_file.IsOpen()) {
        errno = EBADF;
        return false;
    }
    std::string linked;
    if (!WriteOut() || !m_file.Link(&linked)) {
        const int error = errno;
        Discard();
        errno = error;
        return false;
    }
    m_file.Close();
    m_committed = ToUtf16(linked);
    return true;
}

void ReportFile::Discard() noexcept
{
    m_file.Close();
    m_buffer.clear();
}

} // namespace platform
