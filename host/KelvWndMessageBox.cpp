// The module's message box, owned by the hidden main window, and its installation as the message-box
// service of the lower folders.
#include "config/ResourceText.h"
#include "foundation/DebugLog.h"
#include "foundation/MessageBoxService.h"
#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "platform/msgbox.h"

// Logs the text and shows the box, and is the one place where the other overload and the service
// object end up. The owner is the main window unless MB_SERVICE_NOTIFICATION is set, since Windows
// requires a null owner with that flag; without an application object the box has no owner either.
int CKelvWnd::KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT /*helpId*/, int /*defaultAnswer*/) {
    KV_LOG(KV_LOG_WARNING, u"..\\KelvWndMessageBox:12 [CKelvWnd::KVMessageBox] ", u"Messagebox text: %s",
           text != nullptr ? text : u"");
    HWND owner = nullptr;
    if ((type & MB_SERVICE_NOTIFICATION) == 0) {
        if (CKlvclntApp* app = TheApp()) owner = app->GetMainWindowHandle();
    }
    // Declared outside the if because caption points into it until MessageBoxW returns.
    std::u16string defaultCaption;
    if (caption == nullptr) {
        defaultCaption = kv::config::LoadResourceText(10);
        caption = defaultCaption.c_str();
    }
    return MessageBoxW(owner, text, caption, type);
}

int CKelvWnd::KVMessageBox(LPCWSTR text, UINT type, UINT helpId, int defaultAnswer) {
    return KVMessageBox(text, nullptr, type, helpId, defaultAnswer);
}

namespace kv::host {
namespace {

class CKelvWndMessageBoxService : public IMessageBoxService {
public:
    int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT helpId, int defaultAnswer) override {
        return CKelvWnd::KVMessageBox(text, caption, type, helpId, defaultAnswer);
    }
};

}  // namespace

// The object is created on the first call and lives until the process ends, so callers may keep
// the reference.
IMessageBoxService& HiddenWindowMessageBoxService() {
    static CKelvWndMessageBoxService service;
    return service;
}

}  // namespace kv::host
