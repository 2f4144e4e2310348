#pragma once
// The platform layer is one shared library per process, so every library of a
// process sees one settings store, one volume table and one clock. Only what
// is marked here is visible outside it.
#define VELK_PLATFORM_API __attribute__((visibility("default")))
