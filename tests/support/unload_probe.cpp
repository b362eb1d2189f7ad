// "kvunloadprobe.dll": says on standard error when it is unloaded (tests/host/ModuleCompositionTest.cpp).
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) long KvUnloadProbeAnswer() { return 42; }

__attribute__((destructor)) static void Unloaded() {
    static const char text[] = "probe unloaded\n";
    (void)!::write(2, text, sizeof text - 1);
}
