// The spooler model and its test interface.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/FileWrites.h"
#include "platform/SpoolerJobFiles.h"
#include "platform/SpoolerState.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/text.h"

namespace kv::platform::spooler {
namespace detail {
namespace {

// Through an object pointer: the entries are called back with their own signatures, so the
// generic FARPROC type only carries them.
template <class F>
FARPROC AsProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// The spooler's functions are found the way the system's code finds them: in "Winspool.drv".
const kv::platform::SystemModuleRegistrar g_winspool(
    u"Winspool.drv", {
                         {"EnumPrintersW", AsProc(&EnumPrintersW)},
                         {"OpenPrinterW", AsProc(&OpenPrinterW)},
                         {"OpenPrinter2W", AsProc(&OpenPrinter2W)},
                         {"ClosePrinter", AsProc(&ClosePrinter)},
                         {"GetPrinterW", AsProc(&GetPrinterW)},
                         {"GetPrinterDriverW", AsProc(&GetPrinterDriverW)},
                         {"GetDefaultPrinterW", AsProc(&GetDefaultPrinterW)},
                         {"SetDefaultPrinterW", AsProc(&SetDefaultPrinterW)},
                     });

}  // namespace

State& GetState() {
    static State state;
    return state;
}

std::string ModelFilePath() { return kv::platform::StateDir() + "/printers.json"; }

namespace {

void AssignSerials(State& state, Model& model) {
    for (Printer& p : model.printers) p.serial = state.nextSerial++;
}

// A description of a few thousand printers fits many times over; a larger file is a mistake.
constexpr std::streamoff kMaxFileBytes = 16 * 1024 * 1024;

// With the lock held. From a text, or (text null) from the file `source`.
bool LoadLocked(State& state, const std::string* text, std::string_view source) {
    state.loaded = true;
    state.loadError.clear();
    state.model = Model{};
    ++state.changeSerial;
    std::string content;
    if (text) {
        content = *text;
    } else {
        const std::string path(source);
        state.watch.seen = reg::StatFile(path);  // before reading: a later change raises an event of its own
        std::string error;
        switch (ReadModelFile(path, content, error)) {
            case ModelFileRead::Missing: state.watch.fileDefault.clear(); return true;
            case ModelFileRead::Ok: break;
            case ModelFileRead::Failed:
                state.loadError = error;
                state.watch.reported = error;
                std::fprintf(stderr, "spooler: %s\n", error.c_str());
                return false;
        }
    }
    Model model;
    std::string error;
    if (!ParseModel(content, source, model, error)) {
        state.loadError = error;
        state.watch.reported = error;
        std::fprintf(stderr, "spooler: %s\n", error.c_str());
        return false;
    }
    AssignSerials(state, model);
    state.model = std::move(model);
    if (!state.model.defaultPrinter.empty()) WriteDefaultPrinterName(state.model.defaultPrinter);
    state.watch.fileDefault = state.model.defaultPrinter;
    return true;
}

}  // namespace

ModelFileRead ReadModelFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ModelFileRead::Missing;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > kMaxFileBytes) {
        error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return ModelFileRead::Failed;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot be read";
        return ModelFileRead::Failed;
    }
    content = all.str();
    return ModelFileRead::Ok;
}

void EnsureLoaded(State& state) {
    if (state.loaded) {
        if (ModelFileChanged(state)) ApplyModelFileChange(state);
        return;
    }
    WatchModelFile(state);
    LoadLocked(state, nullptr, ModelFilePath());
    // The spooler starts: documents whose writers died before they ended were not printed.
    RecoverUnfinishedDocuments(SpoolFolder());
}

void RunCallAction(Call call) {
    std::function<void()> action;
    {
        State& s = GetState();
        std::lock_guard guard(s.lock);
        action = s.actions[static_cast<size_t>(call)];
    }
    if (action) action();
}

bool BeginCall(State& state, Call call) {
    const auto i = static_cast<size_t>(call);
    ++state.counts[i];
    EnsureLoaded(state);
    if (!state.running) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return false;
    }
    Failure& f = state.failures[i];
    if (f.active && f.skip > 0) {
        --f.skip;
    } else if (f.active) {
        const DWORD error = f.error;
        if (f.remaining > 0 && --f.remaining == 0) f.active = false;
        SetLastError(error);
        return false;
    }
    return true;
}

namespace {

constexpr size_t kIndexFrom = 32;  // fewer printers are walked

PrinterIndex& CurrentIndex(State& state) {
    PrinterIndex& index = state.index;
    const std::vector<Printer>& printers = state.model.printers;
    if (index.built && index.changeSerial == state.changeSerial && index.size == printers.size() &&
        index.data == printers.data())
        return index;
    index.byName.clear();
    index.bySerial.clear();
    for (size_t i = 0; i < printers.size(); ++i) {
        index.byName.emplace(kv::text::ToUpper(printers[i].spec.name), i);
        index.bySerial.emplace(printers[i].serial, i);
    }
    index.changeSerial = state.changeSerial;
    index.size = printers.size();
    index.data = printers.data();
    index.built = true;
    return index;
}

}  // namespace

Printer* FindPrinterLocked(State& state, std::u16string_view name) {
    std::vector<Printer>& printers = state.model.printers;
    if (printers.size() >= kIndexFrom) {
        const PrinterIndex& index = CurrentIndex(state);
        auto it = index.byName.find(kv::text::ToUpper(name));
        if (it != index.byName.end() && it->second < printers.size() &&
            kv::text::EqualsNoCase(printers[it->second].spec.name, name))
            return &printers[it->second];
    }
    for (Printer& p : printers)
        if (kv::text::EqualsNoCase(p.spec.name, name)) return &p;
    return nullptr;
}

Printer* FindPrinterBySerial(State& state, ULONGLONG serial) {
    std::vector<Printer>& printers = state.model.printers;
    if (printers.size() >= kIndexFrom) {
        const PrinterIndex& index = CurrentIndex(state);
        auto it = index.bySerial.find(serial);
        if (it != index.bySerial.end() && it->second < printers.size() && printers[it->second].serial == serial)
            return &printers[it->second];
    }
    for (Printer& p : printers)
        if (p.serial == serial) return &p;
    return nullptr;
}

DriverSpec* FindDriverLocked(State& state, std::u16string_view name) {
    for (DriverSpec& d : state.model.drivers)
        if (kv::text::EqualsNoCase(d.name, name)) return &d;
    return nullptr;
}

}  // namespace detail

using namespace detail;

DEVMODEW DefaultDevMode(std::u16string_view printerName) {
    DEVMODEW dm{};
    const size_t n = std::min<size_t>(printerName.size(), CCHDEVICENAME - 1);
    for (size_t i = 0; i < n; ++i) dm.dmDeviceName[i] = printerName[i];
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_FORMNAME;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = 9;  // A4
    dm.dmCopies = 1;
    const std::u16string_view form = u"A4";
    for (size_t i = 0; i < form.size(); ++i) dm.dmFormName[i] = form[i];
    return dm;
}

void ResetForTesting() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    StopWatchingModelFile(s);
    s.loaded = false;
    s.model = Model{};
    s.loadError.clear();
    s.running = true;
    ++s.generation;
    s.handles.clear();
    s.failures = {};
    s.counts = {};
    s.actions = {};
    s.printerDataFailures.clear();
    ++s.changeSerial;
}

bool Reload() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return LoadLocked(s, nullptr, ModelFilePath());
}

bool LoadFromText(std::string_view json, std::string_view sourceName) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    StopWatchingModelFile(s);  // the model is no longer the file's
    const std::string text(json);
    return LoadLocked(s, &text, sourceName);
}

std::string LastLoadError() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.loadError;
}

bool SaveToFile() {
    State& s = GetState();
    std::string text;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        Model saved = s.model;
        saved.defaultPrinter = ReadDefaultPrinterName();  // the registry holds the user's current choice
        text = SerializeModel(saved);
    }
    // Written beside the target and renamed over it, so a reader never sees half a file.
    const std::string path = ModelFilePath();
    const std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId());
    kv::platform::detail::KeepFileSizeLimitFromKilling();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) return false;
    std::lock_guard guard(s.lock);
    // Our own file: its event must not read back over the model what the model already is.
    s.watch.seen = reg::StatFile(path);
    s.watch.fileDefault = s.model.defaultPrinter;
    return true;
}

bool AddPrinter(const PrinterSpec& printer) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    if (printer.name.empty() || FindPrinterLocked(s, printer.name)) return false;
    s.model.printers.push_back(Printer{s.nextSerial++, printer});
    ++s.changeSerial;
    return true;
}

bool RemovePrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    auto& list = s.model.printers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!kv::text::EqualsNoCase(it->spec.name, name)) continue;
        // As on Windows, the user's default printer goes with the printer.
        if (kv::text::EqualsNoCase(s.model.defaultPrinter, it->spec.name)) s.model.defaultPrinter.clear();
        if (kv::text::EqualsNoCase(ReadDefaultPrinterName(), it->spec.name)) WriteDefaultPrinterName({});
        list.erase(it);
        ++s.changeSerial;
        return true;
    }
    return false;
}

bool RenamePrinter(std::u16string_view oldName, std::u16string_view newName) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    Printer* p = FindPrinterLocked(s, oldName);
    if (!p || newName.empty()) return false;
    Printer* other = FindPrinterLocked(s, newName);
    if (other && other != p) return false;
    if (kv::text::EqualsNoCase(s.model.defaultPrinter, p->spec.name)) s.model.defaultPrinter = newName;
    if (kv::text::EqualsNoCase(ReadDefaultPrinterName(), p->spec.name)) WriteDefaultPrinterName(newName);
    p->spec.name = newName;
    ++s.changeSerial;
    return true;
}

bool ChangePrinter(std::u16string_view name, const std::function<void(PrinterSpec&)>& change) {
    State& s = GetState();
    PrinterSpec copy;
    ULONGLONG serial = 0;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        Printer* p = FindPrinterLocked(s, name);
        if (!p) return false;
        copy = p->spec;
        serial = p->serial;
    }
    change(copy);  // outside the lock: the change may look at the spooler itself
    std::lock_guard guard(s.lock);
    Printer* p = FindPrinterBySerial(s, serial);
    if (!p || copy.name.empty()) return false;
    Printer* other = FindPrinterLocked(s, copy.name);
    if (other && other != p) return false;
    p->spec = std::move(copy);
    ++s.changeSerial;
    return true;
}

bool AddDriver(const DriverSpec& driver) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    if (driver.name.empty() || FindDriverLocked(s, driver.name)) return false;
    s.model.drivers.push_back(driver);
    ++s.changeSerial;
    return true;
}

bool RemoveDriver(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    auto& list = s.model.drivers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (kv::text::EqualsNoCase(it->name, name)) {
            list.erase(it);
            ++s.changeSerial;
            return true;
        }
    }
    return false;
}

bool ChangeDriver(std::u16string_view name, const std::function<void(DriverSpec&)>& change) {
    State& s = GetState();
    DriverSpec copy;
    {
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        DriverSpec* d = FindDriverLocked(s, name);
        if (!d) return false;
        copy = *d;
    }
    const std::u16string oldName(name);
    change(copy);
    std::lock_guard guard(s.lock);
    DriverSpec* d = FindDriverLocked(s, oldName);
    if (!d || copy.name.empty()) return false;
    DriverSpec* other = FindDriverLocked(s, copy.name);
    if (other && other != d) return false;
    *d = std::move(copy);
    ++s.changeSerial;
    return true;
}

void SetDefaultPrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    s.model.defaultPrinter = name;
    WriteDefaultPrinterName(name);
    ++s.changeSerial;
}

std::optional<PrinterSpec> FindPrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    if (Printer* p = FindPrinterLocked(s, name)) return p->spec;
    return std::nullopt;
}

std::optional<DriverSpec> FindDriver(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    if (DriverSpec* d = FindDriverLocked(s, name)) return *d;
    return std::nullopt;
}

std::vector<PrinterSpec> Printers() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    std::vector<PrinterSpec> out;
    for (const Printer& p : s.model.printers) out.push_back(p.spec);
    return out;
}

void StopService() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    if (!s.running) return;
    s.running = false;
    ++s.generation;  // every handle of the old run goes stale
    ++s.changeSerial;
}

void StartService() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.running = true;
    ++s.changeSerial;
}

bool IsServiceRunning() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.running;
}

void FailCall(Call call, DWORD error, unsigned times, unsigned skip) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.failures[static_cast<size_t>(call)] = Failure{error, times, skip, true};
}

void SetCallActionForTesting(Call call, std::function<void()> action) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.actions[static_cast<size_t>(call)] = std::move(action);
}

void ClearFailures() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.failures = {};
}

unsigned CallCount(Call call) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.counts[static_cast<size_t>(call)];
}

void ResetCallCounts() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    s.counts = {};
}

ULONGLONG ChangeSerial() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    return s.changeSerial;
}

}  // namespace kv::platform::spooler
