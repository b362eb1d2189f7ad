#include "ui/ConfGuiMessageBox.h"

#include "config/ResourceText.h"
#include "foundation/MessageBoxService.h"
#include "platform/kernel.h"
#include "platform/msgbox.h"
#include "ui/ConfGuiApplication.h"
#include "ui/MyPropertyPage.h"

namespace kv::ui {
namespace {
constexpr const char16_t* kServiceMark = u"ChangeForService";
}  // namespace

int ConfGuiMessageBox(const std::u16string& text, UINT type, UINT /*helpId: not used*/) {
    IConfGuiApplication* application = GetConfGuiApplication();
    // In the service program, an empty target address would let a printer change save the configuration
    // while the user still decides: the mark holds that off until the box is answered.
    bool marked = false;
    if (application != nullptr && application->GetTargetAddressText().empty() &&
        CMyPropertyPage::IsClientService(GetCurrentProcessId())) {
        application->SetTargetAddressText(kServiceMark);
        marked = true;
    }
    const int answer = ::KVMessageBox(text.c_str(), nullptr, type | MB_TASKMODAL | MB_TOPMOST, 0, IDOK);
    if (marked && application->GetTargetAddressText() == kServiceMark) application->SetTargetAddressText(u"");
    return answer;
}

int ConfGuiMessageBox(UINT stringId, UINT type, UINT helpId) {
    return ConfGuiMessageBox(kv::config::LoadResourceText(stringId), type, helpId);
}

}  // namespace kv::ui
