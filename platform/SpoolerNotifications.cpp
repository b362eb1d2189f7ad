// Printer change notifications: waitable objects that compare the spooler model with what they saw
// last, so every change of the test interface reaches the handles that watch it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/SpoolerState.h"
#include "platform/Waitable.h"
#include "platform/spoolnotify.h"

namespace kv::platform::spooler::detail {
namespace {

// Everything of a printer whose change Windows reports as PRINTER_CHANGE_SET_PRINTER.
std::u16string Fingerprint(const PrinterSpec& p) {
    std::u16string f;
    for (const std::u16string* text : {&p.name, &p.share, &p.port, &p.driver, &p.comment, &p.location,
                                       &p.printProcessor, &p.sepFile, &p.parameters}) {
        f += *text;
        f += u'\x1f';
    }
    for (const auto& t : p.dataTypes) f += t + u'\x1e';
    for (DWORD word : {p.attributes, p.status, p.priority}) {
        f += static_cast<char16_t>(word & 0xFFFF);
        f += static_cast<char16_t>(word >> 16);
    }
    return f;
}

std::string DevModeBytes(const PrinterSpec& p) {
    if (p.devMode.dmSize == 0) return {};
    return std::string(reinterpret_cast<const char*>(&p.devMode), sizeof(DEVMODEW));
}

class PrinterChangeNotification : public Waitable {
public:
    // With the spooler lock held.
    PrinterChangeNotification(State& s, ULONGLONG printerSerial, DWORD filter, bool wantDevMode)
        : printerSerial_(printerSerial), generation_(s.generation), filter_(filter), wantDevMode_(wantDevMode) {
        TakeSnapshot(s);
    }

    // Wait lock held. The spooler lock is only tried: the wait lock is global, and a change that
    // cannot be looked at now is seen at the next poll of the wait.
    // A changed printers.json signals the handle at once; it is read by FindNext, outside the wait lock.
    bool TryTake(DWORD, bool&) override {
        State& s = GetState();
        std::unique_lock spooler(s.lock, std::try_to_lock);
        if (spooler.owns_lock()) {
            Update(s);
            fileChanged_ = s.running && s.loaded && ModelFileChanged(s);
        }
        return (pending_ != 0 || fileChanged_) && !dead_;
    }
    void Untake(DWORD, bool) override {}
    // The spooler model changes without waking waiters: the wait looks again at short intervals.
    bool ChangesOutsideProcess() const override { return true; }

    // Wait lock and spooler lock held.
    void Update(State& s) {
        if (s.generation != generation_) dead_ = true;
        if (dead_ || s.changeSerial == seenSerial_) return;
        seenSerial_ = s.changeSerial;
        DWORD found = 0;
        if (printerSerial_ == 0) {
            std::map<ULONGLONG, std::u16string> now;
            for (const Printer& p : s.model.printers) now[p.serial] = Fingerprint(p.spec);
            for (const auto& [serial, print] : now) {
                auto before = printers_.find(serial);
                if (before == printers_.end()) found |= PRINTER_CHANGE_ADD_PRINTER;
                else if (before->second != print) found |= PRINTER_CHANGE_SET_PRINTER;
            }
            for (const auto& entry : printers_)
                if (now.count(entry.first) == 0) found |= PRINTER_CHANGE_DELETE_PRINTER;
            printers_ = std::move(now);
        } else if (!gone_) {
            const Printer* p = FindPrinterBySerial(s, printerSerial_);
            if (p == nullptr) {
                found |= PRINTER_CHANGE_DELETE_PRINTER;
                gone_ = true;
            } else {
                const std::u16string print = Fingerprint(p->spec);
                const std::string devMode = DevModeBytes(p->spec);
                if (devMode != devMode_) devModeChanged_ = true;
                if (print != print_ || devMode != devMode_) found |= PRINTER_CHANGE_SET_PRINTER;
                print_ = print;
                devMode_ = devMode;
            }
        }
        pending_ |= found & filter_;
    }

    // Wait lock and spooler lock held: hands out and resets what is pending.
    BOOL Next(State& s, DWORD* change, LPVOID* info) {
        Update(s);
        fileChanged_ = false;
        if (dead_) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (change) *change = pending_;
        if (info) {
            *info = nullptr;
            if (wantDevMode_ && devModeChanged_ && (pending_ & PRINTER_CHANGE_SET_PRINTER)) *info = MakeDevModeInfo();
        }
        if (pending_ & PRINTER_CHANGE_SET_PRINTER) devModeChanged_ = false;
        pending_ = 0;
        return TRUE;
    }

private:
    void TakeSnapshot(State& s) {
        seenSerial_ = s.changeSerial;
        if (printerSerial_ == 0) {
            for (const Printer& p : s.model.printers) printers_[p.serial] = Fingerprint(p.spec);
        } else if (const Printer* p = FindPrinterBySerial(s, printerSerial_)) {
            print_ = Fingerprint(p->spec);
            devMode_ = DevModeBytes(p->spec);
        } else {
            gone_ = true;
        }
    }

    // One data entry: the printer's new DEVMODE, packed behind the record.
    LPVOID MakeDevModeInfo() const {
        const size_t bytes = sizeof(PRINTER_NOTIFY_INFO) + devMode_.size();
        auto* block = static_cast<PRINTER_NOTIFY_INFO*>(std::calloc(1, bytes));
        if (block == nullptr) return nullptr;
        block->Version = 2;
        block->Count = 1;
        PRINTER_NOTIFY_INFO_DATA& data = block->aData[0];
        data.Type = PRINTER_NOTIFY_TYPE;
        data.Field = PRINTER_NOTIFY_FIELD_DEVMODE;
        data.NotifyData.Data.cbBuf = static_cast<DWORD>(devMode_.size());
        data.NotifyData.Data.pBuf = devMode_.empty() ? nullptr : reinterpret_cast<BYTE*>(block + 1);
        if (!devMode_.empty()) std::memcpy(block + 1, devMode_.data(), devMode_.size());
        return block;
    }

    // Set at creation; the rest is guarded by the wait lock (and read under the spooler lock).
    const ULONGLONG printerSerial_;  // 0: the print server, which sees every printer
    const ULONGLONG generation_;
    const DWORD filter_;
    const bool wantDevMode_;
    ULONGLONG seenSerial_ = 0;
    std::map<ULONGLONG, std::u16string> printers_;  // the print server's view
    std::u16string print_;                          // a printer's view
    std::string devMode_;
    bool gone_ = false;
    bool dead_ = false;
    bool devModeChanged_ = false;
    bool fileChanged_ = false;
    DWORD pending_ = 0;
};

bool WantsDevMode(const PRINTER_NOTIFY_OPTIONS* options) {
    if (options == nullptr || options->pTypes == nullptr) return false;
    for (DWORD t = 0; t < options->Count; ++t) {
        const PRINTER_NOTIFY_OPTIONS_TYPE& type = options->pTypes[t];
        if (type.Type != PRINTER_NOTIFY_TYPE || type.pFields == nullptr) continue;
        for (DWORD f = 0; f < type.Count; ++f)
            if (type.pFields[f] == PRINTER_NOTIFY_FIELD_DEVMODE) return true;
    }
    return false;
}

}  // namespace
}  // namespace kv::platform::spooler::detail

using kv::platform::spooler::detail::PrinterChangeNotification;

HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions, LPVOID pPrinterNotifyOptions) {
    using namespace kv::platform::spooler::detail;
    const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pPrinterNotifyOptions);
    if (fdwOptions != 0 || (fdwFilter == 0 && options == nullptr) || (options != nullptr && options->Version != 2)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<PrinterChangeNotification> notification;
    {
        State& s = GetState();
        std::lock_guard guard(s.lock);
        EnsureLoaded(s);
        if (!s.running) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return INVALID_HANDLE_VALUE;
        }
        auto it = s.handles.find(reinterpret_cast<UINT_PTR>(hPrinter));
        if (it == s.handles.end() || it->second.generation != s.generation) {
            SetLastError(ERROR_INVALID_HANDLE);
            return INVALID_HANDLE_VALUE;
        }
        notification = std::make_shared<PrinterChangeNotification>(s, it->second.printerSerial, fdwFilter,
                                                                    WantsDevMode(options));
    }
    HANDLE handle = kv::platform::RegisterWaitable(notification);
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextPrinterChangeNotification(HANDLE hChange, DWORD* pdwChange, LPVOID /*pvReserved*/, LPVOID* ppPrinterNotifyInfo) {
    using namespace kv::platform::spooler::detail;
    auto notification = kv::platform::LookupWaitableAs<PrinterChangeNotification>(hChange);
    if (!notification) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // Refused before anything is handed out: what is pending stays, and the handle stays signalled.
    // BeginCall also applies an edited printers.json.
    if (!BeginCall(s, kv::platform::spooler::Call::FindNextPrinterChangeNotification)) return FALSE;
    // Lock order: the spooler's, then the wait lock, which is always taken last. Under its own lock the
    // spooler writes the default printer's registry value, which signals the events armed on it; a
    // wait holds the wait lock and only tries the spooler's.
    std::lock_guard<std::mutex> waitGuard(kv::platform::WaitLock());
    return notification->Next(s, pdwChange, ppPrinterNotifyInfo);
}

BOOL FindClosePrinterChangeNotification(HANDLE hChange) {
    if (!kv::platform::LookupWaitableAs<PrinterChangeNotification>(hChange)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return kv::platform::CloseRegisteredHandle(hChange) ? TRUE : FALSE;
}

BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo) {
    std::free(pPrinterNotifyInfo);
    return TRUE;
}
