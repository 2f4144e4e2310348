#pragma once
// The volume-table file: a whole table written out, which replaces the
// machine's mounts for tests and for users who want a fixed view.
//
// UTF-8 text, one drive per line, eight fields separated by tabs; empty lines
// and lines starting with '#' are ignored:
//   letter  type  fs-name  label  serial  total-bytes  free-bytes  target
// letter is C..Z; type is one of removable, fixed, remote, cdrom, ramdisk or the
// drive type number; fs-name "-" makes the volume information query fail (an
// empty removable drive); serial is hexadecimal; total-bytes and free-bytes are
// decimal, or "-" for a free-space query that fails; target is the device or
// image file that "\\.\X:" opens (may be empty). In the label and target a tab,
// line feed or '%' is written as %09, %0A or %25.

#include <string>
#include <string_view>
#include <vector>

#include "platform/VolumeTable.h"

namespace platform::volumes {

// The drives of a table file's text. A text with any line that does not parse,
// or with a letter twice, is taken as an empty table and *error names the line.
std::vector<VolumeEntry> ParseTableFile(std::string_view text, std::string* error);

} // namespace platform::volumes
