// printers.json edited while the spooler runs: an inotify watch on the state folder tells that the
// file changed; the next spooler call (or a wait on a change notification) reads it and applies the
// difference, so the printers keep their identity (open handles, change notifications) as they
// would on Windows when a printer is added, removed, renamed or changed.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/SpoolerState.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform::spooler::detail {
namespace {

// Writers that replace the file (rename over it), write it in place (close after writing) or remove
// it. Not IN_MODIFY or IN_CREATE: a file still being written would be read half done.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SamePrinterButName(const PrinterSpec& a, const PrinterSpec& b) {
    DEVMODEW da = a.devMode, db = b.devMode;
    std::memset(da.dmDeviceName, 0, sizeof da.dmDeviceName);  // follows the name
    std::memset(db.dmDeviceName, 0, sizeof db.dmDeviceName);
    return a.server == b.server && a.share == b.share && a.port == b.port && a.driver == b.driver &&
           a.comment == b.comment && a.location == b.location && a.printProcessor == b.printProcessor &&
           a.sepFile == b.sepFile && a.parameters == b.parameters && a.dataTypes == b.dataTypes &&
           a.attributes == b.attributes && a.connection == b.connection && a.status == b.status &&
           a.priority == b.priority && a.jobs == b.jobs && std::memcmp(&da, &db, sizeof da) == 0;
}

// Gives each printer of `next` the serial of the printer it continues: the one of the same name, else
// (a rename) one that left the file and is the same in everything but its name; new serials for the
// rest. Then `next` becomes the model.
void MergeModel(State& s, Model next) {
    std::vector<Printer>& old = s.model.printers;
    std::vector<bool> continued(old.size(), false);
    for (Printer& p : next.printers) {
        for (size_t i = 0; i < old.size() && p.serial == 0; ++i) {
            if (!continued[i] && kv::text::EqualsNoCase(old[i].spec.name, p.spec.name)) {
                p.serial = old[i].serial;
                continued[i] = true;
            }
        }
    }
    const std::u16string current = ReadDefaultPrinterName();
    std::u16string renamedDefault;
    for (Printer& p : next.printers) {
        for (size_t i = 0; i < old.size() && p.serial == 0; ++i) {
            if (continued[i] || !SamePrinterButName(old[i].spec, p.spec)) continue;
            p.serial = old[i].serial;
            continued[i] = true;
            if (kv::text::EqualsNoCase(current, old[i].spec.name)) renamedDefault = p.spec.name;
        }
    }
    for (Printer& p : next.printers)
        if (p.serial == 0) p.serial = s.nextSerial++;

    // The person who edits the file may choose another default printer; otherwise the user's choice
    // stays, following its printer through a rename and going with it, as on Windows.
    std::u16string defaultPrinter = current;
    if (!kv::text::EqualsNoCase(next.defaultPrinter, s.watch.fileDefault)) {
        defaultPrinter = next.defaultPrinter;
    } else if (!renamedDefault.empty()) {
        defaultPrinter = renamedDefault;
    } else {
        bool stays = false;
        for (const Printer& p : next.printers) stays = stays || kv::text::EqualsNoCase(p.spec.name, defaultPrinter);
        if (!stays) defaultPrinter.clear();
    }
    s.watch.fileDefault = next.defaultPrinter;
    if (defaultPrinter != current) WriteDefaultPrinterName(defaultPrinter);
    next.defaultPrinter = std::move(defaultPrinter);
    s.model = std::move(next);
    ++s.changeSerial;
}

}  // namespace

void WatchModelFile(State& s) {
    StopWatchingModelFile(s);
    s.watch.path = ModelFilePath();
    s.watch.changed = false;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string dir = kv::platform::StateDir();
    if (fd >= 0 && ::inotify_add_watch(fd, dir.c_str(), kEvents) >= 0) {
        s.watch.fd = fd;
        return;
    }
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // Without a state folder there is no file to watch either.
    static bool said = false;
    if (error != ENOENT && !said) {
        said = true;
        std::fprintf(stderr, "spooler: cannot watch %s for changes of printers.json (%s); changes are seen after a restart\n",
                     dir.c_str(), std::strerror(error));
    }
}

void StopWatchingModelFile(State& s) {
    if (s.watch.fd >= 0) ::close(s.watch.fd);
    s.watch.fd = -1;
    s.watch.changed = false;
}

bool ModelFileChanged(State& s) {
    if (s.watch.fd < 0) return s.watch.changed;
    const std::string name = BaseName(s.watch.path);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(s.watch.fd, buffer, sizeof buffer);
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // A full queue may have lost the file's event; a folder gone ends the watch.
            if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) s.watch.changed = true;
            if (e->len > 0 && name == e->name) s.watch.changed = true;
            if (e->mask & IN_IGNORED) {
                ::close(s.watch.fd);
                s.watch.fd = -1;
                return true;
            }
        }
    }
    return s.watch.changed;
}

void ApplyModelFileChange(State& s) {
    s.watch.changed = false;
    const reg::FileStamp now = reg::StatFile(s.watch.path);
    if (now == s.watch.seen) return;  // touched, or our own SaveToFile
    s.watch.seen = now;
    std::string content, error;
    Model next;
    bool valid = true;
    switch (ReadModelFile(s.watch.path, content, error)) {
        case ModelFileRead::Missing: break;  // no file: a machine without printers
        case ModelFileRead::Ok: valid = ParseModel(content, s.watch.path, next, error); break;
        case ModelFileRead::Failed: valid = false; break;
    }
    if (!valid) {
        s.loadError = error;
        if (error != s.watch.reported) {
            s.watch.reported = error;
            std::fprintf(stderr, "spooler: %s; the printers stay as they were\n", error.c_str());
        }
        return;
    }
    s.loadError.clear();
    s.watch.reported.clear();
    MergeModel(s, std::move(next));
}

}  // namespace kv::platform::spooler::detail
