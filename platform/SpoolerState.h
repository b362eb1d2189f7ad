#pragma once
// Inside the spooler stand-in: the one model, its lock and the helpers its calls share.
// Not for use outside platform/Spooler*.cpp and the spooler's test controls (tests/interface/);
// the system's code sees platform/spooler.h only.
//
// Adding a call (documents, change notifications, DocumentProperties, device capabilities): give it
// a Call entry, take the state lock, start with BeginCall (counting, stopped service, injected
// failures), and fill caller buffers with the packer of SpoolerApi.cpp so the size rules stay the
// same everywhere. Model changes advance changeSerial, which change notifications can wait on.
#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/RegistryDisk.h"
#include "platform/spooler.h"

namespace kv::platform::spooler::detail {

struct Printer {
    ULONGLONG serial = 0;  // stays with the printer across renames; handles refer to it
    PrinterSpec spec;
};

struct Model {
    std::vector<Printer> printers;  // in file order, which is the enumeration order
    std::vector<DriverSpec> drivers;
    std::u16string defaultPrinter;
};

struct OpenHandle {
    ULONGLONG printerSerial = 0;  // 0 = the print server itself
    ULONGLONG generation = 0;     // the service run the handle was opened in
    ACCESS_MASK access = 0;
};

struct Failure {
    DWORD error = 0;
    unsigned remaining = 0;  // 0 with active = until cleared
    unsigned skip = 0;       // calls let through before the failures start
    bool active = false;
};

// printers.json as the spooler last saw it, and the watch that tells when a person changed it.
struct ModelFileWatch {
    int fd = -1;                  // inotify descriptor on the state folder; -1 while not watching
    std::string path;             // the file watched
    bool changed = false;         // an event named the file since it was last read
    reg::FileStamp seen;          // the file as last read, or as SaveToFile wrote it
    std::u16string fileDefault;   // the defaultPrinter the file held when it was last applied
    std::string reported;         // the mistake of a rewrite last said on stderr, said once
};

// The spooler's lock. The user's default printer lives in the registry, and writing the registry
// signals registry-change events, which takes the wait lock. The wait lock is only ever taken after
// this one (FindNextPrinterChangeNotification) or with this one merely tried (a wait), and the write
// waits until this lock is released all the same: a holder queues it (WriteDefaultPrinterName) and
// the release carries it out, outside every lock.
class SpoolerMutex {
public:
    void lock() { m_mutex.lock(); }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock();
    // With the lock held: the release writes the queued default printer.
    void PublishOnUnlock() { m_publish = true; }

private:
    std::mutex m_mutex;
    bool m_publish = false;  // guarded by m_mutex
};

// Lookups by name and by serial for a model of thousands of printers. Rebuilt when the printers
// changed (their count, their storage or the change serial differ from when it was built); a hit is
// checked against the printer it names and a miss is confirmed by a walk, so a stale index can cost
// time but never give a wrong answer.
struct PrinterIndex {
    ULONGLONG changeSerial = 0;
    size_t size = 0;
    const Printer* data = nullptr;
    bool built = false;
    std::unordered_map<std::u16string, size_t> byName;  // upper-cased name -> position
    std::unordered_map<ULONGLONG, size_t> bySerial;
};

struct State {
    SpoolerMutex lock;  // guards every member below
    bool loaded = false;
    Model model;
    std::string loadError;
    bool running = true;
    ULONGLONG generation = 1;
    std::unordered_map<UINT_PTR, OpenHandle> handles;
    UINT_PTR nextHandle = 0x5000;
    ULONGLONG nextSerial = 1;
    ULONGLONG changeSerial = 0;
    std::array<Failure, static_cast<size_t>(Call::Count_)> failures{};
    std::array<unsigned, static_cast<size_t>(Call::Count_)> counts{};
    std::array<std::function<void()>, static_cast<size_t>(Call::Count_)> actions{};
    std::unordered_map<std::u16string, DWORD> printerDataFailures;  // upper-cased value name -> error
    ModelFileWatch watch;
    std::optional<std::u16string> defaultToWrite;  // the default printer the release writes
    PrinterIndex index;
};

State& GetState();
// With the lock held: loads printers.json on first use.
void EnsureLoaded(State& state);
// With the lock held: replaces the model by one read from a text, or (text null) from the file
// `source`. An unreadable or invalid description leaves an empty model, says why on stderr and in
// loadError, and gives false.
bool LoadLocked(State& state, const std::string* text, std::string_view source);
// With the lock held: counts the call, then refuses it when the service is stopped or a failure is
// injected (setting the last error). True when the call may go on.
bool BeginCall(State& state, Call call);
// Without the lock, first thing in a call: runs the test's action for it (SetCallActionForTesting).
void RunCallAction(Call call);

Printer* FindPrinterLocked(State& state, std::u16string_view name);
// With the lock held: the printer an open handle names (and the handle's access), or null with the
// last error set.
Printer* PrinterOfHandle(State& state, HANDLE handle, ACCESS_MASK* access = nullptr);
Printer* FindPrinterBySerial(State& state, ULONGLONG serial);
DriverSpec* FindDriverLocked(State& state, std::u16string_view name);

// Reads printers.json whole (SpoolerModel.cpp). Missing: no file, a machine without printers. Failed:
// too large or unreadable, with `error` naming the file.
enum class ModelFileRead { Missing, Ok, Failed };
ModelFileRead ReadModelFile(const std::string& path, std::string& content, std::string& error);

// The watch of printers.json (SpoolerModelWatch.cpp), all with the lock held. WatchModelFile begins
// watching ModelFilePath(), before the file is first read, so that no change slips in between.
// ModelFileChanged takes the watch's events without waiting and is cheap enough for every call;
// ApplyModelFileChange reads a changed file and applies it to the model as printers added, removed,
// renamed and changed, which the change notifications then report. A rewrite with a mistake keeps
// the printers and is said once on stderr.
void WatchModelFile(State& state);
void StopWatchingModelFile(State& state);
bool ModelFileChanged(State& state);
void ApplyModelFileChange(State& state);

// The file form (SpoolerConfigFile.cpp). Parse gives false and a message naming source and place.
bool ParseModel(std::string_view json, std::string_view source, Model& out, std::string& error);
std::string ModelFilePath();

// The user's default printer in the registry (SpoolerDefaultPrinter.cpp), both with the lock held: the
// name as the registry holds it once the lock is released, empty when there is none; a new name (empty:
// none) is written when the lock is released.
std::u16string ReadDefaultPrinterName();
void WriteDefaultPrinterName(std::u16string_view name);

// The driver crashes inside DocumentPropertiesW and its call count (SpoolerDocumentProperties.cpp).
struct DocumentPropertiesSwitches {
    std::mutex lock;  // guards both members; taken without the spooler's lock held
    std::unordered_map<std::u16string, DWORD> crashCodeByDriver;  // upper-cased driver name -> exception code
    unsigned calls = 0;
};
DocumentPropertiesSwitches& DocumentPropertiesState();

}  // namespace kv::platform::spooler::detail
