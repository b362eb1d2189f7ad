// The Assignment page: initialisation, the user's actions on the list and the printer-class editing.
#include "ui/Assignment.h"

#include "config/Config.h"
#include "platform/menus.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "printers/PrinterList.h"
#include "protocol/FilePrinter.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiResources.h"
#include "ui/KVAddPrinterDlg.h"
#include "ui/PrinterClassDlg.h"

namespace {
// Must stay different from CPrinterList::kNotifyMessage, since OnWndMsg tells the two apart by
// number alone.
constexpr UINT kMenuCloseRequest = WM_USER;  // posted after the context menu, so that it closes cleanly
}  // namespace

CAssignment::CAssignment() : CMyPropertyPage(kv::ui::IDD_ASSIGNMENT) {}

void CAssignment::DoDataExchange(CDataExchange* dx) {
    CMyPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, kv::ui::IDC_SEND_PROPERTIES, m_sendProperties);
}

// The administrator flag is the one read in OnInitDialog, while the second test asks the
// application and the configuration anew at each call.
bool CAssignment::MayChange() const { return m_isAdmin != 0 || kv::ui::MayChangeAssignments(); }

BOOL CAssignment::OnInitDialog() {
    CMyPropertyPage::OnInitDialog();
    kv::ui::IConfGuiApplication* application = kv::ui::GetConfGuiApplication();
    // Has to be set before the first MayChange call below, which reads it.
    m_isAdmin = application != nullptr && application->IsAdmin() ? 1 : 0;
    CFullConfiguration* configuration = kv::ui::GuiConfiguration();
    m_sendProperties = configuration != nullptr && configuration->Get(&ConfigurationValues::SendProperties) != 0 ? 1 : 0;
    UpdateData(FALSE);
    m_list = GetDlgItem(kv::ui::IDC_PRINTER_LIST);
    if (!MayChange()) {
        // A user who may not change assignments sees the list greyed.
        ::SendMessageW(m_list, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
        ::SendMessageW(m_list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
        ::EnableWindow(GetDlgItem(kv::ui::IDC_SEND_PROPERTIES), FALSE);
    }
    if (configuration != nullptr && !configuration->HasVersionInfo())
        ::EnableWindow(GetDlgItem(kv::ui::IDC_SEND_PROPERTIES), FALSE);
    // Registered before the first fill, so that a printer change that comes after the fill has
    // taken its copies is still announced and leads to a reload. WM_DESTROY takes the registration
    // back.
    if (CPrinterList* list = kv::ui::GuiPrinterList()) list->RegisterNotifyWindow(m_hWnd, TRUE);
    // A failed fill (a column could not be inserted) leaves the page not initialised, but the
    // dialog still opens.
    if (FillList()) m_initialised = 1;
    return TRUE;
}

void CAssignment::OnItemChanged(const NMLISTVIEW& change) {
    // The check mark is the state image index in bits 12 to 15. Going from 0x1000 (clear) to
    // 0x2000 (ticked) differs in those bits and passes; a mere selection or focus change does not
    // and is ignored.
    if (!(change.uChanged & LVIF_STATE) || !((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK)) return;
    kv::ui::CConfGuiLock lock;
    if (change.iItem < 0 || change.iItem >= static_cast<int>(m_records.size())) return;
    const UINT image = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
    if (MayChange()) {
        // Index 2 is the ticked image and 1 the clear one. Rows and records share their index, so
        // the row number finds the record directly.
        m_records[static_cast<size_t>(change.iItem)].m_enabled = image == 2 ? 1 : 0;
    } else if (m_fillGuard == 1) {
        // The box goes back to what it was: this user may not change it.
        m_fillGuard = 0;
        // Setting the row sends LVN_ITEMCHANGED again, and this method is re-entered before the
        // call returns. The cleared guard stops that inner call from undoing the undo, which would
        // otherwise go on without end. The configuration lock is re-entrant, so the inner call can
        // take it too.
        SetRowChecked(change.iItem, ((change.uOldState & LVIS_STATEIMAGEMASK) >> 12) == 2);
        m_fillGuard = 1;
    }
}

// Changes only the check marks; the records follow through OnItemChanged, which each changed row
// triggers. There is no permission test here: for a user who may not change assignments,
// OnItemChanged puts the old mark back.
void CAssignment::SetSelectedChecks(bool checked) {
    // LVM_GETNEXTITEM searches below the given row and returns -1 after the last selected one,
    // which ends the loop.
    for (int row = FirstSelected(); row >= 0;
         row = static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) {
        SetRowChecked(row, checked);
    }
}

void CAssignment::ShowContextMenu() {
    HMENU menu = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kv::ui::IDR_ASSIGNMENT_MENU));
    if (menu == nullptr) return;
    // A menu loaded from a resource is a menu bar, and TrackPopupMenu needs a popup, so the first
    // submenu is shown. DestroyMenu on the bar frees the popup with it.
    HMENU popup = GetSubMenu(menu, 0);
    POINT at{0, 0};
    GetCursorPos(&at);
    SetForegroundWindow(m_hWnd);
    if (popup != nullptr) {
        SetMenuDefaultItem(popup, kv::ui::ID_ASSIGNMENT_RELOAD, FALSE);
        // Without TPM_RETURNCMD the choice arrives as a WM_COMMAND and is handled in OnCommand.
        // WM_INITMENUPOPUP comes first and sets the state of the items.
        TrackPopupMenu(popup, 0, at.x, at.y, 0, m_hWnd, nullptr);
    }
    SetForegroundWindow(m_hWnd);
    ::SetFocus(m_hWnd);
    PostMessage(kMenuCloseRequest, 0, 0);
    DestroyMenu(menu);
}

BOOL CAssignment::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && m_list != nullptr && header->hwndFrom == m_list) {
        switch (header->code) {
            case LVN_ITEMCHANGED: OnItemChanged(*reinterpret_cast<const NMLISTVIEW*>(lParam)); break;
            case NM_DBLCLK: {
                const int row = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
                // A double click beside the rows reports item -1 and is ignored.
                if (row >= 0) EditPrinterClass(row);
                break;
            }
            case NM_RCLICK: ShowContextMenu(); break;
            case LVN_KEYDOWN: break;  // the keys are taken before the list sees them (PreTranslateMessage)
            default: return CMyPropertyPage::OnNotify(wParam, lParam, result);
        }
        *result = 0;
        return TRUE;
    }
    return CMyPropertyPage::OnNotify(wParam, lParam, result);
}

BOOL CAssignment::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (CMyPropertyPage::OnCommand(wParam, lParam)) return TRUE;
    if (lParam != 0) return FALSE;  // from a control, not from the menu
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        case kv::ui::ID_ASSIGNMENT_RELOAD: {
            kv::ui::IConfGuiApplication* application = kv::ui::GetConfGuiApplication();
            if (application == nullptr || application->GetMainWindow() == nullptr) return TRUE;
            // The printer list is initialised anew before the page copies from it, so the order of
            // these two steps matters. FillList then replaces the page's records, and edits not
            // yet stored go with them.
            if (CPrinterList* list = kv::ui::GuiPrinterList()) list->Initialize(nullptr, 0);
            FillList();
            return TRUE;
        }
        case kv::ui::ID_ASSIGNMENT_SELECT:
        case kv::ui::ID_ASSIGNMENT_UNSELECT:
            // The same rule as for greying the items in WM_INITMENUPOPUP; keep the two alike.
            if (MayChange() && SelectedCount() > 0)
                SetSelectedChecks(LOWORD(static_cast<DWORD_PTR>(wParam)) == kv::ui::ID_ASSIGNMENT_SELECT);
            return TRUE;
        default: return FALSE;
    }
}

BOOL CAssignment::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case CPrinterList::kNotifyMessage:
            ReloadFromPrinterList();
            *result = 0;
            return TRUE;
        case WM_INITMENUPOPUP: {
            // Each item's state from its rule before the menu opens.
            HMENU menu = reinterpret_cast<HMENU>(wParam);
            const UINT selectable = MayChange() && SelectedCount() > 0 ? MF_ENABLED : MF_GRAYED;
            EnableMenuItem(menu, kv::ui::ID_ASSIGNMENT_SELECT, MF_BYCOMMAND | selectable);
            EnableMenuItem(menu, kv::ui::ID_ASSIGNMENT_UNSELECT, MF_BYCOMMAND | selectable);
            EnableMenuItem(menu, kv::ui::ID_ASSIGNMENT_RELOAD, MF_BYCOMMAND | MF_ENABLED);
            *result = 0;
            return TRUE;
        }
        case kMenuCloseRequest: *result = 0; return TRUE;
        case WM_DESTROY:
            // Done here because the window handle is still valid during WM_DESTROY and is the key
            // of the registration.
            if (CPrinterList* list = kv::ui::GuiPrinterList()) list->RegisterNotifyWindow(m_hWnd, FALSE);
            return FALSE;
        default: return CMyPropertyPage::OnWndMsg(message, wParam, lParam, result);
    }
}

// Takes Return, Space and Ctrl+A before the list or the dialog handles them. Returning TRUE
// swallows the key: otherwise Return could press the default button, and the list would toggle a
// box on Space by itself.
BOOL CAssignment::PreTranslateMessage(MSG* msg) {
    if (m_list != nullptr && msg->hwnd == m_list && msg->message == WM_KEYDOWN) {
        switch (msg->wParam) {
            case VK_RETURN: {
                const int row = FirstSelected();
                if (row >= 0) EditPrinterClass(row);
                return TRUE;
            }
            case VK_SPACE: {
                const int row = FirstSelected();
                // The first selected row decides for the whole selection: if it is ticked and the
                // second is not, both end up clear.
                if (row >= 0) SetSelectedChecks(!RowChecked(row));
                return TRUE;
            }
            case 'A':
                // The high bit of GetKeyState means that the key is down. A plain A goes on to the
                // base class.
                if (GetKeyState(VK_CONTROL) & 0x8000) {
                    LVITEMW item{};
                    item.stateMask = LVIS_SELECTED;
                    item.state = LVIS_SELECTED;
                    ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
                    return TRUE;
                }
                break;
            default: break;
        }
    }
    return CMyPropertyPage::PreTranslateMessage(msg);
}

// Works in three steps: copy what the dialog needs under the lock, let the user choose without it,
// then take the lock again and write to the record and its row. A file printer goes to
// EditFilePrinter instead.
void CAssignment::EditPrinterClass(int row) {
    if (!MayChange()) return;
    std::u16string name, printerClass;
    LONG id = 0;
    {
        kv::ui::CConfGuiLock lock;
        if (row < 0 || row >= static_cast<int>(m_records.size())) return;
        name = RowText(row, 0);
        printerClass = RowText(row, 2);
        // The ID is kept because a reload during the dialog can move the record to another index,
        // which would make the row number stale.
        id = m_records[static_cast<size_t>(row)].m_printerId;
    }
    if (CKVFilePrinter::IsFilePrinter(printerClass.c_str())) {
        EditFilePrinter(name, row);
        return;
    }
    // No lock is held while the user decides: the printer list may change meanwhile, so the record is found
    // again by its ID afterwards.
    CPrinterClassDlg dialog(name, printerClass, this);
    // Choosing the same class again, apart from upper and lower case, counts as no change.
    if (dialog.DoModal() != IDOK || kv::text::EqualsNoCase(dialog.m_chosenClass, printerClass)) return;
    // Called before the lock is taken, because EditFilePrinter opens a dialog of its own.
    if (CKVFilePrinter::IsFilePrinter(dialog.m_chosenClass.c_str())) EditFilePrinter(name, row);
    kv::ui::CConfGuiLock lock;
    for (size_t i = 0; i < m_records.size(); ++i) {
        // If the printer has gone meanwhile, no ID matches and the choice is dropped.
        if (m_records[i].m_printerId != id) continue;
        m_records[i].m_class = dialog.m_chosenClass;
        SetRowText(static_cast<int>(i), 2, dialog.m_chosenClass);
    }
}

// Finds the record by name, ignoring case, and not by row, since rows may have moved since the
// caller read them. After the dialog the ID identifies it, as in EditPrinterClass.
void CAssignment::EditFilePrinter(const std::u16string& printerName, int /*row*/) {
    std::u16string name, directory;
    LONG id = 0;
    {
        kv::ui::CConfGuiLock lock;
        const auto it = std::find_if(m_records.begin(), m_records.end(), [&](const CPrinterInfo& r) {
            return kv::text::EqualsNoCase(r.m_name, printerName);
        });
        if (it == m_records.end()) return;
        name = it->m_name;
        directory = it->m_parameter;
        id = it->m_printerId;
    }
    CKVAddPrinterDlg dialog(name, directory, this);
    if (dialog.DoModal() != IDOK) return;
    kv::ui::CConfGuiLock lock;
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].m_printerId != id) continue;
        if (!CKVFilePrinter::IsFilePrinter(dialog.m_class.c_str())) {
            m_records[i].m_class = dialog.m_class;
            SetRowText(static_cast<int>(i), 2, dialog.m_class);
        }
        // An empty directory keeps the stored parameter instead of erasing it.
        if (!dialog.m_directory.empty()) m_records[i].m_parameter = dialog.m_directory;
    }
}
