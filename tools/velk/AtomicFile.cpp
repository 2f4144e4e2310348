/*
 * Writes a file so readers see either the old content or the whole new one: the text goes into a
 * hidden temporary file in the same folder, is synced to disk and closed, then renamed over the
 * target, and the folder is synced so the rename lasts. CanWriteBeside checks ahead of time that
 * such a temporary file can be made there. Each failure returns false with a message naming the
 * path and the system error, and any temporary file is removed.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velk {
namespace {

std::string Folder(const std::string& path)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name gives an empty parent, so the current folder is used.
    return parent.empty() ? std::string(".") : parent.string();
}

std::string Cause(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Closes the descriptor on every return path; Close marks it -1 so the destructor never closes it
// twice.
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

std::string Template(const std::string& path)
{
    // No ".prom" at the end: the collector never reads the half-written file.
    return Folder(path) + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
}

} // namespace

bool CanWriteBeside(const std::string& path, std::string* error)
{
    std::string probe = Template(path);
    // Creates and immediately removes such a file, proving the folder accepts new files.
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
    std::string temporary = Template(path);
    Descriptor file(::mkstemp(temporary.data()));
    if (file.Get() < 0) {
        *error = Cause(Folder(path), errno);
        return false;
    }
    // The error text is built before unlink, so the errno reported is the failing call's.
    const auto fail = [&](const std::string& what) {
        *error = Cause(what, errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // mkstemp makes it 0600; the exporter runs as a user of its own.
    if (::fchmod(file.Get(), 0644) != 0)
        return fail(temporary);
    // write may take only part of the text, so the loop goes on from where it stopped and retries
    // when interrupted by a signal.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(file.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(temporary);
        done += static_cast<std::size_t>(n);
    }
    // close is checked as well, since it can report a write error; the temporary file is removed
    // on either failure.
    if (::fsync(file.Get()) != 0 || file.Close() != 0)
        return fail(temporary);
    // The temporary file is in the target's folder, so rename replaces the target in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(path);
    // The rename itself lasts only once the folder is on the disk.
    Descriptor folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The file is already in place, so a folder that cannot be opened or synced does not fail the
    // write.
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
    return true;
}

} // namespace velk
