#pragma once
// The framework's dialog: a window object made from a dialog template, modal (DoModal) or modeless
// (Create), with dialog data exchange (UpdateData / DoDataExchange): DDX_ moves values between members and
// controls, DDV_ checks them on the way in. A failed check shows the framework's prompt through the dialog's
// ReportDataExchangeError, puts the focus on the control that failed (selecting an edit's text) and makes
// UpdateData return FALSE.
#include <string>

#include "platform/framework/Wnd.h"

class CDataExchange;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override = default;

    // Runs the dialog from the current resource module's template; returns its result (-1 when it could not
    // be made).
    virtual INT_PTR DoModal();
    // Makes the dialog modeless; FALSE when it could not be made.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    // Save TRUE: controls to members, with the checks; FALSE: members to controls.
    BOOL UpdateData(BOOL save = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);
    // Shows a prompt of the data exchange; the default is a message box owned by the dialog.
    virtual int ReportDataExchangeError(LPCWSTR prompt, UINT type);

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;

    // The control the next check is about; an edit gets its text selected when the check fails.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Shows prompt (when given), focuses the prepared control and throws CUserException.
    [[noreturn]] void Fail(const std::u16string& prompt = u"", UINT type = 0);

    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
};

// The framework's prompts.
inline constexpr const char16_t* kPromptInteger = u"Enter an integer.";
inline constexpr const char16_t* kPromptPositiveInteger = u"Enter a positive integer.";
inline constexpr const char16_t* kPromptIntegerRange = u"Enter an integer between %1 and %2.";
inline constexpr const char16_t* kPromptMaxChars = u"Enter no more than %1 characters.";
// The prompt with %1 and %2 replaced.
std::u16string AfxFormatPrompt(const std::u16string& prompt, const std::u16string& first, const std::u16string& second = u"");

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, std::u16string& value);
void DDX_Text(CDataExchange* dx, int id, int& value);   // a signed number, "Enter an integer."
void DDX_Text(CDataExchange* dx, int id, UINT& value);  // an unsigned number, "Enter a positive integer."
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);  // the index of the checked radio button of the group
// Loading limits the control to count characters; saving refuses a longer text.
void DDV_MaxChars(CDataExchange* dx, const std::u16string& value, int count);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minimum, UINT maximum);

// The dialog procedure of framework dialogs: WM_INITDIALOG runs the object's OnInitDialog.
INT_PTR AfxDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
