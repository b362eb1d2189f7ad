/*
 * Runs the dialog that adds a virtual file printer or changes an existing one; m_changeMode
 * decides which fields are open and whether the name is checked. OnOK first copies the controls'
 * text into the members, then checks name, class and directory in that order. The first check to
 * fail puts the focus on its field and leaves the dialog open. After IDOK the caller finds the
 * results in m_name, m_class and m_directory; the printer itself is not created here, though a
 * missing output directory may be.
 */
#include "ui/KVAddPrinterDlg.h"

#include "config/ResourceText.h"
#include "foundation/MessageBoxService.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "printers/PrinterList.h"
#include "ui/ConfGuiApplication.h"
#include "ui/ConfGuiMessageBox.h"
#include "ui/ConfGuiResources.h"
#include "ui/PrinterClasses.h"

namespace {

bool EndsWithSeparator(const std::u16string& path) {
    return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

// The buffer has one extra place for the terminator that GetWindowTextW writes; the returned
// length excludes it, so the resize trims it. An empty control gives an empty string.
std::u16string ControlText(HWND control) {
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(control), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

CKVAddPrinterDlg::CKVAddPrinterDlg(CWnd* parent) : CDialog(kv::ui::IDD_FILE_PRINTER, parent) {}

CKVAddPrinterDlg::CKVAddPrinterDlg(const std::u16string& name, const std::u16string& directory, CWnd* parent)
    : CDialog(kv::ui::IDD_FILE_PRINTER, parent), m_name(name), m_directory(directory), m_changeMode(1) {}

int CKVAddPrinterDlg::ReportDataExchangeError(LPCWSTR prompt, UINT type) {
    return kv::ui::ConfGuiMessageBox(prompt != nullptr ? prompt : u"", type);
}

void CKVAddPrinterDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, kv::ui::IDC_FILE_PRINTER_NAME, m_name);
    DDV_MaxChars(dx, m_name, kMaxFieldChars);
    DDX_Text(dx, kv::ui::IDC_FILE_PRINTER_DIRECTORY, m_directory);
    DDV_MaxChars(dx, m_directory, kMaxFieldChars);
}

BOOL CKVAddPrinterDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    {
        kv::ui::CConfGuiLock lock;
        const std::u16string title =
            kv::config::LoadResourceText(m_changeMode ? kv::ui::IDS_CHANGE_FILE_PRINTER : kv::ui::IDS_ADD_FILE_PRINTER);
        SetDlgItemTextW(m_hWnd, kv::ui::IDC_FILE_PRINTER_TITLE, title.c_str());
        ::EnableWindow(GetDlgItem(kv::ui::IDC_FILE_PRINTER_NAME), m_changeMode ? FALSE : TRUE);
        ::EnableWindow(GetDlgItem(kv::ui::IDC_CLASS_COMBO), m_changeMode ? TRUE : FALSE);
        kv::ui::FillClassCombo(GetDlgItem(kv::ui::IDC_CLASS_COMBO));
    }
    // In add mode the combo box is disabled, so this text is what CheckClass later reads and
    // stores in m_class.
    SetDlgItemTextW(m_hWnd, kv::ui::IDC_CLASS_COMBO, u"FILE");
    return TRUE;
}

BOOL CKVAddPrinterDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(static_cast<DWORD_PTR>(wParam)) == kv::ui::IDC_BROWSE_DIRECTORY &&
        HIWORD(static_cast<DWORD_PTR>(wParam)) == BN_CLICKED) {
        BrowseForDirectory();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CKVAddPrinterDlg::BrowseForDirectory() {
    const std::u16string title = kv::config::LoadResourceText(kv::ui::IDS_CHOOSE_DIRECTORY);
    WCHAR display[MAX_PATH] = {};
    BROWSEINFOW info{};
    info.hwndOwner = nullptr;
    info.pszDisplayName = display;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (list == nullptr) return;
    WCHAR path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(list, path)) {
        m_directory = path;
        // The control must be updated too, since OnOK copies the control's text over m_directory.
        SetDlgItemTextW(m_hWnd, kv::ui::IDC_FILE_PRINTER_DIRECTORY, m_directory.c_str());
    }
    // The shell allocated the list, so it is freed whether or not it gave a path.
    CoTaskMemFree(list);
}

bool CKVAddPrinterDlg::CheckName() {
    bool valid = !m_name.empty();
    if (CPrinterList* list = kv::ui::GuiPrinterList(); valid && list != nullptr) {
        // The lock is held just for the walk and released at the end of this block, before the
        // message box waits for the user.
        CPrinterListLock::CScoped hold(list->GetLock());
        POSITION pos = list->GetPrinters().GetStartPosition();
        while (pos != nullptr && valid) {
            LONG id = 0;
            Kelvane::System::Types::CClassPtr<CPrinterInfo> record;
            list->GetPrinters().GetNextAssoc(pos, id, record);
            if (record.Get() != nullptr && kv::text::EqualsNoCase(record->m_name, m_name)) valid = false;
        }
    }
    if (valid) return true;
    kv::ui::ConfGuiMessageBox(kv::ui::IDS_ENTER_VALID_NAME, MB_ICONEXCLAMATION);
    ::SetFocus(GetDlgItem(kv::ui::IDC_FILE_PRINTER_NAME));
    return false;
}

// RefuseClassName returns null for an acceptable name, otherwise the message to show. m_class
// changes only on success.
bool CKVAddPrinterDlg::CheckClass() {
    HWND combo = GetDlgItem(kv::ui::IDC_CLASS_COMBO);
    const std::u16string text = ControlText(combo);
    if (const char16_t* refusal = kv::ui::RefuseClassName(text)) {
        ::KVMessageBox(refusal, MB_OK);
        ::SetFocus(combo);
        return false;
    }
    if (::SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR) kv::ui::AdoptTypedClass(combo, text);
    m_class = text;
    return true;
}

bool CKVAddPrinterDlg::CheckDirectory() {
    bool valid = !m_directory.empty();  // empty: refused without a message
    if (valid && !DirectoryExists(m_directory)) {
        const std::u16string question = kv::config::LoadResourceText(kv::ui::IDS_CREATE_DIRECTORY);
        valid = ::KVMessageBox(question.c_str(), MB_YESNO | MB_ICONERROR | MB_SYSTEMMODAL) == IDYES;
        // m_directory is passed by reference and may lose a trailing separator here.
        if (valid && !CreateDirectoryWithParents(m_directory)) {
            ::KVMessageBox(kv::config::LoadResourceText(kv::ui::IDS_DIRECTORY_NOT_CREATED).c_str(), MB_ICONERROR);
            valid = false;
        }
    }
    if (!valid) ::SetFocus(GetDlgItem(kv::ui::IDC_FILE_PRINTER_DIRECTORY));
    return valid;
}

void CKVAddPrinterDlg::OnOK() {
    // A too long field is reported by the data check; the checks below go on all the same.
    UpdateData(TRUE);
    if (m_directory.size() > kMaxDirectoryChars) {
        m_directory.resize(kMaxDirectoryChars);
        SetDlgItemTextW(m_hWnd, kv::ui::IDC_FILE_PRINTER_DIRECTORY, m_directory.c_str());
    }
    // Change mode skips this check because the printer's own name, already in the list, would
    // count as a duplicate.
    if (!m_changeMode && !CheckName()) return;
    if (!CheckClass()) return;
    if (!CheckDirectory()) return;
    EndDialog(IDOK);
}

bool CKVAddPrinterDlg::DirectoryExists(const std::u16string& path) {
    // The separator makes "C:" mean the root "C:\", not the drive's current directory.
    const std::u16string probe = EndsWithSeparator(path) ? path : path + u"\\";
    const DWORD attributes = GetFileAttributesW(probe.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Climbs from the missing directory to an existing parent, then creates downwards. For "C:\A\B\"
// the separator is cut and "C:\A" is tried; its parent "C:" exists, so "C:\A" and then "C:\A\B"
// are created. A path without a separator has an empty parent, which ends the recursion.
bool CKVAddPrinterDlg::CreateDirectoryWithParents(std::u16string& path) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    if (EndsWithSeparator(path)) path.pop_back();
    const size_t cut = path.find_last_of(u"\\/");
    std::u16string parent = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
    CreateDirectoryWithParents(parent);  // its own result does not matter; the directory's does
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}
