/*
 * Mounts an NTFS image read-only through libntfs-3g and walks its MFT, handing each named file's
 * path and data runs to a sink. Open checks the boot sector's signature, mounts through the source
 * device, refuses implausible geometry and counts in-use clusters from $Bitmap. Walk builds a
 * Walker that streams MFT records in chunks and parses the in-use ones into a 12-byte Entry per
 * record, with names and runs packed into two sequential stores. It then delivers records in
 * number order, resolving paths from parent links with cached directory prefixes. Finally it
 * compares the clusters the records claim with $Bitmap's count.
 */
#include "NtfsReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "fsm/core/LargePages.h"
#include "MftRecord.h"
#include "MftStream.h"
#include "NtfsDevice.h"
#include "NtfsLib.h"
#include "NtfsStatus.h"
#include "PackedBytes.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/Endian.h"
#include "fsm/core/PathBuilder.h"
#include "platform/Format.h"
#include "platform/Status.h"
#include "platform/Utf.h"

namespace fsm::ntfs {
namespace {

// PathOf ends a parent chain when it reaches this record.
constexpr uint64_t kRootRecord = 5;
// Reads of $Bitmap and of the MFT: big enough that a call moves a lot, small
// enough to stay in the CPU's second-level cache and to cost few page faults.
constexpr int64_t kBitmapChunkBytes = 64 << 10;
// With 1024-byte records, for example, an MFT chunk holds 128 records.
constexpr int64_t kMftChunkBytes = 128 << 10;

void SilenceLibrary()
{
    static std::once_flag once;
    // call_once installs the null handler a single time, however many readers open volumes and
    // from whichever thread.
    std::call_once(once, [] { ntfs_log_set_handler(ntfs_log_handler_null); });
}

struct VolumeCloser {
    void operator()(ntfs_volume* volume) const noexcept { ntfs_umount(volume, FALSE); }
};
using VolumeHandle = std::unique_ptr<ntfs_volume, VolumeCloser>;

struct InodeCloser {
    void operator()(ntfs_inode* inode) const noexcept { ntfs_inode_close(inode); }
};
struct AttrCloser {
    void operator()(ntfs_attr* attr) const noexcept { ntfs_attr_close(attr); }
};
struct SearchCloser {
    void operator()(ntfs_attr_search_ctx* ctx) const noexcept { ntfs_attr_put_search_ctx(ctx); }
};

// The bits of `bytes` starting at bit `skip`, `count` of them, into `out` from bit 0.
void CopyBits(const uint8_t* bytes, int64_t skip, int64_t count, uint8_t* out)
{
    // On a byte-aligned start, whole bytes are copied and the last count%8 bits are OR'd in one at
    // a time, so `out` must already be zeroed. For example, count 13 copies one byte and then sets
    // bits 8 to 12 singly.
    if (skip == 0) {
        std::memcpy(out, bytes, static_cast<std::size_t>(count / 8));
        for (int64_t i = count / 8 * 8; i < count; ++i)
            if ((bytes[i / 8] >> (i % 8)) & 1)
                out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
        return;
    }
    // An unaligned start goes bit by bit; with skip 3, bit 3 of bytes[0] lands in bit 0 of out.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = skip + i;
        if ((bytes[from / 8] >> (from % 8)) & 1)
            out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
    }
}

} // namespace

// Members are destroyed in reverse order, so the volume, and with it the device, goes before the
// device state and the source it points into.
struct NtfsReader::State {
    std::unique_ptr<ByteSource> source;
    SourceDeviceState device;
    VolumeHandle volume;
};

NtfsReader::NtfsReader() = default;
NtfsReader::~NtfsReader() { Close(); }

bool NtfsReader::IsOpen() const noexcept { return m_state != nullptr; }

void NtfsReader::Close() noexcept
{
    if (m_state)
        m_state->volume.reset(); // unmounting closes and frees the device
    m_state.reset();
    // The facts are reset too, so DetailLines after Close shows zeros rather than the last
    // volume's values.
    m_facts = VolumeFacts{};
    m_ntfs = NtfsFacts{};
}

int NtfsReader::Open(std::unique_ptr<ByteSource> source)
{
    // Any open volume is closed first, so a failed Open leaves the reader closed.
    Close();
    if (!source)
        return platform::status::kInvalidParameter;
    SilenceLibrary();
    auto state = std::make_unique<State>();
    state->source = std::move(source);
    state->device.source = state->source.get();

    uint8_t boot[512] = {};
    // ENXIO from the source counts as an unrecognized volume; any other error is reported as a
    // read failure.
    if (const int error = state->source->Read(0, boot, sizeof boot); error != 0)
        return error == ENXIO ? platform::status::kUnrecognizedVolume : StatusFromReadError(error);
    // The OEM ID at offset 3 must be "NTFS" padded with four spaces; anything else is refused
    // before a mount is tried.
    if (std::memcmp(boot + 3, "NTFS    ", 8) != 0)
        return platform::status::kUnrecognizedVolume;

    struct ntfs_device* device = AllocateSourceDevice(&state->device);
    if (device == nullptr)
        return platform::status::kNotEnoughMemory;
    // errno is cleared, so a mount that fails without setting it maps from 0 rather than from a
    // stale value.
    errno = 0;
    ntfs_volume* volume = ntfs_device_mount(device, NTFS_MNT_RDONLY);
    if (volume == nullptr) {
        const int error = errno;
        // The failed mount did not take the device over, so it is freed here.
        ntfs_device_free(device);
        // A device that failed a read says more than the library's errno.
        if (state->device.readError != 0)
            return StatusFromReadError(state->device.readError);
        return StatusFromNtfsErrno(error);
    }
    state->volume.reset(volume);

    VolumeFacts facts;
    NtfsFacts ntfs;
    facts.fileSystemName = u"NTFS";
    facts.clusterSize = volume->cluster_size;
    facts.totalClusters = volume->nr_clusters;
    ntfs.mftRecordSize = volume->mft_record_size;
    ntfs.majorVersion = volume->major_ver;
    ntfs.minorVersion = volume->minor_ver;
    // A 32-bit little-endian read at offset 0x48 of the boot sector.
    facts.serial = Le32(boot + 0x48);
    if (volume->vol_name != nullptr)
        facts.label = platform::ToUtf16(volume->vol_name);
    const uint64_t sourceSize = state->source->Size();
    // Refuses geometry that the walk would otherwise trust: record sizes outside 256 to 65536,
    // more clusters than the source can hold, or an MFT initialized past the source's end. For
    // example, a 1 GiB source with 4096-byte clusters allows at most 262144 clusters.
    if (volume->mft_na == nullptr || volume->mftbmp_na == nullptr || volume->lcnbmp_na == nullptr
        || facts.clusterSize == 0 || ntfs.mftRecordSize < 256 || ntfs.mftRecordSize > 65536
        || facts.totalClusters <= 0
        || static_cast<uint64_t>(facts.totalClusters) > sourceSize / facts.clusterSize
        || volume->mft_na->initialized_size < 0
        || static_cast<uint64_t>(volume->mft_na->initialized_size) > sourceSize)
        return platform::status::kFileCorrupt;
    ntfs.mftBytes = volume->mft_na->data_size;
    // Only initialized bytes hold records: for example, 4 MiB initialized with 1024-byte records
    // gives 4096 records.
    ntfs.mftRecords = volume->mft_na->initialized_size / ntfs.mftRecordSize;

    // Count in-use clusters from $Bitmap itself; bits past the last cluster
    // (the bitmap is padded to 8 bytes) are not clusters.
    std::vector<uint8_t> chunk(static_cast<std::size_t>(kBitmapChunkBytes));
    int64_t used = 0;
    // One bit per cluster, rounded up: 10 clusters need 2 bytes.
    const int64_t bitmapBytes = (facts.totalClusters + 7) / 8;
    for (int64_t at = 0; at < bitmapBytes; at += kBitmapChunkBytes) {
        const int64_t want = std::min(kBitmapChunkBytes, bitmapBytes - at);
        // A short read means $Bitmap is smaller than the cluster count requires, and the volume is
        // refused as corrupt.
        if (ntfs_attr_pread(volume->lcnbmp_na, at, want, chunk.data()) != want)
            return platform::status::kFileCorrupt;
        // Padding bits past the last cluster are cut off: with 10 clusters in one chunk, bits is
        // 10, not 16.
        const int64_t bits = std::min(want * 8, facts.totalClusters - at * 8);
        // Whole 64-bit words are counted by CountBitsInWords, and the fewer than 64 bits left over
        // are added one at a time.
        used += CountBitsInWords(chunk.data(), static_cast<std::size_t>(bits / 64));
        for (int64_t bit = bits / 64 * 64; bit < bits; ++bit)
            used += (chunk[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
    }
    facts.clustersInUse = used;

    // The state is kept only after every check passes; an earlier return drops it, and its handle
    // unmounts the volume.
    m_state = std::move(state);
    m_facts = std::move(facts);
    m_ntfs = ntfs;
    return platform::status::kSuccess;
}

std::u16string NtfsReader::DetailLines() const
{
    return platform::Format(u"NTFS version: %d.%d\nCluster size: %u bytes\nClusters: %I64d\n"
                            u"Clusters in use: %I64d\nMFT record size: %u bytes\nMFT size: %I64d bytes\n"
                            u"MFT records: %I64d\n",
                            m_ntfs.majorVersion, m_ntfs.minorVersion, m_facts.clusterSize, m_facts.totalClusters,
                            m_facts.clustersInUse, m_ntfs.mftRecordSize, m_ntfs.mftBytes, m_ntfs.mftRecords);
}

bool NtfsReader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    // At most 65536 clusters per call. `buffer` receives (count+7)/8 bytes, zeroed first, so
    // clusters past the volume's end read as free.
    if (!m_state || buffer == nullptr || first < 0 || count > 65536)
        return false;
    std::memset(buffer, 0, (count + 7) / 8);
    // For example, first 10, count 20 and 25 clusters give end 25 and bytes 1 to 3 (three bytes),
    // copied from skip 2 for 15 bits.
    const int64_t end = std::min<int64_t>(first + count, m_facts.totalClusters);
    if (first >= end)
        return true;
    const int64_t firstByte = first / 8;
    const int64_t lastByte = (end - 1) / 8;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(lastByte - firstByte + 1));
    const auto want = static_cast<s64>(bytes.size());
    if (ntfs_attr_pread(m_state->volume->lcnbmp_na, firstByte, want, bytes.data()) != want)
        return false;
    CopyBits(bytes.data(), first % 8, end - first, buffer);
    return true;
}

namespace {

class Walker final : public RecordParser {
public:
    Walker(ntfs_volume* volume, ByteSource& source, const VolumeFacts& facts, const NtfsFacts& ntfs, WalkSink& sink)
        : RecordParser(volume, facts.totalClusters), m_volume(volume), m_source(source), m_facts(facts), m_ntfs(ntfs),
          m_sink(sink),
          m_namePool(ntfs.mftRecords >= kLargeVolumeRecords), m_runPool(ntfs.mftRecords >= kLargeVolumeRecords)
    {
    }

    WalkResult Execute()
    {
        const auto records = static_cast<std::size_t>(m_ntfs.mftRecords);
        // Stops the size_t product from overflowing; the overflow is reported as an allocation
        // failure.
        if (records > SIZE_MAX / sizeof(Entry))
            throw std::bad_alloc();
        m_entryPages = LargePages(records * sizeof(Entry), LargePages::WorthHuge(records * sizeof(Entry)));
        // Fresh pages are zeroed, which is an empty Entry.
        m_entries = reinterpret_cast<Entry*>(m_entryPages.Data());
        m_entryCount = records;
        // The claim set covers every cluster of the volume, so ClaimRuns can see a cluster claimed
        // twice.
        m_claims.Reset(static_cast<uint64_t>(m_facts.totalClusters));
        if (!ReadRecords())
            m_result.incomplete = true;
        Deliver();
        if (!m_result.stopped && !m_result.incomplete)
            CheckBitmap();
        return m_result;
    }

private:
    // Bits of Entry::flags.
    static constexpr uint8_t kInUse = 1;
    static constexpr uint8_t kDirectory = 2;
    static constexpr uint8_t kNamed = 4;
    static constexpr uint8_t kWide = 8; // the name is kept in two bytes a unit
    static constexpr uint8_t kHasRuns = 16; // the run store holds a count, then the runs
    // From about this many records the names and runs kept fill more than one
    // block of their stores.
    static constexpr int64_t kLargeVolumeRecords = 256 << 10;

    // Kept to 12 bytes a record so that the table stays small for millions of records. The 48-bit
    // parent is split 32+16: parent 0x100000005 is stored as low 5, high 1.
    struct Entry {
        uint32_t parentLow = 0; // the parent's record number (48 bits)
        uint16_t parentHigh = 0;
        uint16_t parentSequence = 0;
        uint16_t sequence = 0;
        uint8_t nameLength = 0;
        uint8_t flags = 0;

        uint64_t Parent() const noexcept { return parentLow | (static_cast<uint64_t>(parentHigh) << 32); }
        uint16_t ParentSequence() const noexcept { return parentSequence; }
    };
    static_assert(sizeof(Entry) == 12);
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>);

    void Damage(const void* data, std::size_t size, const std::u16string& text) override
    {
        m_sink.OnDamage(data, size, text);
    }

    // A record whose bit is clear in the MFT's own bitmap is skipped unparsed, and its Entry stays
    // zero, which reads as not in use.
    bool ReadRecords()
    {
        const int64_t records = m_ntfs.mftRecords;
        const uint32_t recordSize = m_ntfs.mftRecordSize;
        std::vector<uint8_t> inUse(static_cast<std::size_t>((records + 7) / 8), 0);
        const auto bitmapBytes = static_cast<s64>(inUse.size());
        // A short read leaves the rest of inUse zero, so the records past it are treated as free.
        const s64 gotBitmap = ntfs_attr_pread(m_volume->mftbmp_na, 0, bitmapBytes, inUse.data());
        if (gotBitmap < 0) {
            Damage(nullptr, 0, u"the MFT bitmap could not be read");
            return false;
        }
        MftStream stream(m_volume, m_source, records, recordSize, kMftChunkBytes);
        MftStream::Chunk chunk;
        while (stream.Next(chunk)) {
            // A got below count, or -1, ends the walk and marks it incomplete. For example, first
            // 256 with got 17 reports record 273, and got -1 reports record 256.
            if (chunk.got < chunk.count) {
                Damage(nullptr, 0, platform::Format(u"the MFT could not be read from record %I64d on",
                                                    chunk.first + std::max<int64_t>(chunk.got, 0)));
                return false;
            }
            for (int64_t i = 0; i < chunk.count; ++i) {
                const int64_t number = chunk.first + i;
                if (((inUse[static_cast<std::size_t>(number / 8)] >> (number % 8)) & 1) == 0)
                    continue;
                RecordInfo info;
                // CountAllocated and ParseRecord see the same bytes, with fixups already applied
                // by the stream.
                CountAllocated(chunk.records + i * recordSize, recordSize);
                ParseRecord(static_cast<uint64_t>(number), chunk.records + i * recordSize, recordSize, info);
                // Keep must follow ParseRecord directly: it reads the name and runs the parse left
                // in the shared tables, then empties them.
                Keep(static_cast<uint64_t>(number), info);
            }
        }
        return true;
    }

    // What the walk keeps of a parsed record: 12 bytes, its name (a byte a
    // unit when every unit fits one) and its runs as varints, in record order.
    void Keep(uint64_t number, const RecordInfo& info)
    {
        if (!info.inUse) {
            // A record parsed as not in use keeps its zero Entry, but the tables are still emptied
            // for the next record.
            ClearTables();
            return;
        }
        Entry& entry = m_entries[static_cast<std::size_t>(number)];
        entry.flags = kInUse | (info.isDirectory ? kDirectory : 0);
        entry.sequence = info.sequence;
        if (info.hasName) {
            entry.flags |= kNamed;
            entry.parentLow = static_cast<uint32_t>(info.parent);
            entry.parentHigh = static_cast<uint16_t>(info.parent >> 32);
            entry.parentSequence = info.parentSequence;
            entry.nameLength = static_cast<uint8_t>(info.nameLength);
            const char16_t* name = m_names.data() + info.nameOffset;
            // A name is stored one byte a unit unless some unit is above 0xFF, in which case every
            // unit takes two bytes.
            const bool wide = std::any_of(name, name + info.nameLength, [](char16_t c) { return c > 0xFF; });
            if (info.isDirectory)
                m_directoryNames.emplace_back(number, m_namePool.Size());
            // Room for up to 255 units at two bytes each.
            uint8_t bytes[2 * 255];
            std::size_t used = 0;
            for (uint32_t i = 0; i < info.nameLength; ++i) {
                bytes[used++] = static_cast<uint8_t>(name[i]);
                if (wide)
                    bytes[used++] = static_cast<uint8_t>(name[i] >> 8);
            }
            m_namePool.Append(bytes, used);
            entry.flags |= wide ? kWide : 0;
        }
        // The count is written only when it is nonzero, and kHasRuns tells Deliver whether there
        // is one to read.
        if (info.runCount > 0) {
            entry.flags |= kHasRuns;
            m_runPool.PushVarint(info.runCount);
        }
        for (uint32_t i = 0; i < info.runCount; ++i) {
            uint8_t bytes[2 * PackedBytes::kMaxVarint];
            // Each run becomes two varints in the run store: its first cluster, then its length.
            std::size_t used = PackedBytes::EncodeVarint(static_cast<uint64_t>(m_runs[info.runOffset + i].first), bytes);
            used += PackedBytes::EncodeVarint(static_cast<uint64_t>(m_runs[info.runOffset + i].length), bytes + used);
            m_runPool.Append(bytes, used);
        }
        ClearTables();
    }

    static void ReadName(PackedBytes::Reader& reader, const Entry& entry, std::u16string& name)
    {
        const std::size_t length = entry.nameLength;
        const bool wide = (entry.flags & kWide) != 0;
        uint8_t scratch[2 * 255];
        // Reads exactly the bytes Keep wrote for this entry and moves the reader past them; wide
        // names are little-endian pairs.
        const uint8_t* bytes = reader.Span(wide ? 2 * length : length, scratch);
        name.resize(length);
        char16_t* units = name.data();
        if (wide) {
            for (std::size_t i = 0; i < length; ++i)
                units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        } else {
            for (std::size_t i = 0; i < length; ++i)
                units[i] = bytes[i];
        }
    }

    // A record whose attributes spill into others: the library follows the
    // attribute list.
    void ReadThroughList(uint64_t number, RecordInfo& info) override
    {
        // The reference passed to the library carries the record's sequence number as well as its
        // number.
        std::unique_ptr<ntfs_inode, InodeCloser> inode(ntfs_inode_open(m_volume, MK_MREF(number, info.sequence)));
        if (!inode) {
            Damage(nullptr, 0, platform::Format(u"MFT record %I64u: its attribute list could not be followed", number));
            return;
        }
        // Searched only when the base record gave no name. A DOS name may be taken, but the search
        // goes on until a name that is not DOS is found.
        if (!info.hasName) {
            std::unique_ptr<ntfs_attr_search_ctx, SearchCloser> ctx(ntfs_attr_get_search_ctx(inode.get(), nullptr));
            while (ctx && ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx.get()) == 0) {
                const auto* attr = reinterpret_cast<const uint8_t*>(ctx->attr);
                // The attribute's length is the 32-bit field at offset 4 of its header.
                ReadFileName(number, info, attr, Le32(attr + 4));
                if (info.hasName && !info.nameIsDos)
                    break;
            }
        }
        // Directories map their $I30 index allocation, files their unnamed data; the length 4 is
        // the length of the name $I30.
        ntfschar* name = info.isDirectory ? NTFS_INDEX_I30 : AT_UNNAMED;
        const u32 nameLength = info.isDirectory ? 4 : 0;
        std::unique_ptr<ntfs_attr, AttrCloser> attr(
            ntfs_attr_open(inode.get(), info.isDirectory ? AT_INDEX_ALLOCATION : AT_DATA, name, nameLength));
        // An unnamed request can come back with a named stream ($Secure's $SDS).
        if (!attr || attr->name_len != nameLength || !NAttrNonResident(attr.get()))
            return;
        if (ntfs_attr_map_whole_runlist(attr.get()) != 0 || attr->rl == nullptr) {
            Damage(nullptr, 0, platform::Format(u"MFT record %I64u: its runlist could not be mapped", number));
            return;
        }
        // Marks where this record's runs begin in the shared table, so Keep finds them through
        // runOffset.
        StartRuns();
        for (const runlist_element* run = attr->rl; run->length != 0; ++run)
            AddRunChecked(number, run->lcn, run->length, nullptr, 0);
    }

    // "/" for the root; a chain that does not reach the root (a parent that
    // is free, reused or not a directory, or a loop) gives "/<N>". `name` is
    // the record's own. The path is built in one buffer for every file: no
    // allocation per file once it is long enough; valid until the next call.
    const std::u16string& PathOf(uint64_t number, const std::u16string& name)
    {
        std::u16string& path = m_path;
        path.clear();
        if (number == kRootRecord) {
            path = u"/";
            return path;
        }
        // m_chain collects records from this one up toward the root. m_inChain is filled only once
        // a chain grows long, so it is cleared only when that happened.
        m_chain.clear();
        if (!m_inChain.empty())
            m_inChain.clear();
        uint64_t at = number;
        for (;;) {
            const Entry& entry = m_entries[at];
            // A record without a name has no parent to follow.
            if ((entry.flags & kNamed) == 0)
                return path = Broken(number, at);
            m_chain.push_back(at);
            const uint64_t parent = entry.Parent();
            if (parent == kRootRecord)
                break;
            // A parent must be an in-use directory whose sequence matches the one the child
            // recorded (a recorded 0 skips this check), and must not already be in the chain.
            if (parent >= m_entryCount || (m_entries[parent].flags & (kInUse | kDirectory)) != (kInUse | kDirectory)
                || (entry.ParentSequence() != 0 && entry.ParentSequence() != m_entries[parent].sequence)
                || InChain(parent))
                return path = Broken(number, parent);
            // A cached directory path ends the climb, and its whole prefix is reused.
            if (auto cached = m_directoryPaths.find(parent); cached != m_directoryPaths.end()) {
                path = cached->second;
                break;
            }
            at = parent;
        }
        // Builds downward from the root or from the cached prefix, caching each directory's path
        // as it is made. For example, with chain [file, 40, 30] and 30 under the root, the path is
        // cached for 30, then for 40, and then the file's own name is appended.
        for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
            if (*it == number) {
                // The file's own name comes from the caller, and its own path is not cached here,
                // even when the file is a directory.
                AppendComponent(path, name);
                break;
            }
            AppendDirectoryName(path, *it);
            m_directoryPaths.emplace(*it, path);
        }
        return path;
    }

    // Whether a record is in the chain walked so far; a set once the chain is
    // long, so that a deep (crafted) chain costs no more than a shallow one.
    bool InChain(uint64_t record)
    {
        constexpr std::size_t kLinear = 64;
        // Up to 64 entries, a linear scan is used. Past that, the set is filled once from the
        // whole chain and then grows by the newest entry on each call, since the climb pushes one
        // record before each check.
        if (m_chain.size() <= kLinear)
            return std::find(m_chain.begin(), m_chain.end(), record) != m_chain.end();
        if (m_inChain.empty())
            m_inChain.insert(m_chain.begin(), m_chain.end());
        else
            m_inChain.insert(m_chain.back());
        return m_inChain.count(record) != 0;
    }

    std::u16string Broken(uint64_t number, uint64_t where)
    {
        Damage(nullptr, 0, platform::Format(u"MFT record %I64u: its parent chain breaks at record %I64u", number, where));
        // The fallback names the file by its own record number, for example "/<1234>", wherever
        // the chain broke.
        return platform::Format(u"/<%I64u>", number);
    }

    void AppendDirectoryName(std::u16string& path, uint64_t number)
    {
        // A binary search of the by-record vector; a directory with no stored name gives an empty
        // component.
        const auto found = std::lower_bound(m_directoryNames.begin(), m_directoryNames.end(),
                                            std::pair<uint64_t, uint64_t>{number, 0});
        m_name.clear();
        if (found != m_directoryNames.end() && found->first == number) {
            PackedBytes::Reader reader(m_namePool, found->second);
            ReadName(reader, m_entries[number], m_name);
        }
        AppendComponent(path, m_name);
    }

    // A cluster claimed by two files (or twice by one) is a cross-link: the
    // walk reports it once per file and still delivers the runs as found, so
    // the engine sees the overlap.
    void ClaimRuns(uint64_t number, const RunList& runs)
    {
        int64_t shared = -1;
        for (const Run& run : runs.Runs()) {
            const int64_t first = m_claims.ClaimRun(run.first, run.length);
            // Only the first cluster found shared across all the runs is reported, so a file gets
            // one message however many of its runs overlap.
            if (shared < 0)
                shared = first;
        }
        if (shared >= 0)
            Damage(nullptr, 0,
                   platform::Format(u"MFT record %I64u: cluster %I64d is also claimed by another file (cross-linked)",
                                    number, shared));
    }

    // Every cluster in use belongs to some record's attributes, the metadata
    // files included: a $Bitmap that counts otherwise is damaged, and the
    // clusters in use and the runs the engine reads from it are wrong.
    void CheckBitmap()
    {
        // Summed by CountAllocated over every in-use record as the records were read.
        const auto claimed = static_cast<int64_t>(AllocatedClusters());
        if (claimed != m_facts.clustersInUse)
            Damage(nullptr, 0,
                   platform::Format(u"$Bitmap marks %I64d clusters in use, the MFT records claim %I64d", m_facts.clustersInUse,
                                    claimed));
    }

    void Deliver()
    {
        RunList runs;
        std::u16string name;
        PackedBytes::Reader names(m_namePool);
        PackedBytes::Reader runBytes(m_runPool);
        const auto total = static_cast<uint64_t>(m_entryCount);
        // Both stores are read sequentially, so every in-use entry's name and runs are consumed in
        // order.
        for (uint64_t number = 0; number < total; ++number) {
            const Entry& entry = m_entries[number];
            if ((entry.flags & kInUse) == 0)
                continue;
            // Names and runs lie in record order: read past them even for a
            // record that is not delivered.
            name.clear();
            if ((entry.flags & kNamed) != 0)
                ReadName(names, entry, name);
            runs.Clear();
            const uint64_t runCount = (entry.flags & kHasRuns) != 0 ? runBytes.NextVarint() : 0;
            for (uint64_t i = 0; i < runCount; ++i) {
                const auto first = static_cast<int64_t>(runBytes.NextVarint());
                runs.Append(first, static_cast<int64_t>(runBytes.NextVarint()));
            }
            // Records 12 to 15 are reserved without a name; a directory counts
            // only when its index owns clusters.
            if ((entry.flags & kNamed) == 0 || ((entry.flags & kDirectory) != 0 && runCount == 0))
                continue;
            // Only delivered records claim clusters, so unnamed records and directories without
            // index clusters never show up as cross-links.
            ClaimRuns(number, runs);
            // Progress goes by record number: record 500 of 1000 reports 50.
            const int percent = static_cast<int>(number * 100 / std::max<uint64_t>(1, total));
            ++m_result.files;
            // A false from the sink stops delivery, and Execute then skips the bitmap check.
            if (!m_sink.OnFile(percent, PathOf(number, name), runs)) {
                m_result.stopped = true;
                return;
            }
        }
    }


    ntfs_volume* m_volume;
    ByteSource& m_source;
    const VolumeFacts& m_facts;
    const NtfsFacts& m_ntfs;
    WalkSink& m_sink;
    WalkResult m_result;
    LargePages m_entryPages;
    Entry* m_entries = nullptr; // one per MFT record, in m_entryPages
    std::size_t m_entryCount = 0;
    PackedBytes m_namePool;
    PackedBytes m_runPool;
    std::vector<std::pair<uint64_t, uint64_t>> m_directoryNames; // (record, where its name lies), by record
    std::vector<uint64_t> m_chain;
    std::unordered_set<uint64_t> m_inChain;
    std::u16string m_name;
    std::u16string m_path; // the last PathOf
    ClaimSet m_claims;
    std::unordered_map<uint64_t, std::u16string> m_directoryPaths;
};

} // namespace

WalkResult NtfsReader::Walk(WalkSink& sink)
{
    // A reader that is not open walks nothing.
    if (!m_state)
        return WalkResult{0, false, true};
    // A new Walker each call, so no tables or caches carry over from one walk to the next.
    Walker walker(m_state->volume.get(), *m_state->source, m_facts, m_ntfs, sink);
    return walker.Execute();
}

} // namespace fsm::ntfs
