#pragma once
// Our parsing of MFT records, read in bulk and parsed in place: the record
// header, its attributes, the $FILE_NAME that gives name and parent, and the
// runs of the unnamed $DATA (directories: the $I30 $INDEX_ALLOCATION). Kept
// apart from the walk so it can be fed single records (fuzzing, tests).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NtfsLib.h"
#include "fsm/core/RunList.h"

namespace fsm::ntfs {

// What the walk keeps of every MFT record between reading it and delivering it.
struct RecordInfo {
    uint64_t parent = 0;
    uint32_t nameOffset = 0;
    uint16_t nameLength = 0;
    uint16_t sequence = 0;
    uint16_t parentSequence = 0;
    bool inUse = false;
    bool isDirectory = false;
    bool hasName = false;
    bool nameIsDos = false;
    uint32_t runOffset = 0;
    uint32_t runCount = 0;
};

// The runs of a non-resident attribute's mapping pairs, decoded in place with
// the library's rules (the same elements, the same inputs refused), so that a
// record costs no allocation: what the library's runlist would hold, in order,
// up to its terminator, with lcn -1 for a hole and -2 for clusters mapped
// elsewhere. `attr` holds `length` bytes, at least the non-resident header.
// False: the library would refuse the attribute.
bool DecodeMappingPairs(const uint8_t* attr, uint32_t length, uint32_t clusterSize, uint32_t clusterSizeBits,
                        std::vector<Run>& runs);

class RecordParser {
public:
    // `volume` decodes mapping pairs; `totalClusters` bounds every run.
    RecordParser(const ntfs_volume* volume, int64_t totalClusters) : m_volume(volume), m_totalClusters(totalClusters) {}
    virtual ~RecordParser() = default;
    RecordParser(const RecordParser&) = delete;
    RecordParser& operator=(const RecordParser&) = delete;

    // Parses base record `number` (fixups applied) into `info`; names and runs
    // go to the shared tables below.
    void ParseRecord(uint64_t number, const uint8_t* record, uint32_t size, RecordInfo& info);
    // A $FILE_NAME attribute of `length` bytes; the first name that is not the
    // short DOS one wins.
    void ReadFileName(uint64_t number, RecordInfo& info, const uint8_t* attr, uint32_t length);

    const std::vector<Run>& Runs() const noexcept { return m_runs; }

    // Adds the clusters of every non-resident attribute of in-use record
    // `record` (base or extension), holes left out: summed over the MFT, what a
    // sound $Bitmap marks in use. Damage is left to ParseRecord to report.
    void CountAllocated(const uint8_t* record, uint32_t size) noexcept;
    uint64_t AllocatedClusters() const noexcept { return m_allocated; }

protected:
    virtual void Damage(const void* data, std::size_t size, const std::u16string& text) = 0;
    // A record whose attributes spill into others, through an attribute list.
    virtual void ReadThroughList(uint64_t number, RecordInfo& info) = 0;
    // Adds a run of record `number` (holes skipped, runs outside the volume reported).
    void AddRunChecked(uint64_t number, int64_t lcn, int64_t length, const void* data, std::size_t size);
    void StartRuns() noexcept { m_currentRunOffset = m_runs.size(); }
    // Empties the name and run tables (once what a record left there is kept elsewhere).
    void ClearTables() noexcept
    {
        m_nameUnits = 0;
        m_runs.clear();
        m_currentRunOffset = 0;
    }

    // The names of the record being parsed, m_nameUnits units of them. The
    // buffer only grows: a name costs neither an allocation nor zeroing.
    std::vector<char16_t> m_names;
    std::size_t m_nameUnits = 0;
    std::vector<Run> m_runs;

private:
    uint64_t m_allocated = 0;
    void AddRun(int64_t lcn, int64_t length);
    void DecodeRuns(uint64_t number, const uint8_t* record, uint32_t size, const uint8_t* attr, uint32_t length);

    const ntfs_volume* m_volume;
    int64_t m_totalClusters;
    std::size_t m_currentRunOffset = 0;
    std::vector<Run> m_decoded; // one attribute's runs, before they are checked
};

} // namespace fsm::ntfs
