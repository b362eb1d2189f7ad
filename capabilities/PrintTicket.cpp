// The PrintTicket handler's shared services: the mapper set-up, the printer's PrintCapabilities and
// PrintTicket through the system library, its DEVMODE, and stream and text conversions.
#include "capabilities/PrintTicket.h"

#include <cstddef>
#include <new>
#include <utility>

#include "capabilities/PTLog.h"
#include "capabilities/PrintTicketHolders.h"
#include "capabilities/PTStorage.h"
#include "capabilities/PTWrapper.h"
#include "foundation/ModuleResources.h"
#include "foundation/PrinterHandle.h"
#include "foundation/Util.h"
#include "platform/eventlog.h"
#include "platform/format.h"
#include "platform/hglobal.h"
#include "platform/msgbox.h"
#include "platform/resources.h"
#include "platform/text.h"

using kv::capabilities::CErrorText;
using kv::capabilities::CStreamHolder;

namespace {

// Room a driver may use behind the size it reports for its DEVMODE.
constexpr DWORD kDevModeSpare = 0x20000;

// An open provider of the system library, closed when the scope ends.
class CProvider {
public:
    explicit CProvider(CPTWrapper& wrapper) : m_wrapper(wrapper) {}
    ~CProvider() {
        if (m_handle != nullptr) m_wrapper.PTCloseProvider(m_handle);
    }
    // A copy would close the same provider handle a second time.
    CProvider(const CProvider&) = delete;
    CProvider& operator=(const CProvider&) = delete;
    // Call it once per object: a second call would overwrite the open handle, and the destructor
    // closes just the last one.
    bool Open(LPCWSTR printerName) { return m_wrapper.PTOpenProvider(printerName, 1, &m_handle) == S_OK && m_handle != nullptr; }
    HPTPROVIDER Get() const { return m_handle; }

private:
    CPTWrapper& m_wrapper;
    HPTPROVIDER m_handle = nullptr;
};

// The wrapper when the library can be used; the wrapper logs why it cannot.
CPTWrapper* ConnectedWrapper() {
    CPTWrapper* wrapper = GetPTWrapper();
    if (wrapper == nullptr || wrapper->Connect() != 0) return nullptr;
    return wrapper;
}

}  // namespace

CPrintTicket::CPrintTicket() { m_database.Clear(); }

CPrintTicket::~CPrintTicket() {
    m_pinSent.clear();
    m_pinReadBack.clear();
}

// The order matters: the custom file is added to the loaded database before SelectPrinterDef
// chooses the printer's definition, so its entries can take part in the choice. A null
// customMapperFile skips that step.
void CPrintTicket::InitMapper(LPCWSTR printerName, LPCWSTR customMapperFile) {
    CSearchData search;
    search.Reset();
    search.GetSearchDataFromPrinter(printerName);
    m_database.LoadDB();
    if (customMapperFile != nullptr) m_database.AddCustomDB(customMapperFile, true);
    m_database.SelectPrinterDef(&search);
}

// Opens a provider for the printer, lets the library write the capabilities into a memory stream
// and converts that stream to text. Early failures leave xml as it was and a failed conversion
// clears it, so callers must go by the result. The catch-all turns exceptions into false.
bool CPrintTicket::GetPrintCapabilities(LPCWSTR printerName, std::u16string& xml) {
    try {
        CPTWrapper* wrapper = ConnectedWrapper();
        if (wrapper == nullptr) return false;
        CProvider provider(*wrapper);
        if (!provider.Open(printerName)) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetPrintCapabilities"), u"PTOpenProvider failed for '%s'", printerName);
            return false;
        }
        CStreamHolder stream;
        if (!stream.Create()) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetPrintCapabilities"), u"could not create stream for printer capabilities");
            return false;
        }
        CErrorText error;  // never logged: the library's text is not the system's
        // The null second argument is the optional print ticket: the capabilities are asked for
        // without reference to particular settings.
        const HRESULT hr = wrapper->PTGetPrintCapabilities(provider.Get(), nullptr, stream.Get(), error.Out());
        if (hr != S_OK) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetPrintCapabilities"),
                   u"could not read print capabilities for printer '%s'", printerName);
            if (hr == CPTWrapper::kDriverException) {
                // The driver crashed inside the library: it set no error text.
                const std::u16string format = kv::foundation::LoadModuleString(73);
                // The finished text goes through "%s" so that a percent sign in the printer name
                // is not taken as a format directive.
                CDebugLog::LogEvent(EVENTLOG_ERROR_TYPE, u"%s", kv::fmt::FormatW(format.c_str(), printerName));
            }
            return false;
        }
        // The holder gives up its stream here because GetCStringFromIStream releases it.
        return GetCStringFromIStream(stream.Release(), u"could not access print capabilities", xml);
    } catch (...) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetPrintCapabilities"), u"unknown-exception in GetPrintCapabilities");
        return false;
    }
}

// Works like GetPrintCapabilities, but first fetches the printer's DEVMODE, which the library then
// converts to a ticket of job scope.
bool CPrintTicket::GetUserPrintTicket(LPCWSTR printerName, std::u16string& xml) {
    try {
        CPTWrapper* wrapper = ConnectedWrapper();
        if (wrapper == nullptr) return false;
        std::vector<BYTE> devMode;
        {
            // The inner block ends the printer handle object's life before the provider is opened;
            // the DEVMODE outlives it in devMode.
            CPrinterHandle printer;
            if (!printer.Open(nullptr, printerName, 0)) {
                KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetUserPrintTicket"), u"OpenPrinter '%s' failed with error %u.",
                       printerName, GetLastError());
                return false;
            }
            if (!GetCurrentlySetDevMode(printerName, printer, devMode)) return false;
        }
        CProvider provider(*wrapper);
        if (!provider.Open(printerName)) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetUserPrintTicket"), u"PTOpenProvider failed for '%s'", printerName);
            return false;
        }
        CStreamHolder stream;
        if (!stream.Create()) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetUserPrintTicket"), u"could not create stream for print ticket");
            return false;
        }
        auto* dm = reinterpret_cast<DEVMODEW*>(devMode.data());
        // The size passed is the DEVMODE's own, not that of the vector, which includes the spare
        // room: dmSize 220 and dmDriverExtra 1000 give 1220.
        const HRESULT hr = wrapper->PTConvertDevModeToPrintTicket(provider.Get(), dm->dmSize + dm->dmDriverExtra, dm,
                                                                  kPTJobScope, stream.Get());
        if (hr != S_OK) {
            KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetUserPrintTicket"),
                   u"could not convert devmode to print ticketfor printer '%s'. result: 0x%x", printerName, hr);
            return false;
        }
        return GetCStringFromIStream(stream.Release(),
                                     kv::fmt::FormatW(u"could not access print capabilities for printer '%s'", printerName), xml);
    } catch (...) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetUserPrintTicket"), u"unknown-exception in GetUserPrintTicket");
        return false;
    }
}

// Asks DocumentProperties twice, first for the size and then for the data. An empty name or null
// handle gives false without a log entry. After a later failure devMode may hold unusable bytes,
// so use it just when the result is true.
bool CPrintTicket::GetCurrentlySetDevMode(LPCWSTR printerName, HANDLE printer, std::vector<BYTE>& devMode) {
    devMode.clear();
    if (printerName == nullptr || printerName[0] == 0 || printer == nullptr) return false;
    // DocumentProperties takes a non-const name, so it gets a copy instead of the caller's string.
    std::u16string name(printerName);
    const LONG size = PDocumentProperties(nullptr, printer, name.data(), nullptr, nullptr, 0);
    if (size <= 0) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetCurrentlySetDevMode"), u"DocumentProperties failed with error %u.",
               GetLastError());
        return false;
    }
    // A reported size of 5000 gives a block of 5000 + 131072 = 136072 bytes.
    const DWORD bytes = static_cast<DWORD>(size) + kDevModeSpare;
    try {
        // The zero fill means that a driver which reports success but writes nothing leaves dmSize
        // at 0, which the check below refuses.
        devMode.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetCurrentlySetDevMode"), u"Allocation of %u bytes failed.", bytes);
        return false;
    }
    if (PDocumentProperties(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(devMode.data()), nullptr,
                            DM_OUT_BUFFER) != IDOK) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetCurrentlySetDevMode"), u"DocumentProperties failed with error %u.",
               GetLastError());
        return false;
    }
    // dmSize must reach at least to dmFields, because dmSize and dmDriverExtra lie before that
    // member and are relied on by callers. The call itself succeeded, so the log entry uses a
    // fixed error code instead of GetLastError.
    const auto* dm = reinterpret_cast<const DEVMODEW*>(devMode.data());
    // A driver that writes more than it announced would leave a DEVMODE that runs past the block.
    if (dm->dmSize < offsetof(DEVMODEW, dmFields) || static_cast<DWORD>(dm->dmSize) + dm->dmDriverExtra > bytes) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetCurrentlySetDevMode"), u"DocumentProperties failed with error %u.",
               static_cast<DWORD>(ERROR_INVALID_DATA));
        return false;
    }
    return true;
}

bool CPrintTicket::SetPrinterDefaultDevMode(LPCWSTR printerName, HANDLE printer, DEVMODEW* devMode) {
    // Level 8 sets the printer's global default, not the per-user one of level 9, so it affects
    // all users and needs a handle opened with administer access. printerName serves just the log
    // entry.
    PRINTER_INFO_8W info{devMode};
    if (!SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0)) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::SetPrinterDefaultDevMode"), u"Could not set DEVMODE for printer '%s' (error: %d)",
               printerName, GetLastError());
        return false;
    }
    return true;
}

// Takes over the caller's stream reference and releases it at the end, whether or not the block
// was reached. The result tells just that the memory block was reached: an empty block still gives
// true with empty text. An empty errorText suppresses the log entry.
bool CPrintTicket::GetCStringFromIStream(IStream* stream, const std::u16string& errorText, std::u16string& text) {
    HGLOBAL block = nullptr;
    const bool reached = stream != nullptr && GetHGlobalFromStream(stream, &block) == S_OK;
    if (!reached) {
        text.clear();
        if (!errorText.empty()) KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::GetCStringFromIStream"), u"%s", errorText);
    } else {
        const auto* bytes = static_cast<const BYTE*>(GlobalLock(block));
        const SIZE_T size = GlobalSize(block);
        if (static_cast<DWORD>(size) == 0 || bytes == nullptr) text.clear();
        else ConvertDataToCString(bytes, static_cast<DWORD>(size), text);
        GlobalUnlock(block);
    }
    // The block belongs to the stream and may be freed with it, so this must follow the conversion
    // and GlobalUnlock.
    if (stream != nullptr) stream->Release();
    return reached;
}

std::string& CPrintTicket::WideString2UTF8(std::string& out, const std::u16string& text) {
    out.clear();
    // Length -1 makes the size include the terminating zero, so an empty text gives 1 and 0 can
    // only mean failure. On failure out stays empty.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        // The text may be a ticket that carries a secure-print value: its size only.
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::WideString2UTF8"), u"WideCharToMultiByte1 failed with %d. Input string of %d characters",
               GetLastError(), static_cast<LONG>(text.size()));
        return out;
    }
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size + 1, nullptr, nullptr) == 0) {
        KV_LOG(1, KV_PT_LOC("PrintTicket", "CPrintTicket::WideString2UTF8"), u"WideCharToMultiByte2 failed with %d. Input string of %d characters",
               GetLastError(), static_cast<LONG>(text.size()));
        return out;
    }
    // Assigning from c_str stops at the first zero and so drops the terminator and the spare byte:
    // for "abc", size is 4, the buffer has 5 bytes and out gets 3.
    out.assign(buffer.c_str());
    return out;
}
