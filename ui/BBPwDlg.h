#pragma once
// The device-password dialog: asks for a device password (at most 14 characters) and shows which attempt of
// how many this is. After IDOK the caller reads the password; after IDCANCEL it is empty. The password is not
// logged; the dialog's copy and the edit's buffer are wiped when they go.
#include <string>

#include "platform/framework/Dialog.h"

class CBBPwDlg : public CDialog {
public:
    CBBPwDlg(DWORD remainingAttempts, DWORD maxAttempts, CWnd* parent);
    ~CBBPwDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;

    const std::u16string& GetPassword() const { return m_password; }
    const std::u16string& GetCounterText() const { return m_counterText; }

    static constexpr int kMaxPasswordChars = 14;

private:
    std::u16string m_password;
    std::u16string m_counterText;
};
