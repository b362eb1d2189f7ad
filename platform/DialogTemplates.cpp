// Dialogs made from templates in dialog units, modeless and modal.
#include "platform/ControlsInternal.h"
#include "platform/MessageLoopHook.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"

namespace {

// Rounds to the nearest integer, halves away from zero, and multiplies in 64 bits so that the
// product cannot overflow. For 7 * 6 / 4 it computes (42 + 2) / 4 = 11, and for -7 it gives -11.
// The denominator must be positive.
LONG MulDiv(LONG value, LONG numerator, LONG denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<LONG>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the line height.
LONG UnitsToX(LONG units) { return MulDiv(units, kv::platform::kDialogBaseUnitX, 4); }
LONG UnitsToY(LONG units) { return MulDiv(units, kv::platform::kFontLineHeight, 8); }

const kv::platform::DialogTemplate* TemplateByName(HINSTANCE module, LPCWSTR name) {
    const auto id = reinterpret_cast<UINT_PTR>(name);
    // The null result makes CreateDialogIndirectParamW fail with ERROR_RESOURCE_NAME_NOT_FOUND.
    if (id > 0xFFFF) return nullptr;  // only integer resource names
    return kv::platform::FindDialogTemplate(module, static_cast<UINT>(id));
}

}  // namespace

LONG GetDialogBaseUnits() {
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(kv::platform::kDialogBaseUnitX),
                                      static_cast<WORD>(kv::platform::kFontLineHeight)));
}

// The window is ignored, as all dialogs share the same base units. Each edge is rounded on its
// own, so the mapped width can differ by a pixel from UnitsToX of the width.
BOOL MapDialogRect(HWND, RECT* rect) {
    if (rect == nullptr) return FALSE;
    *rect = RECT{UnitsToX(rect->left), UnitsToY(rect->top), UnitsToX(rect->right), UnitsToY(rect->bottom)};
    return TRUE;
}

HWND CreateDialogIndirectParamW(HINSTANCE module, const kv::platform::DialogTemplate* t, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    if (t == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const bool child = (t->style & WS_CHILD) != 0;
    DWORD exStyle = t->exStyle;
    if (t->style & DS_CONTROL) exStyle |= WS_EX_CONTROLPARENT;  // its controls join the parent's tab order
    if ((t->style & DS_MODALFRAME) && !child) exStyle |= WS_EX_DLGMODALFRAME;
    // The template's size is that of the client area. AdjustWindowRectEx adds the frame and
    // caption outwards, which can make left and top negative, so the window size below is taken
    // from differences.
    RECT r{0, 0, UnitsToX(t->cx), UnitsToY(t->cy)};
    AdjustWindowRectEx(&r, t->style, FALSE, exStyle);
    LONG x = UnitsToX(t->x), y = UnitsToY(t->y);
    if (!child) {
        // A popup's position counts from its owner's top left (from the screen's without owner).
        RECT owner{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (parent != nullptr) GetWindowRect(parent, &owner);
        if (t->style & DS_CENTER) {
            // An owner from 100 to 500 and a dialog 200 wide give 100 + (400 - 200) / 2 = 200. The
            // template's own position is dropped.
            x = owner.left + ((owner.right - owner.left) - (r.right - r.left)) / 2;
            y = owner.top + ((owner.bottom - owner.top) - (r.bottom - r.top)) / 2;
        } else if (parent != nullptr) {
            x += owner.left;
            y += owner.top;
        }
    }
    // WS_VISIBLE is held back so that the dialog appears only after WM_INITDIALOG has filled it.
    HWND dialog = CreateWindowExW(exStyle, u"#32770", t->caption.c_str(), t->style & ~WS_VISIBLE, x, y,
                                  r.right - r.left, r.bottom - r.top, parent, nullptr, module, nullptr);
    if (dialog == nullptr) return nullptr;
    // From here on the procedure gets messages, and the WM_SETFONT below reaches it before
    // WM_INITDIALOG. It must not rely then on state that it sets up in WM_INITDIALOG.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    for (const auto& item : t->items) {
        HWND control = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), WS_CHILD | item.style,
                                       UnitsToX(item.x), UnitsToY(item.y), UnitsToX(item.cx), UnitsToY(item.cy), dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), module, nullptr);
        if (control == nullptr) {
            // Destroying the dialog may change the last error, so the one from the failed creation
            // is kept and put back.
            const DWORD error = GetLastError();
            DestroyWindow(dialog);
            SetLastError(error);
            return nullptr;
        }
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Null when the dialog has no usable tab stop; the procedure receives it as wParam of
    // WM_INITDIALOG.
    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    // The procedure may already have destroyed the dialog while handling an earlier message.
    if (!IsWindow(dialog)) return nullptr;
    // TRUE from the procedure: the dialog manager puts the focus on the first tab stop.
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam) && first != nullptr &&
        IsWindow(first)) {
        SetFocus(first);
        if (SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(first, EM_SETSEL, 0, -1);
    }
    if (!IsWindow(dialog)) return nullptr;  // destroyed by its own initialisation
    // A child is shown without being activated, so the active window does not change.
    if (t->style & WS_VISIBLE) ShowWindow(dialog, child ? SW_SHOWNA : SW_SHOWNORMAL);
    return dialog;
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    return CreateDialogIndirectParamW(module, TemplateByName(module, templateName), parent, proc, initParam);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE module, const kv::platform::DialogTemplate* t, HWND parent, DLGPROC proc,
                                LPARAM initParam) {
    if (t == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    // The style is changed on a copy, so the caller's template keeps its WS_VISIBLE.
    kv::platform::DialogTemplate popup = *t;
    popup.style &= ~WS_VISIBLE;  // shown by the modal run
    HWND dialog = CreateDialogIndirectParamW(module, &popup, parent, proc, initParam);
    if (dialog == nullptr) {
        // EndDialog inside WM_INITDIALOG ends the dialog before it was shown.
        return -1;
    }
    // Shows the dialog, waits for its result and destroys it, so no handle is left for the caller
    // to close.
    return kv::platform::RunModalDialog(dialog);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc, LPARAM initParam) {
    return DialogBoxIndirectParamW(module, TemplateByName(module, templateName), parent, proc, initParam);
}
