// The spooler model: loaded from printers.json, looked up by name and by serial.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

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

// Built at first use, which lets static initialisers call it in any order; the language makes that
// first construction thread-safe. Access to the contents still needs state.lock.
State& GetState() {
    static State state;
    return state;
}

std::string ModelFilePath() { return kv::platform::StateDir() + "/printers.json"; }

namespace {

void AssignSerials(State& state, Model& model) {
    // The counter is not restarted for a new model: if three printers get 5, 6 and 7, the next
    // load begins at 8. Handles and jobs remember serials, so an old one does not match a newly
    // loaded printer by chance.
    for (Printer& p : model.printers) p.serial = state.nextSerial++;
}

// A description of a few thousand printers fits many times over; a larger file is a mistake.
constexpr std::streamoff kMaxFileBytes = 16 * 1024 * 1024;

}  // namespace

bool LoadLocked(State& state, const std::string* text, std::string_view source) {
    // Set before anything can fail, so a broken file is not parsed again by every call. The old
    // model is dropped here too: after a failure there are no printers, and loadError tells why.
    state.loaded = true;
    state.loadError.clear();
    state.model = Model{};
    // Makes CurrentIndex rebuild its tables, on failure as well, since the printers have been
    // replaced either way.
    ++state.changeSerial;
    std::string content;
    // With a text given, no file is read and watch.seen stays as it was; source is then only
    // passed on to the parser.
    if (text) {
        content = *text;
    } else {
        const std::string path(source);
        state.watch.seen = reg::StatFile(path);  // before reading: a later change raises an event of its own
        std::string error;
        switch (ReadModelFile(path, content, error)) {
            // No file is a valid state: an empty model and success.
            case ModelFileRead::Missing: state.watch.fileDefault.clear(); return true;
            case ModelFileRead::Ok: break;
            case ModelFileRead::Failed:
                state.loadError = error;
                state.watch.reported = error;
                std::fprintf(stderr, "spooler: %s\n", error.c_str());
                return false;
        }
    }
    // Parsed into a local model, so a description that fails halfway leaves nothing of itself in
    // the state.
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
    // A file that names no default printer leaves the stored default alone.
    if (!state.model.defaultPrinter.empty()) WriteDefaultPrinterName(state.model.defaultPrinter);
    state.watch.fileDefault = state.model.defaultPrinter;
    return true;
}

ModelFileRead ReadModelFile(const std::string& path, std::string& content, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ModelFileRead::Missing;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // Checked before the content is read, so an oversized file is never taken into memory.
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
    // On later calls only a changed file causes work. The caller holds the spooler's lock.
    if (state.loaded) {
        if (ModelFileChanged(state)) ApplyModelFileChange(state);
        return;
    }
    // The watch begins before the file is read, so that a change made during loading is not
    // missed.
    WatchModelFile(state);
    // The result is not needed: after a failure the spooler goes on with an empty model and the
    // error kept in loadError.
    LoadLocked(state, nullptr, ModelFilePath());
    // The spooler starts: documents whose writers died before they ended were not printed.
    RecoverUnfinishedDocuments(SpoolFolder());
}

void RunCallAction(Call call) {
    std::function<void()> action;
    {
        State& s = GetState();
        std::lock_guard guard(s.lock);
        // Copied under the lock but run after it is released, so the action can call spooler
        // functions that take the lock themselves.
        action = s.actions[static_cast<size_t>(call)];
    }
    if (action) action();
}

bool BeginCall(State& state, Call call) {
    const auto i = static_cast<size_t>(call);
    // Counts every attempt, including those refused because the service is stopped. Such a refusal
    // returns before the failure below, so it uses up none of its skip or remaining.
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
        // A remaining of 0 is never counted down and keeps failing; a remaining of 2 fails two
        // calls and then switches itself off.
        if (f.remaining > 0 && --f.remaining == 0) f.active = false;
        SetLastError(error);
        return false;
    }
    return true;
}

namespace {

// A list of 31 printers is walked, one of 32 is looked up through the index.
constexpr size_t kIndexFrom = 32;  // fewer printers are walked

PrinterIndex& CurrentIndex(State& state) {
    PrinterIndex& index = state.index;
    const std::vector<Printer>& printers = state.model.printers;
    // Reused only if the change serial, the size and the address of the list all match. The last
    // two also notice a list that grew or moved without a new change serial.
    if (index.built && index.changeSerial == state.changeSerial && index.size == printers.size() &&
        index.data == printers.data())
        return index;
    index.byName.clear();
    index.bySerial.clear();
    for (size_t i = 0; i < printers.size(); ++i) {
        // Stores positions, not pointers. Names are upper-cased, and FindPrinterLocked must do the
        // same to its search key.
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
        // A hit is checked against the printer itself, since a name edited in place would leave
        // the index out of date. A miss or mismatch falls through to the walk, so the index alone
        // never decides that a printer is absent.
        if (it != index.byName.end() && it->second < printers.size() &&
            kv::text::EqualsNoCase(printers[it->second].spec.name, name))
            return &printers[it->second];
    }
    // The pointer returned leads into the model's vector and is good only under the lock and until
    // the list changes.
    for (Printer& p : printers)
        if (kv::text::EqualsNoCase(p.spec.name, name)) return &p;
    return nullptr;
}

Printer* FindPrinterBySerial(State& state, ULONGLONG serial) {
    std::vector<Printer>& printers = state.model.printers;
    if (printers.size() >= kIndexFrom) {
        const PrinterIndex& index = CurrentIndex(state);
        auto it = index.bySerial.find(serial);
        // Confirmed against the list as in the lookup by name, with the same walk as fallback.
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
    // Leaves room for the terminator, which the zeroed structure supplies: a name longer than
    // CCHDEVICENAME - 1 is cut.
    const size_t n = std::min<size_t>(printerName.size(), CCHDEVICENAME - 1);
    for (size_t i = 0; i < n; ++i) dm.dmDeviceName[i] = printerName[i];
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEW);
    // Names just the members filled in below; a new default needs its bit here, or readers will
    // ignore it.
    dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_FORMNAME;
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = 9;  // A4
    dm.dmCopies = 1;
    const std::u16string_view form = u"A4";
    for (size_t i = 0; i < form.size(); ++i) dm.dmFormName[i] = form[i];
    return dm;
}

std::optional<PrinterSpec> FindPrinter(std::u16string_view name) {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    EnsureLoaded(s);
    // Returns a copy, so the caller can keep it after the lock is released and the model is
    // reloaded.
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

bool IsServiceRunning() {
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // Does not call EnsureLoaded: asking for the state neither loads the model nor starts the
    // recovery of unfinished documents.
    return s.running;
}

}  // namespace kv::platform::spooler
