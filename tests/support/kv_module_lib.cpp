// A small companion library for the module-lookup tests, which copy it under the library names they
// need (such as "RUZurerUzuzir.dll") and load it.
extern "C" __attribute__((visibility("default"))) int KvModuleLibAnswer() { return 42; }
