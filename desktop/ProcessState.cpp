#include "ProcessState.h"

#include <unistd.h>

#include "platform/ReportFile.h"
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
    m_lastFile.clear();
    if (!m_library.IsLoaded())
        return false;
    auto write = m_library.Function<MiniDumpWriteDumpFn>("MiniDumpWriteDump");
    if (write == nullptr)
        return false;
    // The core is written into a file of ours under a temporary name (the
    // dumper opens it by name), readable by the user alone, as it holds all of
    // the program's memory; it gets its name only when whole, and a file
    // already there under that name is never touched: the dump takes the next
    // free numbered name then.
    platform::NewFile file;
    if (!file.Open(name, 0600, true))
        return false;
    const bool written = write(nullptr, static_cast<std::uint32_t>(::getpid()), file.Descriptor(),
                               dbghelp::kMiniDumpWithFullMemory, nullptr, nullptr, nullptr) != 0;
    std::string linked;
    if (!written || !file.Link(&linked))
        return false;
    m_lastFile = linked;
    return true;
}

ProcessStateSaver& ProgramStateSaver()
{
    static ProcessStateSaver saver;
    return saver;
}

} // namespace desktop
