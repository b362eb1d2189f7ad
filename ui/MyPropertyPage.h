#pragma once
// The common base of the configuration pages: a framework property page whose tab text is its template's
// caption and whose data-check prompts go through the configuration message box; the test whether a process
// runs the client service program.
#include "platform/framework/PropertySheet.h"
#include "platform/psapi.h"

class CMyPropertyPage : public CPropertyPage {
public:
    explicit CMyPropertyPage(UINT templateId) : CPropertyPage(templateId) {}

    // Apply marks the page as initialised, as its dialog initialisation does; then the framework's Apply.
    BOOL OnApply() override;
    int ReportDataExchangeError(LPCWSTR prompt, UINT type) override;

    // Whether the program of `processId` is "Klv32svc.exe" (without regard to case). Failures are logged and
    // answer false.
    static bool IsClientService(DWORD processId);
    using GetModuleBaseNameFunction = DWORD (*)(HANDLE, HMODULE, LPWSTR, DWORD);
    // GetModuleBaseNameW of "Psapi.dll" (loaded when it is not yet), null when it cannot be had.
    static GetModuleBaseNameFunction GetModuleBaseNamePtr();

    // Set at the end of the page's dialog initialisation and by Apply: the sheet's OK reads only such pages.
    DWORD m_initialised = 0;
};
