// The configuration sheet: construction, initialisation, button placement, the keyboard hook and closing.
#include "ui/ParameterProps.h"

#include "config/Config.h"
#include "platform/menus.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiResources.h"

namespace {

constexpr DWORD kIcaClient = 8;  // client specifier flag of the ICA client

// The sheet's keyboard hook of the UI thread: process-wide, as only one sheet exists at a time.
HHOOK g_keyboardHook = nullptr;

// Keyboard messages taken from the queue go through the framework's pre-translation first, whatever loop
// took them, so the modeless sheet has its dialog navigation (Tab, arrows, mnemonics, Enter, Escape).
LRESULT KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    // The range runs from WM_KEYDOWN to the last keyboard message. Messages that are only peeked
    // at (PM_NOREMOVE) are left alone, as they come by again when removed and would be translated
    // twice.
    if (code == HC_ACTION && wParam == PM_REMOVE && msg != nullptr && msg->message >= 0x100 && msg->message <= 0x109) {
        if (AfxPreTranslateMessage(msg)) {
            // A message the framework has used becomes WM_NULL, so the loop that took it
            // dispatches nothing more for the same key.
            msg->message = WM_NULL;
            msg->wParam = 0;
            msg->lParam = 0;
        }
    }
    return CallNextHookEx(g_keyboardHook, code, wParam, lParam);
}

// Looks only for the dialog resource, without loading it. The constructor uses this to leave out
// pages whose template the resources lack.
bool HasTemplate(UINT id) { return FindResourceW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id), RT_DIALOG) != nullptr; }

}  // namespace

CParameterProps::CParameterProps(const std::u16string& caption, HWND parent, UINT startPage)
    : CPropertySheet(caption, nullptr, startPage), m_parentWindow(parent) {
    m_icon = static_cast<HICON>(
        LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kv::ui::IDI_SHEET), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    // Added to the flags the base constructor has set, not put in their place. They make the sheet
    // take its icon from the handle stored next.
    m_psh.dwFlags |= kHeaderFlags;
    m_psh.hIcon = m_icon;
    if (HasTemplate(kv::ui::IDD_SETUP)) AddPage(&m_setup);
    if (HasTemplate(kv::ui::IDD_ASSIGNMENT)) AddPage(&m_assignment);
    if (HasTemplate(kv::ui::IDD_ADVANCED)) AddPage(&m_advanced);
}

CParameterProps::~CParameterProps() {
    // The window goes first, while the page members and the icon it uses still exist; the icon is
    // released only afterwards.
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
    if (m_icon != nullptr) DestroyIcon(m_icon);
}

BOOL CParameterProps::CreateModeless() {
    // The owner is written into the sheet's header here, as Create below is given no parent.
    m_psh.hwndParent = m_parentWindow;
    return Create(nullptr);
}

BOOL CParameterProps::OnInitDialog() {
    const BOOL result = CPropertySheet::OnInitDialog();
    if (!m_caption.empty()) SetWindowText(m_caption);
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    // The port as it was when the sheet opened, or 0 without a configuration.
    m_initialPort = configuration != nullptr ? configuration->Get(&ConfigurationValues::Port) : 0;
    PlaceButtons(true);
    CKVModVer* versions = configuration != nullptr ? configuration->GetModVer() : nullptr;
    // Missing version information counts as the ICA client, so Close is taken out in that case
    // too.
    if (versions == nullptr || (versions->GetClientSpecifier() & kIcaClient)) {
        // The ICA client closes its sessions' windows its own way: the sheet offers no Close of its own.
        HMENU system = GetSystemMenu(m_hWnd, FALSE);
        // The separator is inserted at Close's own position and moves Close to the next one, say
        // from 6 to 7. Close is therefore deleted by command, not by position, and the loop ends
        // there because the positions have shifted. Without a system menu the loop does not run.
        for (int i = 0; system != nullptr && i < GetMenuItemCount(system); ++i) {
            if (GetMenuItemID(system, i) != SC_CLOSE) continue;
            InsertMenuW(system, static_cast<UINT>(i), MF_BYPOSITION | MF_SEPARATOR | MF_GRAYED, 0, nullptr);
            DeleteMenu(system, SC_CLOSE, MF_BYCOMMAND);
            break;
        }
    }
    if (HWND apply = GetDlgItem(ID_APPLY_NOW)) {
        ::ShowWindow(apply, SW_HIDE);
        ::SetWindowTextW(apply, u"noApply");
    }
    // Installed for this thread alone, and only when no hook is held: a second one would overwrite
    // the handle that WM_DESTROY needs to remove the first.
    if (g_keyboardHook == nullptr) g_keyboardHook = SetWindowsHookExW(WH_GETMESSAGE, &KeyboardHook, nullptr, GetCurrentThreadId());
    return result;
}

// Works in screen coordinates: reads the buttons' present rectangles, lines them up with the tab
// control's right edge and converts them when they are moved. Without a tab control nothing is
// changed.
void CParameterProps::PlaceButtons(bool withCancel) {
    HWND tab = GetTabControl();
    if (tab == nullptr) return;
    RECT tabRect{}, sheet{};
    ::GetWindowRect(tab, &tabRect);
    GetWindowRect(&sheet);
    // The tab control's width less two edges and one pixel: 400 wide with edges of 2 gives 395.
    const LONG available = tabRect.right - 2 * GetSystemMetrics(SM_CXEDGE) - tabRect.left - 1;
    HWND ok = GetDlgItem(IDOK), cancel = GetDlgItem(IDCANCEL);
    RECT okRect{}, cancelRect{};
    if (ok != nullptr) ::GetWindowRect(ok, &okRect);
    if (cancel != nullptr) ::GetWindowRect(cancel, &cancelRect);
    LONG width = 0;
    if (cancel != nullptr && withCancel) {
        ::ShowWindow(cancel, SW_SHOW);
        ::EnableWindow(cancel, TRUE);
        // The sheet grows to hold the buttons with the tab control's margin below them.
        SetWindowPos(nullptr, 0, 0, sheet.right - sheet.left, cancelRect.bottom - sheet.top + (tabRect.left - sheet.left),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The buttons become 20 wider than the template's Cancel. With Cancel 75 wide and the tab
        // control ending at 500, the width is 95, Cancel spans 405 to 500 and OK 300 to 395, with
        // a gap of 10. This needs more than 200 available, otherwise both keep their rectangles.
        width = (cancelRect.right - cancelRect.left) + 20;
        if (available > 2 * (width + 5)) {
            cancelRect.right = tabRect.right;
            cancelRect.left = cancelRect.right - width;
            okRect.right = cancelRect.left - 10;
            okRect.left = okRect.right - width;
        }
    }
    // Too narrow a sheet leaves the buttons where the template put them. Without Cancel the width
    // is still 0, so the limit is 10 and OK keeps its own rectangle.
    if (available <= 2 * (width + 5)) return;
    const bool rtl = (GetExStyle() & WS_EX_LAYOUTRTL) != 0;
    // Takes the rectangle by value, so the conversion to the sheet's client coordinates, which
    // MoveWindow expects for a child, does not alter the caller's copy.
    auto place = [&](HWND button, RECT r) {
        if (rtl) std::swap(r.left, r.right);
        ScreenToClient(&r);
        ::MoveWindow(button, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    };
    if (cancel != nullptr) place(cancel, cancelRect);
    if (ok != nullptr) {
        ::ShowWindow(ok, SW_SHOW);
        ::EnableWindow(ok, TRUE);
        place(ok, okRect);
    }
}

void CParameterProps::NotifyCancel() { ::PostMessageW(m_parentWindow, KV_WM_CONFIGURATION_DONE, 2, 0); }

BOOL CParameterProps::OnCommand(WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        // OK and Cancel are answered here and do not reach the base class. Both lead to a message
        // to the parent, which decides when the sheet goes.
        case IDOK: OnOK(); return TRUE;
        case IDCANCEL: NotifyCancel(); return TRUE;
        default: return CPropertySheet::OnCommand(wParam, lParam);
    }
}

BOOL CParameterProps::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_CLOSE:
            ::PostMessageW(m_parentWindow, KV_WM_CONFIGURATION_DONE, 2, 0);
            // The parent handles the posted message later, so the sheet is hidden at once.
            ShowWindow(SW_HIDE);
            ShowWindow(SW_MINIMIZE);
            *result = Default();
            return TRUE;
        case WM_DESTROY:
            *result = Default();
            // The handle is cleared along with the hook, so the next sheet's OnInitDialog installs
            // a new one.
            if (g_keyboardHook != nullptr) {
                UnhookWindowsHookEx(g_keyboardHook);
                g_keyboardHook = nullptr;
            }
            return TRUE;
        default: return CPropertySheet::OnWndMsg(message, wParam, lParam, result);
    }
}
