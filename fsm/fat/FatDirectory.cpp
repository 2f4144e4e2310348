/*
 * Decodes 32-byte FAT directory entries one at a time. DirectoryParser::Feed collects long-name
 * pieces in state that persists across calls, and pairs them with the short entry that follows
 * when that entry's checksum matches. Otherwise it falls back to the 8.3 name built by ShortName.
 * The entries of one directory must go through one parser in on-disk order, because a deleted,
 * out-of-order or mismatched piece drops the pending long name.
 */
#include "FatDirectory.h"

#include "fsm/core/Endian.h"
#include "OemText.h"

namespace fsm::fat {
namespace {

constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kCaseLowerBase = 0x08;
constexpr uint8_t kCaseLowerExtension = 0x10;
// Byte offsets of the 13 UTF-16 characters inside a long-name entry, each read as a little-endian
// 16-bit value.
constexpr int kLongNameOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

char16_t Lower(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// The 8.3 name as it shows, written into `name` (whose buffer is reused).
void ShortName(const uint8_t* raw, std::u16string* name)
{
    auto append = [name, raw](const uint8_t* bytes, std::size_t size, bool lower) {
        while (size > 0 && (bytes[size - 1] == ' ' || bytes[size - 1] == 0))
            --size;
        for (std::size_t i = 0; i < size; ++i) {
            // A name that starts with 0xE5 is stored with 0x05.
            const uint8_t byte = bytes == raw && i == 0 && bytes[0] == 0x05 ? 0xE5 : bytes[i];
            const char16_t c = OemToUnicode(byte);
            name->push_back(lower ? Lower(c) : c);
        }
    };
    name->clear();
    append(raw, 8, (raw[12] & kCaseLowerBase) != 0);
    const std::size_t base = name->size();
    append(raw + 8, 3, (raw[12] & kCaseLowerExtension) != 0);
    // Trailing spaces and zero bytes are trimmed from each part, so a blank extension adds no dot.
    // For example, "README  " and "TXT" with both case bits set give "readme.txt".
    if (name->size() > base)
        name->insert(base, 1, u'.');
}

} // namespace

uint8_t ShortNameChecksum(const uint8_t* name11) noexcept
{
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

EntryKind DirectoryParser::Feed(const uint8_t* raw, DirectoryEntry* entry)
{
    if (raw[0] == 0x00)
        return EntryKind::kEnd;
    if (raw[0] == 0xE5) {
        ResetLongName();
        return EntryKind::kNone;
    }
    uint8_t attributes = raw[11];
    if ((attributes & 0x3F) == kAttrLongName) {
        unsigned sequence = raw[0] & 0x1F;
        if ((raw[0] & 0x40) != 0) {
            if (sequence == 0 || sequence > 20) {
                ResetLongName();
                return EntryKind::kNone;
            }
            // The first stored piece carries the highest sequence number. A three-piece name
            // therefore arrives as 3, 2, 1 and fills characters 26-38, then 13-25, then 0-12.
            m_longCount = sequence;
            m_checksum = raw[13];
            m_longName.fill(0xFFFF);
        } else if (m_expected == 0 || sequence != m_expected || raw[13] != m_checksum) {
            ResetLongName();
            return EntryKind::kNone;
        }
        for (int i = 0; i < 13; ++i)
            m_longName[(sequence - 1) * 13 + static_cast<unsigned>(i)] = Le16(raw + kLongNameOffsets[i]);
        m_expected = sequence - 1;
        if (m_expected == 0)
            m_expected = ~0u; // complete: waits for its short entry
        return EntryKind::kNone;
    }

    // Tested before the reset below clears m_expected. A long name counts only if every piece
    // arrived and its checksum equals this entry's.
    bool longNameReady = m_expected == ~0u && ShortNameChecksum(raw) == m_checksum;
    ResetLongName();
    if ((attributes & kAttrVolumeLabel) != 0) {
        entry->name = OemText(raw, 11);
        return EntryKind::kLabel;
    }
    if (raw[0] == '.' && (raw[1] == ' ' || (raw[1] == '.' && raw[2] == ' ')))
        return EntryKind::kNone;

    entry->name.clear();
    if (longNameReady) {
        // Copies up to the first zero; a name that fills every piece has no terminator and is
        // taken whole.
        for (unsigned i = 0; i < m_longCount * 13; ++i) {
            if (m_longName[i] == 0)
                break;
            entry->name.push_back(m_longName[i]);
        }
    }
    if (entry->name.empty())
        ShortName(raw, &entry->name);
    entry->attributes = attributes;
    // The high half of the first cluster comes from bytes 20-21 only on FAT32.
    uint32_t high = m_fat32 ? Le16(raw + 20) : 0;
    entry->firstCluster = (high << 16) | Le16(raw + 26);
    entry->size = Le32(raw + 28);
    return EntryKind::kEntry;
}

} // namespace fsm::fat
