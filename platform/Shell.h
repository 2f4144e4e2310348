#pragma once
#include "platform/Export.h"
#include <string>

namespace platform {

// Opens a web address or a file with the desktop's handler (xdg-open),
// detached: returns at once and never waits for the handler. False when the
// handler could not be started.
VELK_API bool OpenAddress(const std::u16string& address);

// The full path of the first executable regular file named `program` in the
// folders of PATH; empty when there is none.
VELK_API std::string FindOnPath(const char* program);

} // namespace platform
