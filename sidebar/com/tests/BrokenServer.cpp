// A shared object registered as a server that is none: it lacks DllGetClassObject.
#include "platform/Export.h"

extern "C" VELK_API int NotAServer() { return 1; }
