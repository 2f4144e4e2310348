// The directory walk of FatReader.

#include <algorithm>

#include "fsm/core/DirectoryPieces.h"
#include "FatDirectory.h"
#include "FatReader.h"
#include "fsm/core/ClaimSet.h"
#include "fsm/core/PathBuilder.h"
#include "platform/Format.h"
#include "platform/Status.h"

namespace fsm::fat {

// Walks the directory tree once over the decoded FAT, claiming each cluster chain in m_claims and
// handing each file and directory to the sink through m_emit. It holds references into the reader,
// and Walk builds and runs it within a single call.
class FatReader::Walker {
public:
    Walker(FatReader& reader, WalkSink& sink) : m_reader(reader), m_layout(reader.m_layout), m_sink(sink)
    {
        m_claims.Reset(m_layout.clusterCount);
        m_enteredDirectories.Reset(m_layout.clusterCount);
        // A FAT entry at or above the end-of-chain value ends a chain, and the value just below it
        // marks a bad cluster: 0xFF8 and 0xFF7 on FAT12.
        uint32_t type = m_layout.type == FatType::kFat12 ? 0xFF8 : m_layout.type == FatType::kFat16 ? 0xFFF8 : 0x0FFFFFF8;
        m_endOfChain = type;
        m_bad = type - 1;
    }

    WalkResult Run();

private:
    struct Directory {
        std::u16string path;
        RunList runs; // empty: the fixed root area of FAT12/16
    };

    // Claims the chain from `start`; damage ends it where it occurs. Past a
    // cross-linked cluster the chain goes on up to `sizeClusters` (the file's
    // size; 0 for a directory, which only a loop or the chain's end stops).
    void FollowChain(uint32_t start, const std::u16string& path, int64_t sizeClusters, RunList* runs);
    void ReadDirectory(const Directory& directory, std::vector<Directory>* subdirectories);
    // false when the directory ends inside this block.
    bool ParseBlock(const uint8_t* data, uint64_t length, const std::u16string& path, DirectoryParser& parser,
                    std::vector<Directory>* subdirectories);
    void Damage(const std::u16string& path, const char16_t* what, uint32_t cluster);

    FatReader& m_reader;
    const FatLayout& m_layout;
    WalkSink& m_sink;
    ClaimSet m_claims;
    ClusterBits m_enteredDirectories; // by first cluster: a directory is read once
    uint32_t m_endOfChain;
    uint32_t m_bad;
    WalkResult m_result;
    FileEmitter m_emit{m_sink, m_result, m_claims, m_reader.m_facts.clustersInUse};
    std::vector<uint8_t> m_buffer;
    std::u16string m_child;
};

void FatReader::Walker::Damage(const std::u16string& path, const char16_t* what, uint32_t cluster)
{
    m_sink.OnDamage(nullptr, 0, platform::Format(u"%s: %s (FAT cluster %u)", path.c_str(), what, cluster));
}

void FatReader::Walker::FollowChain(uint32_t start, const std::u16string& path, int64_t sizeClusters,
                                    RunList* runs)
{
    runs->Clear();
    const uint32_t* next = m_reader.Next();
    const uint32_t last = m_layout.clusterCount + 1;
    bool crossLinked = false;
    uint32_t cluster = start;
    for (;;) {
        // Zero, one, and anything past the last data cluster end the chain here. That includes
        // values below the bad marker that number no cluster.
        if (cluster < 2 || cluster > last) {
            Damage(path, u"cluster chain points outside the volume", cluster);
            return;
        }
        const uint32_t value = next[cluster];
        if (value == 0) {
            Damage(path, u"cluster chain runs into a free cluster", cluster);
            return;
        }
        switch (m_claims.ClaimCluster(cluster - 2, *runs)) {
        case Claim::kLoop:
            Damage(path, u"cluster chain loops back on itself", cluster);
            return;
        case Claim::kCrossLinked:
            // Both files get the cluster, so the engine sees the overlap.
            if (!crossLinked)
                Damage(path, u"cluster chain is cross-linked with another file", cluster);
            crossLinked = true;
            break;
        default:
            break;
        }
        // A cluster is appended even when its entry ends the chain or marks a bad cluster, so the
        // runs keep every cluster the chain reached.
        runs->Append(cluster - 2, 1);
        if (value >= m_endOfChain)
            return;
        if (value == m_bad) {
            Damage(path, u"cluster chain runs into a bad cluster", cluster);
            return;
        }
        // The file size caps the chain only after a cross-link: a 3-cluster file cross-linked at
        // its second cluster stops once 3 clusters are held.
        if (crossLinked && sizeClusters > 0 && runs->Clusters() >= sizeClusters)
            return; // the rest belongs to the other file as far as this one can tell
        cluster = value;
    }
}

WalkResult FatReader::Walker::Run()
{
    Directory root{u"/", {}};
    if (m_layout.type == FatType::kFat32) {
        // The FAT32 root is a chain like any other directory and is followed with no size cap. It
        // is marked entered so a subdirectory that points back at it is not read again, and it is
        // emitted before its entries.
        FollowChain(m_layout.rootCluster, root.path, 0, &root.runs);
        m_enteredDirectories.Set(m_layout.rootCluster - 2);
        if (!m_emit(root.path, root.runs))
            return m_result;
    }
    // Returning false once the sink has stopped the walk ends the depth-first traversal.
    WalkDepthFirst(std::move(root), [this](const Directory& directory, std::vector<Directory>* subdirectories) {
        ReadDirectory(directory, subdirectories);
        return !m_result.stopped;
    });
    return m_result;
}

void FatReader::Walker::ReadDirectory(const Directory& directory, std::vector<Directory>* subdirectories)
{
    // A fresh parser per directory keeps a long name from carrying over from another directory,
    // while one parser across the directory's pieces lets a name span them.
    DirectoryParser parser(m_layout.type == FatType::kFat32);
    ByteSource& source = *m_reader.m_source;
    // Only the FAT12/16 root has no runs; it is read whole from the fixed area.
    if (m_layout.type != FatType::kFat32 && directory.runs.Empty() && directory.path == u"/") {
        m_buffer.resize(m_layout.rootBytes);
        if (source.Read(m_layout.rootOffset, m_buffer.data(), m_buffer.size()) != platform::status::kSuccess) {
            Damage(directory.path, u"root directory cannot be read", 0);
            return;
        }
        ParseBlock(m_buffer.data(), m_buffer.size(), directory.path, parser, subdirectories);
        return;
    }
    const uint32_t failed = ReadDirectoryPieces(
        source, m_layout, directory.runs, m_buffer, [&](const uint8_t* data, uint64_t bytes) {
            return ParseBlock(data, bytes, directory.path, parser, subdirectories);
        });
    // A non-zero result is passed as the cluster in the damage message.
    if (failed != 0)
        Damage(directory.path, u"directory cannot be read", failed);
}

bool FatReader::Walker::ParseBlock(const uint8_t* data, uint64_t length, const std::u16string& path,
                                   DirectoryParser& parser, std::vector<Directory>* subdirectories)
{
    DirectoryEntry entry;
    RunList runs;
    for (uint64_t at = 0; at + 32 <= length; at += 32) {
        EntryKind kind = parser.Feed(data + at, &entry);
        if (kind == EntryKind::kEnd)
            return false;
        if (kind != EntryKind::kEntry)
            continue;
        // One buffer for every child's path: no allocation per file.
        std::u16string& child = m_child;
        child.assign(path);
        AppendComponent(child, entry.name);
        const bool isDirectory = (entry.attributes & kAttrDirectory) != 0;
        // The number of whole clusters the size needs, rounded up: 5000 bytes in 4096-byte
        // clusters want 2, and an empty file wants none.
        const int64_t wanted = (static_cast<int64_t>(entry.size) + m_layout.clusterSize - 1) / m_layout.clusterSize;
        runs.Clear();
        if (entry.firstCluster != 0)
            FollowChain(entry.firstCluster, child, isDirectory ? 0 : wanted, &runs);
        if (isDirectory) {
            // An empty chain means either the entry has no first cluster, or FollowChain already
            // reported damage at its start.
            if (runs.Empty()) {
                if (entry.firstCluster == 0)
                    Damage(child, u"directory has no clusters", 0);
                continue; // nothing of it can be read
            }
            if (!m_emit(child, runs))
                return false;
            // A directory that starts where another one did (a cross-link or a
            // loop in the tree) is delivered but not read again.
            const uint32_t first = entry.firstCluster - 2;
            if (m_enteredDirectories.Test(first)) {
                Damage(child, u"directory starts in clusters of another directory; not read again", entry.firstCluster);
                continue;
            }
            m_enteredDirectories.Set(first);
            // The child path is copied into the queued directory, so m_child can be reused for the
            // next entry.
            subdirectories->push_back({child, runs});
            continue;
        }
        if (runs.Clusters() > wanted)
            Damage(child, u"cluster chain is longer than the file size", entry.firstCluster);
        else if (runs.Clusters() < wanted && (entry.firstCluster == 0 || runs.Clusters() != 0))
            Damage(child, u"cluster chain is shorter than the file size", entry.firstCluster);
        if (!m_emit(child, runs))
            return false;
    }
    return true;
}

WalkResult FatReader::Walk(WalkSink& sink)
{
    if (!IsOpen())
        return {};
    // Returns an empty result when no volume is open; otherwise the walker lives only for this
    // call.
    Walker walker(*this, sink);
    return walker.Run();
}

} // namespace fsm::fat
