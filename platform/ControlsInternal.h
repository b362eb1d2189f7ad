#pragma once
// What the built-in controls share: their state slot, notifications to the parent, the layout metrics the
// controls, the driver and the renderer agree on, and the single-line text editing of edits and combo boxes.
// Not for the system's code.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/input.h"
#include "platform/paint.h"

namespace kv::platform::detail {

// Layout in pixels.
constexpr int kComboClosedHeight = 21;  // the selection field of a combo box; the template's height is the dropped list's
constexpr int kComboItemHeight = 15;    // one line of a dropped list
constexpr int kComboArrowWidth = 17;    // the drop-down button at the right end of a combo box
constexpr int kListHeaderHeight = 20;   // the column header of a report view
constexpr int kListRowHeight = 17;      // one row of a report view
constexpr int kListCheckBox = 13;       // the check box of a row, 4 pixels from the row's left
constexpr int kTabRowHeight = 21;       // the row of tabs of a tab control
constexpr int kTabPadding = 3;          // the frame around a tab control's display area
constexpr int kEditMargin = 2;          // left margin of the text of an edit
constexpr WCHAR kDefaultPasswordChar = 0x25CF;

// Every built-in control keeps a pointer to its state object in its first extra slot; the object lives from
// WM_NCCREATE to WM_NCDESTROY and is only touched on the control's thread.
constexpr int kControlStateSlot = 0;
template <class T>
T* StateOf(HWND window) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(window, kControlStateSlot));
}
template <class T>
void AttachState(HWND window, T* state) {
    SetWindowLongPtrW(window, kControlStateSlot, reinterpret_cast<LONG_PTR>(state));
}
template <class T>
void DeleteState(HWND window) {
    delete StateOf<T>(window);
    SetWindowLongPtrW(window, kControlStateSlot, 0);
}

inline POINT PointOf(LPARAM lParam) {
    return POINT{static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(lParam)))};
}
inline DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }

// WM_COMMAND with the control's ID and a notification code, to the parent.
inline void NotifyCommand(HWND control, WORD code) {
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}
// WM_NOTIFY to the parent; fills the header's sender fields. Returns the parent's answer.
inline LRESULT NotifyParent(HWND control, NMHDR* header, UINT code) {
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header->code = code;
    return SendMessageW(GetParent(control), WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// A text without its mnemonic marks ("&&" is one '&'); the mnemonic character, if any, through mnemonic.
inline std::u16string StripMnemonic(std::u16string_view text, char16_t* mnemonic = nullptr) {
    std::u16string out;
    if (mnemonic) *mnemonic = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            if (text[i] != u'&' && mnemonic && *mnemonic == 0) *mnemonic = text[i];
        }
        out.push_back(text[i]);
    }
    return out;
}

// Copies text into a caller's buffer of maxChars (with terminator); returns the characters copied.
inline int CopyText(std::u16string_view text, LPWSTR buffer, size_t maxChars) {
    if (buffer == nullptr || maxChars == 0) return 0;
    const size_t n = std::min(text.size(), maxChars - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// The single-line text of an edit or of an editable combo box as typing changes it.
struct TextEditing {
    std::u16string text;
    size_t selStart = 0, selEnd = 0;  // selStart may be after selEnd while extending to the left
    size_t limit = 32767;

    size_t Lo() const { return std::min(selStart, selEnd); }
    size_t Hi() const { return std::max(selStart, selEnd); }
    void SelectAll() {
        selStart = 0;
        selEnd = text.size();
    }
    void Caret(size_t at, bool extend) {
        at = std::min(at, text.size());
        if (!extend) selStart = at;
        selEnd = at;
    }
    // Replaces the selection; false (nothing changed) when the result would pass the limit.
    bool Replace(std::u16string_view with) {
        const size_t keep = text.size() - (Hi() - Lo());
        if (keep + with.size() > limit) return false;
        text.replace(Lo(), Hi() - Lo(), with);
        selStart = selEnd = Lo() + with.size();
        return true;
    }
    bool Backspace() {
        if (Lo() == Hi()) {
            if (Lo() == 0) return false;
            selStart = Lo() - 1;
            selEnd = selStart + 1;
        }
        return Replace(u"");
    }
    bool Delete() {
        if (Lo() == Hi()) {
            if (Hi() >= text.size()) return false;
            selEnd = Lo() + 1;
            selStart = Lo();
        }
        return Replace(u"");
    }
    // Wipes the characters before the memory is given back (a password must not linger in freed memory).
    void Wipe() {
        std::fill(text.begin(), text.end(), u'\0');
        text.clear();
        text.shrink_to_fit();
        selStart = selEnd = 0;
    }
    // The caret position a click at x (client coordinates) gives, for text drawn from kEditMargin.
    size_t PositionAt(int x, WCHAR passwordChar) const {
        int at = kEditMargin;
        for (size_t i = 0; i < text.size(); ++i) {
            const int w = FixedFontCharWidth(passwordChar ? passwordChar : text[i]);
            if (x < at + w / 2) return i;
            at += w;
        }
        return text.size();
    }
};

// Key-driven editing shared by the edit and the editable combo box: true when the text changed.
// Characters: Ctrl+A (1) selects all, Backspace (8) deletes, other control characters are ignored.
enum class EditResult { Unchanged, Changed, Refused };
inline EditResult EditByChar(TextEditing& e, WCHAR c, bool digitsOnly) {
    if (c == 1) {
        e.SelectAll();
        return EditResult::Unchanged;
    }
    if (c == 8) return e.Backspace() ? EditResult::Changed : EditResult::Unchanged;
    if (c < 0x20) return EditResult::Unchanged;
    if (digitsOnly && (c < u'0' || c > u'9')) return EditResult::Refused;
    const WCHAR one[1] = {c};
    return e.Replace(std::u16string_view(one, 1)) ? EditResult::Changed : EditResult::Refused;
}
// Delete, Home, End, Left and Right (with Shift extending the selection).
inline EditResult EditByKey(TextEditing& e, WORD vk) {
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    switch (vk) {
        case VK_DELETE: return e.Delete() ? EditResult::Changed : EditResult::Unchanged;
        case VK_HOME: e.Caret(0, shift); return EditResult::Unchanged;
        case VK_END: e.Caret(e.text.size(), shift); return EditResult::Unchanged;
        case VK_LEFT: e.Caret(e.selEnd > 0 ? e.selEnd - 1 : 0, shift); return EditResult::Unchanged;
        case VK_RIGHT: e.Caret(e.selEnd + 1, shift); return EditResult::Unchanged;
        default: return EditResult::Unchanged;
    }
}

// The built-in classes (ControlClasses.cpp): their procedures and extra bytes.
bool FindBuiltInClass(const std::u16string& name, WNDPROC* proc, int* windowExtra);
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TabControlProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TooltipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT DialogWindowProc(HWND, UINT, WPARAM, LPARAM);

// Auto radio buttons of the group of `button` (between WS_GROUP marks among its siblings).
std::vector<HWND> RadioGroupOf(HWND button);

}  // namespace kv::platform::detail
