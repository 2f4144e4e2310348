// libFuzzer target: one input is the start of an exFAT volume (boot region,
// FAT, bitmap, directories); the rest of a 64 MiB volume reads as zeros. The
// boot checksum is sealed here, or the fuzzer would never get past it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ExfatLayout.h"
#include "ExfatReader.h"
#include "fsm/core/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> input(data, data + size);
    if (input.size() > 109) {
        std::size_t sector = std::size_t{1} << (input[108] >= 9 && input[108] <= 12 ? input[108] : 9);
        if (input.size() < sector * 12)
            input.resize(sector * 12, 0);
        uint32_t sum = fsm::exfat::BootChecksum(input.data(), sector);
        for (std::size_t at = sector * 11; at < sector * 12; at += 4) {
            for (int i = 0; i < 4; ++i)
                input[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
        }
    }
    fsm::exfat::ExfatReader reader;
    fsm::fuzzing::Exercise(reader, std::make_unique<fsm::fuzzing::ZeroPaddedSource>(input.data(), input.size()));
    return 0;
}
