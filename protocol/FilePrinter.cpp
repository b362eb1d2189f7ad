// The temporary files of PostScript and PDF jobs and the print and delete lists.
#include "protocol/FilePrinter.h"

#include <memory>
#include <mutex>

#include "foundation/DebugLog.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "protocol/FilePrintable.h"
#include "protocol/FilePrinterState.h"

// Gives a print job its own temporary file and moves finished files through two process-wide
// lists. A job calls PrepareFileprinting, then WritePrintStreamToFile, then CloseFile; a file
// still open when the next job starts or the object ends counts as unfinished and is deleted.
// ProcessPrintList prints one entry per call and moves it to the delete list, from which
// DeleteTempFiles frees entries once their Delete returns 1. The object returned here holds both
// lists, the lock, the busy flag and the waits.
FilePrinterState& TheFilePrinterState() {
    static FilePrinterState* state = new FilePrinterState;  // outlives static destruction
    return *state;
}

namespace {

FilePrinterState& State() { return TheFilePrinterState(); }

// Holds the lock for one scope, so early returns release it too. Holds may nest on one thread, as
// when ProcessPrintList calls AddToDelList; a non-recursive mutex would deadlock there.
class CFilePrinterLock {
public:
    CFilePrinterLock() { EnterCriticalSection(&State().lock); }
    ~CFilePrinterLock() { LeaveCriticalSection(&State().lock); }
    CFilePrinterLock(const CFilePrinterLock&) = delete;
    CFilePrinterLock& operator=(const CFilePrinterLock&) = delete;
};

bool IsForbiddenChar(char16_t c) {
    switch (c) {
        case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
            return true;
        default:
            return c < 0x20 || c == 0x7F;
    }
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9: Windows opens the device for these, also with an extension.
bool IsReservedDeviceName(std::u16string_view name) {
    // Only the part before the first dot counts: "com1.ps" gives COM1 and is reserved, while
    // "com10.ps" gives five characters and passes.
    const size_t dot = name.find(u'.');
    std::u16string base = kv::text::ToUpper(name.substr(0, dot));
    while (!base.empty() && (base.back() == u' ' || base.back() == u'.')) base.pop_back();
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
    return base.size() == 4 && (base.rfind(u"COM", 0) == 0 || base.rfind(u"LPT", 0) == 0) && base[3] >= u'1' &&
           base[3] <= u'9';
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

CKVFilePrinter::~CKVFilePrinter() { DiscardFile(); }

std::u16string CKVFilePrinter::GetUniqueFileName(LPCWSTR documentName, LPCWSTR folder, LPCWSTR extension) {
    CFilePrinterLock hold;
    std::u16string name = documentName != nullptr ? std::u16string(documentName) : std::u16string();
    // The cut comes before the replacements, so a dot or blank that ends up last because of it is
    // replaced as well.
    if (name.size() > kMaxNameChars) name.resize(kMaxNameChars);
    for (char16_t& c : name)
        if (IsForbiddenChar(c)) c = u'_';
    // Windows drops trailing dots and blanks, so "x." and "x" would be one file: keep them apart.
    for (size_t i = name.size(); i > 0 && (name[i - 1] == u'.' || name[i - 1] == u' '); --i) name[i - 1] = u'_';
    if (IsReservedDeviceName(name)) name.insert(name.begin(), u'_');

    std::u16string base;
    if (folder != nullptr && folder[0] != 0) {
        base = folder;
        if (base.back() != u'\\' && base.back() != u'/') base.push_back(u'/');
    }
    base += name;
    const std::u16string ext = extension != nullptr ? std::u16string(extension) : std::u16string();
    std::u16string candidate = kv::fmt::FormatW(u"%s.%s", base, ext);
    // With "job.ps" taken the search tries "job_1.ps", then "job_2.ps". The counter stops at its
    // largest value instead of wrapping to 0 and searching forever.
    for (DWORD counter = 1; (Exists(candidate) || Exists(candidate + u".pdf")) && counter != 0xFFFFFFFFu; ++counter)
        candidate = kv::fmt::FormatW(u"%s_%lu.%s", base, counter, ext);
    return candidate;
}

DWORD CKVFilePrinter::PrepareFileprinting(LPCWSTR documentName, LPCWSTR folder, LPCWSTR extension) {
    // A file still open from an earlier job is deleted here; one already closed stays on disk and
    // only its path is replaced.
    DiscardFile();
    // Created exclusively: a name taken between the search and the create (another connection,
    // another process) makes the search go on instead of writing into someone else's file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_tempPath = GetUniqueFileName(documentName, folder, extension);
        HANDLE file = CreateFileW(m_tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file != INVALID_HANDLE_VALUE && file != nullptr) {
            m_file = file;
            return 0;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        m_tempPath.clear();
        KV_LOG(KV_LOG_ERROR, u"..\\FilePrinter:95 [CKVFilePrinter::PrepareFileprinting] ", u"could not create tempfile");
        // The caller reads 0 as success, so a failure without an error code needs a value of its
        // own.
        return error != 0 ? error : ERROR_CANTWRITE;
    }
    m_tempPath.clear();
    KV_LOG(KV_LOG_ERROR, u"..\\FilePrinter:100 [CKVFilePrinter::PrepareFileprinting] ", u"could not create tempfile");
    return ERROR_FILE_EXISTS;
}

DWORD CKVFilePrinter::WritePrintStreamToFile(const BYTE* data, DWORD length) {
    if (m_file == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\FilePrinter:106 [CKVFilePrinter::WritePrintStreamToFile] ", u"no file open!");
        return 0xFFFFFFFFu;
    }
    DWORD written = 0;
    // A length of 0 succeeds without touching the file. A short write counts as a failure, and the
    // file stays open so that DiscardFile can still delete it.
    if (length > 0 && (!WriteFile(m_file, data, length, &written, nullptr) || written != length)) {
        KV_LOG(KV_LOG_ERROR, u"..\\FilePrinter:111 [CKVFilePrinter::WritePrintStreamToFile] ",
               u"could not write to archive! disk full?");
        return 0xFFFFFFFEu;
    }
    return 0;
}

void CKVFilePrinter::CloseFile() {
    if (m_file != nullptr) CloseHandle(m_file);
    m_file = nullptr;
}

// Does nothing once CloseFile has run, which is what lets a finished file outlive this object. The
// handle must be closed before the delete, because the file was opened without any sharing.
void CKVFilePrinter::DiscardFile() {
    if (m_file == nullptr) return;
    CloseFile();
    if (!m_tempPath.empty()) DeleteFileW(m_tempPath.c_str());
    m_tempPath.clear();
}

DWORD CKVFilePrinter::IsFilePrinter(LPCWSTR) { return 0; }

DWORD CKVFilePrinter::IsMarkerName(LPCWSTR classText) {
    return classText != nullptr && kv::text::EqualsNoCase(classText, u"$KVOG$") ? 1 : 0;
}

void CKVFilePrinter::AddToPrintList(CKVFilePrintable* entry) {
    if (entry == nullptr) return;
    CFilePrinterLock hold;
    auto& s = State();
    if (!s.printList) s.printList = std::make_unique<std::deque<CKVFilePrintable*>>();
    s.printList->push_back(entry);
}

void CKVFilePrinter::AddToDelList(CKVFilePrintable* entry) {
    if (entry == nullptr) return;
    CFilePrinterLock hold;
    auto& s = State();
    if (!s.delList) s.delList = std::make_unique<std::deque<CKVFilePrintable*>>();
    KV_LOG(KV_LOG_ERROR, u"..\\FilePrinter:145 [CKVFilePrinter::AddToDelList] ", u"adding to list: %s",
           entry->GetPath());
    s.delList->push_back(entry);
}

void CKVFilePrinter::ProcessPrintList() {
    CFilePrinterLock hold;
    auto& s = State();
    // The lock does not stop a nested call on the same thread, for example from a timer message
    // handled during Print; the busy flag does.
    if (s.busy || !s.printList || s.printList->empty()) return;
    s.busy = true;
    CKVFilePrintable* entry = s.printList->front();
    s.printList->pop_front();
    entry->Print();
    // The entry moves on whatever Print returned, so a failed print is not repeated.
    AddToDelList(entry);
    s.busy = false;
}

void CKVFilePrinter::DeleteTempFiles() {
    CFilePrinterLock hold;
    auto& s = State();
    if (!s.delList) return;
    for (auto it = s.delList->begin(); it != s.delList->end();) {
        // Entries are judged one by one: if the first returns 0 and the second 1, the second is
        // freed and the first waits for the next pass.
        if ((*it)->Delete() == 1) {
            delete *it;
            it = s.delList->erase(it);
        } else {
            ++it;
        }
    }
    if (s.delList->empty()) {
        KV_LOG(KV_LOG_INFO, u"..\\FilePrinter:175 [CKVFilePrinter::DeleteTempFiles] ", u"list empty again");
        s.delList.reset();
    }
}

void CKVFilePrinter::FlushPrintList() {
    {
        CFilePrinterLock hold;
        auto& s = State();
        if (s.printList) {
            while (!s.printList->empty()) {
                // Ownership passes to the delete list before the pop, so each entry stays on a
                // list throughout.
                AddToDelList(s.printList->front());
                s.printList->pop_front();
            }
            s.printList.reset();
        }
    }
    DeleteTempFiles();
}

FilePrintWaits CKVFilePrinter::GetWaits() {
    CFilePrinterLock hold;
    return State().waits;
}

void CKVFilePrinter::SetWaits(const FilePrintWaits& waits) {
    CFilePrinterLock hold;
    State().waits = waits;
}
