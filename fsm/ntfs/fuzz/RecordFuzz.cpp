// libFuzzer: one input is one MFT record (1 KiB, or 4 KiB for longer inputs),
// fed straight to our record parser: header, attributes, file names, mapping
// pairs. The update sequence is sealed here so most inputs pass the fixup the
// bulk read applies, as records on a volume do.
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
    return 0;
}
