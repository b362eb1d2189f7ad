/*
 * Routes message boxes through one replaceable service pointer. Both free functions end in the
 * same dispatch, which falls back to a built-in box without an owner window while no service is
 * installed.
 */
#include "foundation/MessageBoxService.h"

#include <atomic>

#include "foundation/DebugLog.h"
#include "foundation/ModuleResources.h"
#include "platform/msgbox.h"
#include "platform/resources.h"

namespace {

constexpr UINT kApplicationTitleId = 10;

// What the hidden window does when it is not there: no owner, the same caption rule.
class CDefaultMessageBox : public IMessageBoxService {
public:
    int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT, int) override {
        KV_LOG(2, u"..\\MessageBoxService:18 [CDefaultMessageBox::KVMessageBox] ", u"Messagebox text: %s", text);
        WCHAR title[256] = {};
        kv::foundation::RegisterModuleStrings();
        // A null caption is replaced only when the string loads; otherwise it stays null and
        // MessageBoxW shows its own default title.
        if (caption == nullptr && LoadStringW(AfxGetResourceHandle(), kApplicationTitleId, title, 256) > 0)
            caption = title;
        return MessageBoxW(nullptr, text, caption, type);
    }
};

CDefaultMessageBox g_defaultMessageBox;
std::atomic<IMessageBoxService*> g_service{nullptr};

}  // namespace

void SetMessageBoxService(IMessageBoxService* service) { g_service.store(service); }

int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type, UINT helpId, int defaultAnswer) {
    // The pointer is read once, so a call already under way keeps using the old service after a
    // replacement.
    IMessageBoxService* service = g_service.load();
    if (service == nullptr) service = &g_defaultMessageBox;
    return service->KVMessageBox(text, caption, type, helpId, defaultAnswer);
}

int KVMessageBox(LPCWSTR text, UINT type, UINT helpId, int defaultAnswer) {
    return KVMessageBox(text, nullptr, type, helpId, defaultAnswer);
}
