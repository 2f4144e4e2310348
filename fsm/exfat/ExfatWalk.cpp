// The directory walk of ExfatReader.

#include <algorithm>
#include <optional>

#include "fsm/core/DirectoryPieces.h"
#include "DirectoryPrefetch.h"
#include "ExfatDirectory.h"
#include "ExfatReader.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/PathBuilder.h"
#include "platform/Format.h"
#include "platform/Status.h"

namespace fsm::exfat {
namespace {

// FAT entry values for a bad cluster and for the end of a chain. Any other value is taken as the
// next cluster number, and Claim checks its range.
constexpr uint32_t kBadCluster = 0xFFFFFFF7;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

} // namespace

// One Walker serves a single Walk call. It owns the claim set, the set of directories already
// entered and the optional prefetch, and keeps per-file report flags that StreamRuns resets for
// each file.
class ExfatReader::Walker {
public:
    Walker(ExfatReader& reader, WalkSink& sink) : m_reader(reader), m_layout(reader.m_layout), m_sink(sink)
    {
        // Both sets are indexed by cluster number minus 2.
        m_claims.Reset(m_layout.clusterCount);
        m_enteredDirectories.Reset(m_layout.clusterCount);
        // Directories are read ahead on another thread only when the source says it can serve
        // concurrent reads.
        if (m_reader.m_source->ConcurrentReads())
            m_prefetch.emplace(*m_reader.m_source, m_layout);
    }

    WalkResult Run();

private:
    struct Directory {
        std::u16string path;
        RunList runs;
        uint64_t id = 0; // names the directory to the prefetch
    };

    void ClaimMetadata(const RunList& runs);
    // Claims the clusters of a stream of `length` bytes; damage ends the runs.
    void StreamRuns(const FileSet& file, const std::u16string& path, RunList* runs);
    void ChainRuns(uint32_t first, uint64_t clusters, const std::u16string& path, RunList* runs);
    bool Claim(uint32_t cluster, const std::u16string& path, const RunList& runs);
    void ReadDirectory(const Directory& directory, std::vector<Directory>* subdirectories);
    void PlanAhead(const std::vector<Directory>& pending);
    bool ParseBlock(const uint8_t* data, uint64_t length, const std::u16string& path, EntrySetParser& parser,
                    std::vector<Directory>* subdirectories);
    void Damage(const std::u16string& path, const char16_t* what, uint64_t cluster);

    ExfatReader& m_reader;
    const ExfatLayout& m_layout;
    WalkSink& m_sink;
    ClaimSet m_claims;
    ClusterBits m_enteredDirectories; // by first cluster: a directory is read once
    bool m_freeClusterReported = false;
    bool m_crossLinkReported = false;
    WalkResult m_result;
    // Delivers a path and its runs to the sink and updates m_result; a false return means the walk
    // must stop.
    FileEmitter m_emit{m_sink, m_result, m_claims, m_reader.m_facts.clustersInUse};
    std::vector<uint8_t> m_buffer;
    std::u16string m_child;
    RunList m_runs; // the runs of the file being delivered
    uint64_t m_nextId = 1;
    std::optional<DirectoryPrefetch> m_prefetch; // where the source can be read from two threads
    std::vector<DirectoryPrefetch::Wanted> m_wanted;
};

void ExfatReader::Walker::Damage(const std::u16string& path, const char16_t* what, uint64_t cluster)
{
    // No raw bytes are attached; the text reads like "/a.bin: cluster chain loops back on itself
    // (exFAT cluster 7)".
    m_sink.OnDamage(nullptr, 0, platform::Format(u"%s: %s (exFAT cluster %I64u)", path.c_str(), what, cluster));
}

void ExfatReader::Walker::ClaimMetadata(const RunList& runs)
{
    // The bitmap and upcase clusters are claimed before any file, so a file chain that runs into
    // them meets clusters already claimed.
    for (const fsm::Run& run : runs.Runs())
        m_claims.ClaimRun(run.first, run.length);
}

bool ExfatReader::Walker::Claim(uint32_t cluster, const std::u16string& path, const RunList& runs)
{
    // Cluster numbers start at 2, so valid ones are 2..clusterCount + 1; this also catches the 0
    // that NextCluster returns after a failed FAT read.
    if (cluster < 2 || cluster > m_layout.clusterCount + 1) {
        Damage(path, u"cluster chain points outside the volume", cluster);
        return false;
    }
    const uint32_t index = cluster - 2;
    // The file's runs so far are passed, so the claim set can tell a repeat inside this file,
    // which stops the chain, from a cluster another file holds, which is kept.
    switch (m_claims.ClaimCluster(index, runs)) {
    case fsm::Claim::kLoop:
        Damage(path, u"cluster chain loops back on itself", cluster);
        return false;
    case fsm::Claim::kCrossLinked:
        // Both files get the cluster, so the engine sees the overlap.
        if (!m_crossLinkReported)
            Damage(path, u"cluster is cross-linked with another file", cluster);
        m_crossLinkReported = true;
        return true;
    default:
        break;
    }
    // A cluster the bitmap marks free is still claimed and kept.
    if (!m_reader.m_allocation.Test(index) && !m_freeClusterReported) {
        // Reported once per file: the bitmap, not the file, says what is in use.
        Damage(path, u"file uses a cluster the allocation bitmap marks free", cluster);
        m_freeClusterReported = true;
    }
    return true;
}

void ExfatReader::Walker::ChainRuns(uint32_t first, uint64_t clusters, const std::u16string& path,
                                    RunList* runs)
{
    // The first cluster is claimed before any FAT entry is read, and the entry of the last needed
    // cluster is never read: 3 clusters read 2 entries.
    uint32_t cluster = first;
    for (uint64_t i = 0; i < clusters; ++i) {
        if (!Claim(cluster, path, *runs))
            return;
        runs->Append(cluster - 2, 1);
        if (i + 1 == clusters)
            return;
        uint32_t value = m_reader.NextCluster(cluster);
        if (value == kEndOfChain) {
            Damage(path, u"cluster chain is shorter than the data length", cluster);
            return;
        }
        if (value == kBadCluster) {
            Damage(path, u"cluster chain runs into a bad cluster", cluster);
            return;
        }
        // Values other than the two marks are not checked here; the next Claim rejects one outside
        // the heap.
        cluster = value;
    }
}

void ExfatReader::Walker::StreamRuns(const FileSet& file, const std::u16string& path, RunList* runs)
{
    runs->Clear();
    // Both once-per-file report flags restart for each file.
    m_freeClusterReported = false;
    m_crossLinkReported = false;
    // A file with no allocation, or of length 0, has no clusters, and its runs stay empty.
    if ((file.flags & kFlagAllocationPossible) == 0 || file.dataLength == 0)
        return;
    // Rounded up: 10000 bytes in 4096-byte clusters take 3 clusters.
    uint64_t clusters = (file.dataLength + m_layout.clusterSize - 1) / m_layout.clusterSize;
    if (clusters > m_layout.clusterCount) {
        Damage(path, u"data length is larger than the volume", file.firstCluster);
        return;
    }
    if ((file.flags & kFlagNoFatChain) == 0) {
        ChainRuns(file.firstCluster, clusters, path, runs);
        return;
    }
    // One contiguous run; the FAT is not consulted.
    if (file.firstCluster < 2 || file.firstCluster - 2 + clusters > m_layout.clusterCount) {
        Damage(path, u"contiguous run reaches outside the volume", file.firstCluster);
        return;
    }
    // By the range check above, with 1000 clusters a first cluster of 999 and 3 clusters gives 997
    // + 3 = 1000 and passes, covering clusters 999..1001, while a first cluster of 1000 gives 1001
    // and is refused.
    for (uint64_t i = 0; i < clusters; ++i) {
        auto cluster = static_cast<uint32_t>(file.firstCluster + i);
        if (!Claim(cluster, path, *runs))
            return;
        runs->Append(cluster - 2, 1);
    }
}

WalkResult ExfatReader::Walker::Run()
{
    ClaimMetadata(m_reader.m_bitmapRuns);
    ClaimMetadata(m_reader.m_upcaseRuns);
    // The root keeps id 0 and subdirectories get ids from 1, so the prefetch never confuses the
    // two.
    Directory root{u"/", {}};
    // The root has no stream extension: its chain ends where the FAT says.
    std::u16string path = root.path;
    uint32_t cluster = m_layout.rootCluster;
    m_freeClusterReported = false;
    m_crossLinkReported = false;
    // Marking the root as entered keeps a subdirectory that starts at the root's cluster from
    // being read again.
    m_enteredDirectories.Set(cluster - 2);
    for (;;) {
        // A loop in the root chain stops here through Claim, and the root keeps the clusters
        // gathered so far.
        if (!Claim(cluster, path, root.runs))
            break;
        root.runs.Append(cluster - 2, 1);
        uint32_t value = m_reader.NextCluster(cluster);
        if (value == kEndOfChain)
            break;
        // Values below 2 include the 0 from a failed FAT read.
        if (value == kBadCluster || value < 2 || value > m_layout.clusterCount + 1) {
            Damage(path, u"root directory chain is broken", cluster);
            break;
        }
        cluster = value;
    }
    // The root is delivered before any of its entries are read.
    if (!m_emit(root.path, root.runs))
        return m_result;
    // The first callback reads one directory, appends its subdirectories and returns false once
    // the sink has stopped the walk. The second gets the pending directories, so their reads can
    // be planned ahead.
    WalkDepthFirst(
        std::move(root),
        [this](const Directory& directory, std::vector<Directory>* subdirectories) {
            ReadDirectory(directory, subdirectories);
            return !m_result.stopped;
        },
        [this](const std::vector<Directory>& pending) { PlanAhead(pending); });
    return m_result;
}

void ExfatReader::Walker::PlanAhead(const std::vector<Directory>& pending)
{
    if (!m_prefetch || m_result.stopped)
        return;
    // The next directories in the order they are entered, as long as the
    // budget lasts (the first one always); one too big to read ahead is skipped.
    m_wanted.clear();
    uint64_t bytes = 0;
    // The back of `pending` is the next directory entered, so it is scanned from the end. The
    // first directory that fits is wanted even if it alone exceeds kPlanned; after it, passing the
    // budget ends the plan.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (!m_prefetch->Fits(it->runs))
            continue;
        bytes += static_cast<uint64_t>(it->runs.Clusters()) * m_layout.clusterSize;
        if (bytes > DirectoryPrefetch::kPlanned && !m_wanted.empty())
            break;
        m_wanted.push_back({it->id, &it->runs});
    }
    m_prefetch->Plan(m_wanted);
}

void ExfatReader::Walker::ReadDirectory(const Directory& directory, std::vector<Directory>* subdirectories)
{
    EntrySetParser parser;
    DirectoryPrefetch::Bytes ahead;
    // Take hands over bytes only for a directory that was planned and read; otherwise the
    // directory is read piece by piece below.
    if (m_prefetch && m_prefetch->Take(directory.id, &ahead)) {
        // Read whole, up to a failed read: parsed as the pieces would have been.
        const bool more = ParseBlock(ahead.data.data(), ahead.good, directory.path, parser, subdirectories);
        if (more && ahead.failed != 0)
            Damage(directory.path, u"directory cannot be read", ahead.failed);
        // The buffer goes back to the prefetch for reuse.
        m_prefetch->Recycle(std::move(ahead));
        return;
    }
    ByteSource& source = *m_reader.m_source;
    // Returns the cluster whose read failed, or 0. The parser carries across pieces, so an entry
    // set split between two pieces is still seen whole.
    const uint32_t failed = ReadDirectoryPieces(
        source, m_layout, directory.runs, m_buffer, [&](const uint8_t* data, uint64_t bytes) {
            return ParseBlock(data, bytes, directory.path, parser, subdirectories);
        });
    if (failed != 0)
        Damage(directory.path, u"directory cannot be read", failed);
}

bool ExfatReader::Walker::ParseBlock(const uint8_t* data, uint64_t length, const std::u16string& path,
                                     EntrySetParser& parser, std::vector<Directory>* subdirectories)
{
    SetEvent event;
    RunList& runs = m_runs;
    parser.Prepare(data, length);
    for (uint64_t at = 0; at + 32 <= length; at += 32) {
        SetKind kind = parser.Feed(data + at, &event);
        // A problem with anything but a completed file set is reported against the directory with
        // cluster 0; a file set's problem is reported below against the child's path.
        if (kind != SetKind::kFile && event.problem != nullptr)
            Damage(path, event.problem, 0);
        // The end-of-directory entry ends this block, and the false return is passed back to the
        // caller.
        if (kind == SetKind::kEnd)
            return false;
        if (kind != SetKind::kFile)
            continue;
        const FileSet& file = event.file;
        // One buffer for every child's path: no allocation per file.
        std::u16string& child = m_child;
        child.assign(path);
        AppendComponent(child, file.name);
        if (event.problem != nullptr)
            Damage(child, event.problem, file.firstCluster);
        StreamRuns(file, child, &runs);
        // A directory with no clusters is not delivered; only a zero length gets a report of its
        // own here.
        if ((file.attributes & kAttrDirectory) != 0) {
            if (runs.Empty()) {
                if (file.dataLength == 0)
                    Damage(child, u"directory has no clusters", 0);
                continue;
            }
            if (!m_emit(child, runs))
                return false;
            // A directory that starts where another one did (a cross-link or a
            // loop in the tree) is delivered but not read again.
            const auto first = static_cast<uint64_t>(runs.Runs().front().first);
            if (m_enteredDirectories.Test(first)) {
                Damage(child, u"directory starts in clusters of another directory; not read again", first + 2);
                continue;
            }
            m_enteredDirectories.Set(first);
            // The runs are copied, since m_runs is reused for the next file.
            subdirectories->push_back({child, runs, m_nextId++});
            continue;
        }
        if (!m_emit(child, runs))
            return false;
    }
    return true;
}

WalkResult ExfatReader::Walk(WalkSink& sink)
{
    // A closed reader returns an empty result without touching the sink.
    if (!IsOpen())
        return {};
    Walker walker(*this, sink);
    return walker.Run();
}

} // namespace fsm::exfat
