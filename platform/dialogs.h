#pragma once
// A minimal headless model of dialogs and controls: a dialog is a top-level window of class "#32770" whose
// procedure hands messages to a DLGPROC; its controls are child windows found by ID. The built-in control classes
// "Button", "Edit" and "Static" keep their text (and a button its check state); a click (BM_CLICK) reaches the
// parent as WM_COMMAND with BN_CLICKED. Nothing is drawn; tests drive the controls through these functions.
#include <string>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/msgbox.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT BST_INDETERMINATE = 2;
constexpr WORD BN_CLICKED = 0;
constexpr int IDC_STATIC = -1;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
constexpr DWORD BS_TYPEMASK = 0xF;

HWND GetDlgItem(HWND dialog, int id);  // null with ERROR_CONTROL_ID_NOT_FOUND
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most maxChars-1 characters and a terminator; returns the characters copied.
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int maxChars);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// Reads a decimal number (leading blanks and, when signed, a minus allowed); translated FALSE for anything else
// or a value outside 32 bits.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// Marks a dialog as ended with its result; a modeless dialog is then destroyed by its owner as on Windows.
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

namespace kv::platform {

struct DialogControl {
    int id = 0;
    std::u16string className;  // "Button", "Edit", "Static" or a registered class
    std::u16string text;
    DWORD style = 0;

    DialogControl() = default;
    DialogControl(int controlId, std::u16string controlClass, std::u16string controlText, DWORD controlStyle = 0)
        : id(controlId), className(std::move(controlClass)), text(std::move(controlText)), style(controlStyle) {}
};

// Creates a hidden dialog window owned by `owner` with its controls, then sends WM_INITDIALOG (lParam
// initParam) to the procedure. Null when a control's class is unknown.
HWND CreateHeadlessDialog(HWND owner, const std::u16string& title, DLGPROC proc, LPARAM initParam,
                          const std::vector<DialogControl>& controls);
// Whether EndDialog was called for the dialog, and with which result.
bool DialogEnded(HWND dialog, INT_PTR* result);

// Runs a dialog modally, as DialogBoxParamW does after creating it: the owner is disabled, the thread's messages
// keep flowing until EndDialog is called, then the dialog is destroyed, the owner enabled again and the result
// returned. The handler set below runs first, on this thread, to play the user; without one the dialog is ended
// at once with IDCANCEL, as if Escape were pressed, so that no test can hang in a dialog.
INT_PTR RunModalDialog(HWND dialog);
using ModalDialogHandler = void (*)(HWND dialog);
void SetModalDialogHandler(ModalDialogHandler handler);  // null: the Escape default

}  // namespace kv::platform
