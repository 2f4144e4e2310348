// A tiny loadable module for the library loader's tests.
#include "platform/Export.h"

extern "C" VELK_API int PlatTestAnswer()
{
    return 42;
}
