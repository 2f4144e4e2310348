// libFuzzer: one input is a whole ext4 image, read from memory: open, walk
// every file, read the bitmap.
#include "fsm/core/fuzz/FuzzSupport.h"
#include "fsm/ext4/Ext4Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fsm::ext4::Ext4Reader reader;
    fsm::fuzzing::Exercise(reader, fsm::MakeBorrowedSource(data, size));
    return 0;
}
