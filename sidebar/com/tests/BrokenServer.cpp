// A shared object registered as a server that is none: it lacks DllGetClassObject.
extern "C" __attribute__((visibility("default"))) int NotAServer() { return 1; }
