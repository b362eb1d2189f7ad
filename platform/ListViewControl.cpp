// The "SysListView32" class in report view: columns, rows with one text a column, item data, selection, focus,
// check boxes (LVS_EX_CHECKBOXES: state image 1 unchecked, 2 checked) and scrolling by rows. Every change of a
// row's state asks the parent first (LVN_ITEMCHANGING) and tells it afterwards (LVN_ITEMCHANGED), both
// synchronously inside the call that made the change, as on Windows. Mouse and keys: a click on a row's check
// box toggles it, a click on the row selects it (Ctrl adds or removes it), a double click reports NM_DBLCLK,
// a right click selects the row and reports NM_RCLICK; keys go to the parent as LVN_KEYDOWN first, then move
// the focus (arrows, Home, End) or toggle the focused row's check box (Space).
#include "platform/ControlsInternal.h"

namespace {

using namespace kv::platform::detail;

// A field whose mask bit is missing in LVM_INSERTCOLUMNW keeps the default given here.
struct Column {
    std::u16string text;
    int width = 0;
    int format = LVCFMT_LEFT;
};

// `texts` may be shorter than the column list, because SetText grows it only as far as the column
// being set. Readers take a missing entry as empty text.
struct Row {
    std::vector<std::u16string> texts;  // one a column (sub-item)
    // The low bits hold LVIS_FOCUSED and LVIS_SELECTED, bits 12 to 15 the state image: 0x1000 is
    // an unchecked box, 0x2000 a checked one.
    UINT state = 0;
    LPARAM data = 0;
};

// What one list window remembers, allocated at WM_NCCREATE and freed at WM_NCDESTROY. `top` and
// `selectionMark` are row indexes, so code that inserts or removes rows has to keep them in step.
struct ListState {
    std::vector<Column> columns;
    std::vector<Row> rows;
    DWORD extended = 0;
    COLORREF background = 0;
    COLORREF textBackground = CLR_DEFAULT;
    COLORREF textColor = 0;
    // Index of the first row shown; ClampTop holds it between 0 and the start of the last full
    // page.
    int top = 0;
    // A row index, or -1 for no mark.
    int selectionMark = -1;
};

// Signed, so that it compares correctly with indexes such as -1.
int Count(const ListState& s) { return static_cast<int>(s.rows.size()); }
bool Valid(const ListState& s, int i) { return i >= 0 && i < Count(s); }
bool HasCheckBoxes(const ListState& s) { return (s.extended & LVS_EX_CHECKBOXES) != 0; }
bool HasHeader(HWND window) { return !(Style(window) & LVS_NOCOLUMNHEADER); }

int HeaderHeight(HWND window) { return HasHeader(window) ? kListHeaderHeight : 0; }

// Counts whole rows: room for five and a half gives 5. The result is at least 1 even when the
// header fills the window, so that paging still moves and EnsureVisible has a row to place.
int RowsPerPage(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    return std::max(1, static_cast<int>((r.bottom - HeaderHeight(window)) / kListRowHeight));
}

// Rows are placed relative to `top`: row top + 2 starts two row heights below the header. Nothing
// is clipped, so a row scrolled off above gets a y less than the header's height.
RECT RowRect(HWND window, const ListState& s, int i) {
    RECT client;
    GetClientRect(window, &client);
    const int y = HeaderHeight(window) + (i - s.top) * kListRowHeight;
    return RECT{0, y, client.right, y + kListRowHeight};
}

// The box is centred in the row's height. HitTest and LVM_GETITEMRECT both use this rectangle, so
// the area that takes clicks and the area reported to callers stay together.
RECT CheckBoxRect(const RECT& row) {
    const LONG y = row.top + (kListRowHeight - kListCheckBox) / 2;
    return RECT{row.left + 4, y, row.left + 4 + kListCheckBox, y + kListCheckBox};
}

// Has to follow a change of `top` or a loss of rows. With 10 rows and 4 to a page the largest top
// is 6, so 9 becomes 6 and -1 becomes 0; a list shorter than a page stays at 0.
void ClampTop(HWND window, ListState& s) {
    const int maxTop = std::max(0, Count(s) - RowsPerPage(window));
    s.top = std::clamp(s.top, 0, maxTop);
}

// The row at a client point and which part of it, as LVM_HITTEST tells it.
int HitTest(HWND window, const ListState& s, POINT p, UINT* flags) {
    *flags = LVHT_NOWHERE;
    // Without a header this still rejects points above the client area, so the division below gets
    // no negative number.
    if (p.y < HeaderHeight(window)) return -1;
    const int i = s.top + (p.y - HeaderHeight(window)) / kListRowHeight;
    // The extra row admits the one cut off at the bottom edge, which RowsPerPage does not count.
    if (!Valid(s, i) || i >= s.top + RowsPerPage(window) + 1) return -1;
    const RECT row = RowRect(window, s, i);
    // The box reacts two pixels beyond its left and right sides and over the row's full height.
    // Apart from that x plays no part: a point right of the texts still hits the row.
    const RECT box = CheckBoxRect(row);
    *flags = HasCheckBoxes(s) && p.x >= box.left - 2 && p.x < box.right + 2 ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL;
    return i;
}

// Changes the state bits `mask` of row i to `state`, asking and telling the parent. False when the parent
// refused or nothing changed.
bool ChangeState(HWND window, ListState& s, int i, UINT state, UINT mask) {
    if (!Valid(s, i)) return false;
    const UINT oldState = s.rows[static_cast<size_t>(i)].state;
    // Bits outside the mask survive: old 0x1003 with state 0x2000 and mask 0xF000 gives 0x2003, so
    // a row gets checked without losing focus or selection.
    const UINT newState = (oldState & ~mask) | (state & mask);
    // Setting what is already set sends no notifications.
    if (newState == oldState) return false;
    NMLISTVIEW change{};
    change.iItem = i;
    change.uNewState = newState;
    change.uOldState = oldState;
    change.uChanged = LVIF_STATE;
    change.lParam = s.rows[static_cast<size_t>(i)].data;
    // A nonzero answer is the parent's veto, and the row stays as it was.
    if (NotifyParent(window, &change.hdr, LVN_ITEMCHANGING) != 0) return false;
    // The parent may have changed the list meanwhile.
    if (!Valid(s, i)) return false;
    // Stored before LVN_ITEMCHANGED goes out, so a parent that reads the row in its handler sees
    // the new state. The row is looked up by index again because a handler may have made the
    // vector reallocate.
    s.rows[static_cast<size_t>(i)].state = newState;
    NotifyParent(window, &change.hdr, LVN_ITEMCHANGED);
    // Only one row has the focus; a single-selection list has one selected row at most.
    if ((newState & LVIS_FOCUSED) && !(oldState & LVIS_FOCUSED)) {
        // The nested calls only clear the bit, so they do not enter these loops themselves. Count
        // is read on each pass because the handlers they run may add or remove rows.
        for (int k = 0; k < Count(s); ++k) {
            if (k != i && (s.rows[static_cast<size_t>(k)].state & LVIS_FOCUSED)) ChangeState(window, s, k, 0, LVIS_FOCUSED);
        }
    }
    if ((newState & LVIS_SELECTED) && !(oldState & LVIS_SELECTED) && (Style(window) & LVS_SINGLESEL)) {
        for (int k = 0; k < Count(s); ++k) {
            if (k != i && (s.rows[static_cast<size_t>(k)].state & LVIS_SELECTED)) ChangeState(window, s, k, 0, LVIS_SELECTED);
        }
    }
    return true;
}

// The caller must pass a valid row. A checked row (0x2000, image 2) goes to image 1, and image 0
// or 1 goes to 2. The parent can refuse the toggle, as it goes through ChangeState.
void ToggleCheck(HWND window, ListState& s, int i) {
    const UINT image = (s.rows[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
    ChangeState(window, s, i, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// Clears the other rows first, so the parent hears of the deselections before the new selection.
// With i = -1, as after a click below the last row, it only clears the selection and leaves focus
// and mark alone.
void SelectOnly(HWND window, ListState& s, int i) {
    for (int k = 0; k < Count(s); ++k) {
        if (k != i && Valid(s, k) && (s.rows[static_cast<size_t>(k)].state & LVIS_SELECTED))
            ChangeState(window, s, k, 0, LVIS_SELECTED);
    }
    if (Valid(s, i)) {
        // Both bits go in one call, so the parent gets one question and one report for the row.
        // ChangeState then takes the focus from the row that had it.
        ChangeState(window, s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        s.selectionMark = i;
    }
}

// Scrolls no further than needed. With 4 rows to a page and top 0, row 6 gives top 3, which shows
// rows 3 to 6; a row above the page becomes the first one shown.
void EnsureVisible(HWND window, ListState& s, int i) {
    if (!Valid(s, i)) return;
    const int page = RowsPerPage(window);
    if (i < s.top) s.top = i;
    if (i >= s.top + page) s.top = i - page + 1;
    ClampTop(window, s);
}

// Returns -1 when no row has the focus, which OnKeyDown relies on for its starting point.
int Focused(const ListState& s) {
    for (int k = 0; k < Count(s); ++k)
        if (s.rows[static_cast<size_t>(k)].state & LVIS_FOCUSED) return k;
    return -1;
}

// A click that hit no row is reported too, with iItem -1 and lParam 0. The index is checked again
// here because notifications sent since the hit test may have removed the row.
void Activate(HWND window, ListState& s, UINT code, POINT p, int i) {
    NMITEMACTIVATE activate{};
    activate.iItem = i;
    activate.ptAction = p;
    if (Valid(s, i)) activate.lParam = s.rows[static_cast<size_t>(i)].data;
    NotifyParent(window, &activate.hdr, code);
}

// The caller checks the row index; the column is checked here, and the limit of 255 keeps a wild
// index from allocating a huge vector.
void SetText(ListState& s, int i, int column, LPCWSTR text) {
    auto& texts = s.rows[static_cast<size_t>(i)].texts;
    if (column < 0 || column > 255) return;
    if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
    // LPSTR_TEXTCALLBACKW is a marker value and not a pointer to text, so it must not be read; it
    // is stored as empty text, like null.
    texts[static_cast<size_t>(column)] = text != nullptr && text != LPSTR_TEXTCALLBACKW ? text : u"";
}

int InsertRow(HWND window, ListState& s, const LVITEMW* item) {
    // A row is created through its first column only; texts for further columns follow through
    // SetText.
    if (item == nullptr || item->iSubItem != 0) return -1;
    // An index past the end appends: 99 in a list of 3 rows gives 3. The caller learns the real
    // position from the return value.
    const int at = std::clamp(item->iItem, 0, Count(s));
    Row row;
    if (item->mask & LVIF_PARAM) row.data = item->lParam;
    if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
    if (HasCheckBoxes(s) && !(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
    // Gives the first column an entry even when the item brings no text.
    row.texts.resize(1);
    if (item->mask & LVIF_TEXT) row.texts[0] = item->pszText != nullptr && item->pszText != LPSTR_TEXTCALLBACKW ? item->pszText : u"";
    s.rows.insert(s.rows.begin() + at, std::move(row));
    // Keeps the mark on the same row: a mark at 4 becomes 5 when a row goes in at 2.
    if (s.selectionMark >= at) ++s.selectionMark;
    NMLISTVIEW inserted{};
    inserted.iItem = at;
    // Sent once the row is in place, so the handler can already query or change it by its index.
    NotifyParent(window, &inserted.hdr, LVN_INSERTITEM);
    return at;
}

bool DeleteRow(HWND window, ListState& s, int i) {
    if (!Valid(s, i)) return false;
    NMLISTVIEW deleted{};
    deleted.iItem = i;
    deleted.lParam = s.rows[static_cast<size_t>(i)].data;
    // Sent while the row still exists, so the parent can use its item data one last time. The
    // handler may itself delete rows, hence the second check of the index.
    NotifyParent(window, &deleted.hdr, LVN_DELETEITEM);
    if (!Valid(s, i)) return false;
    s.rows.erase(s.rows.begin() + i);
    // A mark on the deleted row is dropped; one behind it moves up with its row, from 5 to 4 when
    // row 2 goes.
    if (s.selectionMark == i) s.selectionMark = -1;
    else if (s.selectionMark > i) --s.selectionMark;
    // With fewer rows the old top may lie past the last full page.
    ClampTop(window, s);
    return true;
}

// Fills in only what the mask asks for. A negative sub-item counts as column 0. Item data and
// state belong to the whole row, whichever sub-item is named.
LRESULT GetItem(const ListState& s, LVITEMW* item) {
    if (item == nullptr || !Valid(s, item->iItem)) return FALSE;
    const Row& row = s.rows[static_cast<size_t>(item->iItem)];
    if (item->mask & LVIF_TEXT) {
        const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
        CopyText(column < row.texts.size() ? row.texts[column] : std::u16string(), item->pszText,
                 static_cast<size_t>(std::max(item->cchTextMax, 0)));
    }
    if (item->mask & LVIF_PARAM) item->lParam = row.data;
    if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
    return TRUE;
}

LRESULT OnKeyDown(HWND window, ListState& s, WORD vk) {
    NMLVKEYDOWN key{};
    key.wVKey = vk;
    NotifyParent(window, &key.hdr, LVN_KEYDOWN);
    // Read after the notification, since the parent's key handler may have moved the focus or
    // changed the rows.
    const int focused = Focused(s);
    int target = -1;
    switch (vk) {
        // With no focused row (-1) Down and Up both lead to row 0. In an empty list Down and End
        // give -1 and Up and Home give 0; none of these is valid, so nothing happens.
        case VK_DOWN: target = std::min(focused + 1, Count(s) - 1); break;
        case VK_UP: target = std::max(focused - 1, 0); break;
        case VK_HOME: target = 0; break;
        case VK_END: target = Count(s) - 1; break;
        case VK_SPACE:
            if (HasCheckBoxes(s) && Valid(s, focused)) ToggleCheck(window, s, focused);
            return 0;
        default: return 0;
    }
    if (Valid(s, target)) {
        // Selecting runs parent handlers that may delete rows; EnsureVisible checks the index
        // again before it scrolls.
        SelectOnly(window, s, target);
        EnsureVisible(window, s, target);
    }
    return 0;
}

}  // namespace

namespace kv::platform::detail {

LRESULT ListViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = StateOf<ListState>(window);
    // The state is made with the first message that needs it. Messages that arrive before this, or
    // after WM_NCDESTROY has removed it, go to the default procedure below.
    if (message == WM_NCCREATE) {
        s = new ListState;
        s->background = GetSysColor(COLOR_WINDOW);
        s->textColor = GetSysColor(COLOR_WINDOWTEXT);
        AttachState(window, s);
        return TRUE;
    }
    if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Many messages carry a row or column index in wParam. The signed cast brings back -1, which
    // callers pass for "all rows" or "from the start".
    const auto i = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
        case WM_NCDESTROY: DeleteState<ListState>(window); return 0;
        case LVM_GETITEMCOUNT: return Count(*s);
        case LVM_INSERTITEMW: return InsertRow(window, *s, reinterpret_cast<const LVITEMW*>(lParam));
        case LVM_DELETEITEM: return DeleteRow(window, *s, i) ? TRUE : FALSE;
        case LVM_DELETEALLITEMS: {
            NMLISTVIEW all{};
            // -1 says that the notification concerns no single row.
            all.iItem = -1;
            // A parent that answers TRUE does without the per-row notifications.
            const bool quiet = NotifyParent(window, &all.hdr, LVN_DELETEALLITEMS) != 0;
            if (quiet) {
                s->rows.clear();
            } else {
                while (!s->rows.empty()) DeleteRow(window, *s, 0);
            }
            // The quiet path clears the rows without DeleteRow, so top and mark are reset here for
            // both paths.
            s->top = 0;
            s->selectionMark = -1;
            return TRUE;
        }
        case LVM_SETITEMTEXTW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            // The row comes from wParam; the structure's own iItem is not looked at, unlike in
            // LVM_SETITEMW.
            if (item == nullptr || !Valid(*s, i)) return FALSE;
            SetText(*s, i, item->iSubItem, item->pszText);
            return TRUE;
        }
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            if (item == nullptr || !Valid(*s, i)) return 0;
            const auto& texts = s->rows[static_cast<size_t>(i)].texts;
            const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
            return CopyText(column < texts.size() ? texts[column] : std::u16string(), item->pszText,
                            static_cast<size_t>(std::max(item->cchTextMax, 0)));
        }
        case LVM_GETITEMW: return GetItem(*s, reinterpret_cast<LVITEMW*>(lParam));
        case LVM_SETITEMW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (item == nullptr || !Valid(*s, item->iItem)) return FALSE;
            // Text and data are stored before the state, so the notifications ChangeState sends
            // already carry the new lParam.
            if (item->mask & LVIF_TEXT) SetText(*s, item->iItem, item->iSubItem, item->pszText);
            if (item->mask & LVIF_PARAM) s->rows[static_cast<size_t>(item->iItem)].data = item->lParam;
            if (item->mask & LVIF_STATE) ChangeState(window, *s, item->iItem, item->state, item->stateMask);
            return TRUE;
        }
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (item == nullptr) return FALSE;
            // Index -1 applies the change to each row in turn, with the parent asked for each one
            // separately.
            if (i == -1) {
                for (int k = 0; k < Count(*s); ++k) ChangeState(window, *s, k, item->state, item->stateMask);
                return TRUE;
            }
            if (!Valid(*s, i)) return FALSE;
            ChangeState(window, *s, i, item->state, item->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE:
            return Valid(*s, i) ? static_cast<LRESULT>(s->rows[static_cast<size_t>(i)].state & static_cast<UINT>(lParam)) : 0;
        case LVM_GETNEXTITEM: {
            const UINT flags = static_cast<UINT>(lParam);
            // The search starts behind the given row, and -1 starts at row 0. With rows 1 and 4
            // selected, LVNI_SELECTED gives 1 from -1, 4 from 1 and -1 from 4. When both flags are
            // set a row must meet both.
            for (int k = std::max(i + 1, 0); k < Count(*s); ++k) {
                const UINT state = s->rows[static_cast<size_t>(k)].state;
                if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
                if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
                return k;
            }
            return -1;
        }
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(s->rows.begin(), s->rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (column == nullptr || i < 0) return -1;
            // A position past the last column appends; the return value tells where the column
            // went.
            const int at = std::min(i, static_cast<int>(s->columns.size()));
            Column c;
            if (column->mask & LVCF_TEXT) c.text = column->pszText != nullptr ? column->pszText : u"";
            if (column->mask & LVCF_WIDTH) c.width = column->cx;
            if (column->mask & LVCF_FMT) c.format = column->fmt;
            s->columns.insert(s->columns.begin() + at, std::move(c));
            return at;
        }
        case LVM_DELETECOLUMN:
            if (i < 0 || i >= static_cast<int>(s->columns.size())) return FALSE;
            s->columns.erase(s->columns.begin() + i);
            return TRUE;
        case LVM_GETCOLUMNW: {
            auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
            if (column == nullptr || i < 0 || i >= static_cast<int>(s->columns.size())) return FALSE;
            const Column& c = s->columns[static_cast<size_t>(i)];
            if (column->mask & LVCF_WIDTH) column->cx = c.width;
            if (column->mask & LVCF_FMT) column->fmt = c.format;
            if (column->mask & LVCF_TEXT) CopyText(c.text, column->pszText, static_cast<size_t>(std::max(column->cchTextMax, 0)));
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH:
            return i >= 0 && i < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(i)].width : 0;
        case LVM_SETCOLUMNWIDTH:
            if (i < 0 || i >= static_cast<int>(s->columns.size())) return FALSE;
            // Only the low 16 bits of lParam count, and they are read as a signed number.
            s->columns[static_cast<size_t>(i)].width = static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<DWORD_PTR>(lParam))));
            return TRUE;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD old = s->extended;
            // A zero mask means that lParam replaces all styles. Otherwise only masked bits
            // change: old 0x20 with mask 0x4 and value 0x4 gives 0x24.
            const DWORD mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
            s->extended = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
            // Switching check boxes on gives every row an unchecked box.
            if (HasCheckBoxes(*s) && !(old & LVS_EX_CHECKBOXES)) {
                // Written straight into the rows, so the parent gets no item notifications for it.
                // Rows that already have a state image keep theirs.
                for (Row& row : s->rows)
                    if (!(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
            }
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return s->extended;
        case LVM_SETBKCOLOR: s->background = static_cast<COLORREF>(lParam); return TRUE;
        case LVM_GETBKCOLOR: return s->background;
        case LVM_SETTEXTBKCOLOR: s->textBackground = static_cast<COLORREF>(lParam); return TRUE;
        case LVM_GETTEXTBKCOLOR: return s->textBackground;
        case LVM_SETTEXTCOLOR: s->textColor = static_cast<COLORREF>(lParam); return TRUE;
        case LVM_GETTEXTCOLOR: return s->textColor;
        case LVM_GETTOPINDEX: return s->top;
        case LVM_GETCOUNTPERPAGE: return RowsPerPage(window);
        case LVM_ENSUREVISIBLE: EnsureVisible(window, *s, i); return Valid(*s, i) ? TRUE : FALSE;
        case LVM_SCROLL:
            // The distance comes in pixels and is cut to whole rows, since the list scrolls by
            // rows only.
            s->top += static_cast<int>(lParam) / kListRowHeight;
            ClampTop(window, *s);
            return TRUE;
        case LVM_GETSELECTIONMARK: return s->selectionMark;
        case LVM_SETSELECTIONMARK: {
            const int old = s->selectionMark;
            s->selectionMark = static_cast<int>(lParam);
            return old;
        }
        case LVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (r == nullptr || !Valid(*s, i)) return FALSE;
            // The caller passes the wanted part in `left` of the same rectangle that takes the
            // result, so it has to be read before the rectangle is overwritten.
            const int part = r->left;
            const RECT row = RowRect(window, *s, i);
            *r = part == LVIR_ICON && HasCheckBoxes(*s) ? CheckBoxRect(row) : row;
            // With check boxes the label begins 4 pixels right of the box; without them it is the
            // whole row.
            if (part == LVIR_LABEL && HasCheckBoxes(*s)) r->left = CheckBoxRect(row).right + 4;
            return TRUE;
        }
        case LVM_HITTEST: {
            auto* hit = reinterpret_cast<LVHITTESTINFO*>(lParam);
            if (hit == nullptr) return -1;
            hit->iItem = HitTest(window, *s, hit->pt, &hit->flags);
            hit->iSubItem = 0;
            return hit->iItem;
        }
        case WM_VSCROLL: {
            // The cases may push top out of range, even below 0; ClampTop after the switch brings
            // it back. Codes not listed leave the position as it is.
            switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
                case 0: --s->top; break;                        // SB_LINEUP
                case 1: ++s->top; break;                        // SB_LINEDOWN
                case 2: s->top -= RowsPerPage(window); break;   // SB_PAGEUP
                case 3: s->top += RowsPerPage(window); break;   // SB_PAGEDOWN
                case 6: s->top = 0; break;                      // SB_TOP
                // Deliberately too far: the clamp turns it into the start of the last page.
                case 7: s->top = Count(*s); break;              // SB_BOTTOM
                default: break;
            }
            ClampTop(window, *s);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // The high word is a signed distance, 120 a notch. One notch up takes 3 from top;
            // -240, two notches down, adds 6.
            s->top -= 3 * static_cast<SHORT>(HIWORD(static_cast<DWORD_PTR>(wParam))) / 120;
            ClampTop(window, *s);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // Taking the focus can notify the parent, whose handler may change the list, so the
            // hit test comes afterwards.
            SetFocus(window);
            const POINT p = PointOf(lParam);
            UINT flags = 0;
            const int hit = HitTest(window, *s, p, &flags);
            // A double click on the box toggles it as well, so two quick clicks count as two
            // toggles. Elsewhere a double click leaves the selection to the first click.
            if (flags == LVHT_ONITEMSTATEICON) {
                ToggleCheck(window, *s, hit);
            } else if (message == WM_LBUTTONDOWN) {
                if (GetKeyState(VK_CONTROL) & 0x8000) {
                    if (Valid(*s, hit)) {
                        const bool selected = (s->rows[static_cast<size_t>(hit)].state & LVIS_SELECTED) != 0;
                        // Ctrl flips the selection of this row and gives it the focus either way,
                        // without clearing the others itself; in a single-selection list
                        // ChangeState does that.
                        ChangeState(window, *s, hit, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                        s->selectionMark = hit;
                    }
                } else {
                    SelectOnly(window, *s, hit);
                }
            }
            Activate(window, *s, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, p, hit);
            return 0;
        }
        case WM_RBUTTONDOWN: {
            SetFocus(window);
            UINT flags = 0;
            const int hit = HitTest(window, *s, PointOf(lParam), &flags);
            // A row that is already selected keeps the whole selection, so a context menu can act
            // on several rows.
            if (Valid(*s, hit) && !(s->rows[static_cast<size_t>(hit)].state & LVIS_SELECTED)) SelectOnly(window, *s, hit);
            return 0;
        }
        case WM_RBUTTONUP: {
            UINT flags = 0;
            const POINT p = PointOf(lParam);
            // Tested anew at the release point, which may be over another row than the press.
            Activate(window, *s, NM_RCLICK, p, HitTest(window, *s, p, &flags));
            return 0;
        }
        case WM_KEYDOWN: return OnKeyDown(window, *s, static_cast<WORD>(wParam));
        case WM_SETFOCUS: {
            NMHDR header{};
            NotifyParent(window, &header, NM_SETFOCUS);
            return 0;
        }
        case WM_KILLFOCUS: {
            NMHDR header{};
            NotifyParent(window, &header, NM_KILLFOCUS);
            return 0;
        }
        // Asks a dialog to leave arrow keys and characters to the list and not use them for moving
        // between controls.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace kv::platform::detail
