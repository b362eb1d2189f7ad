// The keyboard interface of dialogs: tab order, groups, the default button, Cancel and mnemonics.
#include "platform/ControlsInternal.h"
#include "platform/text.h"

namespace {

using namespace kv::platform::detail;

// A control the keyboard can reach: shown and enabled itself (its dialog may still be hidden, as while it
// initialises).
bool IsUsable(HWND window) {
    // Reads the window's own style bits because IsWindowVisible is false for every control of a
    // hidden dialog, and CreateDialogIndirectParamW asks for the first tab stop before it shows
    // the dialog.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The dialog's controls in tab order: children in creation order, the controls of a child that is itself a
// control parent (a property page) in its place.
void CollectControls(HWND parent, std::vector<HWND>* out) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (static_cast<DWORD>(GetWindowLongPtrW(child, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT) {
            // A hidden page is left out with all its controls, although these may carry WS_VISIBLE
            // themselves. The page window is not added either, so it cannot become a tab stop.
            if (static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)) & WS_VISIBLE) CollectControls(child, out);
        } else {
            out->push_back(child);
        }
    }
}

bool IsButtonClass(HWND window) {
    WCHAR name[16] = {};
    GetClassNameW(window, name, 16);
    return kv::text::EqualsNoCase(name, u"Button");
}

// Alt+letter (or the letter alone where the focused control takes no characters): the control whose text
// marks that letter. A button is pressed; a label or group box hands the focus to the control after it.
bool HandleMnemonic(HWND dialog, WCHAR c) {
    std::vector<HWND> controls;
    CollectControls(dialog, &controls);
    const WCHAR wanted = kv::text::ToLower(c);
    // The first usable match in tab order wins; a later control with the same letter is not
    // reached.
    for (HWND control : controls) {
        if (!IsUsable(control)) continue;
        WCHAR text[256] = {};
        GetWindowTextW(control, text, 256);
        char16_t mnemonic = 0;
        StripMnemonic(text, &mnemonic);
        if (mnemonic == 0 || kv::text::ToLower(mnemonic) != wanted) continue;
        const DWORD type = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
        // The type bits have this meaning only for the Button class. A group box belongs to that
        // class too but cannot be pressed, so it is treated like a label.
        if (IsButtonClass(control) && type != BS_GROUPBOX) {
            SetFocus(control);
            SendMessageW(control, BM_CLICK, 0, 0);
        } else if (HWND next = GetNextDlgTabItem(dialog, control, FALSE)) {
            SetFocus(next);
            if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
        }
        // Leaves at once, since the click may have destroyed the dialog and with it the collected
        // handles.
        return true;
    }
    return false;
}

void MoveFocus(HWND target) {
    if (target == nullptr) return;
    SetFocus(target);
    // Tabbing into an edit selects its text, as the dialog manager does.
    if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
}

// Enter goes to the focused push button if there is one, else to the ID that DM_GETDEFID reports,
// else to IDOK. The command is sent even if no control has that ID; lParam is then null.
void PressDefault(HWND dialog) {
    HWND focus = GetFocus();
    int id = 0;
    if (focus != nullptr && IsChild(dialog, focus) &&
        (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        id = GetDlgCtrlID(focus);
    } else {
        const LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
        id = HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID ? LOWORD(static_cast<DWORD_PTR>(def)) : IDOK;
    }
    HWND button = GetDlgItem(dialog, id);
    if (button != nullptr && !IsWindowEnabled(button)) return;  // a disabled default button does nothing
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

// Steps through the usable WS_TABSTOP controls and wraps around at the ends. A null control, as
// passed when a new dialog looks for its first focus, gives the first stop, or the last one if
// previous is set. Without any stop, control comes back unchanged, so the result can be null.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> controls;
    CollectControls(dialog, &controls);
    std::vector<HWND> stops;
    for (HWND c : controls) {
        if (IsUsable(c) && (static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE)) & WS_TABSTOP)) stops.push_back(c);
    }
    if (stops.empty()) return control;
    auto at = std::find(stops.begin(), stops.end(), control);
    if (at == stops.end()) {
        // From a control that is no tab stop: the next stop after it in the dialog's order.
        auto position = std::find(controls.begin(), controls.end(), control);
        if (position == controls.end()) return previous ? stops.back() : stops.front();
        for (auto it = position + 1; !previous && it != controls.end(); ++it) {
            if (std::find(stops.begin(), stops.end(), *it) != stops.end()) return *it;
        }
        return previous ? stops.back() : stops.front();
    }
    const size_t i = static_cast<size_t>(at - stops.begin());
    // Adding the size first keeps the unsigned index from wrapping below zero: with 3 stops, going
    // back from 0 gives (0 + 3 - 1) % 3 = 2.
    return previous ? stops[(i + stops.size() - 1) % stops.size()] : stops[(i + 1) % stops.size()];
}

// A group begins at a sibling with WS_GROUP and ends before the next one that has it, or at the
// ends of the sibling list. Only windows with the same parent as control are considered.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (control == nullptr || !IsChild(dialog, control)) return nullptr;
    HWND parent = GetParent(control);
    std::vector<HWND> siblings;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
    const auto at = std::find(siblings.begin(), siblings.end(), control) - siblings.begin();
    auto groupStart = [&](size_t i) { return (Style(siblings[i]) & WS_GROUP) != 0; };
    size_t first = static_cast<size_t>(at);
    while (first > 0 && !groupStart(first)) --first;
    size_t last = static_cast<size_t>(at);
    while (last + 1 < siblings.size() && !groupStart(last + 1)) ++last;
    const size_t size = last - first + 1;
    for (size_t step = 1; step < size; ++step) {
        // With a group at siblings 2 to 4 and control at 3, going forwards tries offsets 2 and 0,
        // that is siblings 4 and 2; going backwards tries 2, then 4. The loop ends before step
        // reaches size, which would be control itself.
        const size_t offset = previous ? (static_cast<size_t>(at) - first + size - step) % size
                                       : (static_cast<size_t>(at) - first + step) % size;
        HWND candidate = siblings[first + offset];
        if (IsUsable(candidate)) return candidate;
    }
    return control;
}

// FALSE means that the message is not for this dialog and the caller must dispatch it. TRUE means
// that it was dealt with here, often by dispatching it, so a second dispatch would deliver it
// twice.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
    if (dialog == nullptr || msg == nullptr || msg->hwnd == nullptr) return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
    // The receiving control is asked first. Passing the message along lets it answer for this
    // particular key.
    const LRESULT code = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (msg->message) {
        case WM_KEYDOWN:
            if (wantsAll) break;
            switch (msg->wParam) {
                case VK_TAB:
                    // Leaves only the inner switch; the break after that switch leaves the outer
                    // one, and the key then reaches the control through TranslateMessage and
                    // DispatchMessageW.
                    if (code & DLGC_WANTTAB) break;
                    MoveFocus(GetNextDlgTabItem(dialog, GetFocus(), shift ? TRUE : FALSE));
                    return TRUE;
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) break;
                    const BOOL back = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(dialog, msg->hwnd, back);
                    // A group with no other usable member returns the same control; the key is
                    // still used up.
                    if (next != nullptr && next != msg->hwnd) {
                        SetFocus(next);
                        // Moving onto a radio button chooses it.
                        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                // Returning before TranslateMessage also means that this key produces no WM_CHAR
                // for the control.
                case VK_RETURN: PressDefault(dialog); return TRUE;
                case VK_ESCAPE:
                    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
                    return TRUE;
                default: break;
            }
            break;
        case WM_SYSCHAR:
            // The dialog code is not consulted here, so Alt with a letter works from an edit too,
            // unlike the plain letter below.
            if (HandleMnemonic(dialog, static_cast<WCHAR>(msg->wParam))) return TRUE;
            break;
        case WM_CHAR:
            // The limit leaves out the space and control characters such as Tab (9) and Enter
            // (13).
            if (!(code & DLGC_WANTCHARS) && !wantsAll && msg->wParam > 0x20 &&
                HandleMnemonic(dialog, static_cast<WCHAR>(msg->wParam)))
                return TRUE;
            break;
        default: break;
    }
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return TRUE;
}
