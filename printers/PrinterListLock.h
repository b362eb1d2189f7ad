#pragma once
// The printer list's lock: a re-entrant critical section that also knows whether the calling thread
// holds it. The list needs that to keep its lock order: waiting for worker threads that take this
// lock themselves must never happen while this thread holds it.
#include <atomic>
#include <functional>

#include "platform/kernel.h"

class CPrinterListLock {
public:
    CPrinterListLock() { InitializeCriticalSectionAndSpinCount(&m_section, 0); }
    ~CPrinterListLock() { DeleteCriticalSection(&m_section); }
    CPrinterListLock(const CPrinterListLock&) = delete;
    CPrinterListLock& operator=(const CPrinterListLock&) = delete;

    void Lock() {
        EnterCriticalSection(&m_section);
        if (m_depth++ == 0) m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
    }
    // Takes the lock only when no other thread holds it.
    bool TryLock() {
        if (!TryEnterCriticalSection(&m_section)) return false;
        if (m_depth++ == 0) m_owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        return true;
    }
    void Unlock() {
        bool runDeferred = false;
        if (--m_depth == 0) {
            m_owner.store(0, std::memory_order_relaxed);
            runDeferred = m_deferredPending;
            m_deferredPending = false;
        }
        LeaveCriticalSection(&m_section);
        if (runDeferred && m_deferredAction) m_deferredAction();
    }

    // The work that must not run while this thread holds the lock (waiting for threads that take it):
    // set once by the owner, before the lock is shared.
    void SetDeferredAction(std::function<void()> action) { m_deferredAction = std::move(action); }
    // Called with the lock held: the deferred action runs right after the outermost Unlock.
    void DeferUntilReleased() { m_deferredPending = true; }
    // True when the calling thread holds the lock (any depth).
    bool IsHeldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    }

    // Holds the lock for a scope, so that every early return releases it.
    class CScoped {
    public:
        explicit CScoped(CPrinterListLock& lock) : m_lock(&lock) { m_lock->Lock(); }
        ~CScoped() { Release(); }
        CScoped(const CScoped&) = delete;
        CScoped& operator=(const CScoped&) = delete;
        // Releases before the end of the scope (for calls that must run without the lock).
        void Release() {
            if (m_lock != nullptr) m_lock->Unlock();
            m_lock = nullptr;
        }

    private:
        CPrinterListLock* m_lock;
    };

private:
    CRITICAL_SECTION m_section;
    unsigned m_depth = 0;                // guarded by m_section
    bool m_deferredPending = false;      // guarded by m_section
    std::function<void()> m_deferredAction;
    std::atomic<DWORD> m_owner{0};       // the holding thread's id, 0 when free
};
