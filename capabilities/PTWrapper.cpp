/*
 * Loads prntvpt.dll at run time and forwards PrintTicket calls through looked-up function
 * pointers, so a missing library shows up as an error code from Connect. Connect has to run first:
 * it fills the module handle and the pointer table, which each forwarding method tests before it
 * calls. Before that, and again after Disconnect, those methods return kInvalidHandle. Loading,
 * unloading and IsLoaded take the lock but forwarding does not, so no forwarded call may be
 * running when the library is freed.
 */
#include "capabilities/PTWrapper.h"

#include <atomic>

#include "capabilities/PTLog.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/seh.h"

namespace {

std::atomic<CPTWrapper*> g_wrapper{nullptr};

// Once one lookup has failed, later calls return at once: their entries keep the null from Clear,
// and GetLastError still describes the first failure.
template <class F>
void Resolve(HMODULE module, const char* name, F& entry, bool& found) {
    if (!found) return;
    // The cast is unchecked, so F has to match the export's real signature; the step through void
    // (*)() avoids compiler warnings about unrelated function types.
    entry = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    found = entry != nullptr;
}

}  // namespace

// Stores the pointer without taking ownership: a wrapper that is replaced is not deleted here.
void SetPTWrapper(CPTWrapper* wrapper) { g_wrapper.store(wrapper); }
CPTWrapper* GetPTWrapper() { return g_wrapper.load(); }

CPTWrapper::CPTWrapper() { Clear(); }

CPTWrapper::~CPTWrapper() { Disconnect(); }

// Gives the members their first values too, as they have no initialisers and Connect relies on a
// null m_module. It frees nothing, so Disconnect releases the handle before calling it.
void CPTWrapper::Clear() {
    m_pPTOpenProvider = nullptr;
    m_pPTCloseProvider = nullptr;
    m_pPTGetPrintCapabilities = nullptr;
    m_pPTConvertDevModeToPrintTicket = nullptr;
    m_pPTConvertPrintTicketToDevMode = nullptr;
    m_pPTMergeAndValidatePrintTicket = nullptr;
    m_pPTReleaseMemory = nullptr;
    m_module = nullptr;
}

bool CPTWrapper::IsLoaded() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_module != nullptr;
}

DWORD CPTWrapper::Connect() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Keeps it at one load per wrapper, to match the single FreeLibrary in Disconnect.
    if (m_module != nullptr) return 0;
    m_module = LoadLibraryW(u"prntvpt.dll");
    if (m_module == nullptr) {
        // Read before logging, because the log call may overwrite the thread's last error.
        const DWORD error = GetLastError();
        KV_LOG(1, KV_PT_LOC("PTWrapper", "CPTWrapper::Connect"), u"could not load prntvpt.dll - no support for print tickets");
        return error;
    }
    return LoadFunctionPointers();
}

DWORD CPTWrapper::LoadFunctionPointers() {
    if (m_module == nullptr) return ERROR_INVALID_HANDLE;
    bool found = true;
    Resolve(m_module, "PTOpenProvider", m_pPTOpenProvider, found);
    Resolve(m_module, "PTCloseProvider", m_pPTCloseProvider, found);
    Resolve(m_module, "PTGetPrintCapabilities", m_pPTGetPrintCapabilities, found);
    Resolve(m_module, "PTConvertDevModeToPrintTicket", m_pPTConvertDevModeToPrintTicket, found);
    Resolve(m_module, "PTConvertPrintTicketToDevMode", m_pPTConvertPrintTicketToDevMode, found);
    Resolve(m_module, "PTMergeAndValidatePrintTicket", m_pPTMergeAndValidatePrintTicket, found);
    Resolve(m_module, "PTReleaseMemory", m_pPTReleaseMemory, found);
    if (!found) return GetLastError();
    KV_LOG(4, KV_PT_LOC("PTWrapper", "CPTWrapper::LoadFunctionPointers"), u"all required functions successfully loaded from prntvpt.dll");
    return 0;
}

DWORD CPTWrapper::Disconnect() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    DWORD result = 0;
    if (m_module != nullptr && !FreeLibrary(m_module)) {
        result = GetLastError();
        KV_LOG(1, KV_PT_LOC("PTWrapper", "CPTWrapper::Disconnect"), u"error occured when freeing prntvpt.dll: %d", result);
    }
    // Runs even after a failed free, so no pointer into the library is kept, and a second call,
    // such as the destructor's, finds nothing to free.
    Clear();
    return result;
}

HRESULT CPTWrapper::PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider) {
    // The entry is tested as well as the module, because a failed lookup leaves the library loaded
    // with part of the table null.
    if (m_module == nullptr || m_pPTOpenProvider == nullptr) return kInvalidHandle;
    return m_pPTOpenProvider(printerName, version, provider);
}

HRESULT CPTWrapper::PTCloseProvider(HPTPROVIDER provider) {
    if (m_module == nullptr || m_pPTCloseProvider == nullptr) return kInvalidHandle;
    return m_pPTCloseProvider(provider);
}

HRESULT CPTWrapper::PTGetPrintCapabilities(HPTPROVIDER provider, IStream* printTicket, IStream* capabilities,
                                           BSTR* errorMessage) {
    if (m_module == nullptr || m_pPTGetPrintCapabilities == nullptr) return kInvalidHandle;
    // A driver that crashes inside the library must not take the module down with it.
    DWORD code = 0;
    try {
        return m_pPTGetPrintCapabilities(provider, printTicket, capabilities, errorMessage);
    } catch (const kv::platform::StructuredException& e) {
        code = e.code;
    } catch (...) {
        code = EXCEPTION_CPP_EXCEPTION;
    }
    // Reached only from the handlers, since a normal return leaves from inside the try block.
    KV_LOG(1, KV_PT_LOC("PTWrapper", "CPTWrapper::PTGetPrintCapabilities"),
           u"m_pPTGetPrintCapabilities EXCEPTION', ExceptionCode = 0x%x.", code);
    return kDriverException;
}

HRESULT CPTWrapper::PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG devModeSize, PDEVMODEW devMode,
                                                  EPrintTicketScope scope, IStream* printTicket) {
    if (m_module == nullptr || m_pPTConvertDevModeToPrintTicket == nullptr) return kInvalidHandle;
    return m_pPTConvertDevModeToPrintTicket(provider, devModeSize, devMode, scope, printTicket);
}

HRESULT CPTWrapper::PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream* printTicket, EDefaultDevmodeType baseType,
                                                  EPrintTicketScope scope, ULONG* devModeSize, PDEVMODEW* devMode,
                                                  BSTR* errorMessage) {
    if (m_module == nullptr || m_pPTConvertPrintTicketToDevMode == nullptr) return kInvalidHandle;
    return m_pPTConvertPrintTicketToDevMode(provider, printTicket, baseType, scope, devModeSize, devMode, errorMessage);
}

HRESULT CPTWrapper::PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* baseTicket, IStream* deltaTicket,
                                                  EPrintTicketScope scope, IStream* resultTicket, BSTR* errorMessage) {
    if (m_module == nullptr || m_pPTMergeAndValidatePrintTicket == nullptr) return kInvalidHandle;
    return m_pPTMergeAndValidatePrintTicket(provider, baseTicket, deltaTicket, scope, resultTicket, errorMessage);
}

HRESULT CPTWrapper::PTReleaseMemory(LPVOID buffer) {
    if (m_module == nullptr || m_pPTReleaseMemory == nullptr) return kInvalidHandle;
    return m_pPTReleaseMemory(buffer);
}
