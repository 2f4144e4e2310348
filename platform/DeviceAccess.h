#pragma once
#include "platform/Export.h"
#include <string>

namespace platform {

// Whether a block device this process may not open is asked of udisks2, the
// desktop's device broker, which asks polkit (and so may show the user an
// authentication dialog). Off by default, for the whole process: a service or
// a script must never raise a dialog, so the front end turns it on when asked.
VELK_API void AllowDeviceBroker(bool allowed);

// Opens `path` read-only, with `extraFlags` (O_NONBLOCK) added to
// O_RDONLY | O_CLOEXEC. When a block device is refused (EACCES, EPERM) and the
// broker is allowed, asks udisks2 for a read-only descriptor of it instead.
// 0 with *fd set, or the errno; when the broker was asked and failed, EACCES
// and *brokerCause says why (what udisks2 answered, or that it is missing).
// udisks2's answer for a device is reused for a minute, so that one scan asks
// (and may show a password dialog) once; AllowDeviceBroker forgets them.
VELK_API int OpenForReading(const std::string& path, int extraFlags, int* fd, std::u16string* brokerCause);

} // namespace platform
