#pragma once
// Two small utilities: the guarded DocumentProperties call and the host-name syntax check.
#include <string>

#include "platform/devmode.h"
#include "platform/dns.h"
#include "platform/modules.h"
#include "platform/types.h"

// DocumentPropertiesW (wide form, same arguments and result) called so that a crashing printer
// driver cannot take the process down: any exception the driver raises is logged at level 1, written
// to the event log as an error naming the printer and the exception code, and turned into -1, which
// callers treat like any failed call. No state; any thread.
LONG PDocumentProperties(HWND window, HANDLE printer, LPWSTR deviceName, PDEVMODEW devModeOutput,
                         PDEVMODEW devModeInput, DWORD mode);

// The syntax check of a host name typed into the configuration page, with the system's DNS name check
// ("DnsValidateName_W" of "Dnsapi.dll") loaded on first use. Belongs to the page that owns it (one thread).
class CNetTools {
public:
    CNetTools() = default;
    CNetTools(const CNetTools&) = delete;
    CNetTools& operator=(const CNetTools&) = delete;
    ~CNetTools();  // frees the DNS library when it was loaded

    // 0: acceptable; any other value: invalid (the page then shows string resource 9). The DNS check
    // (name format DnsNameValidateTld) decides first; a text of decimal digits only, the empty text
    // included, is always refused (1). Without the DNS check only that rule applies, and each call logs
    // that the check is off. The text goes to the DNS check whole; that check limits its length.
    DWORD ValidateNetAddrSyntax(std::u16string address);

private:
    using ValidateNameProc = DNS_STATUS (*)(LPCWSTR, DNS_NAME_FORMAT);

    HMODULE m_dnsLibrary = nullptr;          // owned; null when not loaded
    ValidateNameProc m_validateName = nullptr;  // null when not found
};
