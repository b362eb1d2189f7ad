// Documents and jobs of the spooler stand-in: StartDocPrinterW to EndDocPrinter / AbortPrinter,
// written straight into the spool folder of the state folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/FileWrites.h"
#include "platform/SpoolerDocumentState.h"
#include "platform/SpoolerJobFiles.h"
#include "platform/SpoolerState.h"
#include "platform/kernel.h"
#include "platform/logon.h"
#include "platform/spooldocs.h"
#include "platform/text.h"

namespace json = boost::json;
using namespace kv::platform::spooler;
using namespace kv::platform::spooler::detail;
using kv::platform::detail::KeepFileSizeLimitFromKilling;
using kv::platform::detail::WriteErrorFromErrno;

namespace kv::platform::spooler::detail {

// Keeps each printed document as a data file plus a JSON description in the spool folder.
// StartDocPrinterW creates the job and enters it in two maps: by handle while the document is
// open, and by ID, where it stays after its end for GetJobW and SetJobW. WritePrinter appends
// data; EndDocPrinter, AbortPrinter or AbortDocumentOfHandle writes the last description, closes
// the file and frees the handle for another document. The printer calls first resolve their handle
// under the spooler's lock, release it, then take the document lock and pass BeginDocCall, which
// may inject a failure.
DocState& Docs() {
    static DocState* state = new DocState;  // outlives static destructors that might close printers
    return *state;
}

}  // namespace kv::platform::spooler::detail

namespace {

// With the document lock held: counts the call and applies an injected failure.
bool BeginDocCall(DocState& d, DocCall call) {
    const auto i = static_cast<size_t>(call);
    // Counted before the failure is looked at, so calls made to fail count too. A call whose
    // handle ResolveHandle refused does not get this far and is not counted.
    ++d.counts[i];
    Failure& f = d.failures[i];
    // With skip 2 and remaining 1, the first two calls pass, the third fails and switches the
    // failure off, and the fourth passes.
    if (f.active && f.skip > 0) {
        --f.skip;
    } else if (f.active) {
        const DWORD error = f.error;
        // A remaining of 0 from the outset is not counted down, so the failure then stays active.
        if (f.remaining > 0 && --f.remaining == 0) f.active = false;
        SetLastError(error);
        return false;
    }
    return true;
}

// What a document call needs of its printer, read under the spooler lock.
struct PrinterOfDoc {
    // Copies rather than pointers into the model: the spooler's lock is already released when the
    // caller uses them.
    ULONGLONG serial = 0;
    std::u16string name;
    std::u16string driver;
    std::vector<std::u16string> dataTypes;
    DWORD driverVersion = 0;
};

// `followFile`: a change of printers.json is taken in first. The writes of an open document skip
// that look, one system call for every block of print data; the next call of any other kind sees it.
bool ResolveHandle(HANDLE h, PrinterOfDoc* out, bool followFile = true) {
    // This lock is held only in here. Callers take the document lock after the return, so the two
    // are not nested on this path.
    State& s = GetState();
    std::lock_guard guard(s.lock);
    // A model not loaded yet is read even when followFile is false, because the handle check below
    // needs it.
    if (followFile || !s.loaded) EnsureLoaded(s);
    if (!s.running) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return false;
    }
    const auto it = s.handles.find(reinterpret_cast<UINT_PTR>(h));
    // Being in the map is not enough: a handle from an earlier generation, or one without a
    // printer serial, is refused like an unknown one.
    if (it == s.handles.end() || it->second.generation != s.generation || it->second.printerSerial == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The handle holds a serial, not a pointer, so it survives a replaced printer list. A good
    // handle whose printer is gone gets its own error, distinct from that of a bad handle.
    Printer* p = FindPrinterBySerial(s, it->second.printerSerial);
    if (p == nullptr) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    if (out != nullptr) {
        out->serial = p->serial;
        out->name = p->spec.name;
        out->driver = p->spec.driver;
        out->dataTypes = p->spec.dataTypes;
        const DriverSpec* driver = FindDriverLocked(s, p->spec.driver);
        // 0 when the model has no driver of that name.
        out->driverVersion = driver ? driver->version : 0;
    }
    return true;
}

std::string Utf8(std::u16string_view t) { return kv::text::ToUtf8(t); }

// While the document is open the next description's space is kept, so that its end can be told even
// on a full disk.
void WriteMetadata(const Job& job) {
    json::object o;
    o["job"] = job.id;
    o["printer"] = Utf8(job.printer);
    o["document"] = Utf8(job.document);
    o["dataType"] = Utf8(job.dataType);
    o["owner"] = Utf8(job.owner);
    o["notifyName"] = Utf8(job.notifyName);
    o["submittedBy"] = Utf8(job.submittedBy);
    o["size"] = job.size;
    o["pages"] = job.pages;
    o["status"] = job.status;
    // An open fd means another description will follow, so space is reserved for it.
    // FinishJobLocked sets fd to -1 first, so the final description, and any rewrite after it,
    // reserves nothing.
    WriteMetadataFile(job.metaPath, json::serialize(o) + "\n", job.fd >= 0);
}

// With the document lock held: the next unused job ID, continuing after the files already there.
DWORD NextJobIdLocked(DocState& d) {
    // The folder is scanned once per process; after that the number is only counted up. With job-3
    // and job-7 present the first ID is 8; with an empty or missing folder it is 1, so 0 stays
    // free to mean "no job".
    if (d.nextJob == 0) {
        DWORD highest = 0;
        if (DIR* dir = ::opendir(SpoolFolder().c_str())) {
            while (dirent* e = ::readdir(dir)) {
                unsigned id = 0;
                if (std::sscanf(e->d_name, "job-%u.", &id) == 1 && id > highest) highest = id;
            }
            ::closedir(dir);
        }
        d.nextJob = highest + 1;
    }
    return d.nextJob++;
}

void FinishJobLocked(Job& job, const char* status) {
    // Called with the document lock held. The caller must still remove the job from the open map,
    // or the handle could not start another document.
    job.status = status;
    int fd = -1;
    {
        // Waits for a write in progress. A writer that gets the lock afterwards finds fd at -1 and
        // stops, instead of writing to a closed descriptor or to one the system has since given to
        // another file.
        std::lock_guard write(job.writeLock);  // no write of the document is under way
        fd = job.fd;
        job.fd = -1;
    }
    WriteMetadata(job);
    // Only now: closing drops the data file's lock, which tells a recovering process the writer is gone.
    if (fd >= 0) ::close(fd);
}

// Hands out shared ownership, so that WritePrinter can go on using the job after releasing the
// document lock, even if another thread ends the document.
std::shared_ptr<Job> OpenJobLocked(DocState& d, HANDLE h) {
    const auto it = d.open.find(reinterpret_cast<UINT_PTR>(h));
    if (it == d.open.end()) {
        SetLastError(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return it->second;
}

// A small packer for the job records: the record, then its texts in the same buffer.
struct TextPlan {
    // Each entry pairs the address of a pointer field in the record with the text it shall point
    // to. The record must therefore stay where it is until Write has run.
    std::vector<std::pair<LPWSTR*, std::u16string>> texts;
    size_t Bytes(size_t fixed) const {
        // The texts start at the next multiple of 8 after the record, each with its terminator. A
        // record of 100 bytes rounds up to 104, and "RAW" then takes 4 units of 2 bytes, giving
        // 112.
        size_t n = (fixed + 7) / 8 * 8;
        for (const auto& t : texts) n += (t.second.size() + 1) * sizeof(WCHAR);
        return n;
    }
    void Write(BYTE* base, size_t fixed) const {
        // Must follow the same arithmetic as Bytes, since PackJob checks the buffer against that
        // sum and nothing is checked here.
        size_t at = (fixed + 7) / 8 * 8;
        for (const auto& t : texts) {
            auto* dst = reinterpret_cast<LPWSTR>(base + at);
            std::memcpy(dst, t.second.c_str(), (t.second.size() + 1) * sizeof(WCHAR));
            *t.first = dst;
            at += (t.second.size() + 1) * sizeof(WCHAR);
        }
    }
};

DWORD JobStatusBits(const Job& job) {
    // Cancellation outranks the status text, so a cancelled job shows as deleting even after its
    // document has ended. "aborted" falls through to the last line.
    if (job.cancelled) return JOB_STATUS_DELETING;
    if (job.status == "spooling") return JOB_STATUS_SPOOLING;
    if (job.status == "completed") return JOB_STATUS_PRINTED;
    return JOB_STATUS_DELETED;
}

template <class Record>
BOOL PackJob(Record& r, const TextPlan& plan, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    const size_t needed = plan.Bytes(sizeof(Record));
    *pcbNeeded = static_cast<DWORD>(needed);
    // The needed size is already stored, so a caller can ask with a null buffer first, then
    // allocate and call again.
    if (pJob == nullptr || cbBuf < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(pJob, 0, needed);
    plan.Write(pJob, sizeof(Record));  // copies the texts and points r's fields at them
    // Comes last because r receives its text pointers only in plan.Write; copied earlier, the
    // caller's record would hold null pointers.
    std::memcpy(pJob, &r, sizeof r);
    return TRUE;
}

std::u16string ReadText(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    PrinterOfDoc printer;
    if (!ResolveHandle(hPrinter, &printer)) return 0;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::StartDoc)) return 0;
    if (Level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (pDocInfo == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* info = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    // An empty output file name counts as none; only a real one is refused.
    if (info->pOutputFile != nullptr && info->pOutputFile[0] != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    // One open document per handle. A second handle to the same printer may have its own at the
    // same time.
    if (d.open.count(reinterpret_cast<UINT_PTR>(hPrinter)) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    std::u16string dataType = info->pDatatype && info->pDatatype[0]
                                  ? std::u16string(info->pDatatype)
                                  : (printer.dataTypes.empty() ? u"RAW" : printer.dataTypes.front());
    // XPS_PASS is accepted with a version 4 driver even if the printer does not list it. Other
    // types must be in the printer's list, compared without regard to case; the job keeps the
    // spelling it was given.
    bool known = kv::text::EqualsNoCase(dataType, u"XPS_PASS") && printer.driverVersion == DRIVER_VERSION_4;
    for (const auto& t : printer.dataTypes) known = known || kv::text::EqualsNoCase(t, dataType);
    if (!known) {
        SetLastError(ERROR_INVALID_DATATYPE);
        return 0;
    }
    const std::string dir = SpoolFolder();
    // An existing folder is the normal case after the first document. Only the last path component
    // is created, so a missing parent ends in the error below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        kv::platform::detail::ReportStateFolderFault(dir, "create", errno);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    auto job = std::make_shared<Job>();
    // Another process may spool into the same folder: never take over a file that exists.
    for (int attempt = 0; attempt < 1000 && job->fd < 0; ++attempt) {
        job->id = NextJobIdLocked(d);
        job->dataPath = dir + "/job-" + std::to_string(job->id) + ".data";
        // O_EXCL makes the call fail on an existing file instead of opening it. If another process
        // has just made job-8.data, ID 8 is skipped and 9 is tried.
        job->fd = ::open(job->dataPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; a full disk or missing permission would fail for
        // the next ID as well.
        if (job->fd < 0 && errno != EEXIST) break;
    }
    // Locked before the description is written, so a recovering process that finds the "spooling"
    // description also finds the lock and leaves the document alone.
    if (job->fd < 0 || !LockDocumentData(job->fd)) {
        if (job->fd < 0) kv::platform::detail::ReportStateFolderFault(job->dataPath, "create", errno);
        if (job->fd >= 0) ::close(job->fd);
        SetLastError(ERROR_CANTWRITE);
        return 0;
    }
    job->metaPath = dir + "/job-" + std::to_string(job->id) + ".json";
    job->printerSerial = printer.serial;
    job->printer = printer.name;
    job->driver = printer.driver;
    job->document = ReadText(info->pDocName);
    job->dataType = dataType;
    job->submittedBy = kv::platform::CurrentAccountName();
    // Owner and notify name start as the submitting account and can be changed through SetJobW,
    // which leaves submittedBy as it is.
    job->owner = job->submittedBy;
    job->notifyName = job->submittedBy;
    GetLocalTime(&job->submitted);
    WriteMetadata(*job);
    // Both maps share one Job. Ending the document removes this entry only, so the job can still
    // be queried by ID.
    d.open[reinterpret_cast<UINT_PTR>(hPrinter)] = job;
    d.jobs[job->id] = job;
    return job->id;
}

BOOL StartPagePrinter(HANDLE hPrinter) {
    if (!ResolveHandle(hPrinter, nullptr)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::StartPage)) return FALSE;
    auto job = OpenJobLocked(d, hPrinter);
    if (!job) return FALSE;
    // A second start without an end leaves the same page open and adds nothing to the count.
    // WritePrinter does not require an open page.
    job->inPage = true;
    return TRUE;
}

BOOL EndPagePrinter(HANDLE hPrinter) {
    if (!ResolveHandle(hPrinter, nullptr)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::EndPage)) return FALSE;
    auto job = OpenJobLocked(d, hPrinter);
    if (!job) return FALSE;
    // Only a page opened by StartPagePrinter counts; an end without a start succeeds and changes
    // nothing.
    if (job->inPage) ++job->pages;
    job->inPage = false;
    return TRUE;
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    // Cleared first, so a caller that ignores the result does not read a stale count after an
    // early failure.
    if (pcWritten != nullptr) *pcWritten = 0;
    if (!ResolveHandle(hPrinter, nullptr, false)) return FALSE;
    DocState& d = Docs();
    std::shared_ptr<Job> job;
    DWORD toWrite = cbBuf;
    {
        std::lock_guard guard(d.lock);
        if (!BeginDocCall(d, DocCall::Write)) return FALSE;
        if (pcWritten == nullptr || (pBuf == nullptr && cbBuf > 0)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        job = OpenJobLocked(d, hPrinter);
        if (!job) return FALSE;
        if (job->cancelled) {
            SetLastError(ERROR_PRINT_CANCELLED);
            return FALSE;
        }
        // Works once: with shortSkip 2 the third write is cut. If shortBytes is 10, a block of
        // 4096 puts 10 bytes in the file and the call returns TRUE with 10 in *pcWritten.
        if (d.shortWrite) {
            if (d.shortSkip > 0) {
                --d.shortSkip;
            } else {
                d.shortWrite = false;
                if (d.shortBytes < toWrite) toWrite = d.shortBytes;
            }
        }
    }
    KeepFileSizeLimitFromKilling();
    // The data goes to the file under the document's own lock only: one write call for the block.
    const auto* bytes = static_cast<const BYTE*>(pBuf);
    DWORD done = 0;
    DWORD error = 0;
    {
        std::lock_guard write(job->writeLock);
        // write may take only part of the block, so the rest is offered again. A block of 0 bytes
        // skips the loop and succeeds.
        while (done < toWrite) {
            if (job->fd < 0) {
                error = ERROR_SPL_NO_STARTDOC;  // ended by another thread meanwhile
                break;
            }
            const ssize_t n = ::write(job->fd, bytes + done, toWrite - done);
            if (n < 0 && errno == EINTR) continue;
            // A result of 0 is treated as a fault, because repeating it could loop forever.
            if (n <= 0) {
                error = n < 0 ? WriteErrorFromErrno(errno) : ERROR_WRITE_FAULT;
                break;
            }
            done += static_cast<DWORD>(n);
        }
    }
    {
        // Taken only after writeLock is released. FinishJobLocked takes writeLock while the
        // document lock is held, so nesting them the other way round here could deadlock.
        std::lock_guard guard(d.lock);
        // Bytes that reached the file count even when the block failed later: if the disk fills
        // after 4096 of 8192, size grows by 4096, *pcWritten says 4096 and the call returns FALSE.
        job->size += done;
    }
    *pcWritten = done;
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL EndDocPrinter(HANDLE hPrinter) {
    if (!ResolveHandle(hPrinter, nullptr)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::EndDoc)) return FALSE;
    auto job = OpenJobLocked(d, hPrinter);
    if (!job) return FALSE;
    // A page still open at the end of the document is counted; AbortPrinter does not count it.
    if (job->inPage) ++job->pages;
    // Ending a cancelled job still succeeds for the caller, but its description says "aborted".
    FinishJobLocked(*job, job->cancelled ? "aborted" : "completed");
    d.open.erase(reinterpret_cast<UINT_PTR>(hPrinter));
    return TRUE;
}

BOOL AbortPrinter(HANDLE hPrinter) {
    if (!ResolveHandle(hPrinter, nullptr)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::Abort)) return FALSE;
    auto job = OpenJobLocked(d, hPrinter);
    if (!job) return FALSE;
    FinishJobLocked(*job, "aborted");
    d.open.erase(reinterpret_cast<UINT_PTR>(hPrinter));
    return TRUE;
}

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    PrinterOfDoc printer;
    if (!ResolveHandle(hPrinter, &printer)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::GetJob)) return FALSE;
    if (pcbNeeded == nullptr || (pJob == nullptr && cbBuf > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pcbNeeded = 0;
    const auto it = d.jobs.find(JobId);
    // A job of another printer gets the same answer as an unknown ID, so a handle reaches only its
    // own printer's jobs.
    if (it == d.jobs.end() || it->second->printerSerial != printer.serial) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Job& job = *it->second;
    TextPlan plan;
    if (Level == 1) {
        JOB_INFO_1W r{};
        r.JobId = job.id;
        r.Status = JobStatusBits(job);
        r.Priority = job.priority;
        r.Position = job.position;
        r.TotalPages = job.pages;
        r.Submitted = job.submitted;
        plan.texts = {{&r.pPrinterName, job.printer}, {&r.pMachineName, u"\\\\localhost"},
                      {&r.pUserName, job.owner}, {&r.pDocument, job.document}, {&r.pDatatype, job.dataType}};
        return PackJob(r, plan, pJob, cbBuf, pcbNeeded);
    }
    if (Level == 2) {
        JOB_INFO_2W r{};
        r.JobId = job.id;
        r.Status = JobStatusBits(job);
        r.Priority = job.priority;
        r.Position = job.position;
        r.TotalPages = job.pages;
        // Held at the largest DWORD instead of wrapping: 5 GiB would otherwise be reported as 1
        // GiB.
        r.Size = static_cast<DWORD>(job.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : job.size);
        r.Submitted = job.submitted;
        plan.texts = {{&r.pPrinterName, job.printer},   {&r.pMachineName, u"\\\\localhost"},
                      {&r.pUserName, job.owner},        {&r.pDocument, job.document},
                      {&r.pNotifyName, job.notifyName}, {&r.pDatatype, job.dataType},
                      {&r.pPrintProcessor, u"winprint"}, {&r.pParameters, u""},
                      {&r.pDriverName, job.driver}};
        return PackJob(r, plan, pJob, cbBuf, pcbNeeded);
    }
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    PrinterOfDoc printer;
    if (!ResolveHandle(hPrinter, &printer)) return FALSE;
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    if (!BeginDocCall(d, DocCall::SetJob)) return FALSE;
    const auto it = d.jobs.find(JobId);
    if (it == d.jobs.end() || it->second->printerSerial != printer.serial) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Job& job = *it->second;
    if (Level == 0) {
        if (Command == JOB_CONTROL_CANCEL || Command == JOB_CONTROL_DELETE) {
            // Only sets the flag; the file stays open. The next WritePrinter fails with
            // ERROR_PRINT_CANCELLED, and the handle stays busy until the document is ended or
            // aborted.
            job.cancelled = true;
            if (job.status != "spooling") WriteMetadata(job);
            return TRUE;
        }
        if (Command == JOB_CONTROL_PAUSE || Command == JOB_CONTROL_RESUME || Command == JOB_CONTROL_RESTART)
            return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((Level != 1 && Level != 2) || pJob == nullptr || Command != 0) {
        // Level 2 with a null record is a bad parameter; level 3 is a bad level, whatever else was
        // passed.
        SetLastError(Level == 1 || Level == 2 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (Level == 1) {
        const auto* r = reinterpret_cast<const JOB_INFO_1W*>(pJob);
        // A null text means "leave as it is", here and in level 2.
        if (r->pUserName) job.owner = r->pUserName;
        if (r->pDocument) job.document = r->pDocument;
        // A priority outside 1 to 99 is ignored without failing the call, so 0 keeps the present
        // value.
        if (r->Priority >= 1 && r->Priority <= 99) job.priority = r->Priority;
        job.position = r->Position;
    } else {
        const auto* r = reinterpret_cast<const JOB_INFO_2W*>(pJob);
        if (r->pUserName) job.owner = r->pUserName;
        if (r->pDocument) job.document = r->pDocument;
        if (r->pNotifyName) job.notifyName = r->pNotifyName;
        if (r->Priority >= 1 && r->Priority <= 99) job.priority = r->Priority;
        job.position = r->Position;
    }
    // Brings changed names into the file. Priority and position are not part of the description
    // and live only in this process.
    WriteMetadata(job);
    return TRUE;
}

namespace kv::platform::spooler::detail {

// Goes through neither ResolveHandle nor BeginDocCall, so it works whatever the state of the
// printer, is not counted and cannot be made to fail. A handle without an open document is left
// alone.
void AbortDocumentOfHandle(UINT_PTR handle) {
    DocState& d = Docs();
    std::lock_guard guard(d.lock);
    const auto it = d.open.find(handle);
    if (it == d.open.end()) return;
    FinishJobLocked(*it->second, "aborted");
    d.open.erase(it);
}

}  // namespace kv::platform::spooler::detail
