// The framework's property pages and sheets.
#include "platform/framework/PropertySheet.h"

#include "platform/resources.h"

namespace {

// The styles Create asked for, handed to the sheet callback of the sheet being made on this thread.
thread_local DWORD t_sheetStyle = 0;
thread_local DWORD t_sheetExStyle = 0;
// True only while Build is making a modeless sheet; a modal sheet keeps the style of its own
// template.
thread_local bool t_sheetStyleSet = false;

}  // namespace

// ---- page ----

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    m_psp.dwSize = sizeof(PROPSHEETPAGEW);
    m_psp.dwFlags = PSP_USECALLBACK;
    m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
    m_psp.pfnDlgProc = &AfxDlgProc;
    // Build copies this structure for the sheet, but the copy's lParam still leads back to this
    // object, so the page must stay at its address while a sheet uses it.
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    m_psp.pfnCallback = &CPropertyPage::PageCallback;
    (void)captionId;  // the tab shows the template's caption
}

UINT CPropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    // The page's object takes its window as the window is made.
    if (message == PSPCB_CREATE && page != nullptr) AfxHookWindowCreate(reinterpret_cast<CPropertyPage*>(page->lParam));
    // For PSPCB_CREATE a nonzero result lets the page be made; zero would refuse it.
    return 1;
}

// The first activation leaves the controls as creation set them up. Each later one refreshes them,
// so changes that other pages made to the members show up.
BOOL CPropertyPage::OnSetActive() {
    if (m_firstSetActive) {
        m_firstSetActive = false;
    } else {
        UpdateData(FALSE);
    }
    return TRUE;
}

// A failed check returns FALSE, which OnNotify turns into a refusal to leave the page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// The sheet sends PSN_KILLACTIVE to the active page before PSN_APPLY, so the members already hold
// the checked data here.
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

// Tells the sheet whether this page has unsaved changes, which decides if Apply is enabled. Before
// the window exists the call has no effect.
void CPropertyPage::SetModified(BOOL changed) {
    if (m_hWnd != nullptr) ::SendMessageW(GetParent(), changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CPropertyPage::CancelToClose() {
    if (m_hWnd != nullptr) ::SendMessageW(GetParent(), PSM_CANCELTOCLOSE, 0, 0);
}

// Turns the sheet's notifications into virtual calls. The meaning of the result differs by code:
// for PSN_KILLACTIVE and PSN_QUERYCANCEL a TRUE result refuses, so the handlers' answers are
// inverted, while PSN_SETACTIVE accepts with 0. Notifications from other windows, such as the
// page's own controls, go on to CDialog.
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && header->hwndFrom == GetParent()) {
        switch (header->code) {
            case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
            case PSN_KILLACTIVE: *result = OnKillActive() ? FALSE : TRUE; return TRUE;
            case PSN_APPLY: *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
            case PSN_RESET: OnReset(); *result = 0; return TRUE;
            case PSN_QUERYCANCEL: *result = OnQueryCancel() ? FALSE : TRUE; return TRUE;
            default: break;
        }
    }
    return CDialog::OnNotify(wParam, lParam, result);
}

BOOL CPropertyPage::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) return TRUE;
    // The sheet's keyboard interface covers its pages (Ctrl+Tab, Tab through the page, Enter for OK).
    HWND sheet = GetParent();
    // A nonzero answer means the sheet has already processed the key, so the message must not be
    // translated or dispatched again.
    if (sheet != nullptr && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return ::SendMessageW(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)) != 0;
    return FALSE;
}

// ---- sheet ----

CPropertySheet::CPropertySheet(const std::u16string& caption, CWnd* parent, UINT selectPage)
    : m_caption(caption), m_pParentWnd(parent) {
    m_psh.dwSize = sizeof(PROPSHEETHEADERW);
    m_psh.dwFlags = PSH_PROPSHEETPAGE;
    m_psh.nStartPage = selectPage;
}

// Only the pointer is kept: the caller owns the page and must keep it alive as long as the sheet
// uses it. Build reads the list, so a page added after that does not reach the existing window.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page != nullptr) m_pages.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

// With a window, the index is found through the current page's handle; the start page stands in
// when the sheet reports no current page.
int CPropertySheet::GetActiveIndex() const {
    if (m_hWnd == nullptr) return static_cast<int>(m_psh.nStartPage);
    const auto page = SendMessage(PSM_GETCURRENTPAGEHWND);
    return page != 0 ? static_cast<int>(SendMessage(PSM_HWNDTOINDEX, static_cast<WPARAM>(page))) : static_cast<int>(m_psh.nStartPage);
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

BOOL CPropertySheet::SetActivePage(int index) {
    if (m_hWnd == nullptr) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(index)) != 0;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) {
    for (int i = 0; i < GetPageCount(); ++i)
        if (m_pages[static_cast<size_t>(i)] == page) return SetActivePage(i);
    return FALSE;
}

int CPropertySheet::SheetCallback(HWND, UINT message, LPARAM lParam) {
    if (message == PSCB_PRECREATE && t_sheetStyleSet && lParam != 0) {
        auto* shape = reinterpret_cast<kv::platform::DialogTemplate*>(lParam);
        // The requested style replaces the template's style entirely, while the extended style is
        // only added to the bits already there.
        shape->style = t_sheetStyle;
        shape->exStyle |= t_sheetExStyle;
    }
    return 0;
}

// Makes the sheet for both Create and DoModal. A modal call returns when the sheet is closed; a
// modeless one returns once the window is made.
BOOL CPropertySheet::Build(DWORD style, DWORD exStyle, bool modeless) {
    m_built.clear();
    for (CPropertyPage* page : m_pages) {
        m_built.push_back(page->m_psp);
        m_built.back().hInstance = AfxGetResourceHandle();  // the pages come from the current resource module
    }
    PROPSHEETHEADERW header = m_psh;
    header.dwFlags |= PSH_PROPSHEETPAGE | PSH_USECALLBACK | (modeless ? PSH_MODELESS : 0);
    header.hwndParent = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
    header.hInstance = AfxGetResourceHandle();
    header.pszCaption = m_caption.c_str();
    header.nPages = static_cast<UINT>(m_built.size());
    // The header points into m_built, so the vector must not change from here until PropertySheetW
    // returns.
    header.ppsp = m_built.data();
    header.pfnCallback = &CPropertySheet::SheetCallback;
    // Set before the window is made, because OnInitDialog runs inside PropertySheetW and reads it.
    m_modeless = modeless;
    t_sheetStyle = style;
    t_sheetExStyle = exStyle;
    t_sheetStyleSet = modeless;
    AfxHookWindowCreate(this);
    const INT_PTR result = PropertySheetW(&header);
    AfxUnhookWindowCreate();
    t_sheetStyleSet = false;
    return static_cast<BOOL>(result);
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
    if (parent != nullptr) m_pParentWnd = parent;
    if (style == static_cast<DWORD>(-1))
        style = WS_SYSMENU | WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CONTEXTHELP | WS_VISIBLE;
    Build(style, exStyle, true);
    // Success is judged by the window, not by Build's result, which for a modeless sheet is a
    // handle narrowed to BOOL.
    return m_hWnd != nullptr ? TRUE : FALSE;
}

INT_PTR CPropertySheet::DoModal() { return Build(0, 0, false); }

BOOL CPropertySheet::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // Caught here so that a derived class can override OnInitDialog; the platform's own handling
    // still runs through Default there.
    if (message == WM_INITDIALOG) {
        *result = OnInitDialog();
        return TRUE;
    }
    return CWnd::OnWndMsg(message, wParam, lParam, result);
}

BOOL CPropertySheet::OnInitDialog() {
    // The platform's setup goes first, since the code below measures and hides the buttons it has
    // laid out.
    const BOOL result = static_cast<BOOL>(Default());
    if (m_modeless) {
        // A modeless sheet has no standard buttons: they go, and so does the room below the tabs.
        RECT window;
        GetWindowRect(&window);
        if (HWND ok = GetDlgItem(IDOK)) {
            RECT button;
            ::GetWindowRect(ok, &button);
            // Both rectangles are in screen coordinates, so the difference is the new height: a
            // window top of 100 and an OK button top of 460 leave 360. The width is unchanged.
            SetWindowPos(nullptr, 0, 0, window.right - window.left, button.top - window.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // Buttons the sheet does not have are skipped. The others are disabled as well as hidden,
        // so they take no input.
        for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP}) {
            if (HWND button = GetDlgItem(id)) {
                ::ShowWindow(button, SW_HIDE);
                ::EnableWindow(button, FALSE);
            }
        }
    }
    // A child sheet stays where its parent put it.
    if (!(GetStyle() & WS_CHILD)) CenterWindow();
    return result;
}

BOOL CPropertySheet::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) return TRUE;
    // Modeless sheets only: a modal sheet's own message loop already handles the dialog keys.
    if (m_modeless && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST)
        return SendMessage(PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(msg)) != 0;
    return FALSE;
}
