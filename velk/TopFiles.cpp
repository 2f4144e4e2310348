/*
 * Records, during a scan, the files that add most to the engine's file term, and passes files and
 * bitmap chunks to an optional observer without changing what the engine receives. RecordingVolume
 * wraps the plug-in's volume, and its EnumerateFiles puts an ObserverSink between the plug-in and
 * the engine's sink. ObserverSink's AddFile offers each record to the TopFileList and then
 * forwards it. BeginVolume clears that list, so one list can serve successive volumes. An
 * exception from the list or the observer is swallowed, and the inner call's result is returned
 * unchanged.
 */
#include "TopFiles.h"

#include <algorithm>

namespace velk {

void TopFileList::Offer(const FileRecord* record)
{
    if (!record || !record->extents || record->extents->count == 0 || m_capacity == 0)
        return;
    const ExtentList* list = record->extents;
    const Extent* first = list->extents();
    // Only extents with a nonzero length count as pieces in use. For example, three extents, one
    // of them empty, give used = 2, so the term function is called.
    const auto used = std::count_if(first, first + list->count, [](const Extent& e) { return e.length > 0; });
    if (used == 0)
        return;
    // One piece in use: the term is exactly 0, and a full list holds nothing lower.
    if (used == 1 && m_files.size() == m_capacity)
        return;
    const double contribution = used == 1 ? 0.0 : m_term(list);
    // A full list takes a newcomer only when it is strictly greater than the last, smallest entry,
    // so a tie keeps the earlier file. A NaN also fails this test.
    if (m_files.size() == m_capacity && !(contribution > m_files.back().contribution))
        return;
    // upper_bound with a greater-than test returns the slot after every entry of equal value. For
    // example, with 5,3,3 a new 3 goes at index 3, which keeps equal files in the order they
    // arrived.
    const auto at = std::upper_bound(m_files.begin(), m_files.end(), contribution,
                                     [](double c, const TopFile& f) { return c > f.contribution; });
    TopFile file;
    std::size_t n = 0;
    // The scan stops at kFileRecordPathUnits, so a path that fills the whole array without a
    // terminator is still cut there.
    while (n < kFileRecordPathUnits && record->path[n])
        ++n;
    file.path.assign(record->path, n);
    file.extents = list->count;
    file.contribution = contribution;
    if (m_keepRuns)
        for (const Extent* e = first; e != first + list->count; ++e)
            file.runs.emplace_back(int64_t{e->firstCluster}, int64_t{e->length}); // copies: the fields are packed
    m_files.insert(at, std::move(file));
    // Inserting before trimming keeps the size at most m_capacity. The entry dropped is the
    // smallest one.
    if (m_files.size() > m_capacity)
        m_files.pop_back();
}

int ObserverSink::AddFile(int percent, int a, int b, int c, FileRecord* record)
{
    try {
        m_top->Offer(record);
        if (m_observer && record)
            m_observer->OnFile(*record);
    } catch (...) {
        // The list and the picture are extras; the scan goes on without the file in them.
    }
    return m_inner->AddFile(percent, a, b, c, record);
}

int ObserverSink::EndFiles(int64_t filesScanned, int interrupted) { return m_inner->EndFiles(filesScanned, interrupted); }

void ObserverSink::BeginVolume(uint32_t a, uint32_t clusterSize, uint32_t b, int64_t totalClusters,
                                int64_t clustersInUse)
{
    m_top->Clear();
    if (m_observer)
        m_observer->OnBeginVolume(clusterSize, totalClusters);
    m_inner->BeginVolume(a, clusterSize, b, totalClusters, clustersInUse);
}

int RecordingVolume::EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* cache)
{
    // A null sink goes straight to the plug-in, with no recording.
    if (!sink)
        return m_inner->EnumerateFiles(sink, log, cache);
    ObserverSink recording(sink, m_top, m_observer);
    return m_inner->EnumerateFiles(&recording, log, cache);
}

int RecordingVolume::ReadBitmap(int64_t firstCluster, uint32_t count, uint8_t* buffer)
{
    const int filled = m_inner->ReadBitmap(firstCluster, count, buffer);
    if (m_observer) {
        try {
            // A zero result or a null buffer reaches the observer as null, so it never reads a
            // chunk the plug-in did not fill.
            m_observer->OnBitmap(firstCluster, count, filled && buffer ? buffer : nullptr);
        } catch (...) {
            // The picture is an extra; the scan goes on.
        }
    }
    return filled;
}

} // namespace velk
