/*
 * Reads NTFS MFT file records into RecordInfo entries: the header is checked, the attributes are
 * walked, one file name is kept in the shared m_names buffer, and the runlist of a file's unnamed
 * data attribute or a directory's $I30 index allocation is decoded into the shared m_runs, with
 * each RecordInfo holding an offset and count into those buffers. DecodeMappingPairs turns a
 * mapping-pairs array into runs in which holes and ranges covered by other extents are marked with
 * negative positions; DecodeRuns passes the result through AddRunChecked, which keeps only
 * positioned runs inside the volume and merges those that continue on disk. Records with an
 * attribute list drop what they decoded and go through ReadThroughList. CountAllocated sums the
 * positioned clusters of every nonresident attribute without keeping runs or reporting damage.
 */
#include "MftRecord.h"

#include <algorithm>
#include <cstring>

#include "fsm/core/Endian.h"
#include "platform/Format.h"

namespace fsm::ntfs {
namespace {

constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;
constexpr uint16_t kRecordInUse = 0x0001;
constexpr uint16_t kRecordIsDirectory = 0x0002;
constexpr uint8_t kDosNamespace = 2;

// Run positions below zero: kHole is a run with no clusters on disk, and kNotMapped is a range of
// VCNs described by another extent.
constexpr int64_t kHole = -1;
constexpr int64_t kNotMapped = -2;

// A little-endian signed number of `bytes` bytes; longer ones keep their low
// eight bytes, as the library's shifts do.
uint64_t SignedField(const uint8_t* bytes, unsigned count) noexcept
{
    // The top byte is sign-extended, then lower bytes shift in: {0xF0, 0xFF} starts at -1 and
    // becomes 0x...FFF0 = -16. Count must be at least 1, which both callers ensure.
    uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(bytes[count - 1])));
    for (unsigned i = count - 1; i > 0; --i)
        value = (value << 8) + bytes[i - 1];
    return value;
}

bool IsI30(const uint8_t* name, uint8_t length)
{
    // Compares four UTF-16LE units; the caller has already checked that the name lies inside the
    // attribute.
    static const char16_t kI30[] = u"$I30";
    if (length != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (Le16(name + 2 * i) != kI30[i])
            return false;
    return true;
}

} // namespace

void RecordParser::ParseRecord(uint64_t number, const uint8_t* record, uint32_t size, RecordInfo& info)
{
    // 0x30 bytes cover every header field read below.
    if (size < 0x30 || std::memcmp(record, "FILE", 4) != 0) {
        Damage(record, size, platform::Format(u"MFT record %I64u failed its checks (no FILE signature)", number));
        return;
    }
    const uint16_t flags = Le16(record + 0x16);
    // Free records and extension records (a nonzero base reference at 0x20) are skipped silently,
    // leaving info not in use.
    if ((flags & kRecordInUse) == 0 || Le64(record + 0x20) != 0)
        return; // free, or an extension of another record
    const uint32_t bytesInUse = Le32(record + 0x18);
    const uint16_t attrsOffset = Le16(record + 0x14);
    if (bytesInUse > size || attrsOffset < 0x30 || attrsOffset >= bytesInUse) {
        Damage(record, size, platform::Format(u"MFT record %I64u failed its checks (bad header)", number));
        return;
    }
    info.inUse = true;
    info.sequence = Le16(record + 0x10);
    info.isDirectory = (flags & kRecordIsDirectory) != 0;
    // Runs of this record are appended from here on; runCount is set from the growth at the end.
    info.runOffset = static_cast<uint32_t>(m_runs.size());
    bool hasAttributeList = false;
    bool sawData = false;
    // Each attribute needs at least 8 bytes for its type and length.
    for (uint32_t at = attrsOffset; at + 8 <= bytesInUse;) {
        const uint8_t* attr = record + at;
        const uint32_t type = Le32(attr);
        if (type == kAttrEnd)
            break;
        const uint32_t length = Le32(attr + 4);
        // An attribute shorter than 0x18, past bytesInUse, or not a multiple of 8 stops the walk;
        // what was parsed before it is kept.
        if (length < 0x18 || length > bytesInUse - at || (length & 7) != 0) {
            Damage(record, size, platform::Format(u"MFT record %I64u: attribute 0x%X overruns the record", number, type));
            break;
        }
        const bool nonResident = attr[8] != 0;
        const uint8_t nameLength = attr[9];
        const uint16_t nameOffset = Le16(attr + 10);
        if (nameLength > 0 && static_cast<uint32_t>(nameOffset) + nameLength * 2u > length) {
            Damage(record, size, platform::Format(u"MFT record %I64u: attribute 0x%X has its name outside it", number, type));
            break;
        }
        if (type == kAttrAttributeList) {
            hasAttributeList = true;
        } else if (type == kAttrFileName && !nonResident) {
            ReadFileName(number, info, attr, length);
        } else if (nonResident && ((type == kAttrData && nameLength == 0 && !info.isDirectory)
                                   || (type == kAttrIndexAllocation && info.isDirectory && IsI30(attr + nameOffset, nameLength)))) {
            // Only the first matching attribute is decoded; later ones in the same record are
            // extents that an attribute list would be needed to order.
            if (!sawData) // one instance per base record without an attribute list
                DecodeRuns(number, record, size, attr, length);
            sawData = true;
        }
        at += length;
    }
    if (hasAttributeList) {
        // The list names every extent, including those in this record, so runs decoded here are
        // dropped before ReadThroughList rebuilds them.
        m_runs.resize(info.runOffset);
        ReadThroughList(number, info);
    }
    info.runCount = static_cast<uint32_t>(m_runs.size() - info.runOffset);
}

void RecordParser::CountAllocated(const uint8_t* record, uint32_t size) noexcept
{
    // The same header checks as ParseRecord, but failures return quietly, and extension records
    // are not skipped, so clusters in their runs are counted too.
    if (size < 0x30 || std::memcmp(record, "FILE", 4) != 0 || (Le16(record + 0x16) & kRecordInUse) == 0)
        return;
    const uint32_t bytesInUse = Le32(record + 0x18);
    const uint16_t attrsOffset = Le16(record + 0x14);
    if (bytesInUse > size || attrsOffset < 0x30 || attrsOffset >= bytesInUse)
        return;
    for (uint32_t at = attrsOffset; at + 8 <= bytesInUse;) {
        const uint8_t* attr = record + at;
        const uint32_t length = Le32(attr + 4);
        if (Le32(attr) == kAttrEnd || length < 0x18 || length > bytesInUse - at || (length & 7) != 0)
            return;
        // The offset advances before the skips below, so skipping an attribute still moves to the
        // next one.
        at += length;
        if (attr[8] == 0 || length < 0x40)
            continue;
        const uint16_t pairsOffset = Le16(attr + 0x20);
        if (pairsOffset < 0x40 || pairsOffset >= length)
            continue;
        const uint8_t* end = attr + length;
        for (const uint8_t* pair = attr + pairsOffset; pair < end && *pair != 0;) {
            const unsigned lengthBytes = *pair & 0xFu;
            const unsigned lcnBytes = *pair >> 4;
            // The same bound as DecodeMappingPairs: the fields must leave room for a following
            // byte.
            if (lengthBytes == 0 || lengthBytes + lcnBytes >= static_cast<std::size_t>(end - pair))
                break;
            const auto clusters = static_cast<int64_t>(SignedField(pair + 1, lengthBytes));
            // Only positioned runs of positive length are added; there is no volume-bounds check
            // here.
            if (lcnBytes != 0 && clusters > 0) // a run without a position is a hole
                m_allocated += static_cast<uint64_t>(clusters);
            pair += 1 + lengthBytes + lcnBytes;
        }
    }
}

void RecordParser::ReadFileName(uint64_t number, RecordInfo& info, const uint8_t* attr, uint32_t length)
{
    const uint32_t valueLength = Le32(attr + 0x10);
    const uint16_t valueOffset = Le16(attr + 0x14);
    // 0x42 bytes of fixed fields come before the name in the value.
    if (valueOffset > length || valueLength > length - valueOffset || valueLength < 0x42) {
        Damage(attr, length, platform::Format(u"MFT record %I64u: a file name attribute is cut short", number));
        return;
    }
    const uint8_t* value = attr + valueOffset;
    const uint8_t units = value[0x40];
    const uint8_t space = value[0x41];
    if (0x42u + units * 2u > valueLength) {
        Damage(attr, length, platform::Format(u"MFT record %I64u: a file name runs past its attribute", number));
        return;
    }
    const bool dos = space == kDosNamespace;
    // Of the names seen, the first is kept unless it is the DOS one and a non-DOS name comes
    // later; a replaced name's units stay in m_names, unreferenced.
    if (info.hasName && (dos || !info.nameIsDos))
        return; // the first name that is not the short DOS one wins
    const uint64_t parentRef = Le64(value);
    // A file reference packs the record number in its low 48 bits and the sequence in its top 16.
    info.parent = parentRef & 0x0000FFFFFFFFFFFFull;
    info.parentSequence = static_cast<uint16_t>(parentRef >> 48);
    info.hasName = true;
    info.nameIsDos = dos;
    info.nameOffset = static_cast<uint32_t>(m_nameUnits);
    info.nameLength = units;
    // m_nameUnits counts the units in use and m_names.size() is the room; the buffer at least
    // doubles when it grows, and the pointer below is taken after any resize.
    if (m_names.size() < m_nameUnits + units)
        m_names.resize(std::max<std::size_t>(m_nameUnits + units, 2 * m_names.size()));
    m_nameUnits += units;
    char16_t* name = m_names.data() + info.nameOffset;
    for (uint32_t i = 0; i < units; ++i)
        name[i] = static_cast<char16_t>(Le16(value + 0x42 + 2 * i));
}

void RecordParser::AddRun(int64_t lcn, int64_t length)
{
    // Merges only with a run added at or after m_currentRunOffset that ends at lcn: {100, 5}
    // followed by lcn 105 of length 3 becomes {100, 8}.
    if (m_runs.size() > 0 && m_runs.size() > m_currentRunOffset && m_runs.back().first + m_runs.back().length == lcn)
        m_runs.back().length += length;
    else
        m_runs.push_back({lcn, length});
}

void RecordParser::AddRunChecked(uint64_t number, int64_t lcn, int64_t length, const void* data, std::size_t size)
{
    // Negative positions cover both kHole and kNotMapped; neither is stored.
    if (lcn < 0 || length <= 0)
        return; // holes of sparse and compressed files
    // Written as length > total - lcn so the sum cannot overflow: with 1,000 clusters, lcn 990 and
    // length 20 give 20 > 10, so the run is reported.
    if (lcn >= m_totalClusters || length > m_totalClusters - lcn) {
        Damage(data, size, platform::Format(u"MFT record %I64u: run at cluster %I64d of %I64d clusters lies outside the volume",
                                number, lcn, length));
        return;
    }
    AddRun(lcn, length);
}

void RecordParser::DecodeRuns(uint64_t number, const uint8_t* record, uint32_t size, const uint8_t* attr, uint32_t length)
{
    const uint16_t pairsOffset = Le16(attr + 0x20);
    // The pairs offset must lie past the 0x40-byte nonresident header and inside the attribute.
    if (length < 0x40 || pairsOffset < 0x40 || pairsOffset >= length) {
        Damage(record, size, platform::Format(u"MFT record %I64u: bad mapping pairs offset", number));
        return;
    }
    StartRuns();
    if (!DecodeMappingPairs(attr, length, m_volume->cluster_size, m_volume->cluster_size_bits, m_decoded)) {
        Damage(record, size, platform::Format(u"MFT record %I64u: its runlist does not decode", number));
        return;
    }
    // Runs go in only after the whole list decodes, so a bad runlist adds nothing.
    for (const Run& run : m_decoded)
        AddRunChecked(number, run.first, run.length, record, size);
}

// Sums wrap and longer fields keep their low bytes, as in the library's
// arithmetic on the same bytes.
bool DecodeMappingPairs(const uint8_t* attr, uint32_t length, uint32_t clusterSize, uint32_t clusterSizeBits,
                        std::vector<Run>& runs)
{
    runs.clear();
    const auto lowestVcn = static_cast<int64_t>(Le64(attr + 0x10));
    if (attr[8] == 0 || lowestVcn < 0)
        return false;
    const uint8_t* end = attr + length;
    const uint8_t* at = attr + Le16(attr + 0x20);
    if (at > end)
        return false;
    auto vcn = static_cast<uint64_t>(lowestVcn);
    uint64_t lcn = 0;
    // VCNs below the lowest one belong to an earlier extent: lowestVcn 50 starts the list with
    // {kNotMapped, 50}.
    if (vcn != 0)
        runs.push_back({kNotMapped, lowestVcn});
    while (at < end && *at != 0) {
        // The header byte's low nibble is the size of the length field and its high nibble the
        // size of the position field; a zero byte ends the list.
        const unsigned lengthBytes = *at & 0xFu;
        const unsigned lcnBytes = *at >> 4;
        // A field that reaches the attribute's end leaves no room for the
        // terminating zero: the library refuses that too.
        if (lengthBytes == 0 || lengthBytes + lcnBytes >= static_cast<std::size_t>(end - at))
            return false;
        const auto clusters = static_cast<int64_t>(SignedField(at + 1, lengthBytes));
        if (clusters < 0)
            return false;
        vcn += static_cast<uint64_t>(clusters);
        int64_t first = kHole;
        if (lcnBytes != 0) {
            // Positions are deltas from the previous run: at 1,000, a delta of {0xF0, 0xFF} = -16
            // gives 984.
            lcn += SignedField(at + 1 + lengthBytes, lcnBytes);
            first = static_cast<int64_t>(lcn);
            if (first < -1 || (first != kHole && clusters == 0)) // only a hole may be empty
                return false;
        }
        if (clusters != 0) // empty holes are dropped
            runs.push_back({first, clusters});
        at += 1 + lengthBytes + lcnBytes;
    }
    // Reaching the end without a zero byte means the list was never terminated.
    if (at >= end)
        return false;
    const auto highestVcn = static_cast<int64_t>(Le64(attr + 0x18));
    const auto lastVcn = static_cast<int64_t>(vcn);
    // A nonzero highest VCN at 0x18 must be the last VCN the runs cover.
    if (highestVcn != 0 && static_cast<int64_t>(vcn - 1) != highestVcn)
        return false;
    if (lowestVcn == 0) {
        // The first extent knows the allocation: clusters past the runs are in
        // further extents, runs past it are damage.
        const uint64_t allocated = Le64(attr + 0x28);
        // The allocated size at 0x28, rounded up to clusters: 5,000 bytes with 4,096-byte clusters
        // (bits 12) gives (5,000 + 4,095) >> 12 = 2.
        const int64_t clustersAllocated = static_cast<int64_t>(allocated + clusterSize - 1) >> clusterSizeBits;
        if (clustersAllocated > lastVcn)
            runs.push_back({kNotMapped, static_cast<int64_t>(static_cast<uint64_t>(clustersAllocated) - vcn)});
        else if (lastVcn > clustersAllocated)
            return false;
    }
    return true;
}

} // namespace fsm::ntfs
