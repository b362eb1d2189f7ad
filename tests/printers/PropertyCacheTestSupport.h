#pragma once
// Holding a printer's driver inside its capability queries, as a slow driver does, so that tests can
// see the properties cache while its workers run; and a listener that records the blocks it gets.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "printers/CacheEventListener.h"
#include "tests/interface/gdi.h"

namespace kv::test {

// While installed, counts the capability queries per printer; a held printer's first querying
// thread waits inside its query until that printer is released. Later threads for it pass.
class CapabilityGate {
public:
    CapabilityGate() {
        kv::platform::gdi::SetCapabilityHookForTesting(
            [this](std::u16string_view device, WORD, LPWSTR, int&) { return Enter(device); });
    }
    ~CapabilityGate() {
        Release();
        kv::platform::gdi::SetCapabilityHookForTesting(nullptr);
    }
    CapabilityGate(const CapabilityGate&) = delete;
    CapabilityGate& operator=(const CapabilityGate&) = delete;

    void Hold(const std::u16string& device) {
        std::lock_guard hold(m_lock);
        m_holds[device] = HoldState{};
    }
    // True once a thread waits in the held printer's query (about ten seconds at most).
    bool WaitHeld(const std::u16string& device) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_holds[device].holding; });
    }
    void Release(const std::u16string& device) {
        std::lock_guard hold(m_lock);
        m_holds[device].released = true;
        m_changed.notify_all();
    }
    void Release() {
        std::lock_guard hold(m_lock);
        for (auto& entry : m_holds) entry.second.released = true;
        m_changed.notify_all();
    }
    int Calls(const std::u16string& device) {
        std::lock_guard hold(m_lock);
        return m_calls[device];
    }
    // The priority of the thread that queried the printer last.
    int Priority(const std::u16string& device) {
        std::lock_guard hold(m_lock);
        return m_priority[device];
    }

private:
    struct HoldState {
        std::thread::id thread;
        bool holding = false;
        bool released = false;
    };

    bool Enter(std::u16string_view device) {
        std::unique_lock hold(m_lock);
        const std::u16string name(device);
        ++m_calls[name];
        m_priority[name] = GetThreadPriority(GetCurrentThread());
        auto it = m_holds.find(name);
        if (it != m_holds.end() && !it->second.released && it->second.thread == std::thread::id()) {
            it->second.thread = std::this_thread::get_id();
            it->second.holding = true;
            m_changed.notify_all();
            m_changed.wait(hold, [&] { return m_holds[name].released; });
        }
        return false;  // the stand-in's driver answers
    }

    std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::map<std::u16string, int> m_calls;
    std::map<std::u16string, int> m_priority;
    std::map<std::u16string, HoldState> m_holds;
};

// Records every block the cache delivers.
class RecordingCacheListener : public CCacheEventListener {
public:
    struct Entry {
        LONG id = 0;
        std::u16string name;
        std::vector<BYTE> block;
    };
    void UpdateCacheEntry(LONG printerId, LPCWSTR printerName, const CAdvMemFile& block) override {
        std::lock_guard hold(m_lock);
        Entry entry{printerId, printerName != nullptr ? printerName : u"", {}};
        if (block.GetLength() > 0) entry.block.assign(block.GetBuffer(), block.GetBuffer() + block.GetLength());
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }
    bool WaitForEntries(size_t count) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_entries.size() >= count; });
    }
    std::vector<Entry> Entries() {
        std::lock_guard hold(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;  // guards m_entries
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

}  // namespace kv::test
