// The built-in "prntvpt.dll": the PrintTicket entry points over the drivers of the spooler stand-in,
// which tests can make fail (tests/interface/prntvpt.h).
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "platform/PrintSchemaDriver.h"
#include "platform/PrintTicketInternal.h"
#include "platform/errors.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/prntvpt.h"
#include "platform/seh.h"
#include "platform/spooler.h"
#include "platform/text.h"

namespace kv::platform::printticket {
namespace {

using detail::DriverModel;
using detail::Provider;
using detail::SchemaError;
using detail::Settings;
using detail::State;

// An injected result for this call, if one is due.
std::optional<HRESULT> Injected(Call call) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto& f = state.failures[static_cast<std::size_t>(call)];
    // A count of 2 makes the next two calls return the result, and the third finds 0 and runs
    // normally. Looking at the count and lowering it happen under one lock, so parallel calls
    // cannot use up the same injection twice.
    if (f.times == 0) return std::nullopt;
    --f.times;
    return f.result;
}

// Hands out a shared reference, so a call that is already running keeps its provider alive even
// when PTCloseProvider removes the handle meanwhile. An unknown or closed handle gives null, which
// the entry points turn into E_HANDLE.
std::shared_ptr<const Provider> FindProvider(HPTPROVIDER handle) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const auto it = state.providers.find(handle);
    return it == state.providers.end() ? nullptr : it->second;
}

// The string comes from SysAllocString, so it belongs to the caller, who frees it with
// SysFreeString. Callers that want no message pass null.
void SetError(BSTR* errorMessage, const std::string& text) {
    if (errorMessage == nullptr) return;
    const std::u16string wide = kv::text::FromUtf8(text);
    *errorMessage = SysAllocString(wide.c_str());
}

// The whole rest of a stream, bounded by the largest document the provider reads.
HRESULT ReadStream(IStream* stream, std::string& out) {
    out.clear();
    char buffer[16384];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr)) return hr;
        out.append(buffer, got);
        // Checked after each block, so at most one buffer beyond the limit is ever held.
        // ApplyTicket recognises this code as "too large" and puts its own format error in its
        // place.
        if (out.size() > detail::kMaxDocumentBytes) return E_PRINTTICKET_FORMAT;
        // A short read counts as the end of the stream. A ticket of 20000 bytes arrives as 16384
        // and then 3616 and stops there; one of exactly 16384 needs a second read that returns 0
        // bytes.
        if (got < sizeof buffer) return S_OK;
    }
}

// Sends blocks of at most 1 MiB and goes on from wherever a partial write stopped. An empty text
// writes nothing and succeeds.
HRESULT WriteStream(IStream* stream, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        ULONG written = 0;
        const HRESULT hr = stream->Write(bytes.data() + done, chunk, &written);
        if (FAILED(hr)) return hr;
        // A stream that reports success but takes no bytes would otherwise keep this loop running
        // forever.
        if (written == 0) return STG_E_INVALIDFUNCTION;
        done += written;
    }
    return S_OK;
}

// Reads a ticket from a stream and applies it; conflicts are ORed into `conflict`.
HRESULT ApplyTicket(const Provider& provider, IStream* stream, Settings& settings, bool& conflict, HRESULT formatError,
                    BSTR* errorMessage) {
    std::string text;
    if (const HRESULT hr = ReadStream(stream, text); FAILED(hr)) {
        if (hr == E_PRINTTICKET_FORMAT) SetError(errorMessage, "the PrintTicket is larger than 4 MiB");
        // Errors of the stream itself pass through unchanged; only an oversized document becomes
        // formatError, which tells the caller whether the base or the delta ticket was at fault.
        return hr == E_PRINTTICKET_FORMAT ? formatError : hr;
    }
    try {
        // Apply must stay on the left of ||. With the operands swapped, a conflict found in the
        // base ticket would short-circuit the expression and the delta ticket would not be applied
        // at all.
        conflict = provider.model.Apply(detail::ParseDocument(text), settings) || conflict;
        return S_OK;
    } catch (const SchemaError& e) {
        SetError(errorMessage, std::string(formatError == E_DELTA_PRINTTICKET_FORMAT ? "delta " : "") +
                                   "PrintTicket is not valid: " + e.what());
        return formatError;
    }
}

// Reads the copies taken when the provider was opened, so a later change to the printer's defaults
// does not show up through a handle that is already open.
Settings UserSettings(const Provider& provider) {
    return provider.model.FromDevMode(provider.userDevMode, provider.userExtra.data(), provider.userExtra.size());
}

}  // namespace

namespace detail {

ModuleState& State() {
    static ModuleState* state = new ModuleState;  // providers may be closed at exit
    return *state;
}

}  // namespace detail

std::vector<BYTE> DefaultDriverExtraOf(const spooler::DriverSpec& driver) { return DriverModel(driver).DefaultExtra(); }

}  // namespace kv::platform::printticket

using namespace kv::platform::printticket;

HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider) {
    if (provider == nullptr) return E_POINTER;
    *provider = nullptr;
    if (printerName == nullptr || printerName[0] == 0 || version != 1) return E_INVALIDARG;
    // Comes after the argument checks, so a call with bad arguments does not use up an injected
    // result. It comes before the spooler checks, so an injected failure needs neither a running
    // service nor an existing printer.
    if (const auto injected = Injected(Call::OpenProvider)) return *injected;
    if (!kv::platform::spooler::IsServiceRunning()) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    const auto printer = kv::platform::spooler::FindPrinter(printerName);
    if (!printer) return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    const auto driver = kv::platform::spooler::FindDriver(printer->driver);
    if (!driver) return HRESULT_FROM_WIN32(ERROR_UNKNOWN_PRINTER_DRIVER);
    auto opened = std::make_shared<Provider>(Provider{printer->name, DriverModel(*driver), {}, {}});
    // A dmSize of 0 marks a printer without a DEVMODE of its own, which then gets the spooler's
    // default. The private part falls back separately, to the driver model's default bytes.
    opened->userDevMode = printer->devMode.dmSize != 0 ? printer->devMode : kv::platform::spooler::DefaultDevMode(printer->name);
    opened->userExtra = printer->driverExtra.empty() ? opened->model.DefaultExtra() : printer->driverExtra;
    auto& state = State();
    // Taken only now, so the spooler lookups and the building of the driver model run without the
    // module lock.
    std::lock_guard<std::mutex> guard(state.lock);
    // Handles are numbers from a counter, not addresses: 0x7000, then 0x7010 and so on. Closing
    // one does not free its number for reuse, so a stale handle is not mistaken for a newer
    // provider.
    const auto handle = reinterpret_cast<HPTPROVIDER>(state.nextProvider);
    state.nextProvider += 0x10;
    state.providers.emplace(handle, std::move(opened));
    *provider = handle;
    return S_OK;
}

// Drops only the table's reference; calls in progress hold their own. Closing the same handle a
// second time gives E_HANDLE.
HRESULT PTCloseProvider(HPTPROVIDER provider) {
    auto& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.providers.erase(provider) == 1 ? S_OK : E_HANDLE;
}

HRESULT PTGetPrintCapabilities(HPTPROVIDER handle, IStream* printTicket, IStream* capabilities, BSTR* errorMessage) {
    if (errorMessage != nullptr) *errorMessage = nullptr;
    const auto provider = FindProvider(handle);
    if (provider == nullptr) return E_HANDLE;
    if (capabilities == nullptr) return E_POINTER;
    DWORD crash = 0;
    {
        auto& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // Reading the code also resets it, so one setting crashes one call. The crash goes ahead
        // of any injected result, whose count stays untouched.
        crash = std::exchange(state.crashCode, 0);
    }
    if (crash != 0) throw kv::platform::StructuredException{crash};
    if (const auto injected = Injected(Call::GetPrintCapabilities)) return *injected;
    if (printTicket != nullptr) {
        // The ticket is only checked here. Its settings are thrown away and do not influence the
        // capabilities, but an invalid ticket still fails the call.
        Settings ignored = provider->model.Defaults();
        bool conflict = false;
        if (const HRESULT hr = ApplyTicket(*provider, printTicket, ignored, conflict, E_PRINTTICKET_FORMAT, errorMessage);
            FAILED(hr))
            return hr;
    }
    // A driver that names a file has its bytes passed on as they are, without parsing; otherwise
    // the document is generated from the model. A relative path is taken from the state directory.
    const std::u16string& file = provider->model.Driver().printCapabilitiesFile;
    if (file.empty()) return WriteStream(capabilities, provider->model.CapabilitiesDocument());
    std::string path = kv::text::ToUtf8(file);
    if (path.empty() || path[0] != '/') path = kv::platform::StateDir() + "/" + path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::string bytes;
    char buffer[16384];
    // The last, partial block makes read() fail while gcount() is still positive, so both are
    // tested. For 20000 bytes the rounds yield 16384, then 3616, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > kv::platform::printticket::detail::kMaxDocumentBytes) return E_PRINTCAPABILITIES_FORMAT;
    }
    return WriteStream(capabilities, bytes);
}

HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER handle, ULONG devModeSize, PDEVMODEW devMode, EPrintTicketScope /*scope*/,
                                      IStream* printTicket) {
    const auto provider = FindProvider(handle);
    if (provider == nullptr) return E_HANDLE;
    if (devMode == nullptr || printTicket == nullptr) return E_POINTER;
    // The size given is compared first, so dmSize is not read from a buffer too short to hold the
    // structure. The total must match exactly: with a dmSize of sizeof(DEVMODEW) and 64 private
    // bytes, only sizeof(DEVMODEW) + 64 passes.
    if (devModeSize < sizeof(DEVMODEW) || devMode->dmSize < sizeof(DEVMODEW) ||
        devModeSize != static_cast<ULONG>(devMode->dmSize) + devMode->dmDriverExtra)
        return E_INVALIDARG;
    if (const auto injected = Injected(Call::ConvertDevModeToPrintTicket)) return *injected;
    // The private part starts after dmSize bytes, not after sizeof(DEVMODEW), because the check
    // above also admits a larger public part.
    const auto* extra = reinterpret_cast<const BYTE*>(devMode) + devMode->dmSize;
    const Settings settings = provider->model.FromDevMode(*devMode, extra, devMode->dmDriverExtra);
    return WriteStream(printTicket, provider->model.TicketDocument(settings));
}

HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER handle, IStream* printTicket, EDefaultDevmodeType /*baseType*/,
                                      EPrintTicketScope /*scope*/, ULONG* devModeSize, PDEVMODEW* devMode,
                                      BSTR* errorMessage) {
    // The outputs are cleared before anything can fail, so each error return leaves a null DEVMODE
    // and a size of 0.
    if (errorMessage != nullptr) *errorMessage = nullptr;
    if (devModeSize != nullptr) *devModeSize = 0;
    if (devMode != nullptr) *devMode = nullptr;
    const auto provider = FindProvider(handle);
    if (provider == nullptr) return E_HANDLE;
    if (printTicket == nullptr || devModeSize == nullptr || devMode == nullptr) return E_POINTER;
    // Any injected result ends the call here, a success code included, and the outputs then stay
    // null and 0. Only a failure brings a message.
    if (const auto injected = Injected(Call::ConvertPrintTicketToDevMode)) {
        if (FAILED(*injected)) SetError(errorMessage, "the driver refused the PrintTicket");
        return *injected;
    }
    // The stand-in's drivers keep one default DEVMODE, which serves as the user's and the printer's.
    Settings settings = UserSettings(*provider);
    bool conflict = false;
    if (const HRESULT hr = ApplyTicket(*provider, printTicket, settings, conflict, E_PRINTTICKET_FORMAT, errorMessage);
        FAILED(hr))
        return hr;
    DEVMODEW out = provider->userDevMode;
    std::vector<BYTE> extra;
    provider->model.ToDevMode(settings, out, extra);
    // Public and private parts go into one contiguous block, the layout
    // PTConvertDevModeToPrintTicket expects when the DEVMODE is handed back.
    const std::size_t total = sizeof(DEVMODEW) + extra.size();
    auto* block = new (std::nothrow) BYTE[total];
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memcpy(block, &out, sizeof out);
    if (!extra.empty()) std::memcpy(block + sizeof out, extra.data(), extra.size());
    {
        auto& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // PTReleaseMemory frees only blocks listed here, so the address is recorded before the
        // caller receives it.
        state.devModes.insert(block);
    }
    *devMode = reinterpret_cast<PDEVMODEW>(block);
    *devModeSize = static_cast<ULONG>(total);
    return S_OK;
}

HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER handle, IStream* baseTicket, IStream* deltaTicket,
                                      EPrintTicketScope /*scope*/, IStream* resultTicket, BSTR* errorMessage) {
    if (errorMessage != nullptr) *errorMessage = nullptr;
    const auto provider = FindProvider(handle);
    if (provider == nullptr) return E_HANDLE;
    if (baseTicket == nullptr || resultTicket == nullptr) return E_POINTER;
    HRESULT success = S_PT_NO_CONFLICT;
    // An injected failure ends the call, whereas an injected success code only replaces
    // S_PT_NO_CONFLICT and the merge still takes place.
    if (const auto injected = Injected(Call::MergeAndValidatePrintTicket)) {
        if (FAILED(*injected)) return *injected;
        success = *injected;
    }
    // The merge starts from the driver's defaults, unlike the conversion to a DEVMODE, which
    // starts from the user's settings.
    Settings settings = provider->model.Defaults();
    bool conflict = false;
    if (const HRESULT hr = ApplyTicket(*provider, baseTicket, settings, conflict, E_PRINTTICKET_FORMAT, errorMessage);
        FAILED(hr))
        return hr;
    // The delta is optional and goes second into the same settings, on top of the base ticket. The
    // conflict flag collects from both.
    if (deltaTicket != nullptr) {
        if (const HRESULT hr =
                ApplyTicket(*provider, deltaTicket, settings, conflict, E_DELTA_PRINTTICKET_FORMAT, errorMessage);
            FAILED(hr))
            return hr;
    }
    std::u16string drop, alter, alterValue;
    {
        auto& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        drop = state.dropParameter;
        alter = state.alterParameter;
        alterValue = state.alterValue;
    }
    // Changes requested by a test are made after the merge, so the validation of the tickets does
    // not see them. Names the driver does not know are ignored. Dropping comes first, so a
    // parameter named for both ends up with the altered value.
    if (!drop.empty()) {
        const int index = provider->model.ParamByName(drop);
        if (index >= 0) settings.params[static_cast<std::size_t>(index)].reset();
    }
    if (!alter.empty()) {
        const int index = provider->model.ParamByName(alter);
        if (index >= 0) settings.params[static_cast<std::size_t>(index)] = kv::text::ToUtf8(alterValue);
    }
    if (const HRESULT hr = WriteStream(resultTicket, provider->model.TicketDocument(settings)); FAILED(hr)) return hr;
    // The result ticket has been written by now, and a real conflict outranks an injected success
    // code.
    return conflict ? S_PT_CONFLICT_RESOLVED : success;
}

HRESULT PTReleaseMemory(LPVOID buffer) {
    if (buffer == nullptr) return S_OK;
    {
        auto& state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        // Checking and removing are one step under the lock, so of two threads releasing the same
        // block only one gets as far as the delete.
        if (state.devModes.erase(buffer) == 0) return E_INVALIDARG;  // not ours, or released before
    }
    // Must match the new BYTE[] in PTConvertPrintTicketToDevMode, hence the cast back to BYTE.
    delete[] static_cast<BYTE*>(buffer);
    return S_OK;
}

namespace {
// Each entry point is listed under its exported name as a plain string, so renaming a function
// does not change the name in this table.
const kv::platform::SystemModuleRegistrar g_prntvpt(
    u"prntvpt.dll", {
                        {"PTOpenProvider", kv::platform::ToFarProc(&PTOpenProvider)},
                        {"PTCloseProvider", kv::platform::ToFarProc(&PTCloseProvider)},
                        {"PTGetPrintCapabilities", kv::platform::ToFarProc(&PTGetPrintCapabilities)},
                        {"PTConvertDevModeToPrintTicket", kv::platform::ToFarProc(&PTConvertDevModeToPrintTicket)},
                        {"PTConvertPrintTicketToDevMode", kv::platform::ToFarProc(&PTConvertPrintTicketToDevMode)},
                        {"PTMergeAndValidatePrintTicket", kv::platform::ToFarProc(&PTMergeAndValidatePrintTicket)},
                        {"PTReleaseMemory", kv::platform::ToFarProc(&PTReleaseMemory)},
                    });
}  // namespace
