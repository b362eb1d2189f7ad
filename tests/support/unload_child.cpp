// The host of the exported-function cache test (tests/host/ModuleCompositionTest.cpp): loads the
// shared module as a host does, has the module's own cache load the probe library through the
// module's internal GetDllProcAddress (found at the offset the test read from the module's symbol
// table), and exits. Its own exit handler, registered before the module was loaded, runs after the
// module's static destruction: a probe freed by that destruction reports before it.
//   kv_unload_child MODULE OFFSET LIBRARY
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Say(const char* text) { (void)!::write(2, text, std::strlen(text)); }

void AfterTheModule() { Say("host exit handler\n"); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::atexit(AfterTheModule);
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return 3;
    Dl_info info{};
    void* exported = dlsym(module, "InitializeDLL");
    if (exported == nullptr || dladdr(exported, &info) == 0) return 4;
    using Lookup = int (*)(const char16_t*, const char16_t*, long (**)());
    auto lookup = reinterpret_cast<Lookup>(static_cast<char*>(info.dli_fbase) + std::strtoull(argv[2], nullptr, 16));
    std::u16string library;
    for (const char* c = argv[3]; *c; ++c) library.push_back(static_cast<char16_t>(*c));
    long (*address)() = nullptr;
    if (lookup(library.c_str(), u"KvUnloadProbeAnswer", &address) == 0 || address == nullptr) return 5;
    Say(address() == 42 ? "probe loaded\n" : "probe answered wrongly\n");
    std::exit(0);
}
