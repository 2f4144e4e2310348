// A library that carries nothing but its version information.
#include "platform/Export.h"

extern "C" VELK_API int VersionProbe() { return 1; }
