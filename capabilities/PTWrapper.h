#pragma once
// The system PrintTicket library "prntvpt.dll", loaded on first use: its seven entry points and one
// forwarding method each. The library stays loaded until the wrapper is destroyed at module unload.
// One process-wide instance is built at start-up by the composition root and installed with
// SetPTWrapper; the PrintTicket handler reaches it through GetPTWrapper.
#include <mutex>

#include "platform/prntvpt.h"
#include "platform/types.h"

class CPTWrapper {
public:
    // The result of a capabilities call inside which the driver raised an exception.
    static constexpr HRESULT kDriverException = 0x2C9;  // 713

    CPTWrapper();
    virtual ~CPTWrapper();
    CPTWrapper(const CPTWrapper&) = delete;
    CPTWrapper& operator=(const CPTWrapper&) = delete;

    // Loads the library and its entry points once; 0 or the Windows error of the failed load or
    // lookup. After a failed load the next call tries again; after a missing entry point it is 0.
    DWORD Connect();
    // Frees the library; 0 or the error of the failed free (the fields are cleared anyway).
    DWORD Disconnect();

    // Each returns the library's HRESULT, or 6 (invalid handle) when the library or the entry point
    // is missing. PTGetPrintCapabilities runs the call under a guard: an exception inside it is logged
    // and reported as kDriverException.
    HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
    HRESULT PTCloseProvider(HPTPROVIDER provider);
    HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream* printTicket, IStream* capabilities, BSTR* errorMessage);
    HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG devModeSize, PDEVMODEW devMode,
                                          EPrintTicketScope scope, IStream* printTicket);
    HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream* printTicket, EDefaultDevmodeType baseType,
                                          EPrintTicketScope scope, ULONG* devModeSize, PDEVMODEW* devMode,
                                          BSTR* errorMessage);
    HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                          EPrintTicketScope scope, IStream* resultTicket, BSTR* errorMessage);
    HRESULT PTReleaseMemory(LPVOID buffer);

    bool IsLoaded() const;

private:
    static constexpr HRESULT kInvalidHandle = 6;

    void Clear();
    DWORD LoadFunctionPointers();

    // The entry points in the order they are looked up; each null until found.
    PFN_PTOpenProvider m_pPTOpenProvider;
    PFN_PTCloseProvider m_pPTCloseProvider;
    PFN_PTGetPrintCapabilities m_pPTGetPrintCapabilities;
    PFN_PTConvertDevModeToPrintTicket m_pPTConvertDevModeToPrintTicket;
    PFN_PTConvertPrintTicketToDevMode m_pPTConvertPrintTicketToDevMode;
    PFN_PTMergeAndValidatePrintTicket m_pPTMergeAndValidatePrintTicket;
    PFN_PTReleaseMemory m_pPTReleaseMemory;
    HMODULE m_module;
    // Guards loading, unloading and the entry-point table. The forwarding methods read without it:
    // the library is only unloaded when the wrapper is destroyed.
    mutable std::recursive_mutex m_lock;
};

// The process-wide wrapper; null until the composition root installs it.
void SetPTWrapper(CPTWrapper* wrapper);
CPTWrapper* GetPTWrapper();
