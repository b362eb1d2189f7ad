// The "Button" class: push buttons, check boxes, radio buttons and group boxes.
#include "platform/ControlsInternal.h"
#include "platform/text.h"

namespace {

using namespace kv::platform::detail;

// Implements the window procedures for buttons and static controls. A button's whole state is its
// style plus two values in the window's extra bytes, the check state and a pressed flag. Mouse and
// space key messages set the flag on the way down and turn it into a Click on the way up; Click
// updates the automatic kinds and then notifies the parent. BM_CLICK reaches Click directly,
// without the flag.
constexpr int kCheckSlot = 0;
// Byte offset, not an index: the check state before it is a LONG_PTR of 8 bytes.
constexpr int kPressedSlot = 8;

DWORD TypeOf(HWND button) { return Style(button) & BS_TYPEMASK; }

bool IsAutoRadio(HWND window) {
    WCHAR name[16] = {};
    GetClassNameW(window, name, 16);
    // The class is tested first because the low style bits mean something else for other window
    // classes.
    return kv::text::EqualsNoCase(name, u"Button") && TypeOf(window) == BS_AUTORADIOBUTTON;
}

// What a click does: the automatic kinds change their own state, then the parent hears of it.
void Click(HWND button) {
    switch (TypeOf(button)) {
        case BS_GROUPBOX: return;  // a frame, not a button
        case BS_AUTOCHECKBOX:
            SetWindowLongPtrW(button, kCheckSlot,
                              GetWindowLongPtrW(button, kCheckSlot) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
            break;
        case BS_AUTO3STATE:
            // Steps through unchecked, checked and indeterminate: 0, 1, 2 and back to 0.
            SetWindowLongPtrW(button, kCheckSlot, (GetWindowLongPtrW(button, kCheckSlot) + 1) % 3);
            break;
        case BS_AUTORADIOBUTTON:
            // The rest of the group is cleared before this button is set, and all of it before the
            // parent is notified, so its handler sees exactly one button checked.
            for (HWND other : RadioGroupOf(button)) {
                if (other != button) SetWindowLongPtrW(other, kCheckSlot, BST_UNCHECKED);
            }
            SetWindowLongPtrW(button, kCheckSlot, BST_CHECKED);
            break;
        // The kinds that are not automatic keep their check state; the parent may change it with
        // BM_SETCHECK when it hears of the click.
        default: break;
    }
    NotifyCommand(button, BN_CLICKED);
}

}  // namespace

namespace kv::platform::detail {

std::vector<HWND> RadioGroupOf(HWND button) {
    // The group runs from the last sibling with WS_GROUP at or before the button to the next one after it.
    HWND first = button;
    while (!(Style(first) & WS_GROUP)) {
        HWND previous = GetWindow(first, GW_HWNDPREV);
        // With no WS_GROUP before the button, the group starts at the first sibling.
        if (previous == nullptr) break;
        first = previous;
    }
    std::vector<HWND> group;
    for (HWND w = first; w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        // The starting window may carry WS_GROUP itself, so only a later one ends the group. For
        // siblings A (WS_GROUP), B, C, D (WS_GROUP), a call with C looks at A, B and C.
        if (w != first && (Style(w) & WS_GROUP)) break;
        if (IsAutoRadio(w)) group.push_back(w);
    }
    return group;
}

LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_GETCHECK: return GetWindowLongPtrW(window, kCheckSlot);
        case BM_SETCHECK: SetWindowLongPtrW(window, kCheckSlot, static_cast<LONG_PTR>(wParam)); return 0;
        case BM_GETSTATE:
            return GetWindowLongPtrW(window, kCheckSlot) | (GetWindowLongPtrW(window, kPressedSlot) ? 0x4 : 0);
        case BM_SETSTYLE:
            // Only the low 16 bits, the button's own styles, are replaced; the window styles above
            // them, such as WS_GROUP, stay.
            SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>((Style(window) & ~0xFFFFu) | (wParam & 0xFFFF)));
            return 0;
        case BM_CLICK:
            if (IsWindowEnabled(window)) Click(window);  // a disabled button cannot be clicked
            return 0;
        case WM_LBUTTONDOWN:
        // The second press of a quick pair arrives as a double click, and treating it as a press
        // makes both count as clicks.
        case WM_LBUTTONDBLCLK:
            if (TypeOf(window) == BS_GROUPBOX) return 0;
            SetFocus(window);
            SetWindowLongPtrW(window, kPressedSlot, 1);
            return 0;
        case WM_LBUTTONUP:
            if (GetWindowLongPtrW(window, kPressedSlot)) {
                // Cleared before Click, because the parent's handler runs inside it and may query
                // or even destroy the button.
                SetWindowLongPtrW(window, kPressedSlot, 0);
                Click(window);
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) SetWindowLongPtrW(window, kPressedSlot, 1);
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE && GetWindowLongPtrW(window, kPressedSlot)) {
                SetWindowLongPtrW(window, kPressedSlot, 0);
                Click(window);
            }
            return 0;
        // A press is dropped when the focus leaves, so a later release does not count as a click.
        case WM_KILLFOCUS: SetWindowLongPtrW(window, kPressedSlot, 0); return 0;
        case WM_GETDLGCODE:
            switch (TypeOf(window)) {
                case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
                case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
                case BS_GROUPBOX: return DLGC_STATIC;
                default: return DLGC_BUTTON;
            }
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Only a static with SS_NOTIFY tells its parent of clicks.
        case WM_LBUTTONUP:
            if (Style(window) & SS_NOTIFY) NotifyCommand(window, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (Style(window) & SS_NOTIFY) NotifyCommand(window, STN_DBLCLK);
            return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace kv::platform::detail
