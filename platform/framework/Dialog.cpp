// The framework's dialog and its data exchange.
#include "platform/framework/Dialog.h"

#include <string>

#include "platform/resources.h"
#include "platform/text.h"

namespace {

// Runs template dialogs and moves values between their controls and the members of the dialog
// object. DoModal and Create start the window, and AfxDlgProc passes WM_INITDIALOG to
// OnInitDialog, which loads the controls; OnOK saves them back and closes only if that succeeds.
// UpdateData builds one CDataExchange for each pass and hands it to DoDataExchange, where the DDX_
// functions record the control they touch and the DDV_ checks rely on that record. A failed check
// leaves through Fail as a CUserException, which UpdateData turns into FALSE.
std::u16string Number(long long value) { return kv::text::FromUtf8(std::to_string(value)); }

// Parses a number as the framework does: blanks around it, an optional minus for signed values.
bool ParseNumber(const std::u16string& text, bool isSigned, long long* out) {
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == u' ' || text[i] == u'\t')) ++i;
    while (end > i && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    bool negative = false;
    // For an unsigned number the sign stays in place and the digit loop refuses it, so "-5" fails
    // there.
    if (isSigned && i < end && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    // Empty text, blanks alone or a lone sign end here; `out` is written only on success.
    if (i == end) return false;
    long long value = 0;
    for (; i < end; ++i) {
        if (text[i] < u'0' || text[i] > u'9') return false;
        value = value * 10 + (text[i] - u'0');
        // Checked after each digit so that a long row of digits cannot overflow `value`.
        if (value > 0xFFFFFFFFll) return false;
    }
    if (negative) value = -value;
    // The sign decides the range: "2147483648" is refused as signed but accepted as unsigned,
    // while "-2147483648" is just within the signed range.
    if (isSigned ? (value < -2147483648ll || value > 2147483647ll) : value > 0xFFFFFFFFll) return false;
    *out = value;
    return true;
}

std::u16string ControlText(HWND control) {
    // One character more than the length leaves room for the terminator; the resize to the copied
    // count then drops it again.
    std::u16string text(static_cast<size_t>(std::max(GetWindowTextLengthW(control), 0)) + 1, u'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
    // The hook must be set before the window is made: AfxDlgProc ignores its LPARAM and finds the
    // object by window handle, so without that link OnInitDialog would not run.
    AfxHookWindowCreate(this);
    const INT_PTR result = DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate),
                                           m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr, &AfxDlgProc,
                                           reinterpret_cast<LPARAM>(this));
    AfxUnhookWindowCreate();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    // A null parent keeps the one given to the constructor.
    if (parent != nullptr) m_pParentWnd = parent;
    AfxHookWindowCreate(this);
    HWND window = CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(templateId),
                                     m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr, &AfxDlgProc,
                                     reinterpret_cast<LPARAM>(this));
    AfxUnhookWindowCreate();
    return window != nullptr ? TRUE : FALSE;
}

BOOL CDialog::OnInitDialog() {
    // Members need their initial values before this runs, because it copies them into the
    // controls.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A refused value keeps the dialog open, with the focus already on the control at fault.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Only CUserException becomes FALSE; others, such as the one DDX_Control throws, pass to the
// caller. Members exchanged before the failing check keep their new values.
BOOL CDialog::UpdateData(BOOL save) {
    CDataExchange dx(this, save);
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        e->Delete();  // already reported to the user
        return FALSE;
    }
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

int CDialog::ReportDataExchangeError(LPCWSTR prompt, UINT type) { return MessageBoxW(m_hWnd, prompt, nullptr, type); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The base class gets the command first, so OK and Cancel are handled here only if it did not
    // take them.
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    const WORD code = HIWORD(static_cast<DWORD_PTR>(wParam));
    if (code != BN_CLICKED) return FALSE;
    switch (LOWORD(static_cast<DWORD_PTR>(wParam))) {
        case IDOK: OnOK(); return TRUE;
        case IDCANCEL: OnCancel(); return TRUE;
        default: return FALSE;
    }
}

BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) return TRUE;
    // The keyboard interface of the dialog, whatever loop took the message.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd != nullptr) return IsDialogMessageW(m_hWnd, msg);
    return FALSE;
}

INT_PTR AfxDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    // FALSE for other messages leaves them to the system's default dialog handling; a window
    // without a CDialog object just gets the default focus.
    auto* object = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dialog));
    return object != nullptr ? object->OnInitDialog() : TRUE;
}

// ---- data exchange ----

HWND CDataExchange::PrepareCtrl(int id) {
    m_hWndLastControl = m_pDlgWnd->GetDlgItem(id);
    m_bEditLastControl = false;
    return m_hWndLastControl;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    PrepareCtrl(id);
    // Set after PrepareCtrl, which clears the flag.
    m_bEditLastControl = true;
    return m_hWndLastControl;
}

// The prompt comes first because a message box takes the focus while it is open. The throw ends
// the whole exchange, so later controls are not read.
void CDataExchange::Fail(const std::u16string& prompt, UINT type) {
    if (!prompt.empty()) m_pDlgWnd->ReportDataExchangeError(prompt.c_str(), type);
    if (m_hWndLastControl != nullptr && IsWindow(m_hWndLastControl)) {
        SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) SendMessageW(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

// Works in one pass, so a %1 inside an inserted text is not replaced again. With "1" and "10" the
// range prompt ends in "between 1 and 10."; any other % is copied as it is.
std::u16string AfxFormatPrompt(const std::u16string& prompt, const std::u16string& first, const std::u16string& second) {
    std::u16string out;
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] == u'%' && i + 1 < prompt.size() && (prompt[i + 1] == u'1' || prompt[i + 1] == u'2')) {
            out += prompt[i + 1] == u'1' ? first : second;
            ++i;
        } else {
            out.push_back(prompt[i]);
        }
    }
    return out;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // DoDataExchange runs on every UpdateData, but a control may be subclassed only once.
    if (control.GetSafeHwnd() != nullptr) return;
    HWND window = dx->PrepareCtrl(id);
    if (window == nullptr || !control.SubclassWindow(window)) AfxThrowNotSupportedException();
}

void DDX_Text(CDataExchange* dx, int id, std::u16string& value) {
    HWND control = dx->PrepareEditCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        value = ControlText(control);
    } else {
        SetWindowTextW(control, value.c_str());
    }
}

namespace {

// A number in an edit control: shown as decimal, read back signed or not, refused with `prompt`.
template <typename T>
void ExchangeNumber(CDataExchange* dx, int id, T& value, bool isSigned, const char16_t* prompt) {
    HWND control = dx->PrepareEditCtrl(id);
    if (control == nullptr) return;
    if (!dx->m_bSaveAndValidate) {
        SetWindowTextW(control, Number(value).c_str());
        return;
    }
    long long parsed = 0;
    // Fail does not return, so `value` keeps its old number when the text is refused.
    if (!ParseNumber(ControlText(control), isSigned, &parsed)) dx->Fail(prompt);
    value = static_cast<T>(parsed);
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) { ExchangeNumber(dx, id, value, true, kPromptInteger); }

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    ExchangeNumber(dx, id, value, false, kPromptPositiveInteger);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (control == nullptr) return;
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(SendMessageW(control, BM_GETCHECK, 0, 0));
    } else {
        SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    if (first == nullptr) return;
    int index = 0;
    // Stays -1 when no button of the group is checked.
    if (dx->m_bSaveAndValidate) value = -1;
    for (HWND button = first; button != nullptr; button = GetWindow(button, GW_HWNDNEXT), ++index) {
        // `id` names the first button; the next sibling with WS_GROUP starts another group. With
        // the second button checked, saving gives 1.
        if (button != first && (static_cast<DWORD>(GetWindowLongPtrW(button, GWL_STYLE)) & WS_GROUP)) break;
        if (dx->m_bSaveAndValidate) {
            if (SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            SendMessageW(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDV_MaxChars(CDataExchange* dx, const std::u16string& value, int count) {
    if (!dx->m_bSaveAndValidate) {
        // Uses the control prepared last, so this call must directly follow the DDX_Text of the
        // same value.
        if (dx->m_hWndLastControl != nullptr) SendMessageW(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
        return;
    }
    if (static_cast<int>(value.size()) > count)
        dx->Fail(AfxFormatPrompt(kPromptMaxChars, Number(count)), MB_ICONEXCLAMATION);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minimum, int maximum) {
    // Both bounds are allowed values; loading checks nothing.
    if (dx->m_bSaveAndValidate && (value < minimum || value > maximum))
        dx->Fail(AfxFormatPrompt(kPromptIntegerRange, Number(minimum), Number(maximum)), MB_ICONEXCLAMATION);
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minimum, UINT maximum) {
    if (dx->m_bSaveAndValidate && (value < minimum || value > maximum))
        dx->Fail(AfxFormatPrompt(kPromptIntegerRange, Number(minimum), Number(maximum)), MB_ICONEXCLAMATION);
}
