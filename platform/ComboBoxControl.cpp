// The "ComboBox" class: drop-down lists (CBS_DROPDOWNLIST) and editable drop-down combo boxes (CBS_DROPDOWN),
// sorted (CBS_SORT, without regard to case) or in insertion order. The window is as high as its selection
// field; the height it was created with is the height of its dropped list, which a click opens below it. A
// click on a line of the open list picks that item.
#include "platform/ControlsInternal.h"
#include "platform/text.h"

namespace {

using namespace kv::platform::detail;

// Implements the combo box as one window procedure over a ComboState that lives from WM_NCCREATE
// to WM_NCDESTROY. Messages from the program change the state through Insert and Select, which
// tell the parent nothing. Mouse and keyboard input goes through Pick, Drop and EditChanged, which
// update the state first and then send the CBN_ notifications. An editable box also keeps its own
// text, which need not match an item.
struct Item {
    std::u16string text;
    LPARAM data = 0;
};

// selected is -1 or a valid index into items; code that inserts or removes items has to shift it
// along.
struct ComboState {
    std::vector<Item> items;
    int selected = -1;
    TextEditing edit;  // the selection field of an editable combo box
    int droppedHeight = 0;
    bool dropped = false;
};

// The low two style bits hold the kind of combo box as a number, so they are compared as a whole,
// not tested bit by bit.
bool IsEditable(HWND window) { return (Style(window) & 0x3) != CBS_DROPDOWNLIST; }

int Count(const ComboState& s) { return static_cast<int>(s.items.size()); }

// The selection field shows the selected item's text.
void Select(HWND window, ComboState& s, int index) {
    // An index out of range clears the selection, and in an editable box the text too.
    s.selected = index >= 0 && index < Count(s) ? index : -1;
    if (IsEditable(window)) {
        s.edit.text = s.selected >= 0 ? s.items[static_cast<size_t>(s.selected)].text : std::u16string();
        s.edit.SelectAll();
    }
}

// Searches in a circle starting behind `after`, which is itself tried last. With three items and
// after = 1 the order is 2, 0, 1; with after = -1 it is 0, 1, 2. An empty list gives CB_ERR.
int Find(const ComboState& s, int after, std::u16string_view text, bool exact) {
    const int n = Count(s);
    for (int k = 1; k <= n; ++k) {
        const int i = (after + k + n) % n;
        const std::u16string& candidate = s.items[static_cast<size_t>(i)].text;
        const bool match = exact ? kv::text::EqualsNoCase(candidate, text)
                                 : candidate.size() >= text.size() &&
                                       kv::text::EqualsNoCase(std::u16string_view(candidate).substr(0, text.size()), text);
        if (match) return i;
    }
    return static_cast<int>(CB_ERR);
}

int Insert(HWND window, ComboState& s, int index, LPCWSTR text) {
    if (text == nullptr) return static_cast<int>(CB_ERR);
    if (index < 0 || index > Count(s)) index = Count(s);
    // Only an append is sorted. The new item goes behind those that compare equal: "banana" added
    // to "Apple", "Banana", "Cherry" lands at 2.
    if (index == Count(s) && (Style(window) & CBS_SORT)) {
        index = 0;
        while (index < Count(s) && kv::text::CompareNoCase(s.items[static_cast<size_t>(index)].text, text) <= 0) ++index;
    }
    s.items.insert(s.items.begin() + index, Item{text, 0});
    // Keeps the same item selected: with 1 selected, an insertion at 1 moves the selection to 2.
    if (s.selected >= index) ++s.selected;
    return index;
}

void Drop(HWND window, ComboState& s, bool open) {
    // Parents thus get one notification per actual change, however often opening or closing is
    // requested.
    if (s.dropped == open) return;
    s.dropped = open;
    NotifyCommand(window, open ? CBN_DROPDOWN : CBN_CLOSEUP);
}

// The user picked an item (from the open list or with the arrow keys).
void Pick(HWND window, ComboState& s, int index) {
    // Makes the arrow keys stop at both ends and a click below the last item do nothing, leaving
    // the list open.
    if (index < 0 || index >= Count(s)) return;
    // Must be worked out before Select overwrites the old selection.
    const bool changed = index != s.selected;
    Select(window, s, index);
    // The parent sees CBN_SELENDOK, CBN_CLOSEUP and then CBN_SELCHANGE, and can already read the
    // new selection during all three. Picking the selected item again closes the list without
    // CBN_SELCHANGE.
    if (s.dropped) {
        NotifyCommand(window, CBN_SELENDOK);
        Drop(window, s, false);
    }
    if (changed) NotifyCommand(window, CBN_SELCHANGE);
}

void EditChanged(HWND window, ComboState& s, EditResult result) {
    if (result != EditResult::Changed) return;
    s.selected = -1;  // typed text names no item of the list
    NotifyCommand(window, CBN_EDITUPDATE);
    NotifyCommand(window, CBN_EDITCHANGE);
}

}  // namespace

namespace kv::platform::detail {

LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = StateOf<ComboState>(window);
    if (message == WM_NCCREATE) {
        s = new ComboState;
        AttachState(window, s);
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // Has to be saved here, because WM_CREATE shrinks the window to its selection field.
        s->droppedHeight = cs->cy;
        return TRUE;
    }
    // Covers messages that arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no
    // state.
    if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Many messages pass an index in wParam; the signed cast turns an all-ones value back into -1.
    const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
        case WM_CREATE: {
            RECT r;
            GetWindowRect(window, &r);
            SetWindowPos(window, nullptr, 0, 0, r.right - r.left, kComboClosedHeight, SWP_NOMOVE | SWP_NOZORDER);
            return 0;
        }
        case WM_NCDESTROY: DeleteState<ComboState>(window); return 0;
        case CB_ADDSTRING: return Insert(window, *s, -1, reinterpret_cast<LPCWSTR>(lParam));
        case CB_INSERTSTRING: {
            if (index < -1 || index > Count(*s)) return CB_ERR;
            // An explicit place is kept even in a sorted box, as on Windows.
            const int at = index == -1 ? Count(*s) : index;
            if (lParam == 0) return CB_ERR;
            s->items.insert(s->items.begin() + at, Item{reinterpret_cast<LPCWSTR>(lParam), 0});
            if (s->selected >= at) ++s->selected;
            return at;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= Count(*s)) return CB_ERR;
            s->items.erase(s->items.begin() + index);
            // Deleting the selected item leaves none selected; deleting one before it shifts the
            // index, so with 3 selected, deleting 1 leaves 2. The text of an editable box stays.
            if (s->selected == index) s->selected = -1;
            else if (s->selected > index) --s->selected;
            return Count(*s);
        case CB_RESETCONTENT:
            s->items.clear();
            s->selected = -1;
            s->edit.text.clear();
            s->edit.selStart = s->edit.selEnd = 0;
            return CB_OKAY;
        case CB_GETCOUNT: return Count(*s);
        case CB_GETCURSEL: return s->selected;
        case CB_SETCURSEL:
            Select(window, *s, index);
            // An index of -1 clears the selection and still returns CB_ERR.
            return index >= 0 && index < Count(*s) ? index : CB_ERR;
        case CB_GETLBTEXT:
            if (index < 0 || index >= Count(*s) || lParam == 0) return CB_ERR;
            // The message carries no buffer size, so the caller must provide room for
            // CB_GETLBTEXTLEN characters plus the terminator.
            return CopyText(s->items[static_cast<size_t>(index)].text, reinterpret_cast<LPWSTR>(lParam),
                            s->items[static_cast<size_t>(index)].text.size() + 1);
        case CB_GETLBTEXTLEN:
            if (index < 0 || index >= Count(*s)) return CB_ERR;
            return static_cast<LRESULT>(s->items[static_cast<size_t>(index)].text.size());
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            if (lParam == 0 || s->items.empty()) return CB_ERR;
            // The search starts behind the given index; any negative one starts it at the first
            // item.
            return Find(*s, index < 0 ? -1 : index, reinterpret_cast<LPCWSTR>(lParam), message == CB_FINDSTRINGEXACT);
        case CB_SELECTSTRING: {
            if (lParam == 0 || s->items.empty()) return CB_ERR;
            const int found = Find(*s, index < 0 ? -1 : index, reinterpret_cast<LPCWSTR>(lParam), false);
            // Uses Select rather than Pick, so the parent gets no notification for a change the
            // program made itself. Without a match the old selection stays.
            if (found >= 0) Select(window, *s, found);
            return found;
        }
        case CB_SETITEMDATA:
            if (index < 0 || index >= Count(*s)) return CB_ERR;
            s->items[static_cast<size_t>(index)].data = lParam;
            return TRUE;
        case CB_GETITEMDATA:
            if (index < 0 || index >= Count(*s)) return CB_ERR;
            return s->items[static_cast<size_t>(index)].data;
        // Zero stands for practically no limit; TextEditing::Replace refuses typing that would
        // pass it.
        case CB_LIMITTEXT: s->edit.limit = wParam == 0 ? 0x7FFFFFFE : wParam; return TRUE;
        case CB_SHOWDROPDOWN: Drop(window, *s, wParam != 0); return TRUE;
        case CB_GETDROPPEDSTATE: return s->dropped ? TRUE : FALSE;
        case CB_GETDROPPEDCONTROLRECT:
            if (lParam != 0) {
                auto* r = reinterpret_cast<RECT*>(lParam);
                GetWindowRect(window, r);
                // The list hangs below the field, so only the bottom edge moves, and never above
                // that of the closed box.
                r->bottom = r->top + std::max(s->droppedHeight, kComboClosedHeight);
            }
            return TRUE;
        case CB_GETEDITSEL:
            // Either pointer may be null; the return value carries both ends as well, cut to 16
            // bits each.
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s->edit.Lo());
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s->edit.Hi());
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(s->edit.Lo()), static_cast<WORD>(s->edit.Hi())));
        case CB_SETEDITSEL:
        case EM_SETSEL: {
            // EM_SETSEL passes the two ends in wParam and lParam, CB_SETEDITSEL packs both into
            // lParam.
            const auto start = static_cast<SHORT>(message == EM_SETSEL ? wParam : LOWORD(static_cast<DWORD_PTR>(lParam)));
            const auto end = static_cast<SHORT>(message == EM_SETSEL ? lParam : HIWORD(static_cast<DWORD_PTR>(lParam)));
            const size_t n = s->edit.text.size();
            // A negative position means the end of the text and larger ones are cut to it: in a
            // text of five characters, 0 and -1 select 0 to 5.
            s->edit.selStart = start < 0 ? n : std::min(static_cast<size_t>(start), n);
            s->edit.selEnd = end < 0 ? n : std::min(static_cast<size_t>(end), n);
            return TRUE;
        }
        case WM_SETTEXT: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            const std::u16string value = text != nullptr ? text : u"";
            const int found = s->items.empty() ? -1 : Find(*s, -1, value, true);
            if (!IsEditable(window)) {
                // A drop-down list can show only its items, so other text is refused and the
                // selection stays.
                if (found < 0) return CB_ERR;
                Select(window, *s, found);
                return TRUE;
            }
            s->edit.text = value;
            s->edit.SelectAll();
            // The text keeps the caller's spelling even when an item matches in another case;
            // without a match this is -1.
            s->selected = found;
            return TRUE;
        }
        case WM_GETTEXT: {
            // The last branch is a temporary, so the whole expression yields a copy, which the
            // reference keeps alive to the end of the block.
            const std::u16string& shown = IsEditable(window) ? s->edit.text
                                          : s->selected >= 0 ? s->items[static_cast<size_t>(s->selected)].text
                                                             : std::u16string();
            return CopyText(shown, reinterpret_cast<LPWSTR>(lParam), wParam);
        }
        case WM_GETTEXTLENGTH:
            if (IsEditable(window)) return static_cast<LRESULT>(s->edit.text.size());
            return s->selected >= 0 ? static_cast<LRESULT>(s->items[static_cast<size_t>(s->selected)].text.size()) : 0;
        case WM_LBUTTONDOWN: {
            SetFocus(window);
            const POINT p = PointOf(lParam);
            RECT client{};
            GetClientRect(window, &client);
            if (s->dropped && p.y >= kComboClosedHeight) {
                // Mouse positions count from the top of the field. With a field of 21 and lines of
                // 15 pixels, y = 40 gives 18 / 15 = 1, the second item.
                Pick(window, *s, (p.y - kComboClosedHeight - 1) / kComboItemHeight);
            } else if (s->dropped) {
                // A click on the field of an open box closes it and leaves the selection as it
                // was.
                NotifyCommand(window, CBN_SELENDCANCEL);
                Drop(window, *s, false);
            } else if (IsEditable(window) && p.x < client.right - kComboArrowWidth) {
                // The field of an editable combo box is an edit: a click places the caret.
                s->edit.Caret(s->edit.PositionAt(p.x, 0), false);
            } else {
                Drop(window, *s, true);
            }
            return 0;
        }
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_DOWN:
                    if (GetKeyState(VK_MENU) & 0x8000) {
                        Drop(window, *s, !s->dropped);
                    } else {
                        // With nothing selected this picks item 0; past the last item Pick ignores
                        // it.
                        Pick(window, *s, s->selected + 1);
                    }
                    return 0;
                case VK_UP: Pick(window, *s, s->selected < 0 ? 0 : s->selected - 1); return 0;
                case VK_F4: Drop(window, *s, !s->dropped); return 0;
                case VK_RETURN:
                case VK_ESCAPE:
                    if (s->dropped) {
                        // Both keys keep the current selection; only the notification differs.
                        NotifyCommand(window, wParam == VK_RETURN ? CBN_SELENDOK : CBN_SELENDCANCEL);
                        Drop(window, *s, false);
                    }
                    return 0;
                default:
                    // Editing keys such as Delete, Home and Left end up here; a drop-down list
                    // ignores them.
                    if (IsEditable(window)) EditChanged(window, *s, EditByKey(s->edit, static_cast<WORD>(wParam)));
                    return 0;
            }
        case WM_CHAR:
            if (IsEditable(window)) {
                EditChanged(window, *s, EditByChar(s->edit, static_cast<WCHAR>(wParam), false));
            } else if (wParam >= 0x20 && !s->items.empty()) {
                // A letter in a list picks the next item that begins with it.
                const WCHAR c[1] = {static_cast<WCHAR>(wParam)};
                // Starting behind the selection lets a repeated letter walk through its items:
                // with "Bern", "Bonn", "Paris" and Bern selected, b picks Bonn and the next b
                // wraps round to Bern.
                const int found = Find(*s, s->selected, std::u16string_view(c, 1), false);
                if (found >= 0) Pick(window, *s, found);
            }
            return 0;
        case WM_SETFOCUS: NotifyCommand(window, CBN_SETFOCUS); return 0;
        case WM_KILLFOCUS:
            if (s->dropped) Drop(window, *s, false);
            NotifyCommand(window, CBN_KILLFOCUS);
            return 0;
        case WM_GETDLGCODE:
            // While the list is open the box claims all keys, so that a dialog does not take
            // Return and Escape for its buttons before they can close the list.
            return DLGC_WANTCHARS | DLGC_WANTARROWS | (IsEditable(window) ? DLGC_HASSETSEL : 0) |
                   (s->dropped ? DLGC_WANTALLKEYS : 0);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace kv::platform::detail
