#include "PathBuilder.h"

namespace fsm {

std::size_t RecordUnits(std::u16string_view path) noexcept
{
    if (path.size() <= kMaxPathUnits)
        return path.size();
    std::size_t units = kMaxPathUnits;
    // The unit after the cut is the low half of a pair: drop its high half too.
    if (path[units - 1] >= 0xD800 && path[units - 1] <= 0xDBFF)
        --units;
    return units;
}

void CutToRecord(std::u16string& path) { path.resize(RecordUnits(path)); }

void AppendComponent(std::u16string& path, std::u16string_view name)
{
    if (path.size() >= kMaxPathUnits) {
        CutToRecord(path); // nothing more would show
        return;
    }
    if (path.empty() || path.back() != u'/')
        path += u'/';
    path.append(name);
    CutToRecord(path);
}

std::u16string ChildPath(std::u16string_view parent, std::u16string_view name)
{
    std::u16string path(parent);
    AppendComponent(path, name);
    return path;
}

} // namespace fsm
