#pragma once
// The process-dump interface DBGHELP.so exports.
#include <cstdint>

extern "C" {

// Writes a core image of process `processId` into `file`, a descriptor of a
// regular file open for writing that has a name (the dumper opens it by that
// name, so a nameless O_TMPFILE file will not do); the file is cut to the
// dump's length. Nonzero
// on success; on failure the file is left empty. `process` and the three
// extra-information pointers are not used and may be null.
using MiniDumpWriteDumpFn = int (*)(void* process, std::uint32_t processId, int file, std::uint32_t dumpType,
                                    const void* exceptionInfo, const void* userStreams, const void* callback);

} // extern "C"

namespace dbghelp {

inline constexpr std::uint32_t kMiniDumpWithFullMemory = 0x2;

} // namespace dbghelp
