// Headless dialogs and the built-in control classes.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/MessageLoopHook.h"
#include "platform/WindowInternal.h"
#include "platform/dialogs.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

constexpr int kDialogExtra = 32;       // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER and one spare slot
constexpr int kButtonCheckSlot = 0;    // a button keeps its check state in its first extra slot
constexpr size_t kMaxNumberChars = 64;  // GetDlgItemInt reads no more than this

std::atomic<kv::platform::ModalDialogHandler> g_modalHandler{nullptr};

// g_endedLock guards g_ended: dialogs that EndDialog was called for, with the result.
std::mutex g_endedLock;
std::map<HWND, INT_PTR>& Ended() {
    static auto* ended = new std::map<HWND, INT_PTR>;
    return *ended;
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_GETCHECK: return GetWindowLongPtrW(window, kButtonCheckSlot);
        case BM_SETCHECK: SetWindowLongPtrW(window, kButtonCheckSlot, static_cast<LONG_PTR>(wParam)); return 0;
        case BM_CLICK: {
            if (!IsWindowEnabled(window)) return 0;  // a disabled button cannot be clicked
            const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & BS_TYPEMASK;
            if (type == BS_AUTOCHECKBOX) {
                SetWindowLongPtrW(window, kButtonCheckSlot,
                                  GetWindowLongPtrW(window, kButtonCheckSlot) == BST_CHECKED ? BST_UNCHECKED
                                                                                            : BST_CHECKED);
            } else if (type == BS_AUTORADIOBUTTON) {
                SetWindowLongPtrW(window, kButtonCheckSlot, BST_CHECKED);
            }
            const int id = GetDlgCtrlID(window);
            SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(window));
            return 0;
        }
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
    if (proc != nullptr) {
        const INT_PTR handled = proc(window, message, wParam, lParam);
        if (handled) return message == WM_INITDIALOG ? handled : GetWindowLongPtrW(window, DWLP_MSGRESULT);
    }
    return DefDlgProcW(window, message, wParam, lParam);
}

struct FindById {
    int id;
    HWND found;
};

BOOL MatchId(HWND child, LPARAM lParam) {
    auto* search = reinterpret_cast<FindById*>(lParam);
    if (GetDlgCtrlID(child) == search->id) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

namespace kv::platform::detail {

bool FindBuiltInClass(const std::u16string& name, WNDPROC* proc, int* windowExtra) {
    if (kv::text::EqualsNoCase(name, u"Button")) {
        *proc = ButtonProc;
        *windowExtra = 8;
        return true;
    }
    if (kv::text::EqualsNoCase(name, u"Edit") || kv::text::EqualsNoCase(name, u"Static")) {
        *proc = DefWindowProcW;
        *windowExtra = 0;
        return true;
    }
    if (name == u"#32770") {
        *proc = DialogWindowProc;
        *windowExtra = kDialogExtra;
        return true;
    }
    return false;
}

}  // namespace kv::platform::detail

HWND GetDlgItem(HWND dialog, int id) {
    FindById search{id, nullptr};
    EnumChildWindows(dialog, MatchId, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return search.found;
}

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongPtrW(control, GWLP_ID)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxChars) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) {
        if (buffer && maxChars > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(control, buffer, maxChars));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    const std::string text = isSigned ? std::to_string(static_cast<INT>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, kv::text::FromUtf8(text).c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr || GetWindowTextLengthW(control) > static_cast<int>(kMaxNumberChars)) return 0;
    WCHAR buffer[kMaxNumberChars + 1];
    const int n = GetWindowTextW(control, buffer, static_cast<int>(kMaxNumberChars + 1));
    int i = 0;
    while (i < n && buffer[i] == u' ') ++i;
    bool negative = false;
    if (isSigned && i < n && buffer[i] == u'-') {
        negative = true;
        ++i;
    }
    if (i == n) return 0;
    long long value = 0;
    for (; i < n; ++i) {
        if (buffer[i] < u'0' || buffer[i] > u'9') return 0;
        value = value * 10 + (buffer[i] - u'0');
        if (value > 0xFFFFFFFFll) return 0;
    }
    if (negative) value = -value;
    if (isSigned ? (value < -2147483648ll || value > 2147483647ll) : value > 0xFFFFFFFFll) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) return FALSE;
    SendMessageW(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(g_endedLock);
        Ended()[dialog] = result;
    }
    kv::platform::detail::WakeModalLoops();  // a modal loop waiting for this dialog ends now
    return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            // As the dialog manager does: closing a dialog is its Cancel command.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return 0;
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> lock(g_endedLock);
            Ended().erase(dialog);
            return 0;
        }
        default: return DefWindowProcW(dialog, message, wParam, lParam);
    }
}

namespace kv::platform {

HWND CreateHeadlessDialog(HWND owner, const std::u16string& title, DLGPROC proc, LPARAM initParam,
                          const std::vector<DialogControl>& controls) {
    HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                  0, 0, 0, 0, owner, nullptr, nullptr, nullptr);
    if (dialog == nullptr) return nullptr;
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (const auto& c : controls) {
        if (!CreateWindowExW(0, c.className.c_str(), c.text.c_str(), WS_CHILD | WS_VISIBLE | c.style, 0, 0, 0, 0,
                             dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), nullptr, nullptr)) {
            const DWORD error = GetLastError();
            DestroyWindow(dialog);
            SetLastError(error);
            return nullptr;
        }
    }
    SendMessageW(dialog, WM_INITDIALOG, 0, initParam);
    return dialog;
}

bool DialogEnded(HWND dialog, INT_PTR* result) {
    std::lock_guard<std::mutex> lock(g_endedLock);
    auto it = Ended().find(dialog);
    if (it == Ended().end()) return false;
    if (result) *result = it->second;
    return true;
}

INT_PTR RunModalDialog(HWND dialog) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    HWND owner = GetParent(dialog);
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (ModalDialogHandler handler = g_modalHandler.load()) {
        handler(dialog);
    } else {
        EndDialog(dialog, IDCANCEL);
    }
    detail::RunModalLoop([dialog] { return !IsWindow(dialog) || DialogEnded(dialog, nullptr); });
    INT_PTR result = IDCANCEL;
    DialogEnded(dialog, &result);
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    return result;
}

void SetModalDialogHandler(ModalDialogHandler handler) { g_modalHandler = handler; }

}  // namespace kv::platform
