// DBGHELP.so: process dumps through gdb's gcore. The core goes straight into
// the caller's file: gcore is pointed at a link to it, so no second copy of a
// possibly large image is written anywhere.
#include "platform/Shell.h"
#include "platform/dbghelp/MiniDump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include "platform/Export.h"

namespace dbghelp {
namespace {

// A private folder that goes away with its contents.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-dump-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The caller's descriptor may be open for writing only; it is read through a
// descriptor of its own.
bool IsCoreFile(int file)
{
    int fd = open(("/proc/self/fd/" + std::to_string(file)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char header[18];
    ssize_t got = pread(fd, header, sizeof header, 0);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof header))
        return false;
    const unsigned elfTypeCore = 4; // e_type of a core file, little-endian at offset 16
    return std::memcmp(header, "\x7f" "ELF", 4) == 0 && header[16] == elfTypeCore && header[17] == 0;
}

// The name under which the caller's file can be opened again: gdb cannot
// open a /proc/PID/fd link of a process it has stopped, so the link made for
// gcore points at the file's own name, checked to be the same file.
std::string FileName(int fd, const struct stat& info)
{
    std::error_code error;
    std::filesystem::path name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    struct stat named {};
    if (error || name.empty() || stat(name.c_str(), &named) != 0 || named.st_dev != info.st_dev
        || named.st_ino != info.st_ino)
        return {};
    return name.string();
}

int RunGcore(const std::string& gcore, const std::string& prefix, pid_t target)
{
    std::string pidText = std::to_string(target);
    char name[] = "gcore";
    char option[] = "-o";
    char* argv[] = {name, option, const_cast<char*>(prefix.c_str()), pidText.data(), nullptr};
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int gate[2];
    if (devNull < 0 || pipe2(gate, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            close(devNull);
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls until execv: the caller may be threaded.
        char go;
        while (read(gate[0], &go, 1) < 0 && errno == EINTR) {
        }
        if (dup2(devNull, 0) < 0 || dup2(devNull, 1) < 0 || dup2(devNull, 2) < 0)
            _exit(127);
        execv(gcore.c_str(), argv);
        _exit(127);
    }
    close(devNull);
    close(gate[0]);
    // A debugger may attach to its own ancestor only when allowed to; the
    // allowance covers gcore and the gdb it starts, and ends with the dump.
    const bool self = target == getpid();
    if (child > 0 && self)
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
    ssize_t ignored = write(gate[1], "x", 1);
    (void)ignored;
    close(gate[1]);
    if (child < 0)
        return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (self)
        prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteDump(uint32_t processId, int file)
{
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string gcore = platform::FindOnPath("gcore");
    if (gcore.empty())
        return false;
    TempFolder folder;
    if (folder.Path().empty())
        return false;
    const pid_t target = processId == 0 ? getpid() : static_cast<pid_t>(processId);
    // gcore names its output prefix.pid; that name is a link to the
    // caller's file, which gdb opens and truncates.
    const std::string prefix = (folder.Path() / "core").string();
    const std::string link = prefix + "." + std::to_string(target);
    const std::string named = FileName(file, info);
    if (named.empty() || ftruncate(file, 0) != 0 || symlink(named.c_str(), link.c_str()) != 0)
        return false;
    const bool ok = RunGcore(gcore, prefix, target) == 0 && IsCoreFile(file);
    if (!ok && ftruncate(file, 0) != 0)
        return false;
    return ok;
}

} // namespace
} // namespace dbghelp

extern "C" VELK_API int MiniDumpWriteDump(void*, std::uint32_t processId, int file,
                                                                        std::uint32_t, const void*, const void*,
                                                                        const void*)
{
    try {
        return dbghelp::WriteDump(processId, file) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

static_assert(std::is_same_v<decltype(&MiniDumpWriteDump), MiniDumpWriteDumpFn>);
