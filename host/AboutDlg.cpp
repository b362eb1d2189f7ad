// The about box.
#include "host/AboutDlg.h"

#include "config/Config.h"
#include "config/ResourceText.h"
#include "host/KlvclntAppImp.h"
#include "host/KlvclntApp.h"
#include "platform/dialogs.h"

CAboutDlg::~CAboutDlg() {
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

// DialogProc is static, so `this` travels as the creation parameter and comes back in
// WM_INITDIALOG's lParam, where the window is tied to this object.
HWND CAboutDlg::CreateDialogWindow(HWND parent) {
    const std::vector<kv::platform::DialogControl> controls = {
        {IDOK, u"Button", u"OK", BS_DEFPUSHBUTTON},
        {KV_IDC_ABOUT_VERSION, u"Static", u""},
        {IDC_STATIC, u"Static", kv::config::LoadResourceText(10)},
    };
    return kv::platform::CreateHeadlessDialog(parent, u"About " + kv::config::LoadResourceText(10), &DialogProc,
                                              reinterpret_cast<LPARAM>(this), controls);
}

BOOL CAboutDlg::Create(HWND parent) {
    // An open window counts as success, so a second call makes no second dialog.
    if (m_hWnd != nullptr) return TRUE;
    return CreateDialogWindow(parent) != nullptr ? TRUE : FALSE;
}

INT_PTR CAboutDlg::DoModal(HWND parent) {
    HWND dialog = CreateDialogWindow(parent);
    // -1 cannot be mistaken for a button, since IDOK is 1 and IDCANCEL is 2.
    if (dialog == nullptr) return -1;
    const INT_PTR result = kv::platform::RunModalDialog(dialog);
    // The dialog has ended; a handle kept here would make a later Create report success without
    // making a window.
    m_hWnd = nullptr;
    return result;
}

// Fills in the version text. The configuration is ensured before it is fetched, and if the
// control, application object, configuration or version data is absent, the text stays empty and
// the dialog still opens.
BOOL CAboutDlg::OnInitDialog() {
    if (GetDlgItem(m_hWnd, KV_IDC_ABOUT_VERSION) != nullptr) {
        if (CKlvclntAppImp* imp = TheAppImp()) {
            imp->EnsureConfiguration();
            if (CFullConfiguration* configuration = imp->GetConfiguration()) {
                if (CKVModVer* versions = configuration->GetModVer())
                    SetDlgItemTextW(m_hWnd, KV_IDC_ABOUT_VERSION, versions->GetVersionText().c_str());
            }
        }
    }
    // There is no screen to center on; the dialog keeps its owner's position.
    return TRUE;
}

INT_PTR CAboutDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, hence the null test in WM_NCDESTROY.
    auto* self = reinterpret_cast<CAboutDlg*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        self = reinterpret_cast<CAboutDlg*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        self->m_hWnd = dialog;
        return self->OnInitDialog();
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case WM_NCDESTROY:
        // Forgets the handle only if it is still this window's, so the destructor does not destroy
        // it again.
        if (self != nullptr && self->m_hWnd == dialog) self->m_hWnd = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}
