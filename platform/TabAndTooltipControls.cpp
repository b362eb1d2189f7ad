// The "SysTabControl32" class (one row of tabs; a click or the arrow keys change the tab after asking the parent
// with TCN_SELCHANGING) and the "tooltips_class32" class (tools over windows or rectangles; a relayed mouse
// move over a tool shows its text, asked from the tool's window with TTN_GETDISPINFOW when it is a callback).
#include "platform/ControlsInternal.h"

namespace {

using namespace kv::platform::detail;
using kv::platform::FixedFontTextWidth;

// ---- tab control ----

struct TabItem {
    // Kept with its mnemonic marks, so TCM_GETITEMW hands back what the parent set; only the width
    // measurement strips them.
    std::u16string text;
    LPARAM data = 0;
};
struct TabState {
    std::vector<TabItem> items;
    // Index into items, or -1 while no tab is selected. The first tab inserted into an empty
    // control is selected at once.
    int selected = -1;
};

int TabCount(const TabState& s) { return static_cast<int>(s.items.size()); }

// Nothing stores the layout: each call adds up the widths of the tabs before i, so a changed text
// moves the later tabs without further work. The caller must pass an i that names an existing tab.
// Example: text widths of 20 and 50 give tabs of max(42, 32) = 42 and max(42, 62) = 62, so tab 1
// spans x from 44 to 106.
RECT TabRect(const TabState& s, int i) {
    int x = 2;
    for (int k = 0; k < i; ++k) x += std::max(42, FixedFontTextWidth(StripMnemonic(s.items[static_cast<size_t>(k)].text)) + 12);
    const int width = std::max(42, FixedFontTextWidth(StripMnemonic(s.items[static_cast<size_t>(i)].text)) + 12);
    return RECT{x, 2, x + width, kTabRowHeight};
}

// The path for clicks and arrow keys, which asks and informs the parent; TCM_SETCURSEL sets the
// index directly and sends nothing. Out-of-range indexes are dropped here, so the key handler can
// pass selected - 1 or + 1 unchecked.
void UserSelects(HWND window, TabState& s, int i) {
    if (i < 0 || i >= TabCount(s) || i == s.selected) return;
    NMHDR header{};
    if (NotifyParent(window, &header, TCN_SELCHANGING) != 0) return;  // the parent keeps its page
    // The index changes between the two notifications: a parent that reads TCM_GETCURSEL gets the
    // old tab during TCN_SELCHANGING and the new one during TCN_SELCHANGE.
    s.selected = i;
    NotifyParent(window, &header, TCN_SELCHANGE);
}

// ---- tooltip ----

struct Tool {
    UINT flags = 0;
    HWND window = nullptr;
    // A window handle when flags has TTF_IDISHWND, otherwise a plain number. Together with window
    // it is the key FindTool looks for.
    UINT_PTR id = 0;
    RECT rect{};
    bool callback = false;
    std::u16string text;
    LPARAM data = 0;
};
struct TooltipState {
    std::vector<Tool> tools;
    bool active = true;
    // Index into tools, or -1 while no tip is shown.
    int shown = -1;
    // The text as fetched when the tip appeared, so reading it with WM_GETTEXT does not ask the
    // tool's window again.
    std::u16string shownText;
};

// Copies the text into the tool, so the caller's buffer is not needed after the message returns.
Tool ToolFrom(const TOOLINFOW& info) {
    Tool tool;
    tool.flags = info.uFlags;
    tool.window = info.hwnd;
    tool.id = info.uId;
    tool.rect = info.rect;
    // The callback marker is a special pointer value, not an address, so it has to be recognised
    // before the text is read.
    tool.callback = info.lpszText == LPSTR_TEXTCALLBACKW;
    // By Win32 convention a pointer value up to 0xFFFF is a string resource number. Such a value
    // is not dereferenced, and the tool's text stays empty.
    if (!tool.callback && info.lpszText != nullptr && reinterpret_cast<ULONG_PTR>(info.lpszText) > 0xFFFF)
        tool.text = info.lpszText;
    tool.data = info.lParam;
    return tool;
}

// Both window and id must match, since different windows may use the same id. TTM_ADDTOOLW does
// not look for duplicates, so with equal keys the first one added is found.
int FindTool(const TooltipState& s, HWND window, UINT_PTR id) {
    for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].window == window && s.tools[i].id == id) return static_cast<int>(i);
    return -1;
}

// A callback is answered synchronously: SendMessageW returns after the handler has run, so the
// request can live on the stack.
std::u16string TextOf(HWND tooltip, const Tool& tool) {
    if (!tool.callback) return tool.text;
    NMTTDISPINFOW info{};
    info.lParam = tool.data;
    info.uFlags = tool.flags;
    info.hdr.hwndFrom = tooltip;
    info.hdr.idFrom = tool.id;
    info.hdr.code = TTN_GETDISPINFOW;
    // The tool's window is told (for a window tool, the window that holds it).
    HWND owner = (tool.flags & TTF_IDISHWND) ? GetParent(reinterpret_cast<HWND>(tool.id)) : tool.window;
    // A window without a parent gives null above, and the request then goes to the window named in
    // the tool.
    if (owner == nullptr) owner = tool.window;
    SendMessageW(owner, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&info));
    // The handler may either point lpszText at its own string or fill szText. The pointer wins,
    // and its text is copied here before the handler's buffer can change.
    if (info.lpszText != nullptr && reinterpret_cast<ULONG_PTR>(info.lpszText) > 0xFFFF) return info.lpszText;
    // The search stops after the 80 units of szText, so a completely filled buffer without a
    // terminator is still read within its bounds. An unanswered request leaves it zeroed and gives
    // an empty text.
    return std::u16string(info.szText, std::find(info.szText, info.szText + 80, u'\0'));
}

// Takes the first matching tool in the order they were added, so with overlapping rectangles the
// earlier tool wins.
void Relay(HWND tooltip, TooltipState& s, const MSG& msg) {
    if (msg.message != WM_MOUSEMOVE || !s.active) return;
    int found = -1;
    for (size_t i = 0; i < s.tools.size() && found < 0; ++i) {
        const Tool& t = s.tools[i];
        // A window tool matches anywhere in its window and its rect is ignored. A rectangle tool
        // needs the message to come from its window, with the point inside rect in that window's
        // client coordinates.
        if ((t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == msg.hwnd
                                     : t.window == msg.hwnd && PtInRect(&t.rect, PointOf(msg.lParam))) {
            found = static_cast<int>(i);
        }
    }
    // Moves within one tool end here, so a callback is asked once on entry and not for each mouse
    // move. Leaving the tools gives -1, which differs from shown and hides the tip.
    if (found == s.shown) return;
    s.shown = found;
    s.shownText = found >= 0 ? TextOf(tooltip, s.tools[static_cast<size_t>(found)]) : std::u16string();
}

}  // namespace

namespace kv::platform::detail {

// The window owns its TabState from WM_NCCREATE until WM_NCDESTROY; a message that finds no state
// goes to the default procedure.
LRESULT TabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = StateOf<TabState>(window);
    if (message == WM_NCCREATE) {
        AttachState(window, new TabState);
        return TRUE;
    }
    if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Only the item messages use this as an index. The signed cast keeps a passed -1 negative, so
    // the range checks reject it.
    const auto i = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
        case WM_NCDESTROY: DeleteState<TabState>(window); return 0;
        case TCM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (item == nullptr || i < 0) return -1;
            // An index past the end appends: 99 with three tabs inserts at 3, and 3 is returned.
            const int at = std::min(i, TabCount(*s));
            TabItem tab;
            if ((item->mask & TCIF_TEXT) && item->pszText != nullptr) tab.text = item->pszText;
            if (item->mask & TCIF_PARAM) tab.data = item->lParam;
            s->items.insert(s->items.begin() + at, std::move(tab));
            // Inserting at or before the selected tab shifts the index so that the same tab stays
            // selected: with tab 1 selected, an insert at 0 makes it 2. The parent is not
            // notified.
            if (s->selected < 0) s->selected = 0;
            else if (s->selected >= at && TabCount(*s) > 1) ++s->selected;
            return at;
        }
        case TCM_GETITEMCOUNT: return TabCount(*s);
        case TCM_DELETEALLITEMS: s->items.clear(); s->selected = -1; return TRUE;
        case TCM_DELETEITEM:
            if (i < 0 || i >= TabCount(*s)) return FALSE;
            s->items.erase(s->items.begin() + i);
            // Removing the last tab while it is selected selects the new last one; removing the
            // only tab gives 0 - 1 = -1, no selection.
            if (s->selected >= TabCount(*s)) s->selected = TabCount(*s) - 1;
            return TRUE;
        case TCM_GETCURSEL: return s->selected;
        case TCM_SETCURSEL: {
            if (i < 0 || i >= TabCount(*s)) return -1;
            const int old = s->selected;
            s->selected = i;
            return old;
        }
        case TCM_GETITEMRECT:
            if (i < 0 || i >= TabCount(*s) || lParam == 0) return FALSE;
            *reinterpret_cast<RECT*>(lParam) = TabRect(*s, i);
            return TRUE;
        case TCM_GETITEMW: {
            auto* item = reinterpret_cast<TCITEMW*>(lParam);
            if (item == nullptr || i < 0 || i >= TabCount(*s)) return FALSE;
            // A negative cchTextMax is raised to 0 first, because the cast to size_t would turn it
            // into a huge buffer size.
            if (item->mask & TCIF_TEXT) CopyText(s->items[static_cast<size_t>(i)].text, item->pszText, static_cast<size_t>(std::max(item->cchTextMax, 0)));
            if (item->mask & TCIF_PARAM) item->lParam = s->items[static_cast<size_t>(i)].data;
            return TRUE;
        }
        case TCM_SETITEMW: {
            const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (item == nullptr || i < 0 || i >= TabCount(*s)) return FALSE;
            if ((item->mask & TCIF_TEXT) && item->pszText != nullptr) s->items[static_cast<size_t>(i)].text = item->pszText;
            if (item->mask & TCIF_PARAM) s->items[static_cast<size_t>(i)].data = item->lParam;
            return TRUE;
        }
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (r == nullptr) return 0;
            // Sign 1 shrinks a window rectangle to the page area below the tab row, and -1 grows
            // it back by the same amounts, so the two calls undo each other.
            const LONG sign = wParam ? -1 : 1;  // TRUE: display area to window rectangle
            r->left += sign * kTabPadding;
            r->right -= sign * kTabPadding;
            r->top += sign * (kTabRowHeight + kTabPadding);
            r->bottom -= sign * kTabPadding;
            return 0;
        }
        case WM_LBUTTONDOWN: {
            // Key messages go to the focus window, so without this the arrow keys would not work
            // after a click.
            SetFocus(window);
            const POINT p = PointOf(lParam);
            for (int k = 0; k < TabCount(*s); ++k) {
                const RECT r = TabRect(*s, k);
                // Neighbouring tabs share an edge, but PtInRect leaves out the right side, so a
                // point on the edge belongs to the right-hand tab alone.
                if (PtInRect(&r, p)) UserSelects(window, *s, k);
            }
            return 0;
        }
        case WM_KEYDOWN:
            // There is no wrap-around: left of tab 0 is -1 and right of the last is the count, and
            // UserSelects ignores both.
            if (wParam == VK_LEFT) UserSelects(window, *s, s->selected - 1);
            if (wParam == VK_RIGHT) UserSelects(window, *s, s->selected + 1);
            return 0;
        // In a dialog the arrow keys would otherwise move the focus between controls and not reach
        // WM_KEYDOWN here.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT TooltipProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = StateOf<TooltipState>(window);
    if (message == WM_NCCREATE) {
        AttachState(window, new TooltipState);
        return TRUE;
    }
    if (s == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    // Meaningful only for the messages that carry a TOOLINFOW; the other cases cast lParam to
    // their own type.
    const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
    switch (message) {
        case WM_NCDESTROY: DeleteState<TooltipState>(window); return 0;
        case TTM_ADDTOOLW:
            if (info == nullptr) return FALSE;
            s->tools.push_back(ToolFrom(*info));
            return TRUE;
        case TTM_DELTOOLW:
            if (info != nullptr) {
                const int k = FindTool(*s, info->hwnd, info->uId);
                if (k >= 0) s->tools.erase(s->tools.begin() + k);
                if (k == s->shown) s->shown = -1;
            }
            return 0;
        case TTM_UPDATETIPTEXTW:
            if (info != nullptr) {
                const int k = FindTool(*s, info->hwnd, info->uId);
                if (k >= 0) {
                    // Goes through ToolFrom so that callback markers and resource numbers follow
                    // the same rules as on adding. Only callback and text are taken over; rect,
                    // flags and data keep their values.
                    const Tool updated = ToolFrom(*info);
                    s->tools[static_cast<size_t>(k)].callback = updated.callback;
                    s->tools[static_cast<size_t>(k)].text = updated.text;
                    // A visible tip must be refreshed here, because Relay does nothing while the
                    // mouse stays on the same tool.
                    if (k == s->shown) s->shownText = TextOf(window, s->tools[static_cast<size_t>(k)]);
                }
            }
            return 0;
        case TTM_NEWTOOLRECTW:
            if (info != nullptr) {
                const int k = FindTool(*s, info->hwnd, info->uId);
                // Does not touch the visible tip; the new rectangle counts from the next relayed
                // mouse move.
                if (k >= 0) s->tools[static_cast<size_t>(k)].rect = info->rect;
            }
            return 0;
        case TTM_GETTEXTW:
            if (info != nullptr && info->lpszText != nullptr) {
                const int k = FindTool(*s, info->hwnd, info->uId);
                // Gives the stored text without asking the tool's window, so a callback tool
                // yields an empty string. A zero wParam stands for a buffer of 80 units.
                CopyText(k >= 0 ? s->tools[static_cast<size_t>(k)].text : std::u16string(), info->lpszText,
                         wParam != 0 ? wParam : 80);
            }
            return 0;
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(s->tools.size());
        case TTM_ACTIVATE:
            s->active = wParam != 0;
            // Relay ignores mouse moves while inactive, so a tip left visible here would not be
            // hidden by moving away.
            if (!s->active) s->shown = -1;
            return 0;
        case TTM_RELAYEVENT:
            if (lParam != 0) Relay(window, *s, *reinterpret_cast<const MSG*>(lParam));
            return 0;
        // With shown at -1, the next move over the same tool counts as entering it and shows the
        // tip again.
        case TTM_POP: s->shown = -1; s->shownText.clear(); return 0;
        case TTM_SETMAXTIPWIDTH: return -1;
        case WM_GETTEXT:
            // What a person sees of a tooltip is the text it shows.
            return CopyText(s->shown >= 0 ? s->shownText : std::u16string(), reinterpret_cast<LPWSTR>(lParam), wParam);
        // Has to test shown, as hiding through TTM_ACTIVATE leaves the old shownText in place.
        case WM_GETTEXTLENGTH: return s->shown >= 0 ? static_cast<LRESULT>(s->shownText.size()) : 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace kv::platform::detail
