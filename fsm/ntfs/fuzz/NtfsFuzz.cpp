// libFuzzer: one input is a whole NTFS image, read from memory: open, walk
// every file, read the bitmap.
#include "fsm/core/fuzz/FuzzSupport.h"
#include "fsm/ntfs/NtfsReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fsm::ntfs::NtfsReader reader;
    fsm::fuzzing::Exercise(reader, fsm::MakeBorrowedSource(data, size));
    return 0;
}
