#pragma once
// The printer-class dialog: the printer's name and a combo box of the configuration's classes in which the
// user picks one or types a new one (no blanks or commas, at most 7 characters).
#include <string>

#include "platform/framework/Dialog.h"

class CPrinterClassDlg : public CDialog {
public:
    // A name of 31 characters or more is shown as its first 30 and "...".
    CPrinterClassDlg(const std::u16string& printerName, const std::u16string& currentClass, CWnd* parent);

    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReportDataExchangeError(LPCWSTR prompt, UINT type) override;

    std::u16string m_chosenClass;  // after IDOK
    std::u16string m_shownName;
    std::u16string m_currentClass;
};
