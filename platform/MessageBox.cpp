// Headless message boxes: recorded, answered by script, optionally held open until a test answers them.
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/MessageBoxInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/kernel.h"
#include "platform/msgbox.h"

namespace kv::platform {

// Keeps the process's message boxes in one state under one lock, so a test can read, script or
// answer them without a screen. MessageBoxW checks its arguments and fills a record. When blocking
// is off, it logs the record with the next scripted answer, or the default button's, and returns.
// When blocking is on, it lists a box as open and runs a modal loop on the calling thread until
// AnswerMessageBox, called from elsewhere, marks that box answered.
detail::MessageBoxState& detail::TheMessageBoxState() {
    static auto* state = new MessageBoxState;  // never destroyed: a box may be answered during exit
    return *state;
}

namespace {

using detail::OpenMessageBox;

detail::MessageBoxState& S() { return detail::TheMessageBoxState(); }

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
    // Rows are indexed by the MB_ button set value and must stay in that order, from MB_OK as 0 to
    // MB_CANCELTRYCONTINUE as 6.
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
    // The default button bits hold 0x100 per step: MB_YESNOCANCEL with MB_DEFBUTTON2 gives index
    // 1, so IDNO. MB_OK with MB_DEFBUTTON2 also gives 1, past its single button, and falls back to
    // IDOK.
    int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (index >= count) index = 0;
    return Button(set, index);
}

void SetMessageBoxBlocking(bool blocking) {
    std::lock_guard<std::mutex> lock(S().lock);
    S().blocking = blocking;
}

std::vector<MessageBoxRecord> OpenMessageBoxes() {
    std::lock_guard<std::mutex> lock(S().lock);
    std::vector<MessageBoxRecord> out;
    for (const OpenMessageBox* box : S().open) out.push_back(S().log[box->logIndex]);
    return out;
}

bool AnswerMessageBox(int answer) {
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (S().open.empty()) return false;
        // The oldest box is answered first. It leaves the list here, under the lock, so its
        // pointer is gone before its thread can see the answer and return.
        OpenMessageBox* box = S().open.front();
        S().open.pop_front();
        box->answered = true;
        box->answer = answer;
        S().log[box->logIndex].answer = answer;
    }
    S().changed.notify_all();
    // The box's thread sleeps on its message queue, not on changed, so it needs this separate
    // wake.
    detail::WakeModalLoops();
    return true;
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

    OpenMessageBox box;
    {
        std::lock_guard<std::mutex> lock(S().lock);
        if (!S().blocking) {
            if (!S().scripted.empty()) {
                record.answer = S().scripted.front();
                S().scripted.pop_front();
            } else {
                record.answer = DefaultMessageBoxAnswer(type);
            }
            S().log.push_back(std::move(record));
            return S().log.back().answer;
        }
        S().log.push_back(std::move(record));
        // An index, not a pointer, since the log may move its records as it grows.
        box.logIndex = S().log.size() - 1;
        // The box lives on this stack frame; the modal loop below holds the frame until the box is
        // answered and unlisted.
        S().open.push_back(&box);
    }
    S().changed.notify_all();

    // The real box runs a modal loop: the thread keeps handling its messages until the box is answered.
    detail::RunModalLoop([&box] {
        std::lock_guard<std::mutex> lock(S().lock);
        return box.answered;
    });
    std::lock_guard<std::mutex> lock(S().lock);
    return box.answer;
}
