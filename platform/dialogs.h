#pragma once
// Headless dialogs: a dialog is a window of class "#32770" whose procedure hands messages to a DLGPROC; its
// controls are child windows found by ID. Dialogs are made from templates in dialog units (one horizontal
// unit is a quarter, one vertical unit an eighth of the fixed font's base units, 6 x 13 pixels), which a
// module registers under its resource IDs. The dialog manager gives modal dialogs their loop and every dialog
// the keyboard interface of Windows (IsDialogMessageW: Tab and Shift+Tab through the tab stops, arrows
// within a group, Enter for the default button, Escape for Cancel, Alt+letter for a mnemonic). The controls
// are those of controls.h. Nothing is drawn; a person or a test drives them through uidriver.h.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/resourcelib.h"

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

// Dialog styles.
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_3DLOOK = 0x0004;
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD DS_CONTEXTHELP = 0x2000;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Dialog codes (WM_GETDLGCODE) and the default button.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTTAB = 0x0002;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;
constexpr WORD DC_HASDEFID = 0x534B;

namespace kv::platform {

// One control of a dialog template; positions in dialog units, the class as its name ("Button", "Edit",
// "Static", "ComboBox", "SysListView32", ... or a registered class). WS_CHILD is always added.
struct DialogItemTemplate {
    int id = 0;
    std::u16string className;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
};
struct DialogTemplate {
    std::u16string caption;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // the client area, in dialog units
    std::vector<DialogItemTemplate> items;
};
// Registers (or replaces) dialog template `id` of `module` (null: this module); FindResourceW then finds it.
void RegisterDialogTemplate(HMODULE module, UINT id, DialogTemplate dialogTemplate);
// The template of `id` in `module`; a module that only lists the ID (a language library) lends this module's
// template of that ID. Null when there is none. The pointer stays valid until the template is replaced.
const DialogTemplate* FindDialogTemplate(HMODULE module, UINT id);

}  // namespace kv::platform

// Dialogs from templates (the name an integer resource, MAKEINTRESOURCEW). The dialog gets WM_SETFONT and
// WM_INITDIALOG (lParam initParam); a TRUE answer to WM_INITDIALOG puts the focus on the first tab stop.
// A popup template is placed at its position relative to the owner's top left, a child template inside its
// parent's client area. Null / -1 with ERROR_RESOURCE_NAME_NOT_FOUND for an unknown template.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam);
HWND CreateDialogIndirectParamW(HINSTANCE module, const kv::platform::DialogTemplate* dialogTemplate, HWND parent,
                                DLGPROC proc, LPARAM initParam);
INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam);
INT_PTR DialogBoxIndirectParamW(HINSTANCE module, const kv::platform::DialogTemplate* dialogTemplate, HWND parent,
                                DLGPROC proc, LPARAM initParam);
// Dialog units to pixels (rounded as MulDiv does).
BOOL MapDialogRect(HWND dialog, RECT* rect);
LONG GetDialogBaseUnits();  // 6 in the low word, 13 in the high word
// TRUE when msg is for the dialog or one of its controls: the keyboard interface acts on it, otherwise it
// is translated and dispatched here.
BOOL IsDialogMessageW(HWND dialog, MSG* msg);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);

HWND GetDlgItem(HWND dialog, int id);  // a direct child; null with ERROR_CONTROL_ID_NOT_FOUND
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
// keep flowing (through IsDialogMessageW of the dialog) until EndDialog is called, then the dialog is destroyed,
// the owner enabled again and the result returned. The handler set below runs first, on this thread, to play
// the user (it may queue input through uidriver.h, which the loop then delivers). Without a handler, a dialog
// waits for its user while the process is user-driven (uidriver.h); otherwise it is ended at once with
// IDCANCEL, as if Escape were pressed, so that no test can hang in a dialog.
INT_PTR RunModalDialog(HWND dialog);
using ModalDialogHandler = std::function<void(HWND dialog)>;
void SetModalDialogHandler(ModalDialogHandler handler);  // empty: the default above

}  // namespace kv::platform
