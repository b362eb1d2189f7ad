/*
 * Asks for a password and hands it over in a member. The constructor prepares the counter text and
 * the storage, OnInitDialog shows them, and only OnOK fills the password, so it stays empty after
 * a cancel.
 */
#include "ui/BBPwDlg.h"

#include <algorithm>

#include "config/ResourceText.h"
#include "platform/format.h"
#include "ui/ConfGuiResources.h"

namespace {
void Wipe(std::u16string& text) {
    // Overwritten first, because clear() only resets the length.
    std::fill(text.begin(), text.end(), u'\0');
    text.clear();
}
}  // namespace

CBBPwDlg::CBBPwDlg(DWORD remainingAttempts, DWORD maxAttempts, CWnd* parent)
    : CDialog(kv::ui::IDD_DEVICE_PASSWORD, parent) {
    // The attempt counter counts up: 10 of 10 remaining is the first attempt.
    const DWORD attempt = maxAttempts - remainingAttempts + 1;
    // With 7 of 10 attempts remaining this shows attempt 4. The values are unsigned, so
    // remainingAttempts must not exceed maxAttempts.
    m_counterText = kv::fmt::FormatW(kv::config::LoadResourceText(kv::ui::IDS_PASSWORD_COUNTER), attempt, maxAttempts);
    m_password.reserve(kMaxPasswordChars + 1);  // never reallocated: no copy is left behind in freed memory
}

CBBPwDlg::~CBBPwDlg() { Wipe(m_password); }

BOOL CBBPwDlg::OnInitDialog() {
    const BOOL result = CDialog::OnInitDialog();
    // The two flags make the zero position and size ignored; only the stacking order changes.
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetDlgItemTextW(m_hWnd, kv::ui::IDC_PASSWORD_COUNTER, m_counterText.c_str());
    HWND edit = GetDlgItem(kv::ui::IDC_PASSWORD);
    ::SendMessageW(edit, EM_LIMITTEXT, kMaxPasswordChars, 0);
    ::SetFocus(edit);
    return result;
}

void CBBPwDlg::OnOK() {
    WCHAR buffer[kMaxPasswordChars + 1] = {};
    const int length = GetDlgItemTextW(m_hWnd, kv::ui::IDC_PASSWORD, buffer, kMaxPasswordChars + 1);
    Wipe(m_password);
    m_password.append(buffer, static_cast<size_t>(std::max(length, 0)));
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    EndDialog(IDOK);
}
