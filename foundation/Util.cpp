// The guarded DocumentProperties call and the host-name syntax check.
#include "foundation/Util.h"

#include "foundation/DebugLog.h"
#include "foundation/ModuleResources.h"
#include "platform/docproperties.h"
#include "platform/resources.h"
#include "platform/seh.h"

namespace {

void ReportDriverCrash(LPCWSTR deviceName, DWORD code) {
    KV_LOG(1, u"..\\Util:182 [PDocumentProperties] ",
           u"DocumentProperties EXCEPTION for printer '%s', ExceptionCode = 0x%x.", deviceName, code);
    kv::foundation::RegisterModuleStrings();
    WCHAR format[260] = {};
    if (LoadStringW(kv::platform::ThisModuleHandle(), 74, format, 260) > 0)
        CDebugLog::LogEvent(1, format, deviceName, code);
}

}  // namespace

LONG PDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, PDEVMODEW devModeOutput,
                         PDEVMODEW devModeInput, DWORD mode) {
    DWORD code = 0;
    try {
        return DocumentPropertiesW(window, printer, deviceName, devModeOutput, devModeInput, mode);
    } catch (const kv::platform::StructuredException& crash) {
        code = crash.code;
    } catch (...) {
        // Any other exception crossing the driver boundary, as a structured exception guard sees it.
        code = EXCEPTION_CPP_EXCEPTION;
    }
    ReportDriverCrash(deviceName, code);
    return -1;
}

CNetTools::~CNetTools() {
    if (m_dnsLibrary != nullptr) FreeLibrary(m_dnsLibrary);
    m_dnsLibrary = nullptr;
    m_validateName = nullptr;
}

DWORD CNetTools::ValidateNetAddrSyntax(std::u16string address) {
    // A failed load is tried again on the next call; a library without the entry point stays loaded
    // and is not asked again.
    if (m_dnsLibrary == nullptr) {
        m_dnsLibrary = LoadLibraryW(u"Dnsapi.dll");
        if (m_dnsLibrary != nullptr)
            m_validateName = reinterpret_cast<ValidateNameProc>(
                reinterpret_cast<void (*)()>(GetProcAddress(m_dnsLibrary, "DnsValidateName_W")));
    }
    if (m_validateName != nullptr) {
        const DNS_STATUS status = m_validateName(address.c_str(), DnsNameValidateTld);
        if (status != 0) return static_cast<DWORD>(status);
    } else {
        KV_LOG(1, u"..\\Util:128 [CNetTools::ValidateNetAddrSyntax] ",
               u"Could not load DnsValidateName_W from Dnsapi.dll, address check disabled...");
    }
    for (char16_t c : address) {
        if (c < u'0' || c > u'9') return 0;
    }
    return 1;
}
