/*
 * Parses an exFAT directory's 32-byte entries one at a time into events, gathering a file entry
 * and its secondaries into m_set before Finish decodes them. Entry-set checksums are computed one
 * set at a time or, with SSE2, sixteen sets side by side in 16-bit lanes. Prepare scans a whole
 * buffer first, batching sets of equal length through EntrySetChecksums and keeping each result by
 * its start pointer. ChecksumMatches then looks a finishing set up by m_start and sums the copy in
 * m_set when no prepared result fits; Prepare is called before the entries of its data are fed.
 */
#include "ExfatDirectory.h"

#include <algorithm>
#include <cstring>

#include "fsm/core/Endian.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fsm::exfat {
namespace {

constexpr uint8_t kTypeEnd = 0x00;
constexpr uint8_t kTypeBitmap = 0x81;
constexpr uint8_t kTypeUpcase = 0x82;
constexpr uint8_t kTypeLabel = 0x83;
constexpr uint8_t kTypeFile = 0x85;
constexpr uint8_t kTypeStream = 0xC0;
constexpr uint8_t kTypeName = 0xC1;

// Bit 7 of the type marks an entry in use; bit 6 marks a secondary entry.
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
    // Bytes 0 and 1 are summed, 2 and 3 skipped, then the rest: for a three-entry set that is 94
    // of its 96 bytes.
    uint16_t sum = ChecksumStep(ChecksumStep(0, set[0]), set[1]);
    for (unsigned i = 4; i < entries * 32; ++i)
        sum = ChecksumStep(sum, set[i]);
    return sum;
}

#if defined(__SSE2__)
namespace {

// Bytes `at` to `at + 15` of eight sets, transposed: c[j] holds byte 2j of
// the eight sets, then byte 2j + 1.
inline void Transpose(const uint8_t* const* sets, unsigned at, __m128i* c) noexcept
{
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sets[k] + at));
    const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]), a3 = _mm_unpackhi_epi8(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]), a5 = _mm_unpackhi_epi8(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]), a7 = _mm_unpackhi_epi8(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi16(a4, a6), b3 = _mm_unpackhi_epi16(a4, a6);
    const __m128i b4 = _mm_unpacklo_epi16(a1, a3), b5 = _mm_unpackhi_epi16(a1, a3);
    const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
    c[0] = _mm_unpacklo_epi32(b0, b2);
    c[1] = _mm_unpackhi_epi32(b0, b2);
    c[2] = _mm_unpacklo_epi32(b1, b3);
    c[3] = _mm_unpackhi_epi32(b1, b3);
    c[4] = _mm_unpacklo_epi32(b4, b6);
    c[5] = _mm_unpackhi_epi32(b4, b6);
    c[6] = _mm_unpacklo_epi32(b5, b7);
    c[7] = _mm_unpackhi_epi32(b5, b7);
}

inline __m128i Step8(__m128i sum, __m128i bytes) noexcept
{
    return _mm_add_epi16(_mm_or_si128(_mm_srli_epi16(sum, 1), _mm_slli_epi16(sum, 15)), bytes);
}

} // namespace
#endif

void EntrySetChecksums(const uint8_t* const* sets, unsigned entries, unsigned count, uint16_t* sums) noexcept
{
    if (count == 0)
        return;
#if defined(__SSE2__)
    // One 16-bit lane a set, two groups of eight so that two chains overlap;
    // missing lanes repeat the first set and are thrown away.
    const uint8_t* lane[16];
    for (unsigned i = 0; i < 16; ++i)
        lane[i] = sets[i < count ? i : 0];
    const __m128i zero = _mm_setzero_si128();
    __m128i low = zero;
    __m128i high = zero;
    // entries * 32 is a multiple of 16, so each step covers one 16-byte column of all sixteen sets
    // with no tail.
    for (unsigned at = 0; at < entries * 32; at += 16) {
        __m128i c[8];
        __m128i d[8];
        Transpose(lane, at, c);
        Transpose(lane + 8, at, d);
        for (unsigned j = 0; j < 8; ++j) {
            if (at == 0 && j == 1)
                continue; // the checksum's own bytes 2 and 3
            // Widening to 16-bit lanes gives one set per lane, and taking the low half before the
            // high half keeps byte 2j before byte 2j + 1, the scalar order. Step8's shifts within
            // each lane form the same rotate as ChecksumStep, and the add wraps modulo 2^16 like
            // the uint16_t cast.
            low = Step8(low, _mm_unpacklo_epi8(c[j], zero));
            high = Step8(high, _mm_unpacklo_epi8(d[j], zero));
            low = Step8(low, _mm_unpackhi_epi8(c[j], zero));
            high = Step8(high, _mm_unpackhi_epi8(d[j], zero));
        }
    }
    alignas(16) uint16_t all[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(all), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(all + 8), high);
    // Only the first `count` lanes are copied out; the repeated lanes are discarded.
    std::memcpy(sums, all, count * sizeof(uint16_t));
#else
    for (unsigned i = 0; i < count; ++i)
        sums[i] = EntrySetChecksum(sets[i], entries);
#endif
}

void EntrySetParser::Prepare(const uint8_t* data, uint64_t length)
{
    // A set still open from earlier data is checked on its own when it ends.
    m_start = nullptr;
    // m_nextChecked restarts with the new list because results are met in start order.
    m_checked.clear();
    m_nextChecked = 0;
    // A trailing partial entry is ignored, and a set that would run past the end is not prepared,
    // which leaves it to the scalar sum in ChecksumMatches.
    const uint8_t* end = data + length / 32 * 32;
    for (const uint8_t* p = data; p < end;) {
        if (p[0] == kTypeEnd)
            break;
        const unsigned secondaries = p[1];
        if (p[0] != kTypeFile || secondaries < 2 || secondaries > 18 ||
            static_cast<uint64_t>(end - p) < (secondaries + 1) * 32u) {
            // A rejected entry advances by one entry, so later file entries are still found.
            p += 32;
            continue;
        }
        m_checked.push_back({p, secondaries + 1, false});
        // Sets are recorded with increasing start pointers, which the cursor in ChecksumMatches
        // relies on.
        p += (secondaries + 1) * 32;
    }
    // Sets of one length are summed together, up to 16 at a time.
    constexpr unsigned kLanes = 16;
    // Indexed by entry count, 3 to 19 here; pending needs no zeroing since only the first
    // waiting[entries] slots are read.
    std::array<std::array<uint32_t, kLanes>, 20> pending;
    std::array<unsigned, 20> waiting{};
    auto flush = [&](unsigned entries) {
        const uint8_t* sets[kLanes];
        uint16_t sums[kLanes];
        const unsigned count = waiting[entries];
        for (unsigned i = 0; i < count; ++i)
            sets[i] = m_checked[pending[entries][i]].start;
        EntrySetChecksums(sets, entries, count, sums);
        for (unsigned i = 0; i < count; ++i)
            m_checked[pending[entries][i]].matches = sums[i] == Le16(sets[i] + 2);
        waiting[entries] = 0;
    };
    for (std::size_t i = 0; i < m_checked.size(); ++i) {
        const unsigned entries = m_checked[i].entries;
        pending[entries][waiting[entries]] = static_cast<uint32_t>(i);
        // A full group of 16 is summed at once; leftovers of every length are flushed after the
        // loop.
        if (++waiting[entries] == kLanes)
            flush(entries);
    }
    for (unsigned entries = 0; entries < waiting.size(); ++entries) {
        if (waiting[entries] != 0)
            flush(entries);
    }
}

bool EntrySetParser::ChecksumMatches(unsigned entries)
{
    // Sets are finished in the order they start, so the prepared ones are met in order.
    if (m_start != nullptr) {
        // Prepared sets starting before the open one can no longer be met, so the cursor skips
        // them; a result is used only when both start and entry count agree.
        while (m_nextChecked < m_checked.size() && m_checked[m_nextChecked].start < m_start)
            ++m_nextChecked;
        if (m_nextChecked < m_checked.size()) {
            const Checked& checked = m_checked[m_nextChecked];
            if (checked.start == m_start && checked.entries == entries)
                return checked.matches;
        }
    }
    // Without a prepared result the copy in m_set is summed, which also covers a set that began in
    // earlier data.
    return EntrySetChecksum(m_set.data(), entries) == Le16(m_set.data() + 2);
}

SetKind EntrySetParser::Feed(const uint8_t* raw, SetEvent* event)
{
    event->problem = nullptr;
    uint8_t type = raw[0];
    // An open set takes in-use secondary entries until m_want are collected; any other entry cuts
    // it short, reports the problem, and is then parsed as a fresh entry below.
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
    // Deleted entries and secondaries outside a set produce no event.
    if (!InUse(type) || IsSecondary(type))
        return SetKind::kNone;
    switch (type) {
    case kTypeFile: {
        unsigned secondaries = raw[1];
        // Between 2 and 18 secondaries, so a set of at most 19 entries always fits m_set.
        if (secondaries < 2 || secondaries > 18) {
            event->problem = u"file entry has a bad secondary count";
            return SetKind::kNone;
        }
        std::memcpy(m_set.data(), raw, 32);
        // m_start points into the caller's data and is only compared with Prepare's start
        // pointers.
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
        // At most 11 UTF-16 characters follow the count byte, starting at byte 2.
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
    // The stream extension must be the set's second entry; without it the set yields no event.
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
    // Name entries are searched from the third entry on, other types skipped; each gives up to 15
    // characters from byte 2. Example: a 20-character name takes 15 from the first name entry and
    // 5 from the second.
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
    // An empty name replaces any earlier problem and suppresses the event, also when nameLength is
    // 0.
    if (file.name.empty()) {
        event->problem = u"file entry has no name";
        return SetKind::kNone;
    }
    return SetKind::kFile;
}

} // namespace fsm::exfat
