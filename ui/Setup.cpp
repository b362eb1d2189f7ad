/*
 * Shows the printer choice and keeps the user's answer in members until the sheet's OK reads them.
 * OnInitDialog fills the controls from the configuration and the printer list under the
 * configuration lock. OnCommand then follows the two radio buttons, and the sheet fetches the
 * printer's name through SelectedPrinterText. Tooltip texts and the logo are served from the
 * page's message handlers.
 */
#include "ui/Setup.h"

#include "config/Config.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiResources.h"
#include "ui/PrinterListSnapshot.h"

namespace {

// The tooltip's text: one for the process, made on first use; the tooltip reads it after the page answered.
std::u16string& TooltipText() {
    // Static, so the buffer handed to the tooltip outlives the call that filled it.
    static std::u16string text;
    return text;
}

}  // namespace

CSetup::CSetup() : CMyPropertyPage(kv::ui::IDD_SETUP) {}

void CSetup::DoDataExchange(CDataExchange* dx) {
    CMyPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, kv::ui::IDC_CURRENT_PRINTER, m_printerList);
    DDX_Check(dx, kv::ui::IDC_DEFAULT_AT_SERVER, m_defaultAtServer);
    DDX_Control(dx, kv::ui::IDC_HYPERLINK, m_hyperlink);
}

std::u16string CSetup::SelectedPrinterText() const {
    // Empty until the data exchange has attached the control, so it can be called on a page that
    // was not opened.
    return m_printerList.GetSafeHwnd() != nullptr ? m_printerList.GetWindowText() : std::u16string();
}

void CSetup::FillPrinterList() {
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    const std::u16string current = configuration != nullptr ? configuration->GetCurrentPrinter() : std::u16string();
    // The configuration lock is held by the caller; the snapshot takes the printer list's lock inside it.
    CPrinterListSnapshot snapshot(kv::ui::GuiPrinterList());
    // The index counts the names as they are added and serves as the entry's position, which needs
    // a box that keeps them in that order.
    int remembered = -1, index = 0;
    for (const auto& record : snapshot.Records()) {
        m_printerList.SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(record->m_name.c_str()));
        if (CPrinterList::IsSamePrinterName(record->m_name.c_str(), current.c_str())) remembered = index;
        ++index;
    }
    // If the third name matches, entry 2 is selected; without a match it is the first. An empty
    // list gets no selection.
    if (index > 0) m_printerList.SendMessage(CB_SETCURSEL, static_cast<WPARAM>(remembered >= 0 ? remembered : 0));
}

BOOL CSetup::OnInitDialog() {
    // Must come first: its data exchange attaches the printer box and the link, which the lines
    // below use.
    CMyPropertyPage::OnInitDialog();
    m_hyperlink.SetURL(kv::ui::kMakerAddress);
    m_hyperlink.SetColours(RGB(0xF7, 0x95, 0x00), RGB(0xF7, 0x95, 0x00), RGB(0, 0, 0xFF));
    {
        kv::ui::CConfGuiLock lock;
        FillPrinterList();
        CFullConfiguration* configuration = kv::ui::GuiConfiguration();
        // Without a configuration the page starts with the inherited printer. Only the value 1
        // means inherit; any other selects the printer box.
        const DWORD useDefault = configuration != nullptr ? configuration->Get(&ConfigurationValues::UseWDefault) : 1;
        m_inherit = useDefault == 1 ? 1 : 0;
        // The radio buttons are not part of DoDataExchange, so they are set by hand here and
        // m_inherit is kept up to date by OnCommand.
        CheckDlgButton(m_hWnd, kv::ui::IDC_INHERIT_DEFAULT, m_inherit ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(m_hWnd, kv::ui::IDC_USE_THIS_PRINTER, m_inherit ? BST_UNCHECKED : BST_CHECKED);
        m_printerList.EnableWindow(m_inherit ? FALSE : TRUE);
        m_defaultAtServer = configuration != nullptr && configuration->Get(&ConfigurationValues::DefaultState) != 0 ? 1 : 0;
        // Carries m_defaultAtServer to its check box, so it has to follow the assignment above.
        UpdateData(FALSE);
        // A user who may not change assignments still sees the setting but cannot switch it.
        if (!kv::ui::MayChangeAssignments()) ::EnableWindow(GetDlgItem(kv::ui::IDC_DEFAULT_AT_SERVER), FALSE);
    }
    // Set after the controls hold their values, as the sheet's OK reads pages with this mark.
    m_initialised = 1;
    EnableToolTips(TRUE);
    return TRUE;
}

BOOL CSetup::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CMyPropertyPage::OnCommand(wParam, lParam)) return TRUE;
    if (HIWORD(static_cast<DWORD_PTR>(wParam)) != BN_CLICKED) return FALSE;
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        case kv::ui::IDC_INHERIT_DEFAULT:
            // The box can be used only while "use this printer" is chosen; its text stays, so
            // switching back restores the choice.
            m_printerList.EnableWindow(FALSE);
            m_inherit = 1;
            return TRUE;
        case kv::ui::IDC_USE_THIS_PRINTER:
            m_printerList.EnableWindow(TRUE);
            m_inherit = 0;
            return TRUE;
        default: return FALSE;
    }
}

BOOL CSetup::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
    // With TTF_IDISHWND the notification's idFrom is a window handle, which is why the control's
    // ID is fetched from it below.
    if (info != nullptr && info->hdr.code == TTN_NEEDTEXTW && (info->uFlags & TTF_IDISHWND)) {
        // The list box's tip is the whole printer name, which the narrow box may cut.
        TooltipText() = SelectedPrinterText();
        if (::GetDlgCtrlID(reinterpret_cast<HWND>(info->hdr.idFrom)) == kv::ui::IDC_CURRENT_PRINTER) {
            UpdateData(TRUE);
            info->lpszText = TooltipText().data();
            *result = TRUE;
            return TRUE;
        }
        return FALSE;
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CSetup::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint{};
        // BeginPaint and EndPaint mark the area as drawn; without them the system would keep
        // sending WM_PAINT.
        HDC dc = BeginPaint(m_hWnd, &paint);
        RECT placeholder{};
        ::GetWindowRect(GetDlgItem(kv::ui::IDC_LOGO_PLACEHOLDER), &placeholder);
        // The placeholder's rectangle is passed in screen coordinates, as GetWindowRect gave it.
        m_logo.Draw(m_hWnd, dc, placeholder, GetExStyle(), false);
        EndPaint(m_hWnd, &paint);
        *result = 0;
        return TRUE;
    }
    return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
}
