#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/StaleWriter.h"

namespace velk {
namespace {

std::string Folder(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string Cause(const std::string& what, int error) { return what + ": " + std::strerror(error); }

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Close(); }
    int Get() const noexcept { return m_fd; }
    int Close()
    {
        const int rc = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// ".NAME.": what every temporary of `path` starts with.
std::string Prefix(const std::string& path) { return "." + std::filesystem::path(path).filename().string() + "."; }

std::string Template(const std::string& path)
{
    // No ".prom" at the end: the collector never reads the half-written file.
    // The pid tells a later run whether the writer is still there.
    return Folder(path) + "/" + Prefix(path) + std::to_string(::getpid()) + ".XXXXXX";
}

// Earlier versions named the temporary ".NAME.XXXXXX", without the pid: one of
// those is a leftover once nothing could still be writing it.
constexpr time_t kUnnamedWriterAge = 3600;

bool AllOf(const std::string& text, int (*test)(int))
{
    for (unsigned char c : text)
        if (!test(c))
            return false;
    return !text.empty();
}

} // namespace

int SweepStaleTemporaries(const std::string& path)
{
    const std::string prefix = Prefix(path);
    const int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return 0;
    }
    int removed = 0;
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const auto dot = rest.find('.');
        const std::string random = dot == std::string::npos ? rest : rest.substr(dot + 1);
        if (random.size() != 6 || !AllOf(random, std::isalnum))
            continue;
        const bool withPid = dot != std::string::npos && AllOf(rest.substr(0, dot), std::isdigit) && dot < 10;
        if (dot != std::string::npos && !withPid)
            continue;
        // Only files mkstemp could have made: a link or folder of that name is not ours.
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool stale = withPid ? platform::WriterIsGone(std::atol(rest.c_str()), st.st_mtime)
                                   : st.st_mtime + kUnnamedWriterAge < now;
        if (stale && ::unlinkat(folder, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool CanWriteBeside(const std::string& path, std::string* error)
{
    std::string probe = Template(path);
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        *error = Cause(Folder(path), errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error)
{
    // A writer killed half-way left a temporary as large as the file: with
    // one such run a week the folder would fill up.
    SweepStaleTemporaries(path);
    std::string temporary = Template(path);
    Descriptor file(::mkstemp(temporary.data()));
    if (file.Get() < 0) {
        *error = Cause(Folder(path), errno);
        return false;
    }
    const auto fail = [&](const std::string& what) {
        *error = Cause(what, errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // mkstemp makes it 0600; the exporter runs as a user of its own.
    if (::fchmod(file.Get(), 0644) != 0)
        return fail(temporary);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(temporary);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(file.Get()) != 0 || file.Close() != 0)
        return fail(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(path);
    // The rename itself lasts only once the folder is on the disk.
    Descriptor folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return true;
}

} // namespace velk
