#pragma once
// The pause between two looks of a short spin that waits for another thread's hand-off: most looks
// only pause the core for a fraction of a microsecond; every sixteenth gives it to any other thread
// that needs it. A yield costs more than a microsecond on a virtual machine, which a yield on every
// look would add to each hand-off.
#include <thread>

namespace kv {

constexpr unsigned kLooksPerYield = 16;

// `look` counts the looks of the spin from 1.
inline void PauseBetweenLooks(unsigned look) {
    if (look % kLooksPerYield == 0) {
        std::this_thread::yield();
        return;
    }
    for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace kv
