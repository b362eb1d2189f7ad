/*
 * Marks pages as applied, passes data-check prompts to the message box, and tells from its module
 * name whether a process runs the service program. IsClientService opens the process, gets the
 * name function from GetModuleBaseNamePtr and compares the name it returns. It answers false
 * unless every one of these steps succeeds.
 */
#include "ui/MyPropertyPage.h"

#include "foundation/DebugLog.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "ui/ConfGuiMessageBox.h"

namespace {
constexpr LPCWSTR kServiceWhere = u"..\\ConfGUI:2889 [CMyPropertyPage::IsClientService] ";
constexpr LPCWSTR kNameWhere = u"..\\ConfGUI:2902 [CMyPropertyPage::IsClientService] ";
constexpr LPCWSTR kPsapiWhere = u"..\\ConfGUI:2923 [CMyPropertyPage::GetModuleBaseNamePtr] ";
constexpr DWORD kMaxBaseName = 259;
}  // namespace

BOOL CMyPropertyPage::OnApply() {
    m_initialised = 1;
    return CPropertyPage::OnApply();
}

int CMyPropertyPage::ReportDataExchangeError(LPCWSTR prompt, UINT type) {
    return kv::ui::ConfGuiMessageBox(prompt != nullptr ? prompt : u"", type);
}

CMyPropertyPage::GetModuleBaseNameFunction CMyPropertyPage::GetModuleBaseNamePtr() {
    HMODULE psapi = GetModuleHandleW(u"Psapi.dll");
    // A copy that is already loaded is used without a new reference. A reference taken here is
    // kept, so the returned function pointer stays valid.
    if (psapi == nullptr) psapi = LoadLibraryW(u"Psapi.dll");
    if (psapi == nullptr) {
        KV_LOG(KV_LOG_ERROR, kPsapiWhere, u"LoadLibrary(%s) failed with error %u.", u"Psapi.dll", GetLastError());
        return nullptr;
    }
    return reinterpret_cast<GetModuleBaseNameFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(psapi, "GetModuleBaseNameW")));
}

bool CMyPropertyPage::IsClientService(DWORD processId) {
    // The module name query needs both rights: one to query the process, one to read its memory.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process == nullptr) {
        KV_LOG(KV_LOG_ERROR, kServiceWhere, u"OpenProcess failed with error %u.", GetLastError());
        return false;
    }
    bool service = false;
    if (GetModuleBaseNameFunction baseName = GetModuleBaseNamePtr()) {
        // One element more than the length passed below, and filled with zeros, so the name is
        // terminated at any length.
        WCHAR name[kMaxBaseName + 1] = {};
        if (baseName(process, nullptr, name, kMaxBaseName) == 0) {
            KV_LOG(KV_LOG_ERROR, kNameWhere, u"GetModuleBaseName failed with error %u.", GetLastError());
        } else {
            KV_LOG(KV_LOG_INFO, kServiceWhere, u"Process(0x%x) was started with module '%s'.", processId, name);
            service = kv::text::EqualsNoCase(name, u"Klv32svc.exe");
        }
    }
    CloseHandle(process);
    return service;
}
