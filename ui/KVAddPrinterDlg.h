#pragma once
// The virtual-file-printer dialog. Add mode asks for a new printer's name (the class is "FILE"); change mode
// edits an existing printer's class and output directory, its name shown but fixed. OK checks the name (add
// mode), the class (the class dialog's rules) and the directory, offering to create a missing one with its
// parents.
#include <string>

#include "platform/framework/Dialog.h"

class CKVAddPrinterDlg : public CDialog {
public:
    explicit CKVAddPrinterDlg(CWnd* parent);
    CKVAddPrinterDlg(const std::u16string& name, const std::u16string& directory, CWnd* parent);

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    int ReportDataExchangeError(LPCWSTR prompt, UINT type) override;

    std::u16string m_name;
    std::u16string m_directory;
    std::u16string m_class = u"FILE";
    DWORD m_changeMode = 0;

    // The directory (with a separator appended when it has none) can be accessed.
    static bool DirectoryExists(const std::u16string& path);
    // Creates the directory with every missing parent; removes one trailing separator from path first.
    static bool CreateDirectoryWithParents(std::u16string& path);

    static constexpr size_t kMaxDirectoryChars = 260;
    static constexpr int kMaxFieldChars = 255;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void BrowseForDirectory();
    bool CheckName();
    bool CheckClass();
    bool CheckDirectory();
};
