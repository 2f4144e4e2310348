#pragma once
// Paths inside a volume as the engine gets them: UTF-16, "/"-separated, from
// "/" at the root, cut to what a FileRecord holds (519 units and its
// terminator) without ever splitting a surrogate pair.

#include <cstddef>
#include <string>
#include <string_view>

namespace fsm {

constexpr std::size_t kMaxPathUnits = 519;

// How many units of `path` fit a record.
std::size_t RecordUnits(std::u16string_view path) noexcept;
void CutToRecord(std::u16string& path);

// `parent` + "/" + `name` ("/" + `name` under the root, "/" or ""), cut to a record.
std::u16string ChildPath(std::u16string_view parent, std::u16string_view name);
// The same in place: `path` becomes the path of `name` inside it.
void AppendComponent(std::u16string& path, std::u16string_view name);

} // namespace fsm
