// libFuzzer: one input is one MFT record (1 KiB, or 4 KiB for longer inputs),
// fed straight to our record parser: header, attributes, file names, mapping
// pairs. The update sequence is sealed here so most inputs pass the fixup the
// bulk read applies, as records on a volume do. Every non-resident attribute's
// mapping pairs are also decoded by the library, and the two must agree.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsm/core/Endian.h"
#include "fsm/ntfs/MftRecord.h"

extern "C" {
#include <ntfs-3g/mst.h>
}

namespace {

class Parser final : public fsm::ntfs::RecordParser {
public:
    using RecordParser::RecordParser;

protected:
    void Damage(const void*, std::size_t, const std::u16string&) override {}
    void ReadThroughList(uint64_t, fsm::ntfs::RecordInfo&) override {}
};

// Makes the record's update sequence consistent with its sector ends.
void SealFixups(std::vector<uint8_t>& record)
{
    const uint16_t offset = fsm::Le16(record.data() + 4);
    const uint16_t count = fsm::Le16(record.data() + 6);
    const std::size_t sectors = record.size() / 512;
    if (count != sectors + 1 || offset + 2u * count > record.size() || (offset & 1) != 0)
        return;
    for (std::size_t i = 0; i < sectors; ++i) {
        uint8_t* end = record.data() + (i + 1) * 512 - 2;
        std::memcpy(record.data() + offset + 2 * (i + 1), end, 2);
        std::memcpy(end, record.data() + offset, 2);
    }
}

// Our decoding of every non-resident attribute's mapping pairs against the library's.
void CompareRunDecoding(const std::vector<uint8_t>& record, const ntfs_volume& volume)
{
    const uint32_t size = static_cast<uint32_t>(record.size());
    std::vector<fsm::Run> ours;
    for (uint32_t at = fsm::Le16(record.data() + 0x14); at >= 0x30 && at + 8 <= size;) {
        const uint8_t* attr = record.data() + at;
        const uint32_t length = fsm::Le32(attr + 4);
        if (fsm::Le32(attr) == 0xFFFFFFFF || length < 0x18 || length > size - at)
            return;
        // The parser asks only of attributes whose pairs start inside them.
        const uint16_t pairsOffset = fsm::Le16(attr + 0x20);
        if (attr[8] != 0 && length >= 0x40 && pairsOffset >= 0x40 && pairsOffset < length
            && at + length < size) { // the library may look one byte past a field at the end
            const bool decoded =
                fsm::ntfs::DecodeMappingPairs(attr, length, volume.cluster_size, volume.cluster_size_bits, ours);
            runlist_element* rl =
                ntfs_mapping_pairs_decompress(&volume, reinterpret_cast<const ATTR_RECORD*>(attr), nullptr);
            if (decoded != (rl != nullptr))
                __builtin_trap();
            if (rl != nullptr) {
                std::size_t i = 0;
                for (; rl[i].length != 0; ++i)
                    if (i >= ours.size() || ours[i].first != rl[i].lcn || ours[i].length != rl[i].length)
                        __builtin_trap();
                if (i != ours.size())
                    __builtin_trap();
                std::free(rl);
            }
        }
        at += (length + 7) & ~7u;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> record(data, data + size);
    record.resize(size <= 1024 ? 1024 : 4096, 0);
    SealFixups(record);
    ntfs_mst_post_read_fixup_warn(reinterpret_cast<NTFS_RECORD*>(record.data()), static_cast<u32>(record.size()),
                                  FALSE);
    ntfs_volume volume{};
    volume.cluster_size = 4096;
    volume.cluster_size_bits = 12;
    Parser parser(&volume, 1 << 20);
    fsm::ntfs::RecordInfo info;
    parser.ParseRecord(42, record.data(), static_cast<uint32_t>(record.size()), info);
    CompareRunDecoding(record, volume);
    return 0;
}
