#pragma once
// "Save state": a core image of the running program, written on demand as
// minidump-N.dmp into the current directory (the store folder) through
// DBGHELP.so's MiniDumpWriteDump. A file of that name that is already there
// stays: the dump is then minidump-N-1.dmp, or the next free number.

#include <cstdint>
#include <string>

#include "platform/Library.h"

namespace desktop {

class ProcessStateSaver {
public:
    explicit ProcessStateSaver(std::u16string libraryName = u"DBGHELP.DLL");
    ProcessStateSaver(const ProcessStateSaver&) = delete;
    ProcessStateSaver& operator=(const ProcessStateSaver&) = delete;

    // Writes the next dump. The number is taken whether or not a dump comes
    // of it; a dump that fails leaves no file behind. Nothing is reported to
    // the user; the result serves the tests.
    bool Save();
    // The number the next Save takes.
    std::uint32_t NextNumber() const { return m_counter; }
    // The name of the file the last Save wrote; empty when it wrote none.
    const std::string& LastFile() const { return m_lastFile; }

private:
    std::u16string m_libraryName;
    // The library is looked for once, at the first press, and kept.
    bool m_loadTried = false;
    platform::Library m_library;
    std::uint32_t m_counter = 0;
    std::string m_lastFile;
};

// The program's one saver, for the whole process.
ProcessStateSaver& ProgramStateSaver();

} // namespace desktop
