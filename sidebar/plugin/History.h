#pragma once
// The plug-in's saved state: the acquisition interval and one text record per
// listed volume, in the stream the sidebar keeps for it.
//
// Layout, little-endian: version word (1808), interval in hours, record count,
// then per record its length in UTF-16 units and the units, no terminator. A
// record reads "C|7.300000|39427.562500|<page address>|45": drive letter,
// level, the acquisition time as an OLE automation date, page address, highest
// used percent.

#include <cstdint>
#include <string>
#include <vector>

#include "VolumeStatus.h"
#include "sidebar/com/Interfaces.h"

namespace gds {

inline constexpr uint32_t kHistoryVersion = 1808;
// The interval an absent or unusable setting stands for: every three months.
inline constexpr int32_t kDefaultIntervalHours = 2160;

// A calendar time as the local date and time in an OLE automation date; 0.0
// when it has no such date.
double CalendarTimeToOleDate(int64_t time);
// The current UTC date and time as an OLE automation date.
double UtcNowAsOleDate();

std::u16string FormatHistoryRecord(const VolumeStatus& entry);
// Fills the entry's saved fields from a record; caption and details are kept.
void ApplyHistoryRecord(const std::u16string& record, VolumeStatus* entry);
// The first record whose first character is the caption's drive letter.
const std::u16string* FindHistoryRecord(const std::vector<std::u16string>& records, const std::u16string& caption);

// Write failures in the header are returned; failures in the record area end
// the writing and are not reported, so the header's state is never lost.
com::HRESULT SaveHistory(com::IStream* stream, int32_t intervalHours, const std::vector<std::u16string>& records);

struct LoadedHistory {
    int32_t intervalHours = 0;
    std::vector<std::u16string> records;
};
// E_FAIL for a newer version or a header cut short; a damaged record area keeps
// the records read before the damage.
com::HRESULT LoadHistory(com::IStream* stream, LoadedHistory* loaded);

} // namespace gds
