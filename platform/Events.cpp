// Events, manual- and auto-reset. A named event is shared by the handles of this process that open the
// same name; the system's code does not share events with other processes, so the stand-in does not either.
#include <map>
#include <string>

#include "platform/Waitable.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

class Event : public Waitable {
public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    bool TryTake(DWORD, bool&) override {
        if (!signalled_) return false;
        if (!manualReset_) signalled_ = false;
        return true;
    }
    void Untake(DWORD, bool) override { signalled_ = true; }

    // With the wait lock held.
    void Set() { signalled_ = true; }
    void Reset() { signalled_ = false; }

private:
    const bool manualReset_;
    bool signalled_;  // guarded by WaitLock()
};

struct NamedEvents {
    std::mutex lock;  // guards `events`
    std::map<std::u16string, std::weak_ptr<Event>> events;
};

NamedEvents& TheNamedEvents() {
    static NamedEvents* named = new NamedEvents;  // never destroyed, see WaitLock
    return *named;
}

}  // namespace
}  // namespace kv::platform

using kv::platform::Event;

HANDLE CreateEventW(SECURITY_ATTRIBUTES* /*sa*/, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    if (name == nullptr || *name == 0) {
        HANDLE handle = kv::platform::RegisterWaitable(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
        if (handle) SetLastError(ERROR_SUCCESS);
        return handle;
    }
    if (kv::text::Length(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    auto& named = kv::platform::TheNamedEvents();
    std::lock_guard<std::mutex> guard(named.lock);
    std::weak_ptr<Event>& slot = named.events[std::u16string(name)];
    std::shared_ptr<Event> event = slot.lock();
    const bool existed = event != nullptr;
    if (!existed) {
        // Forget names whose events are gone, so that the table does not grow with every name ever used.
        std::erase_if(named.events, [](const auto& entry) { return entry.second.expired(); });
        event = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
        named.events[std::u16string(name)] = event;
    }
    HANDLE handle = kv::platform::RegisterWaitable(event);
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

namespace {

BOOL ChangeEvent(HANDLE h, bool set) {
    std::shared_ptr<Event> event = kv::platform::LookupWaitableAs<Event>(h);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(kv::platform::WaitLock());
        if (set) {
            event->Set();
        } else {
            event->Reset();
        }
    }
    if (set) kv::platform::NotifyWaiters();
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE h) { return ChangeEvent(h, true); }

BOOL ResetEvent(HANDLE h) { return ChangeEvent(h, false); }
