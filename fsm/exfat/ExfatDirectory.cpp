#include "ExfatDirectory.h"

#include <algorithm>
#include <cstring>

#include "fsm/core/Endian.h"

namespace fsm::exfat {
namespace {

constexpr uint8_t kTypeEnd = 0x00;
constexpr uint8_t kTypeBitmap = 0x81;
constexpr uint8_t kTypeUpcase = 0x82;
constexpr uint8_t kTypeLabel = 0x83;
constexpr uint8_t kTypeFile = 0x85;
constexpr uint8_t kTypeStream = 0xC0;
constexpr uint8_t kTypeName = 0xC1;

bool InUse(uint8_t type) noexcept { return (type & 0x80) != 0; }
bool IsSecondary(uint8_t type) noexcept { return (type & 0x40) != 0; }

} // namespace

// Rotate right by one, then add: one rotate and one add a byte, with the
// checksum's own two bytes (2 and 3) left out.
inline uint16_t ChecksumStep(uint16_t sum, uint8_t byte) noexcept
{
    return static_cast<uint16_t>(static_cast<uint16_t>((sum >> 1) | (sum << 15)) + byte);
}

uint16_t EntrySetChecksum(const uint8_t* set, unsigned entries) noexcept
{
    if (entries == 0)
        return 0;
    uint16_t sum = ChecksumStep(ChecksumStep(0, set[0]), set[1]);
    for (unsigned i = 4; i < entries * 32; ++i)
        sum = ChecksumStep(sum, set[i]);
    return sum;
}

void EntrySetChecksums(const uint8_t* const* sets, const unsigned* entries, unsigned count, uint16_t* sums) noexcept
{
    if (count == 0)
        return;
    // Missing lanes repeat the first set; their sums are thrown away.
    const uint8_t* lane[4];
    unsigned bytes[4];
    unsigned common = ~0u;
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned from = i < count ? i : 0;
        lane[i] = sets[from];
        bytes[i] = entries[from] * 32;
        common = std::min(common, bytes[i]);
    }
    uint16_t sum[4] = {};
    if (common != 0) {
        uint16_t s0 = ChecksumStep(ChecksumStep(0, lane[0][0]), lane[0][1]);
        uint16_t s1 = ChecksumStep(ChecksumStep(0, lane[1][0]), lane[1][1]);
        uint16_t s2 = ChecksumStep(ChecksumStep(0, lane[2][0]), lane[2][1]);
        uint16_t s3 = ChecksumStep(ChecksumStep(0, lane[3][0]), lane[3][1]);
        for (unsigned at = 4; at < common; ++at) {
            s0 = ChecksumStep(s0, lane[0][at]);
            s1 = ChecksumStep(s1, lane[1][at]);
            s2 = ChecksumStep(s2, lane[2][at]);
            s3 = ChecksumStep(s3, lane[3][at]);
        }
        sum[0] = s0;
        sum[1] = s1;
        sum[2] = s2;
        sum[3] = s3;
    }
    for (unsigned i = 0; i < count; ++i) {
        for (unsigned at = std::max(common, 4u); at < bytes[i]; ++at)
            sum[i] = ChecksumStep(sum[i], lane[i][at]);
        sums[i] = sum[i];
    }
}

void EntrySetParser::Prepare(const uint8_t* data, uint64_t length)
{
    // A set still open from earlier data is checked on its own when it ends.
    m_start = nullptr;
    m_checked.clear();
    m_nextChecked = 0;
    const uint8_t* end = data + length / 32 * 32;
    const uint8_t* sets[4];
    unsigned entries[4];
    unsigned count = 0;
    auto flush = [&] {
        uint16_t sums[4];
        EntrySetChecksums(sets, entries, count, sums);
        for (unsigned i = 0; i < count; ++i)
            m_checked.push_back({sets[i], entries[i], sums[i] == Le16(sets[i] + 2)});
        count = 0;
    };
    for (const uint8_t* p = data; p < end;) {
        if (p[0] == kTypeEnd)
            break;
        const unsigned secondaries = p[1];
        if (p[0] != kTypeFile || secondaries < 2 || secondaries > 18 ||
            static_cast<uint64_t>(end - p) < (secondaries + 1) * 32u) {
            p += 32;
            continue;
        }
        sets[count] = p;
        entries[count] = secondaries + 1;
        if (++count == 4)
            flush();
        p += (secondaries + 1) * 32;
    }
    flush();
}

bool EntrySetParser::ChecksumMatches(unsigned entries)
{
    // Sets are finished in the order they start, so the prepared ones are met in order.
    if (m_start != nullptr) {
        while (m_nextChecked < m_checked.size() && m_checked[m_nextChecked].start < m_start)
            ++m_nextChecked;
        if (m_nextChecked < m_checked.size()) {
            const Checked& checked = m_checked[m_nextChecked];
            if (checked.start == m_start && checked.entries == entries)
                return checked.matches;
        }
    }
    return EntrySetChecksum(m_set.data(), entries) == Le16(m_set.data() + 2);
}

SetKind EntrySetParser::Feed(const uint8_t* raw, SetEvent* event)
{
    event->problem = nullptr;
    uint8_t type = raw[0];
    if (m_have != 0) {
        if (InUse(type) && IsSecondary(type)) {
            std::memcpy(m_set.data() + m_have * 32, raw, 32);
            if (++m_have == m_want)
                return Finish(event);
            return SetKind::kNone;
        }
        m_have = 0;
        event->problem = u"entry set is cut short";
    }
    if (type == kTypeEnd)
        return SetKind::kEnd;
    if (!InUse(type) || IsSecondary(type))
        return SetKind::kNone;
    switch (type) {
    case kTypeFile: {
        unsigned secondaries = raw[1];
        if (secondaries < 2 || secondaries > 18) {
            event->problem = u"file entry has a bad secondary count";
            return SetKind::kNone;
        }
        std::memcpy(m_set.data(), raw, 32);
        m_start = raw;
        m_have = 1;
        m_want = secondaries + 1;
        return SetKind::kNone;
    }
    case kTypeBitmap:
    case kTypeUpcase:
        event->bitmapFlags = raw[1];
        event->firstCluster = Le32(raw + 20);
        event->dataLength = Le64(raw + 24);
        return type == kTypeBitmap ? SetKind::kBitmap : SetKind::kUpcase;
    case kTypeLabel: {
        unsigned count = raw[1] <= 11 ? raw[1] : 11;
        event->label.clear();
        for (unsigned i = 0; i < count; ++i)
            event->label.push_back(Le16(raw + 2 + 2 * i));
        return SetKind::kLabel;
    }
    default:
        return SetKind::kNone;
    }
}

SetKind EntrySetParser::Finish(SetEvent* event)
{
    unsigned entries = m_have;
    m_have = 0;
    const uint8_t* set = m_set.data();
    const uint8_t* stream = set + 32;
    if (stream[0] != kTypeStream) {
        event->problem = u"file entry has no stream extension";
        return SetKind::kNone;
    }
    if (!ChecksumMatches(entries))
        event->problem = u"entry set checksum does not match";
    FileSet& file = event->file;
    file.attributes = Le16(set + 4);
    file.flags = stream[1];
    file.firstCluster = Le32(stream + 20);
    file.dataLength = Le64(stream + 24);
    // Up to 15 characters from each name entry, copied a whole entry at a time.
    const unsigned nameLength = stream[3];
    file.name.resize(nameLength);
    char16_t* name = file.name.data();
    unsigned got = 0;
    for (unsigned e = 2; e < entries && got < nameLength; ++e) {
        const uint8_t* entry = set + e * 32;
        if (entry[0] != kTypeName)
            continue;
        const unsigned take = std::min(15u, nameLength - got);
        for (unsigned i = 0; i < take; ++i)
            name[got + i] = Le16(entry + 2 + 2 * i);
        got += take;
    }
    file.name.resize(got);
    if (got < nameLength && event->problem == nullptr)
        event->problem = u"file name is incomplete";
    if (file.name.empty()) {
        event->problem = u"file entry has no name";
        return SetKind::kNone;
    }
    return SetKind::kFile;
}

} // namespace fsm::exfat
