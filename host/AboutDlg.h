#pragma once
// The about box (dialog template 196) over the platform's headless dialogs: an OK button (1) and the
// version text (1104).
#include "platform/types.h"

constexpr int KV_IDC_ABOUT_VERSION = 1104;

class CAboutDlg {
public:
    CAboutDlg() = default;
    virtual ~CAboutDlg();
    CAboutDlg(const CAboutDlg&) = delete;
    CAboutDlg& operator=(const CAboutDlg&) = delete;

    // Modeless: creates the dialog window owned by parent. FALSE when it cannot be created.
    BOOL Create(HWND parent);
    // Modal: runs the dialog until it is ended; returns its result.
    INT_PTR DoModal(HWND parent);
    HWND GetSafeHwnd() const { return m_hWnd; }

protected:
    virtual BOOL OnInitDialog();

private:
    static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    HWND CreateDialogWindow(HWND parent);

    HWND m_hWnd = nullptr;
};
