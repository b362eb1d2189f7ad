#pragma once
// The Assignment page: every printer of the printer list with its ID and class, a check box a printer for
// whether the remote side sees it, the printer class (through the class dialog), and whether printer
// properties are sent. The page works on its own copies of the printer records; the sheet's OK writes them
// back. It follows the printer list while it is open (message 0x465).
//
// Lock order: the configuration lock, then the printer list's lock (inside a snapshot), never the other way;
// no lock is held while a dialog of the page is open.
#include <string>
#include <vector>

#include "printers/PrinterInfo.h"
#include "ui/MyPropertyPage.h"

class CAssignment : public CMyPropertyPage {
public:
    CAssignment();

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // Opens the class dialog (or the file-printer dialog) for one row.
    void EditPrinterClass(int row);
    void EditFilePrinter(const std::u16string& printerName, int row);

    HWND m_list = nullptr;      // the list view 1001, from the first fill on
    int m_sendProperties = 0;   // 1074
    std::vector<CPrinterInfo> m_records;  // in the order of the rows
    DWORD m_fillGuard = 1;      // 0 while the page itself fills the list
    DWORD m_isAdmin = 0;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    bool FillList();
    void ReloadFromPrinterList();
    void OnItemChanged(const struct NMLISTVIEW& change);
    void ShowContextMenu();
    void SetSelectedChecks(bool checked);
    bool MayChange() const;
    int SelectedCount() const;
    int FirstSelected() const;
    // Row helpers.
    std::u16string RowText(int row, int column) const;
    void SetRowText(int row, int column, const std::u16string& text);
    bool RowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    int RowCount() const;
    void CopyRecordsFromSnapshot();
    void WriteRow(int row, const CPrinterInfo& record);
};
