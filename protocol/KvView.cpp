/*
 * Loads a viewer library at run time, forwards print-job calls to its exported functions, and
 * routes the viewer's events back to the connection that holds the job. Loading and unloading
 * serialize on m_loadLock and do their work in the Locked functions. A load fills the function
 * pointers first and publishes m_module last; an unload clears m_module first. The forwarding
 * calls take no lock, so no unload or reload may run while one is in progress. When the library or
 * an entry is not available, they return a fixed fallback value instead of failing.
 */
#include "protocol/KvView.h"

#include "foundation/DebugLog.h"
#include "foundation/MessageBoxService.h"
#include "foundation/ModuleFinder.h"
#include "platform/format.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "protocol/VCConn.h"

namespace {

// Versions below this make "kvview.dll"'s asynchronous and activity entries unreliable; from
// kExtendedInterfaceVersion on it offers the extended interface.
constexpr DWORD kStableAsyncVersion = 2;
constexpr DWORD kExtendedInterfaceVersion = 4;
constexpr UINT kInvalidInterfaceBoxStyle = 0x200010;  // MB_SERVICE_NOTIFICATION | MB_ICONERROR

template <class F>
F Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The file name of a path found by the module lookup, cut at its last '/' or '\'.
std::u16string FileNameOf(const std::u16string& path) {
    // For "C:\app\kvview.dll" the cut is at 6 and the result is "kvview.dll"; a path without a
    // separator is returned whole.
    const size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

CKvView::~CKvView() {
    // The process's end: nothing may be logged any more (the log may be gone), so only release.
    std::lock_guard<std::mutex> guard(m_loadLock);
    UnloadLocked();
}

// Replaces a library that is already loaded, even one of the same name.
BOOL CKvView::Load(LPCWSTR fileName) {
    std::lock_guard<std::mutex> guard(m_loadLock);
    return LoadLocked(fileName);
}

BOOL CKvView::LoadIfNeeded(LPCWSTR fileName) {
    std::lock_guard<std::mutex> guard(m_loadLock);
    // Whatever library is loaded counts; fileName matters only when there is none.
    if (m_module.load(std::memory_order_acquire) != nullptr)
        return TRUE;
    return LoadLocked(fileName);
}

// Suppresses the message box, not the log. A failure is remembered, so later calls return FALSE
// without searching again, whatever name they pass. A library loaded meanwhile by another method
// still gives TRUE, because that is checked first.
BOOL CKvView::LoadOnceWithoutMessages(LPCWSTR fileName) {
    std::lock_guard<std::mutex> guard(m_loadLock);
    if (m_module.load(std::memory_order_acquire) != nullptr) return TRUE;
    if (m_quietLoadFailed) return FALSE;
    const BOOL loaded = LoadLocked(fileName, false);
    m_quietLoadFailed = !loaded;
    return loaded;
}

void CKvView::Unload() {
    std::lock_guard<std::mutex> guard(m_loadLock);
    UnloadLocked();
}

// The caller holds m_loadLock. KVEMFCloseView must run before FreeLibrary, since its code lives in
// the module. With nothing published, this only resets the pointers and version fields, which
// LoadLocked relies on after a failed interface check.
void CKvView::UnloadLocked() {
    const HMODULE module = m_module.exchange(nullptr, std::memory_order_acq_rel);
    if (module != nullptr) {
        if (m_closeView != nullptr) m_closeView(0);
        FreeLibrary(module);
    }
    m_openJob = nullptr;
    m_writeData = nullptr;
    m_writeDataAsync = nullptr;
    m_closeJob = nullptr;
    m_closeView = nullptr;
    m_getLastError = nullptr;
    m_jobGetLastError = nullptr;
    m_getDllVersion = nullptr;
    m_isJobActive = nullptr;
    m_version = 0;
    m_extendedInterface = FALSE;
}

// The caller holds m_loadLock. An empty name returns before anything is touched, but any later
// failure leaves no library loaded, as the old one is released before the search. tellUser governs
// only the box for an invalid interface; a library that is not found is just logged.
BOOL CKvView::LoadLocked(LPCWSTR fileName, bool tellUser) {
    if (fileName == nullptr || fileName[0] == 0)
        return FALSE;
    UnloadLocked();

    HMODULE module = nullptr;
    std::u16string path;
    CModuleFinder(fileName).FindModule(module, path, kv::platform::ThisModuleHandle());
    if (module == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\KvView:78 [CKvView::Load] ", u"LoadLibrary for '%s' failed with error %u", fileName,
               GetLastError());
        return FALSE;
    }

    m_openJob = Resolve<PFN_KVEMFOpenJob>(module, "KVEMFOpenJob");
    m_writeData = Resolve<PFN_KVEMFWriteData>(module, "KVEMFWriteData");
    m_closeJob = Resolve<PFN_KVEMFCloseJob>(module, "KVEMFCloseJob");
    m_closeView = Resolve<PFN_KVEMFCloseView>(module, "KVEMFCloseView");
    m_getLastError = Resolve<PFN_KVEMFGetLastError>(module, "KVEMFGetLastError");
    m_getDllVersion = Resolve<PFN_KVEMFGetDLLVersion>(module, "KVEMFGetDLLVersion");
    if (m_openJob == nullptr || m_writeData == nullptr || m_closeJob == nullptr || m_closeView == nullptr ||
        m_getLastError == nullptr || m_getDllVersion == nullptr) {
        // An incomplete library is not called at all, not even its KVEMFCloseView.
        m_closeView = nullptr;
        // m_module is not set yet, so UnloadLocked will not free this module; it has to be
        // released here.
        FreeLibrary(module);
        UnloadLocked();
        KV_LOG(KV_LOG_ERROR, u"..\\KvView:95 [CKvView::Load] ", u"KvView '%s' does not support required interface.",
               fileName);
        const std::u16string text = kv::fmt::FormatW(u"File '%s' has invalid KVView interface.", fileName);
        if (tellUser) KVMessageBox(text.c_str(), nullptr, kInvalidInterfaceBoxStyle);
        return FALSE;
    }
    // These three entries are optional: a null pointer means the feature is not offered and does
    // not fail the load.
    m_jobGetLastError = Resolve<PFN_KVEMFJobGetLastError>(module, "KVEMFJobGetLastError");
    m_writeDataAsync = Resolve<PFN_KVEMFWriteDataAsync>(module, "KVEMFWriteDataAsync");
    m_isJobActive = Resolve<PFN_KVEMFIsJobActive>(module, "KVEMFIsJobActive");
    m_version = m_getDllVersion();
    KV_LOG(KV_LOG_INFO, u"..\\KvView:105 [CKvView::Load] ", u"KvView = %s / Version = %X", path, m_version);
    KV_LOG(KV_LOG_INFO, u"..\\KvView:106 [CKvView::Load] ",
           u"KVView extended API support AsyncWrite=%X / GetJobError=%X / IsJobActive=%X.",
           m_writeDataAsync != nullptr ? 1u : 0u, m_jobGetLastError != nullptr ? 1u : 0u,
           m_isJobActive != nullptr ? 1u : 0u);

    // The version rules apply only to a file with the viewer's own name; another library keeps its
    // optional entries at any version and never gets the extended interface. For the viewer,
    // version 1 loses asynchronous writing and the activity query, 3 keeps them, and 4 adds the
    // extended interface.
    const bool isKvView = kv::text::CompareNoCase(FileNameOf(path), kv::proto::kViewerLibraryName) == 0;
    if (isKvView && m_version < kStableAsyncVersion) {
        if (m_writeDataAsync != nullptr)
            KV_LOG(KV_LOG_WARNING, u"..\\KvView:114 [CKvView::Load] ",
                   u"KVView supports instable async interface -> fallback to synchronous interface.");
        m_writeDataAsync = nullptr;
        m_isJobActive = nullptr;
    }
    m_extendedInterface = isKvView && m_version >= kExtendedInterfaceVersion ? TRUE : FALSE;
    // Stored last with release order, so a thread that reads a non-null module with acquire order
    // also sees the pointers and version set above.
    m_module.store(module, std::memory_order_release);
    return TRUE;
}

HANDLE CKvView::KVEMFOpenJob(DWORD mode, KVVIEW_JOB_DESCRIPTION* description) const {
    return OffersOpenJob() ? m_openJob(mode, description) : nullptr;
}

BOOL CKvView::KVEMFWriteData(HANDLE job, const BYTE* data, DWORD size) const {
    return IsLoaded() && m_writeData != nullptr ? m_writeData(job, data, size) : FALSE;
}

BOOL CKvView::KVEMFWriteDataAsync(HANDLE job, const BYTE* data, DWORD size) const {
    return OffersWriteDataAsync() ? m_writeDataAsync(job, data, size) : FALSE;
}

void CKvView::KVEMFCloseJob(HANDLE job) const {
    KV_LOG(KV_LOG_INFO, u"..\\KvView:137 [CKvView::KVEMFCloseJob] ", u"KVEMFCloseJob called for %p", job);
    if (IsLoaded() && m_closeJob != nullptr) m_closeJob(job);
}

LONG CKvView::KVEMFGetLastError() const { return OffersGetLastError() ? m_getLastError() : 0; }

LONG CKvView::KVEMFJobGetLastError(HANDLE job) const { return OffersJobGetLastError() ? m_jobGetLastError(job) : 0; }

// TRUE without the entry: a job whose state cannot be queried counts as still active.
BOOL CKvView::KVEMFIsJobActive(HANDLE job) const { return OffersIsJobActive() ? m_isJobActive(job) : TRUE; }

namespace kv::proto {

CKvView* DefaultKvView() {
    static CKvView view;
    return &view;
}

// The first connection holding the job gets the event and ends the search. TRUE means an owner was
// found, even when the code is unknown and nothing was done; false means no owner, a null list or
// a zero job.
bool DispatchViewerJobEvent(CVCConn* const* connections, size_t count, WPARAM code, LPARAM job) {
    if (connections == nullptr || job == 0)
        return false;
    for (size_t i = 0; i < count; ++i) {
        CVCConnGuard guard(connections[i]);
        CVCConn* conn = guard.Get();
        if (conn == nullptr || !conn->HoldsViewerJob(reinterpret_cast<HANDLE>(job)))
            continue;
        switch (code) {
        case KVVIEW_EVENT_USER_STOP:
        case KVVIEW_EVENT_USER_CANCEL:
            KV_LOG(KV_LOG_INFO, u"..\\KlvclntAppConnections:131 [CKlvclntAppImp::StopPrintPressed] ",
                   u"User closed KVView");
            conn->StopPrint(static_cast<DWORD>(code));
            break;
        case KVVIEW_EVENT_WRITE_COMPLETE:
        case KVVIEW_EVENT_WRITE_ERROR:
        case KVVIEW_EVENT_JOB_PRINTED:
        case KVVIEW_EVENT_JOB_FAILED:
            conn->ProcessAsynchronousWrite(static_cast<DWORD>(code));
            break;
        default:
            break;  // not an event of the viewer library
        }
        return true;
    }
    return false;
}

// A cancel maps to a completed write and a stop to a failed one; other codes give 0, so a returned
// event has no follow-up of its own.
WPARAM ViewerFollowUpEvent(WPARAM code) {
    if (code == KVVIEW_EVENT_USER_CANCEL) return KVVIEW_EVENT_WRITE_COMPLETE;
    if (code == KVVIEW_EVENT_USER_STOP) return KVVIEW_EVENT_WRITE_ERROR;
    return 0;
}

}  // namespace kv::proto
