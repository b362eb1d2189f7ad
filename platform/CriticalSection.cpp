// Critical sections: re-entrant locks within the process, as on Windows.
#include <atomic>
#include <mutex>

#include "platform/kernel.h"

namespace {

std::recursive_mutex* Lock(CRITICAL_SECTION* cs) {
    std::atomic_ref<void*> impl(cs->impl);
    void* current = impl.load(std::memory_order_acquire);
    if (current) return static_cast<std::recursive_mutex*>(current);
    // A section used before InitializeCriticalSection (a zeroed static, say) gets its lock on first use;
    // the exchange makes two threads that race here agree on one lock.
    auto* created = new std::recursive_mutex;
    if (impl.compare_exchange_strong(current, created, std::memory_order_acq_rel)) return created;
    delete created;
    return static_cast<std::recursive_mutex*>(current);
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new std::recursive_mutex; }

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD /*spin*/) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) { Lock(cs)->lock(); }

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return Lock(cs)->try_lock() ? TRUE : FALSE; }

void LeaveCriticalSection(CRITICAL_SECTION* cs) { Lock(cs)->unlock(); }
