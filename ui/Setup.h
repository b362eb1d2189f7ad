#pragma once
// The Setup page of the configuration sheet: the current printer (the system's default printer, or one chosen
// from the printer list) and whether the remote side names a default printer.
#include <string>

#include "ui/KVLogo.h"
#include "ui/MyPropertyPage.h"
#include "ui/XHyperLink.h"

class CSetup : public CMyPropertyPage {
public:
    CSetup();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;

    // The text of the printer list box: the chosen printer.
    std::u16string SelectedPrinterText() const;

    DWORD m_inherit = 1;          // 1: inherit the system's default printer (1064), 0: use this printer (1065)
    CWnd m_printerList;           // 1030
    int m_defaultAtServer = 0;    // 1009
    CXHyperLink m_hyperlink;      // 1092, hidden
    CKVLogo m_logo;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    void FillPrinterList();
};
