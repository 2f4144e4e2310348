/*
 * Identifies file systems and partition tables from raw bytes fetched through a ReadBytes
 * callback, with no mounting or device access of its own. Both entry points wrap the callback in a
 * Window that limits reads to a byte range and keeps the first read error, which is then reported
 * through readError. IdentifyFileSystem tries boot-sector formats, then ext, then the signatures
 * at fixed offsets, and the first match fills the ProbeResult; a serial is derived only when a
 * UUID was found. ReadPartitionTable reads the MBR at sector 0, follows a protective entry to the
 * GPT (the primary at LBA 1, else the backup at the last LBA), and otherwise lists DOS primaries
 * as 1 to 4 and walks EBR chains for logical partitions numbered from 5.
 */
#include "platform/volumes/DiskLayout.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "platform/Utf.h"

namespace platform::volumes {
namespace {

constexpr uint64_t kSector = 512; // what libblkid takes for an image file
constexpr int kMaxLogical = 100;  // EBR links followed, as libblkid does, so a loop ends
constexpr uint64_t kMaxGptEntryBytes = 4u << 20;

// Little-endian reads: Le32 and Le64 are built from two halves, so bytes 78 56 34 12 read as
// 0x12345678.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Reads inside one window of the disk, refusing what lies past its end.
class Window {
public:
    Window(const ReadBytes& read, uint64_t offset, uint64_t length) : m_read(read), m_offset(offset), m_length(length) {}
    // false when the range lies past the window or the read failed (then error() says why).
    bool Get(uint64_t at, void* buffer, std::size_t size)
    {
        // Written as a subtraction so that at + size cannot overflow: a window of 1000 bytes takes
        // at 990 with size 10 but refuses size 11.
        if (at > m_length || size > m_length - at)
            return false;
        const int error = m_read(m_offset + at, buffer, size);
        // Only the first failing read's error is kept; later ones still return false but leave
        // Error() unchanged.
        if (error != 0 && m_error == 0)
            m_error = error;
        return error == 0;
    }
    int Error() const noexcept { return m_error; }
    uint64_t Length() const noexcept { return m_length; }

private:
    // A reference, so the ReadBytes passed in must outlive the Window.
    const ReadBytes& m_read;
    uint64_t m_offset;
    uint64_t m_length;
    int m_error = 0;
};

std::string Hex(const uint8_t* bytes, std::size_t count, bool upper)
{
    std::string text;
    // Two hex digits and the terminating NUL.
    char digits[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string UuidText(const uint8_t* b)
{
    const std::string hex = Hex(b, 16, false);
    // Groups the 32 lower-case hex digits 8-4-4-4-12, in the bytes' stored order.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// A label field: up to its first NUL, trailing blanks dropped.
std::u16string LabelText(const uint8_t* field, std::size_t size)
{
    // strnlen bounds the scan, so a field with no NUL uses all of its size bytes.
    std::string text(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return ToUtf16(text);
}

void Name(ProbeResult* r, std::string_view type, std::string_view version, std::string_view usage)
{
    r->recognised = true;
    r->fileSystemName = WindowsFileSystemName(type, version);
    r->usage = std::string(usage);
}

bool IdentifyExt(Window& w, ProbeResult* r)
{
    uint8_t sb[1024];
    // The ext superblock is 1024 bytes at offset 1024, with its magic at 0x38; a short image fails
    // the read and is simply not ext.
    if (!w.Get(1024, sb, sizeof sb) || Le16(sb + 0x38) != 0xEF53)
        return false;
    const uint32_t compat = Le32(sb + 0x5C), incompat = Le32(sb + 0x60), roCompat = Le32(sb + 0x64);
    if (incompat & 0x0008) { // an external journal, no file system
        Name(r, "jbd", "", "other");
        return true;
    }
    // What ext2 and ext3 know; anything more makes it ext4.
    const bool beyondExt2Ro = (roCompat & ~0x0007u) != 0;
    // The compat bit 0x0004 chooses the ext3 masks over the ext2 ones; any incompat or ro_compat
    // bit outside them gives ext4, so compat 0, incompat 0x0002 is ext2 while incompat 0x0042 is
    // ext4.
    const char* type = (compat & 0x0004) == 0
                           ? ((incompat & ~0x0012u) != 0 || beyondExt2Ro ? "ext4" : "ext2")
                           : ((incompat & ~0x0016u) != 0 || beyondExt2Ro ? "ext4" : "ext3");
    Name(r, type, "1.0", "filesystem");
    r->label = LabelText(sb + 0x78, 16);
    r->uuid = UuidText(sb + 0x68);
    return true;
}

bool IdentifyBootSector(Window& w, ProbeResult* r)
{
    uint8_t bs[512];
    if (!w.Get(0, bs, sizeof bs))
        return false;
    if (std::memcmp(bs + 3, "NTFS    ", 8) == 0) {
        Name(r, "ntfs", "", "filesystem");
        // The eight bytes at 0x48 to 0x4F are reversed so that the little-endian serial prints
        // most significant byte first, in upper case.
        r->uuid = Hex(std::array<uint8_t, 8>{bs[0x4F], bs[0x4E], bs[0x4D], bs[0x4C], bs[0x4B], bs[0x4A], bs[0x49], bs[0x48]}.data(), 8, true);
        return true;
    }
    if (std::memcmp(bs + 3, "EXFAT   ", 8) == 0) {
        Name(r, "exfat", "", "filesystem");
        // Bytes 100 to 103, reversed: stored 44 33 22 11 gives "1122-3344".
        const std::string hex = Hex(std::array<uint8_t, 4>{bs[103], bs[102], bs[101], bs[100]}.data(), 4, true);
        r->uuid = hex.substr(0, 4) + "-" + hex.substr(4);
        return true;
    }
    if (std::memcmp(bs, "XFSB", 4) == 0) {
        Name(r, "xfs", "", "filesystem");
        r->label = LabelText(bs + 108, 12);
        r->uuid = UuidText(bs + 32);
        return true;
    }
    if (std::memcmp(bs, "LUKS\xba\xbe", 6) == 0) {
        Name(r, "crypto_LUKS", "", "crypto");
        return true;
    }
    // FAT: a BIOS parameter block that holds together.
    const uint16_t bytesPerSector = Le16(bs + 11);
    const uint8_t perCluster = bs[13];
    const uint16_t reserved = Le16(bs + 14);
    const uint8_t fats = bs[16];
    const uint8_t media = bs[21];
    const bool powerOfTwo = perCluster != 0 && (perCluster & (perCluster - 1)) == 0;
    // Checked before FAT32 is told from FAT16, so a sector that merely ends in 0xAA55 is not taken
    // for FAT: sector size, power-of-two cluster size, reserved sectors, one to four FATs and a
    // media byte of 0xF0 or 0xF8 and above must all hold.
    if ((bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096) ||
        !powerOfTwo || reserved == 0 || fats == 0 || fats > 4 || (media != 0xF0 && media < 0xF8) ||
        Le16(bs + 510) != 0xAA55)
        return false;
    // FAT32 is chosen by the shape of the boot sector, a zero 16-bit sectors-per-FAT with a
    // nonzero 32-bit one, not by counting clusters; when both are zero the sector is no FAT at
    // all.
    const bool fat32 = Le16(bs + 0x16) == 0 && Le32(bs + 0x24) != 0;
    if (!fat32 && Le16(bs + 0x16) == 0)
        return false;
    Name(r, "vfat", fat32 ? "FAT32" : "FAT16", "filesystem");
    const uint8_t* ext = bs + (fat32 ? 0x40 : 0x24); // drive number, then signature, serial and label
    // Only with the extended signature 0x29 are serial and label present; stored 4D 3C 2B 1A gives
    // "1A2B-3C4D". The "NO NAME" placeholder leaves the label empty.
    if (ext[2] == 0x29) {
        const std::string hex = Hex(std::array<uint8_t, 4>{ext[6], ext[5], ext[4], ext[3]}.data(), 4, true);
        r->uuid = hex.substr(0, 4) + "-" + hex.substr(4);
        const std::u16string label = LabelText(ext + 7, 11);
        if (label != u"NO NAME")
            r->label = label;
    }
    return true;
}

bool IdentifyAt(Window& w, uint64_t at, std::string_view magic)
{
    char bytes[16];
    // Magics up to 16 bytes; a read past the window fails quietly, so a small image just does not
    // match.
    return magic.size() <= sizeof bytes && w.Get(at, bytes, magic.size()) && std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

bool IdentifyOthers(Window& w, ProbeResult* r)
{
    // The swap signature ends its first page, so each page size that may have been used is tried.
    for (const uint64_t page : {4096u, 8192u, 16384u, 65536u})
        if (IdentifyAt(w, page - 10, "SWAPSPACE2") || IdentifyAt(w, page - 10, "SWAP-SPACE")) {
            Name(r, "swap", "", "other");
            return true;
        }
    if (IdentifyAt(w, 65536 + 64, "_BHRfS_M")) {
        Name(r, "btrfs", "", "filesystem");
        uint8_t sb[0x12B + 256];
        // If the larger read fails, the volume stays named btrfs but without UUID or label.
        if (w.Get(65536, sb, sizeof sb)) {
            r->uuid = UuidText(sb + 0x20);
            r->label = LabelText(sb + 0x12B, 256);
        }
        return true;
    }
    if (IdentifyAt(w, 512, "LABELONE") && IdentifyAt(w, 512 + 24, "LVM2 001")) {
        Name(r, "LVM2_member", "", "raid");
        return true;
    }
    if (IdentifyAt(w, 32769, "CD001")) {
        Name(r, "iso9660", "", "filesystem");
        return true;
    }
    return false;
}

// The CRC-32 of GPT headers and entry arrays (IEEE, reflected).
uint32_t Crc32(const uint8_t* data, std::size_t size)
{
    // Built once on first use; the static initialisation runs only once even across threads.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

struct MbrEntry {
    uint8_t boot;
    uint8_t type;
    uint64_t start; // sectors
    uint64_t size;  // sectors
};

bool ReadMbr(Window& w, uint64_t sector, std::array<MbrEntry, 4>* entries)
{
    uint8_t s[512];
    // Each of the four 16-byte entries at 446 gives the boot flag (byte 0), the type (byte 4), the
    // start (byte 8) and the size (byte 12); without the 0xAA55 signature the sector is refused.
    if (!w.Get(sector * kSector, s, sizeof s) || Le16(s + 510) != 0xAA55)
        return false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = s + 446 + 16 * i;
        (*entries)[i] = {e[0], e[4], Le32(e + 8), Le32(e + 12)};
    }
    return true;
}

// One GPT header at `lba` with its entries, checked as libblkid checks them.
bool ReadGpt(Window& w, uint64_t lba, uint64_t lastLba, std::vector<PartitionInfo>* partitions)
{
    uint8_t h[kSector];
    if (!w.Get(lba * kSector, h, sizeof h) || std::memcmp(h, "EFI PART", 8) != 0)
        return false;
    const uint32_t headerSize = Le32(h + 12);
    // The header CRC is taken over headerSize bytes, so it must fit in the one sector read.
    if (headerSize < 92 || headerSize > kSector)
        return false;
    const uint32_t headerCrc = Le32(h + 16);
    // The CRC is defined with its own field zeroed; h is a local copy, so nothing read is changed.
    std::memset(h + 16, 0, 4);
    // The header must name its own LBA, so a primary read at the backup's place, or the reverse,
    // is refused.
    if (Crc32(h, headerSize) != headerCrc || Le64(h + 24) != lba)
        return false;
    const uint64_t firstUsable = Le64(h + 40), lastUsable = Le64(h + 48);
    const uint64_t entriesLba = Le64(h + 72);
    const uint32_t count = Le32(h + 80), entrySize = Le32(h + 84), entriesCrc = Le32(h + 88);
    // The usable range and the entry array must lie within the disk, and count times entrySize is
    // capped so that a damaged header cannot demand a huge buffer.
    if (firstUsable > lastUsable || lastUsable > lastLba || entrySize < 128 || entrySize % 8 != 0 ||
        static_cast<uint64_t>(count) * entrySize > kMaxGptEntryBytes || entriesLba > lastLba)
        return false;
    std::vector<uint8_t> entries(static_cast<std::size_t>(count) * entrySize);
    if (!entries.empty() && !w.Get(entriesLba * kSector, entries.data(), entries.size()))
        return false;
    // With zero entries the CRC of nothing must match too.
    if (Crc32(entries.data(), entries.size()) != entriesCrc)
        return false;
    static const uint8_t kUnused[16] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + static_cast<std::size_t>(i) * entrySize;
        const uint64_t first = Le64(e + 32), last = Le64(e + 40);
        // Empty type GUIDs and ranges outside the usable area are skipped, but the number stays
        // the index plus one, so gaps in numbering are kept.
        if (std::memcmp(e, kUnused, 16) == 0 || first == 0 || first > last || first < firstUsable || last > lastUsable)
            continue;
        // Sectors become bytes: first 2048 and last 6143 give offset 1048576 and size 2097152.
        partitions->push_back({static_cast<int>(i + 1), first * kSector, (last - first + 1) * kSector});
    }
    return true;
}

// The logical partitions of the extended partition at [start, start + size) sectors.
// Logical partitions are numbered from 5 on, across every extended partition.
void ReadLogical(Window& w, uint64_t exStart, uint64_t exSize, int* number, std::set<uint64_t>* starts,
                 std::vector<PartitionInfo>* partitions)
{
    uint64_t current = exStart;
    // Capped at kMaxLogical links, so a chain that points back into itself still ends.
    for (int links = 0; links < kMaxLogical; ++links) {
        std::array<MbrEntry, 4> e{};
        if (!ReadMbr(w, current, &e))
            return;
        for (int i = 0; i < 4; ++i) {
            if (e[i].size == 0 || IsExtended(e[i].type))
                continue;
            // Data entries are relative to the current EBR, while the next link is relative to the
            // start of the extended partition.
            const uint64_t absolute = current + e[i].start;
            // The third and fourth entries hold data only when it lies inside the extended partition.
            if (i >= 2 && (absolute < exStart || absolute + e[i].size > exStart + exSize))
                continue;
            // A start already listed is skipped, so two chains reaching the same partition list it
            // once.
            if (!starts->insert(absolute).second)
                continue;
            partitions->push_back({(*number)++, absolute * kSector, e[i].size * kSector});
        }
        int next = 0;
        // Only the first extended entry in each EBR is followed; with none the chain ends.
        while (next < 4 && !(e[next].size != 0 && IsExtended(e[next].type)))
            ++next;
        if (next == 4)
            return;
        current = exStart + e[next].start;
    }
}

} // namespace

ProbeResult IdentifyFileSystem(const ReadBytes& read, uint64_t offset, uint64_t length, int* readError)
{
    ProbeResult r;
    Window w(read, offset, length);
    if (!IdentifyBootSector(w, &r) && !IdentifyExt(w, &r) && !IdentifyOthers(w, &r))
        r = ProbeResult{};
    // Only formats that gave a UUID get a serial; swap, LVM, LUKS, jbd and iso9660 keep the
    // default.
    if (r.recognised && !r.uuid.empty())
        r.serial = SerialFromUuid(r.uuid, r.fileSystemName);
    if (readError)
        *readError = w.Error();
    return r;
}

bool ReadPartitionTable(const ReadBytes& read, uint64_t size, std::string* tableType,
                        std::vector<PartitionInfo>* partitions, int* readError)
{
    Window w(read, 0, size);
    std::array<MbrEntry, 4> mbr{};
    const bool found = [&] {
        if (!ReadMbr(w, 0, &mbr))
            return false;
        // A boot flag other than 0 or 0x80 means sector 0 is not an MBR, such as a FAT boot sector
        // that also ends in 0xAA55.
        for (const MbrEntry& e : mbr)
            if (e.boot != 0 && e.boot != 0x80)
                return false;
        // The last whole sector, with images under one sector kept at 0 rather than wrapping.
        const uint64_t lastLba = size / kSector == 0 ? 0 : size / kSector - 1;
        for (const MbrEntry& e : mbr) {
            if (e.type != 0xEE)
                continue;
            // A protective MBR: the GPT, from its backup at the disk's end when the primary is damaged.
            std::vector<PartitionInfo> gpt;
            // The backup is tried from an empty list; if neither header holds, the table is a bare
            // protective MBR with no partitions.
            if (ReadGpt(w, 1, lastLba, &gpt) || (gpt.clear(), ReadGpt(w, lastLba, lastLba, &gpt))) {
                *tableType = "gpt";
                *partitions = std::move(gpt);
            } else {
                *tableType = "PMBR";
                partitions->clear();
            }
            return true;
        }
        *tableType = "dos";
        partitions->clear();
        // Primaries are numbered by their slot, so an empty slot 2 leaves partitions 1 and 3.
        for (int i = 0; i < 4; ++i)
            if (mbr[i].size != 0 && !IsExtended(mbr[i].type))
                partitions->push_back({i + 1, mbr[i].start * kSector, mbr[i].size * kSector});
        int number = 5;
        std::set<uint64_t> starts;
        // Every extended entry is walked with the same counter and set, so logical numbers
        // continue from one chain to the next.
        for (const MbrEntry& e : mbr)
            if (e.size != 0 && IsExtended(e.type))
                ReadLogical(w, e.start, e.size, &number, &starts, partitions);
        return true;
    }();
    // Set whether or not a table was found, so a caller can tell a read failure from a disk with
    // no table.
    if (readError)
        *readError = w.Error();
    return found;
}

} // namespace platform::volumes
