/*
 * Lets the user pick or type the class of one printer. OnInitDialog fills the combo box from the
 * configuration and shows the present class. OnOK has the text checked by the shared class rules,
 * adds a typed name to the known classes and leaves the result in m_chosenClass for the caller.
 */
#include "ui/PrinterClassDlg.h"

#include "ui/ConfGuiMessageBox.h"
#include "ui/ConfGuiResources.h"
#include "ui/PrinterClasses.h"

namespace {
constexpr size_t kLongName = 31;
constexpr size_t kShownChars = 30;
}  // namespace

CPrinterClassDlg::CPrinterClassDlg(const std::u16string& printerName, const std::u16string& currentClass, CWnd* parent)
    : CDialog(kv::ui::IDD_PRINTER_CLASS, parent), m_currentClass(currentClass) {
    // A name of 30 characters is shown whole; one of 31 becomes 30 characters and three dots, 33
    // in all.
    m_shownName = printerName.size() >= kLongName ? printerName.substr(0, kShownChars) + u"..." : printerName;
}

int CPrinterClassDlg::ReportDataExchangeError(LPCWSTR prompt, UINT type) {
    return kv::ui::ConfGuiMessageBox(prompt != nullptr ? prompt : u"", type);
}

BOOL CPrinterClassDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemTextW(m_hWnd, kv::ui::IDC_CLASS_PRINTER_NAME, m_shownName.c_str());
    HWND combo = GetDlgItem(kv::ui::IDC_CLASS_COMBO);
    kv::ui::FillClassCombo(combo);
    // The present class is set as text, so it shows even when the list lacks it. Without one the
    // first entry is selected.
    if (!m_currentClass.empty()) {
        ::SetWindowTextW(combo, m_currentClass.c_str());
    } else {
        ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
    }
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return TRUE;
}

void CPrinterClassDlg::OnOK() {
    HWND combo = GetDlgItem(kv::ui::IDC_CLASS_COMBO);
    // One character more than the length, for the terminator that GetWindowTextW writes; the
    // resize then cuts the string to the characters copied.
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(combo), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(combo, text.data(), static_cast<int>(text.size()))));
    if (const char16_t* refusal = kv::ui::RefuseClassName(text)) {
        kv::ui::ConfGuiMessageBox(refusal, MB_ICONEXCLAMATION);
        ::SetFocus(combo);
        // The dialog stays open with the focus in the combo box, and m_chosenClass is untouched.
        return;
    }
    // Nothing picked from the list: the user typed a name.
    if (::SendMessageW(combo, CB_GETCURSEL, 0, 0) == CB_ERR) kv::ui::AdoptTypedClass(combo, text);
    m_chosenClass = text;
    EndDialog(IDOK);
}
