// The resources of the host's windows: the hidden frame's title, the tray menu and the about box.
#include "foundation/ModuleResources.h"
#include "host/AboutDlg.h"
#include "host/KelvWnd.h"
#include "host/KlvclntApp.h"
#include "platform/menus.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"
#include "ui/ConfGuiResources.h"

namespace kv::host {

// Registers the host's string, menu and dialog resources under this module's handle and then the
// configuration GUI's own. The work sits in the initializer of a function-local static, so
// repeated or concurrent calls run it once and later calls do nothing.
void RegisterHostResources() {
    static const bool registered = [] {
        HINSTANCE self = kv::platform::ThisModuleHandle();
        kv::foundation::RegisterModuleStrings();
        kv::platform::RegisterStringTable(self, {{KV_IDR_HIDDEN_FRAME, u".marlo Client [Hidden]"}});
        kv::platform::RegisterMenuResource(
            self, KV_IDR_TRAY_MENU,
            {{u"Tray", 0, MF_POPUP,
              {{u"Confi&gure", KV_ID_TRAY_CONFIGURE, MF_STRING | MF_DEFAULT},
               {u"&Reload Printers", KV_ID_TRAY_RELOAD},
               {u"&About", KV_ID_TRAY_ABOUT},
               {u"&Log in...", KV_ID_TRAY_LOGIN},
               {u"&Close", KV_ID_TRAY_CLOSE}}}});
        const UINT dialogs[] = {KV_IDD_ABOUTBOX};
        // The last argument is the element count of the array above and must grow with it.
        kv::platform::RegisterDialogTemplates(self, dialogs, 1);
        kv::ui::RegisterConfGuiResources();
        return true;
    }();
    (void)registered;
}

}  // namespace kv::host
