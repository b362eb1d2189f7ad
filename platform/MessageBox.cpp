// Headless message boxes: recorded, answered by script, optionally held open until a test answers them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "platform/MessageLoopHook.h"
#include "platform/kernel.h"
#include "platform/msgbox.h"

namespace kv::platform {
namespace {

struct OpenBox {
    size_t logIndex = 0;
    bool answered = false;
    int answer = 0;
};

// All state of the boxes; g_boxLock guards every field, g_boxChanged wakes waiters when a box opens or is
// answered.
std::mutex g_boxLock;
std::condition_variable g_boxChanged;
std::vector<MessageBoxRecord> g_log;
std::deque<int> g_scripted;
std::list<OpenBox*> g_open;  // oldest first
bool g_blocking = false;

int ButtonCount(UINT set) {
    switch (set) {
        case MB_OK: return 1;
        case MB_OKCANCEL: return 2;
        case MB_ABORTRETRYIGNORE: return 3;
        case MB_YESNOCANCEL: return 3;
        case MB_YESNO: return 2;
        case MB_RETRYCANCEL: return 2;
        case MB_CANCELTRYCONTINUE: return 3;
        default: return 0;
    }
}

int Button(UINT set, int index) {
    static const int kButtons[7][3] = {
        {IDOK, 0, 0},
        {IDOK, IDCANCEL, 0},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, 0},
        {IDRETRY, IDCANCEL, 0},
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
    };
    return kButtons[set][index];
}

}  // namespace

int DefaultMessageBoxAnswer(UINT type) {
    const UINT set = type & MB_TYPEMASK;
    const int count = ButtonCount(set);
    if (count == 0) return 0;
    int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (index >= count) index = 0;
    return Button(set, index);
}

std::vector<MessageBoxRecord> MessageBoxLog() {
    std::lock_guard<std::mutex> lock(g_boxLock);
    return g_log;
}

void ClearMessageBoxLog() {
    std::lock_guard<std::mutex> lock(g_boxLock);
    // Open boxes keep their place in a fresh log so their answers still land somewhere.
    std::vector<MessageBoxRecord> kept;
    for (OpenBox* box : g_open) {
        kept.push_back(g_log[box->logIndex]);
        box->logIndex = kept.size() - 1;
    }
    g_log = std::move(kept);
}

void QueueMessageBoxAnswer(int answer) {
    std::lock_guard<std::mutex> lock(g_boxLock);
    g_scripted.push_back(answer);
}

void SetMessageBoxBlocking(bool blocking) {
    std::lock_guard<std::mutex> lock(g_boxLock);
    g_blocking = blocking;
}

bool WaitForOpenMessageBoxes(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(g_boxLock);
    return g_boxChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g_open.size() >= count; });
}

size_t OpenMessageBoxCount() {
    std::lock_guard<std::mutex> lock(g_boxLock);
    return g_open.size();
}

std::vector<MessageBoxRecord> OpenMessageBoxes() {
    std::lock_guard<std::mutex> lock(g_boxLock);
    std::vector<MessageBoxRecord> out;
    for (const OpenBox* box : g_open) out.push_back(g_log[box->logIndex]);
    return out;
}

bool AnswerMessageBox(int answer) {
    {
        std::lock_guard<std::mutex> lock(g_boxLock);
        if (g_open.empty()) return false;
        OpenBox* box = g_open.front();
        g_open.pop_front();
        box->answered = true;
        box->answer = answer;
        g_log[box->logIndex].answer = answer;
    }
    g_boxChanged.notify_all();
    detail::WakeModalLoops();
    return true;
}

void ResetMessageBoxesForTesting() {
    {
        std::lock_guard<std::mutex> lock(g_boxLock);
        for (OpenBox* box : g_open) {
            box->answered = true;
            box->answer = DefaultMessageBoxAnswer(g_log[box->logIndex].type);
        }
        g_open.clear();
        g_log.clear();
        g_scripted.clear();
        g_blocking = false;
    }
    g_boxChanged.notify_all();
    detail::WakeModalLoops();
}

}  // namespace kv::platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    using namespace kv::platform;
    if ((type & MB_TYPEMASK) > MB_CANCELTRYCONTINUE || ((type & MB_SERVICE_NOTIFICATION) && owner != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (owner != nullptr && !detail::IsExistingWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }

    MessageBoxRecord record;
    record.text = text ? std::u16string(text) : std::u16string();
    record.captionGiven = caption != nullptr;
    record.caption = caption ? std::u16string(caption) : std::u16string(u"Error");
    record.type = type;
    record.owner = owner;
    record.threadId = GetCurrentThreadId();

    OpenBox box;
    {
        std::lock_guard<std::mutex> lock(g_boxLock);
        if (!g_blocking) {
            if (!g_scripted.empty()) {
                record.answer = g_scripted.front();
                g_scripted.pop_front();
            } else {
                record.answer = DefaultMessageBoxAnswer(type);
            }
            g_log.push_back(std::move(record));
            return g_log.back().answer;
        }
        g_log.push_back(std::move(record));
        box.logIndex = g_log.size() - 1;
        g_open.push_back(&box);
    }
    g_boxChanged.notify_all();

    // The real box runs a modal loop: the thread keeps handling its messages until the box is answered.
    detail::RunModalLoop([&box] {
        std::lock_guard<std::mutex> lock(g_boxLock);
        return box.answered;
    });
    std::lock_guard<std::mutex> lock(g_boxLock);
    return box.answer;
}
