// Dialog windows: the dialog class's procedure, the default dialog procedure, dialog items, ending dialogs,
// modal runs and the headless dialogs made from a control list.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/ControlsInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/WindowInternal.h"
#include "platform/dialogs.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace {

// An index into the dialog window's own extra bytes, so the value goes away with the window and
// needs no cleanup.
constexpr int kDefIdSlot = 24;          // the dialog's default button ID (0: none set yet)
constexpr size_t kMaxNumberChars = 64;  // GetDlgItemInt reads no more than this

// g_handlerLock guards g_modalHandler.
std::mutex g_handlerLock;
// The object is created on first use and never deleted, so it can still be used while other static
// objects are being destroyed. Callers hold g_handlerLock for as long as they use the reference.
kv::platform::ModalDialogHandler& ModalHandler() {
    static auto* handler = new kv::platform::ModalDialogHandler;
    return *handler;
}

// g_endedLock guards Ended(): dialogs that EndDialog was called for, with the result.
std::mutex g_endedLock;
std::map<HWND, INT_PTR>& Ended() {
    static auto* ended = new std::map<HWND, INT_PTR>;
    return *ended;
}

// Searches with EnumChildWindows, which also visits children of children, and stops at the first
// match. The class is checked along with the style because the low style bits mean other things in
// other classes: ES_CENTER of an edit has the same value, 1, as BS_DEFPUSHBUTTON.
HWND FindDefaultPushButton(HWND dialog) {
    HWND found = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM lParam) -> BOOL {
            WCHAR name[16] = {};
            GetClassNameW(child, name, 16);
            if (kv::text::EqualsNoCase(name, u"Button") &&
                (static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                *reinterpret_cast<HWND*>(lParam) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Stores the new ID, then moves the default look from the old button to the new one. While the
// slot is still 0, the old button is the one that already has BS_DEFPUSHBUTTON.
void SetDefaultId(HWND dialog, int id) {
    const int old = static_cast<int>(GetWindowLongPtrW(dialog, kDefIdSlot));
    SetWindowLongPtrW(dialog, kDefIdSlot, id);
    // The buttons show which one Enter presses.
    if (HWND before = old != 0 ? GetDlgItem(dialog, old) : FindDefaultPushButton(dialog))
        SendMessageW(before, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (HWND now = GetDlgItem(dialog, id)) {
        // Only a plain push button is promoted, so a check box is not turned into a push button
        // here. If id was the default already, the step above has just demoted it and it is
        // promoted again.
        if ((static_cast<DWORD>(GetWindowLongPtrW(now, GWL_STYLE)) & BS_TYPEMASK) == BS_PUSHBUTTON)
            SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
}

}  // namespace

namespace kv::platform::detail {

// Offers each message to the procedure in DWLP_DLGPROC and falls back to DefDlgProcW when that
// returns 0. CreateHeadlessDialog and CreateDialogIndirectParamW fill the slot only after
// CreateWindowExW, so messages sent during creation go straight to the default.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
    if (proc != nullptr) {
        const INT_PTR handled = proc(window, message, wParam, lParam);
        if (handled) {
            switch (message) {
                // These answer with what the procedure returned, as on Windows.
                case WM_INITDIALOG:
                case WM_CTLCOLORSTATIC:
                case WM_CTLCOLORBTN:
                case WM_CTLCOLORDLG:
                case WM_CTLCOLOREDIT:
                case WM_CTLCOLORLISTBOX:
                    return handled;
                // For other messages a nonzero return only means "handled"; the answer itself is
                // what the procedure stored in DWLP_MSGRESULT.
                default: return GetWindowLongPtrW(window, DWLP_MSGRESULT);
            }
        }
    }
    return DefDlgProcW(window, message, wParam, lParam);
}

}  // namespace kv::platform::detail

int GetDlgCtrlID(HWND control) { return static_cast<int>(GetWindowLongPtrW(control, GWLP_ID)); }

// Looks at direct children only and returns the first match, so with duplicate IDs the later
// controls cannot be reached this way.
HWND GetDlgItem(HWND dialog, int id) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == id) return child;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextW(control, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxChars) {
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr) {
        // A caller that ignores the return value then reads an empty string instead of stale text.
        if (buffer && maxChars > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(control, buffer, maxChars));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits give different text: 0xFFFFFFFF becomes "-1" with isSigned and "4294967295"
    // without.
    const std::string text = isSigned ? std::to_string(static_cast<INT>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, kv::text::FromUtf8(text).c_str());
}

// Accepts leading spaces, a minus sign if isSigned is set, then digits up to the end of the text.
// Failure returns 0, which is also a valid number, so only translated tells the two apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated) *translated = FALSE;
    HWND control = GetDlgItem(dialog, id);
    // Longer text is refused as a whole, because the buffer would cut it and the shortened number
    // could pass as valid.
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
        // Checking in each round keeps value within long long: at most 4294967295 is carried into
        // the next multiplication by ten.
        if (value > 0xFFFFFFFFll) return 0;
    }
    if (negative) value = -value;
    // Checked after the sign is applied because the signed range is not symmetrical: -2147483648
    // passes, 2147483648 does not.
    if (isSigned ? (value < -2147483648ll || value > 2147483647ll) : value > 0xFFFFFFFFll) return 0;
    if (translated) *translated = TRUE;
    // A signed -5 comes back as 4294967291; the caller casts it to INT to get -5 again.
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

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    // IDs without a control are passed over, and a checkId outside the range leaves the whole
    // group cleared.
    for (int id = firstId; id <= lastId; ++id) CheckDlgButton(dialog, id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageW(control, message, wParam, lParam) : 0;
}

// Only records the result. The window lives on until RunModalDialog sees the entry and destroys
// it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        // Released before the wake-up, because the waiting loop's condition takes the same lock in
        // DialogEnded.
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
        case DM_GETDEFID: {
            int id = static_cast<int>(GetWindowLongPtrW(dialog, kDefIdSlot));
            if (id == 0) {
                HWND button = FindDefaultPushButton(dialog);
                id = button != nullptr ? GetDlgCtrlID(button) : 0;
            }
            // The high word marks the answer as valid: ID 1 gives 0x534B0001. PressDefault checks
            // that mark before it uses the low word.
            return id != 0 ? static_cast<LRESULT>(MAKELONG(static_cast<WORD>(id), DC_HASDEFID)) : 0;
        }
        case DM_SETDEFID:
            SetDefaultId(dialog, static_cast<int>(wParam));
            return TRUE;
        case WM_NEXTDLGCTL: {
            // With a nonzero lParam, wParam is the window to focus; otherwise it only gives the
            // direction, nonzero meaning backwards.
            HWND target = lParam ? reinterpret_cast<HWND>(wParam)
                                 : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0 ? TRUE : FALSE);
            if (target != nullptr) SetFocus(target);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
            // Dialogs and their static controls stand on the button face.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_NCDESTROY: {
            // The entry must go with the window, or a new dialog that got the same handle value
            // would count as ended at once.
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
    // Sent only when all controls exist, so that the procedure can find them with GetDlgItem.
    SendMessageW(dialog, WM_INITDIALOG, 0, initParam);
    return dialog;
}

// Leaves *result alone when nothing is recorded, which lets RunModalDialog preset its fallback.
bool DialogEnded(HWND dialog, INT_PTR* result) {
    std::lock_guard<std::mutex> lock(g_endedLock);
    auto it = Ended().find(dialog);
    if (it == Ended().end()) return false;
    if (result) *result = it->second;
    return true;
}

// Disables the owner, shows the dialog, lets the handler act on it, then runs messages until a
// result is recorded or the window is gone. The dialog is destroyed here, so its handle is dead
// after the call.
INT_PTR RunModalDialog(HWND dialog) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    HWND owner = GetParent(dialog);
    // An owner that was already disabled, perhaps by another modal dialog, stays disabled
    // afterwards.
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOWNORMAL);
    ModalDialogHandler handler;
    {
        // The handler is copied and then called without the lock, so it may itself call
        // SetModalDialogHandler or run another dialog without a deadlock.
        std::lock_guard<std::mutex> lock(g_handlerLock);
        handler = ModalHandler();
    }
    if (handler) {
        handler(dialog);
    } else if (!detail::IsUserDriven()) {
        // With neither a handler nor a user, nothing might ever end the dialog and the loop below
        // could wait forever.
        EndDialog(dialog, IDCANCEL);
    }
    detail::RunModalLoop([dialog] { return !IsWindow(dialog) || DialogEnded(dialog, nullptr); }, dialog);
    INT_PTR result = IDCANCEL;
    DialogEnded(dialog, &result);
    // Enabled before the dialog is destroyed, because a disabled owner cannot be activated and
    // another window might come to the front instead.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) DestroyWindow(dialog);
    return result;
}

void SetModalDialogHandler(ModalDialogHandler handler) {
    std::lock_guard<std::mutex> lock(g_handlerLock);
    ModalHandler() = std::move(handler);
}

}  // namespace kv::platform
