#include "StaleWriter.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace platform {
namespace {

// Boot time and start ticks are whole seconds, and a writer may start a
// moment before its first write: a start this close to the write is its own.
constexpr int64_t kStartSlack = 5;

// When process `pid` started, in seconds since the epoch; nothing when /proc
// does not tell.
std::optional<int64_t> StartTime(long pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')'); // the command name may hold spaces and parentheses
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 22 is the start time, counted from field 3 (the state) after the name.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return std::nullopt;
    const unsigned long long ticks = std::strtoull(field.c_str(), nullptr, 10);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    std::ifstream machine("/proc/stat");
    for (std::string word; machine >> word;) {
        if (word == "btime") {
            long long boot = 0;
            if (!(machine >> boot) || boot <= 0 || perSecond <= 0)
                return std::nullopt;
            return boot + static_cast<int64_t>(ticks / static_cast<unsigned long long>(perSecond));
        }
    }
    return std::nullopt;
}

} // namespace

bool WriterIsGone(long pid, int64_t written)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<int64_t> started = StartTime(pid);
    return started && *started > written + kStartSlack;
}

} // namespace platform
