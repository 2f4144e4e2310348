#pragma once
// XFS on-disk structures as offsets into big-endian bytes (all but the CRC
// fields, which are little-endian), and the one checksum every v5 structure
// carries. Offsets are named where a structure is parsed; the shared ones live
// here.

#include <cstddef>
#include <cstdint>

namespace fsm::xfs {

inline uint16_t Be16(const uint8_t* p) noexcept { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) noexcept
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t Be64(const uint8_t* p) noexcept
{
    return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

constexpr uint32_t Magic(const char (&text)[5]) noexcept
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) | static_cast<uint8_t>(text[3]);
}

constexpr uint32_t kSuperMagic = Magic("XFSB");
constexpr uint32_t kAgfMagic = Magic("XAGF");
constexpr uint32_t kAgiMagic = Magic("XAGI");
// Free space by block number, v4 and v5.
constexpr uint32_t kBnoMagic = Magic("ABTB");
constexpr uint32_t kBnoMagicV5 = Magic("AB3B");
// Inode B+tree.
constexpr uint32_t kInoMagic = Magic("IABT");
constexpr uint32_t kInoMagicV5 = Magic("IAB3");
// A file's block map B+tree.
constexpr uint32_t kBmapMagic = Magic("BMAP");
constexpr uint32_t kBmapMagicV5 = Magic("BMA3");
// Directory blocks: a single-block directory, and the data blocks of a bigger one.
constexpr uint32_t kDirBlockMagic = Magic("XD2B");
constexpr uint32_t kDirBlockMagicV5 = Magic("XDB3");
constexpr uint32_t kDirDataMagic = Magic("XD2D");
constexpr uint32_t kDirDataMagicV5 = Magic("XDD3");
constexpr uint16_t kInodeMagic = 0x494E; // "IN"

// Superblock.
constexpr std::size_t kSbCrc = 224;
constexpr uint32_t kSbVersionNumberMask = 0x000F;
constexpr uint32_t kSbVersion2FtypeBit = 0x00000200; // features2, v4 only
constexpr uint32_t kSbRoCompatReflink = 0x4;
constexpr uint32_t kSbRoCompatFinobt = 0x1;
constexpr uint32_t kSbIncompatFtype = 0x1;
constexpr uint32_t kSbIncompatSparseInodes = 0x2;
constexpr uint32_t kSbIncompatMetaUuid = 0x4;
constexpr uint32_t kSbIncompatBigtime = 0x8;
constexpr uint32_t kSbIncompatNeedsRepair = 0x10;
constexpr uint32_t kSbIncompatNrext64 = 0x20;
// The features this reader knows; a volume with another one is refused.
constexpr uint32_t kSbIncompatKnown = kSbIncompatFtype | kSbIncompatSparseInodes | kSbIncompatMetaUuid |
                                      kSbIncompatBigtime | kSbIncompatNeedsRepair | kSbIncompatNrext64;

// AG headers.
constexpr std::size_t kAgfCrc = 216;
constexpr std::size_t kAgiCrc = 312;
constexpr uint32_t kAgflMagic = Magic("XAFL");
constexpr std::size_t kAgflCrc = 32;

// Short-form (AG) B+tree block header; v5 adds blkno, lsn, uuid, owner, crc.
constexpr std::size_t kShortHeader = 16;
constexpr std::size_t kShortHeaderV5 = 56;
constexpr std::size_t kShortCrc = 52;
// Long-form (file) B+tree block header.
constexpr std::size_t kLongHeader = 24;
constexpr std::size_t kLongHeaderV5 = 72;
constexpr std::size_t kLongCrc = 64;

// Inode.
constexpr std::size_t kInodeCoreV2 = 100;
constexpr std::size_t kInodeCoreV3 = 176;
constexpr std::size_t kInodeCrc = 100;
constexpr uint8_t kForkLocal = 1;
constexpr uint8_t kForkExtents = 2;
constexpr uint8_t kForkBtree = 3;
constexpr uint16_t kDiFlagRealtime = 0x0001;
constexpr uint64_t kDiFlag2Reflink = 0x2;
constexpr uint64_t kDiFlag2Nrext64 = 0x10;

// Directory v3 block header (magic, crc, blkno, lsn, uuid, owner) and the crc in it.
constexpr std::size_t kDirCrc = 4;
constexpr std::size_t kDirDataHeader = 16;
constexpr std::size_t kDirDataHeaderV5 = 64;
constexpr uint64_t kDirLeafOffsetBytes = uint64_t{32} << 30; // data blocks live below it

// CRC32C as XFS seals its v5 metadata: over the whole structure with its CRC
// field read as zero, stored inverted and little-endian.
bool ChecksumGood(const uint8_t* data, std::size_t length, std::size_t crcOffset) noexcept;
// Writes the checksum a v5 structure would carry (fuzzing and tests seal damaged copies with it).
void SealChecksum(uint8_t* data, std::size_t length, std::size_t crcOffset) noexcept;

// One extent of a file's block map: a 128-bit record.
struct MapExtent {
    uint64_t offset; // in the file, blocks
    uint64_t block;  // file-system block number (AG number in the high bits)
    uint64_t count;
};

inline MapExtent DecodeExtent(const uint8_t* p) noexcept
{
    const uint64_t l0 = Be64(p);
    const uint64_t l1 = Be64(p + 8);
    return {(l0 & ((uint64_t{1} << 63) - 1)) >> 9, ((l0 & 0x1FF) << 43) | (l1 >> 21), l1 & 0x1FFFFF};
}

} // namespace fsm::xfs
