// A library that carries nothing but its version information.
extern "C" __attribute__((visibility("default"))) int VersionProbe() { return 1; }
