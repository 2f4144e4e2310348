// libFuzzer target: one input is the start of a FAT volume (boot sector, FAT,
// directories); the rest of a 64 MiB volume reads as zeros.

#include "FatReader.h"
#include "fsm/core/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    fsm::fat::FatReader reader;
    fsm::fuzzing::Exercise(reader, std::make_unique<fsm::fuzzing::ZeroPaddedSource>(data, size));
    return 0;
}
