#include "ProcessState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dbghelp/MiniDump.h"

namespace desktop {

ProcessStateSaver::ProcessStateSaver(std::u16string libraryName) : m_libraryName(std::move(libraryName)) {}

bool ProcessStateSaver::Save()
{
    if (!m_loadTried) {
        m_loadTried = true;
        m_library.Load(m_libraryName);
    }
    const std::string name = "minidump-" + std::to_string(m_counter++) + ".dmp";
    if (!m_library.IsLoaded())
        return false;
    auto write = m_library.Function<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
    if (write == nullptr)
        return false;
    // A dump replaces an older file of the same number whole: a shorter one
    // must not keep the old file's tail.
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0)
        return false;
    // The image holds all of the program's memory: for the user's eyes only,
    // also when an older file of that name was readable by others.
    ::fchmod(file, 0600);
    const bool written = write(nullptr, static_cast<std::uint32_t>(::getpid()), file,
                               dbghelp::kMiniDumpWithFullMemory, nullptr, nullptr, nullptr) != 0;
    const bool closed = ::close(file) == 0;
    if (written && closed)
        return true;
    ::unlink(name.c_str());
    return false;
}

ProcessStateSaver& ProgramStateSaver()
{
    static ProcessStateSaver saver;
    return saver;
}

} // namespace desktop
