// libFuzzer target: one input is the start of an XFS volume (superblock, AG
// headers, trees, inodes, directories); the rest of a 64 MiB volume reads as
// zeros. On a v5 volume the superblock and the first group's headers are
// sealed here, or the fuzzer would never get past their checksums; v4 seeds
// have none and let mutations reach everything else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "XfsFormat.h"
#include "XfsReader.h"
#include "fsm/core/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> input(data, data + size);
    if (input.size() >= 512 && (fsm::xfs::Be16(input.data() + 100) & 0xF) == 5) {
        const std::size_t sector = fsm::xfs::Be16(input.data() + 102);
        if (sector >= 512 && sector <= 4096 && (sector & (sector - 1)) == 0 && input.size() >= 3 * sector) {
            fsm::xfs::SealChecksum(input.data(), sector, fsm::xfs::kSbCrc);
            fsm::xfs::SealChecksum(input.data() + sector, sector, fsm::xfs::kAgfCrc);
            fsm::xfs::SealChecksum(input.data() + 2 * sector, sector, fsm::xfs::kAgiCrc);
        }
    }
    fsm::xfs::XfsReader reader;
    fsm::fuzzing::Exercise(reader, std::make_unique<fsm::fuzzing::ZeroPaddedSource>(input.data(), input.size()));
    return 0;
}
