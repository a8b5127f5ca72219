// A broken module for the host's tests: a shared library that exports no GetAPITable.
extern "C" __attribute__((visibility("default"))) int NotTheEntry() { return 1; }
