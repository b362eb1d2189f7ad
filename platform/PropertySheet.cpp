// Property sheets: the sheet dialog with its tab control and buttons, pages made when first shown, and the
// PSN notifications.
#include <map>
#include <memory>
#include <mutex>

#include "platform/ControlsInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/propsheet.h"
#include "platform/resources.h"

// One page as its creator described it, kept on the heap behind the HPROPSHEETPAGE handle.
// psp.pszTitle points into title, so a record must not be copied or moved;
// CreatePropertySheetPageW makes it and DestroyPropertySheetPage frees it.
struct PropSheetPageRecord {
    PROPSHEETPAGEW psp{};
    std::u16string title;  // the copy psp.pszTitle points into
};

namespace {

using namespace kv::platform::detail;

constexpr int kMargin = 7;
constexpr int kButtonWidth = 75;   // 50 dialog units
constexpr int kButtonHeight = 23;  // 14 dialog units
constexpr int kButtonGap = 6;

// Everything one open sheet needs between messages. pages and windows run in parallel: index i in
// either belongs to the tab with that index. current is -1 until ShowPage first succeeds, and from
// then on names a page whose window was made.
struct SheetState {
    PROPSHEETHEADERW header{};
    std::vector<HPROPSHEETPAGE> pages;  // owned
    std::vector<HWND> windows;          // null until the page was first shown
    int current = -1;
    int start = 0;
    HWND tab = nullptr;
    SIZE pageSize{0, 0};
    // Set by End instead of destroying the window: a modal PropertySheetW then leaves its loop,
    // and a modeless owner sees PSM_GETCURRENTPAGEHWND return 0 and destroys the sheet itself.
    bool ended = false;
    INT_PTR result = 0;
};

// The sheets of this process; each is only touched on its own thread. g_sheetsLock guards the map itself.
std::mutex g_sheetsLock;
// The map is allocated once and not freed, so a sheet destroyed late in the process's exit still
// finds it.
std::map<HWND, std::unique_ptr<SheetState>>& Sheets() {
    static auto* sheets = new std::map<HWND, std::unique_ptr<SheetState>>;
    return *sheets;
}
// The returned pointer is used after the lock is released. It stays valid until WM_NCDESTROY takes
// the state out of the map, so look it up again after running a message loop, as PropertySheetW
// does.
SheetState* SheetOf(HWND sheet) {
    std::lock_guard<std::mutex> lock(g_sheetsLock);
    auto it = Sheets().find(sheet);
    return it == Sheets().end() ? nullptr : it->second.get();
}

// A template comes either straight from pResource or by numeric id from the page's module. A
// pszTemplate above 0xFFFF is a pointer to a name, which is not looked up, so such a page counts
// as having no template and cannot be made.
const kv::platform::DialogTemplate* PageTemplate(const PROPSHEETPAGEW& psp) {
    if (psp.dwFlags & PSP_DLGINDIRECT) return psp.pResource;
    const auto id = reinterpret_cast<UINT_PTR>(psp.pszTemplate);
    return id <= 0xFFFF ? kv::platform::FindDialogTemplate(psp.hInstance, static_cast<UINT>(id)) : nullptr;
}

std::u16string PageTitle(const PropSheetPageRecord& page) {
    if (page.psp.dwFlags & PSP_USETITLE) return page.title;
    const auto* t = PageTemplate(page.psp);
    return t != nullptr ? t->caption : std::u16string();
}

// Sends a PSN code and hands back the page's answer. A page that was not shown yet has no window
// and yields 0, which reads as consent for PSN_KILLACTIVE and PSN_QUERYCANCEL and as
// PSNRET_NOERROR for PSN_APPLY, so loops over windows need no check of their own.
LRESULT Notify(HWND sheet, HWND page, UINT code, LPARAM lParam = 0) {
    if (page == nullptr) return 0;
    PSHNOTIFY notify{};
    notify.hdr.hwndFrom = sheet;
    notify.hdr.idFrom = 0;
    notify.hdr.code = code;
    notify.lParam = lParam;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// Gives the window of page i, making it on first use. Failure stores nothing, so the next attempt
// to show the page runs the callback and the creation again.
HWND MakePage(HWND sheet, SheetState& s, int i) {
    if (s.windows[static_cast<size_t>(i)] != nullptr) return s.windows[static_cast<size_t>(i)];
    PropSheetPageRecord* page = s.pages[static_cast<size_t>(i)];
    if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback != nullptr &&
        page->psp.pfnCallback(nullptr, PSPCB_CREATE, &page->psp) == 0)
        return nullptr;
    const auto* t = PageTemplate(page->psp);
    if (t == nullptr) return nullptr;
    // The template may be shared, so the changes go to a copy. A page must be a borderless child
    // that starts hidden: WS_VISIBLE is removed because ShowPage decides when it appears, and
    // DS_CONTROL lets the Tab key move between the page's controls and the sheet's.
    kv::platform::DialogTemplate child = *t;
    child.style = (child.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | WS_THICKFRAME)) |
                  WS_CHILD | DS_CONTROL;
    child.x = child.y = 0;
    HWND window = CreateDialogIndirectParamW(page->psp.hInstance, &child, sheet, page->psp.pfnDlgProc,
                                             reinterpret_cast<LPARAM>(&page->psp));
    if (window == nullptr) return nullptr;
    // Every page fills the tab control's display area.
    SetWindowPos(window, nullptr, kMargin + kTabPadding, kMargin + kTabRowHeight + kTabPadding, s.pageSize.cx,
                 s.pageSize.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    s.windows[static_cast<size_t>(i)] = window;
    return window;
}

// The current page may be left: PSN_KILLACTIVE answered with FALSE.
bool MayLeave(HWND sheet, SheetState& s) {
    if (s.current < 0) return true;
    return Notify(sheet, s.windows[static_cast<size_t>(s.current)], PSN_KILLACTIVE) == 0;
}

// Makes page i the visible one without asking the page being left; callers that need its consent
// call MayLeave first. Showing the current page again is allowed and sends PSN_SETACTIVE once
// more.
bool ShowPage(HWND sheet, SheetState& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
    // The new page is made before the old one is hidden, so if this fails the old page stays
    // visible and current.
    HWND window = MakePage(sheet, s, i);
    if (window == nullptr) return false;
    if (s.current >= 0 && s.current != i) ShowWindow(s.windows[static_cast<size_t>(s.current)], SW_HIDE);
    // Updated before PSN_SETACTIVE goes out, so a page that asks for the current page while
    // handling it gets itself.
    s.current = i;
    SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
    ShowWindow(window, SW_SHOWNA);
    Notify(sheet, window, PSN_SETACTIVE);
    return true;
}

// Asks the current page to let go, then sends PSN_APPLY to the pages in tab order, with lParam
// TRUE when the sheet is to close afterwards. The first refusal stops the round, so pages before
// it have already been told to apply. With three pages and page 1 answering PSNRET_INVALID, page 0
// has been told, page 1 is brought to the front and page 2 is not asked.
bool ApplyAll(HWND sheet, SheetState& s, bool ok) {
    if (!MayLeave(sheet, s)) return false;
    for (size_t i = 0; i < s.windows.size(); ++i) {
        const LRESULT answer = Notify(sheet, s.windows[i], PSN_APPLY, ok ? TRUE : FALSE);
        if (answer == PSNRET_INVALID || answer == PSNRET_INVALID_NOCHANGEPAGE) {
            if (answer == PSNRET_INVALID) ShowPage(sheet, s, static_cast<int>(i));
            return false;
        }
    }
    return true;
}

void End(SheetState& s, INT_PTR result) {
    s.ended = true;
    s.result = result;
    WakeModalLoops();
}

void OnCommand(HWND sheet, SheetState& s, int id) {
    switch (id) {
        case IDOK:
            if (ApplyAll(sheet, s, true)) End(s, 1);
            break;
        case IDCANCEL:
            // Only the current page can veto a cancel, by answering nonzero; after that the pages
            // that exist are told to drop their changes.
            if (s.current >= 0 && Notify(sheet, s.windows[static_cast<size_t>(s.current)], PSN_QUERYCANCEL) != 0) break;
            for (HWND window : s.windows) Notify(sheet, window, PSN_RESET);
            End(s, 0);
            break;
        case ID_APPLY_NOW:
            // After a successful apply the button stays disabled until a page sends PSM_CHANGED.
            if (ApplyAll(sheet, s, false)) EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE);
            break;
        case IDHELP:
            if (s.current >= 0) Notify(sheet, s.windows[static_cast<size_t>(s.current)], PSN_HELP);
            break;
        default: break;
    }
}

// The user switches pages (tab click, Ctrl+Tab): the tab control asks first.
bool UserSwitch(HWND sheet, SheetState& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.pages.size()) || i == s.current) return false;
    if (!MayLeave(sheet, s)) return false;
    return ShowPage(sheet, s, i);
}

INT_PTR SheetDlgProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
    SheetState* s = SheetOf(sheet);
    if (s == nullptr) return FALSE;
    // A dialog procedure passes a message's result through DWLP_MSGRESULT and returns TRUE to say
    // it handled the message; returning the value itself would lose it.
    auto answer = [&](LRESULT result) {
        SetWindowLongPtrW(sheet, DWLP_MSGRESULT, result);
        return TRUE;
    };
    switch (message) {
        case WM_INITDIALOG: {
            for (size_t i = 0; i < s->pages.size(); ++i) {
                const std::u16string title = PageTitle(*s->pages[i]);
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = const_cast<LPWSTR>(title.c_str());
                SendMessageW(s->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
            }
            // An out-of-range start page is pulled to the nearest one: start 9 with 3 pages shows
            // page 2. With no pages both bounds are 0, and ShowPage refuses index 0.
            ShowPage(sheet, *s, std::clamp(s->start, 0, std::max(0, static_cast<int>(s->pages.size()) - 1)));
            if ((s->header.dwFlags & PSH_USECALLBACK) && s->header.pfnCallback != nullptr)
                s->header.pfnCallback(sheet, PSCB_INITIALIZED, 0);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header == nullptr || header->hwndFrom != s->tab) return FALSE;
            // TRUE for TCN_SELCHANGING keeps the tab where it is. The question is asked here, so
            // TCN_SELCHANGE below shows the new page without asking again.
            if (header->code == TCN_SELCHANGING) return answer(MayLeave(sheet, *s) ? FALSE : TRUE);
            if (header->code == TCN_SELCHANGE) {
                ShowPage(sheet, *s, static_cast<int>(SendMessageW(s->tab, TCM_GETCURSEL, 0, 0)));
                return answer(0);
            }
            return FALSE;
        }
        case WM_COMMAND:
            OnCommand(sheet, *s, LOWORD(static_cast<DWORD_PTR>(wParam)));
            return TRUE;
        case PSM_SETCURSEL: {
            int index = static_cast<int>(wParam);
            if (lParam != 0) {
                // A page handle in lParam takes precedence over the index in wParam; one that does
                // not belong to this sheet gives -1 and is refused below.
                const auto it = std::find(s->pages.begin(), s->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
                index = it == s->pages.end() ? -1 : static_cast<int>(it - s->pages.begin());
            }
            if (index < 0 || index >= static_cast<int>(s->pages.size())) return answer(FALSE);
            if (index == s->current) return answer(TRUE);
            return answer(MayLeave(sheet, *s) && ShowPage(sheet, *s, index) ? TRUE : FALSE);
        }
        case PSM_GETCURRENTPAGEHWND:
            return answer(s->ended || s->current < 0 ? 0 : reinterpret_cast<LRESULT>(s->windows[static_cast<size_t>(s->current)]));
        case PSM_GETTABCONTROL: return answer(reinterpret_cast<LRESULT>(s->tab));
        case PSM_PRESSBUTTON: {
            // Indexed by the PSBTN_ numbers; the first three are wizard buttons, which have no
            // control here. The click is posted, not sent, so the caller's message returns before
            // the sheet acts on it.
            const int ids[] = {0, 0, 0, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
            if (wParam <= PSBTN_HELP && ids[wParam] != 0)
                PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ids[wParam]), BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(sheet, ids[wParam])));
            return answer(TRUE);
        }
        case PSM_CHANGED: EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), TRUE); return answer(TRUE);
        case PSM_UNCHANGED: EnableWindow(GetDlgItem(sheet, ID_APPLY_NOW), FALSE); return answer(TRUE);
        case PSM_CANCELTOCLOSE:
            EnableWindow(GetDlgItem(sheet, IDCANCEL), FALSE);
            SetDlgItemTextW(sheet, IDOK, u"Close");
            return answer(TRUE);
        case PSM_ISDIALOGMESSAGE: {
            auto* msg = reinterpret_cast<MSG*>(lParam);
            if (msg == nullptr) return answer(FALSE);
            const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
            const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            if (msg->message == WM_KEYDOWN && control &&
                (msg->wParam == VK_TAB || msg->wParam == VK_PRIOR || msg->wParam == VK_NEXT)) {
                const int n = static_cast<int>(s->pages.size());
                const bool back = msg->wParam == VK_PRIOR || (msg->wParam == VK_TAB && shift);
                // Steps with wrap-around; going back adds n - 1 so that page 0 does not give a
                // negative index. With 4 pages, back from 0 gives (0 + 3) % 4 = 3 and forward from
                // 3 gives 0.
                if (n > 0) UserSwitch(sheet, *s, (s->current + (back ? n - 1 : 1)) % n);
                return answer(TRUE);
            }
            return answer(IsDialogMessageW(sheet, msg));
        }
        case PSM_INDEXTOHWND:
            return answer(wParam < s->windows.size() ? reinterpret_cast<LRESULT>(s->windows[wParam]) : 0);
        case PSM_HWNDTOINDEX: {
            const auto it = std::find(s->windows.begin(), s->windows.end(), reinterpret_cast<HWND>(wParam));
            return answer(it == s->windows.end() ? -1 : it - s->windows.begin());
        }
        case PSM_INDEXTOPAGE:
            return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam]) : 0);
        case PSM_PAGETOINDEX: {
            const auto it = std::find(s->pages.begin(), s->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
            return answer(it == s->pages.end() ? -1 : it - s->pages.begin());
        }
        case PSM_SETTITLEW:
            if (lParam != 0) SetWindowTextW(sheet, reinterpret_cast<LPCWSTR>(lParam));
            return answer(TRUE);
        case WM_NCDESTROY: {
            // The state leaves the map under the lock, but its pages are destroyed after the lock
            // is released: their PSPCB_RELEASE callbacks run the owner's code, which may call back
            // into functions that take g_sheetsLock, and a std::mutex cannot be locked twice.
            std::unique_ptr<SheetState> gone;
            {
                std::lock_guard<std::mutex> lock(g_sheetsLock);
                auto it = Sheets().find(sheet);
                if (it != Sheets().end()) {
                    gone = std::move(it->second);
                    Sheets().erase(it);
                }
            }
            if (gone)
                for (HPROPSHEETPAGE page : gone->pages) DestroyPropertySheetPage(page);
            return FALSE;
        }
        default: return FALSE;
    }
}

HWND MakeButton(HWND sheet, int id, LPCWSTR text, int x, int y, DWORD type, bool visible) {
    HWND button = CreateWindowExW(0, u"Button", text, WS_CHILD | WS_TABSTOP | type | (visible ? WS_VISIBLE : 0), x, y,
                                  kButtonWidth, kButtonHeight, sheet,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return button;
}

// Takes over the state and with it the pages. If the window cannot be made they are destroyed
// here, otherwise at WM_NCDESTROY. The reference s stays valid when state moves into the map,
// because only the owning pointer moves.
HWND CreateSheet(const PROPSHEETHEADERW& header, std::unique_ptr<SheetState> state) {
    SheetState& s = *state;
    for (HPROPSHEETPAGE page : s.pages) {
        if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback != nullptr)
            page->psp.pfnCallback(nullptr, PSPCB_ADDREF, &page->psp);
        const auto* t = PageTemplate(page->psp);
        if (t == nullptr) continue;
        RECT r{0, 0, t->cx, t->cy};
        MapDialogRect(nullptr, &r);
        // Pages share one area, so it takes the largest width and the largest height separately:
        // pages of 200x150 and 180x170 give 200x170.
        s.pageSize.cx = std::max(s.pageSize.cx, r.right);
        s.pageSize.cy = std::max(s.pageSize.cy, r.bottom);
    }
    const LONG tabRight = kMargin + kTabPadding * 2 + s.pageSize.cx;
    const LONG tabBottom = kMargin + kTabRowHeight + kTabPadding * 2 + s.pageSize.cy;
    const LONG buttonTop = tabBottom + kMargin;
    const SIZE client{tabRight + kMargin, buttonTop + kButtonHeight + kMargin};

    kv::platform::DialogTemplate shape;
    shape.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CONTEXTHELP |
                  ((header.dwFlags & PSH_MODELESS) ? WS_VISIBLE : 0);
    shape.exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    // The owner may change the sheet's styles before it is made (PSCB_PRECREATE).
    if ((header.dwFlags & PSH_USECALLBACK) && header.pfnCallback != nullptr)
        header.pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(&shape));
    std::u16string caption = header.pszCaption != nullptr && reinterpret_cast<ULONG_PTR>(header.pszCaption) > 0xFFFF
                                 ? header.pszCaption
                                 : u"";
    if (header.dwFlags & PSH_PROPTITLE) caption = u"Properties for " + caption;
    RECT frame{0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&frame, shape.style, FALSE, shape.exStyle);
    // Made as a plain window of the dialog class, so the steps of dialog creation follow by hand:
    // state, dialog procedure, controls, font, WM_INITDIALOG, focus. It starts hidden, so it does
    // not appear while it is still being filled.
    HWND sheet = CreateWindowExW(shape.exStyle, u"#32770", caption.c_str(), shape.style & ~WS_VISIBLE, 0, 0,
                                 frame.right - frame.left, frame.bottom - frame.top, header.hwndParent, nullptr,
                                 header.hInstance, nullptr);
    if (sheet == nullptr) {
        for (HPROPSHEETPAGE page : s.pages) DestroyPropertySheetPage(page);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(g_sheetsLock);
        Sheets()[sheet] = std::move(state);
    }
    SetWindowLongPtrW(sheet, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&SheetDlgProc));
    s.tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, kMargin, kMargin,
                            tabRight - kMargin, tabBottom - kMargin, sheet,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PSHEET_TAB)), nullptr, nullptr);
    // Right-aligned under the tab control: OK, Cancel, Apply and Help, as far as they are there.
    const bool apply = !(header.dwFlags & PSH_NOAPPLYNOW), help = (header.dwFlags & PSH_HASHELP) != 0;
    const int shown = 2 + (apply ? 1 : 0) + (help ? 1 : 0);
    // With OK, Cancel and Apply, x starts at tabRight - 3 * 75 - 2 * 6 = tabRight - 237 and Apply
    // ends exactly at tabRight. Apply and Help are made even when not wanted, but hidden, so
    // GetDlgItem still finds them.
    LONG x = tabRight - shown * kButtonWidth - (shown - 1) * kButtonGap;
    MakeButton(sheet, IDOK, u"OK", x, buttonTop, BS_DEFPUSHBUTTON, true);
    x += kButtonWidth + kButtonGap;
    MakeButton(sheet, IDCANCEL, u"Cancel", x, buttonTop, BS_PUSHBUTTON, true);
    x += kButtonWidth + kButtonGap;
    HWND applyButton = MakeButton(sheet, ID_APPLY_NOW, u"&Apply", apply ? x : tabRight - kButtonWidth, buttonTop,
                                  BS_PUSHBUTTON, apply);
    EnableWindow(applyButton, FALSE);
    if (apply) x += kButtonWidth + kButtonGap;
    MakeButton(sheet, IDHELP, u"Help", x, buttonTop, BS_PUSHBUTTON, help);
    if (header.dwFlags & PSH_USEHICON)
        SendMessageW(sheet, WM_SETICON, 0, reinterpret_cast<LPARAM>(header.hIcon));
    SendMessageW(sheet, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    const LRESULT focusFirst = SendMessageW(sheet, WM_INITDIALOG, 0, 0);
    // The owner's callback or a page may have destroyed the sheet during WM_INITDIALOG; its state
    // is then gone and s must not be used.
    if (!IsWindow(sheet)) return nullptr;
    // As a dialog does: the first tab stop gets the focus.
    if (focusFirst) {
        if (HWND first = GetNextDlgTabItem(sheet, nullptr, FALSE)) SetFocus(first);
    }
    // Tests shape.style rather than the header, so a PSCB_PRECREATE callback can keep a modeless
    // sheet hidden.
    if (shape.style & WS_VISIBLE) ShowWindow(sheet, SW_SHOWNORMAL);
    return sheet;
}

}  // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page) {
    if (page == nullptr || page->dwSize < sizeof(PROPSHEETPAGEW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* record = new PropSheetPageRecord;
    record->psp = *page;
    // A value up to 0xFFFF is a resource id, not a pointer, and must not be read as text; the
    // title then stays empty.
    if ((page->dwFlags & PSP_USETITLE) && page->pszTitle != nullptr && reinterpret_cast<ULONG_PTR>(page->pszTitle) > 0xFFFF)
        record->title = page->pszTitle;
    record->psp.pszTitle = record->title.c_str();
    return record;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    if (page == nullptr) return FALSE;
    if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback != nullptr)
        page->psp.pfnCallback(nullptr, PSPCB_RELEASE, &page->psp);
    delete page;
    return TRUE;
}

// A modal sheet returns 1 after OK, 0 after Cancel and -1 when it could not be made. A modeless
// one returns its window handle, or 0 when it could not be made; bad arguments give -1 for both.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
    if (header == nullptr || header->dwSize < sizeof(PROPSHEETHEADERW) || header->nPages == 0 ||
        (header->ppsp == nullptr && header->phpage == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto state = std::make_unique<SheetState>();
    state->header = *header;
    state->start = static_cast<int>(header->nStartPage);
    for (UINT i = 0; i < header->nPages; ++i) {
        HPROPSHEETPAGE page = (header->dwFlags & PSH_PROPSHEETPAGE) ? CreatePropertySheetPageW(&header->ppsp[i])
                                                                     : header->phpage[i];
        // A page that could not be created is left out, so later indexes move down by one and
        // windows is sized from pages, not from nPages.
        if (page != nullptr) state->pages.push_back(page);
    }
    state->windows.assign(state->pages.size(), nullptr);
    const bool modeless = (header->dwFlags & PSH_MODELESS) != 0;
    HWND sheet = CreateSheet(*header, std::move(state));
    if (sheet == nullptr) return modeless ? 0 : -1;
    if (modeless) return reinterpret_cast<INT_PTR>(sheet);
    HWND owner = header->hwndParent;
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    // Looks the state up on each test: the sheet may have been destroyed during the loop, which
    // also ends it.
    RunModalLoop([sheet] {
        SheetState* s = SheetOf(sheet);
        return s == nullptr || s->ended;
    }, sheet);
    SheetState* s = SheetOf(sheet);
    // Read before DestroyWindow, which frees the state. A sheet destroyed from elsewhere counts as
    // cancelled.
    const INT_PTR result = s != nullptr ? s->result : 0;
    // The owner is enabled before the sheet goes, because Windows would otherwise activate some
    // other window.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    if (IsWindow(sheet)) DestroyWindow(sheet);
    return result;
}
