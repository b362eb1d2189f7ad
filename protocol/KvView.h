#pragma once
// The process-wide holder of the external viewer library ("kvview.dll"), shared by every
// connection: its module handle and entry points. Loaded on first need and kept until the
// application ends.
//
// Threads: the UI thread (the engines), the property-request and cache threads (the extended
// interface mark) and the component versions may ask for the first load at the same time; the
// load lock serialises Load and Unload. The entry points are published with the module handle
// (release/acquire), so a caller that saw a loaded module sees its entry points. Load and Unload
// of a library that a job still uses are the caller's fault: the application unloads at its end,
// after every connection is gone.
#include <atomic>
#include <mutex>
#include <string>

#include "config/ConfigHost.h"
#include "platform/types.h"
#include "protocol/KvViewApi.h"

class CKvView : public kv::config::IViewerLibrary {
public:
    CKvView() = default;
    ~CKvView() override;
    CKvView(const CKvView&) = delete;
    CKvView& operator=(const CKvView&) = delete;

    // Finds the library through the module lookup and resolves its entry points. 1 when loaded
    // with every required entry point, else 0 (a library lacking one is released and the user is
    // told with a message box). Releases a library loaded before.
    BOOL Load(LPCWSTR fileName) override;
    // Load, unless a library is loaded already; concurrent callers load it once.
    BOOL LoadIfNeeded(LPCWSTR fileName) override;
    // Load, unless a library is loaded or an earlier call of this one failed, without the message
    // box of a library that lacks an entry point (the printer properties ask on worker threads).
    BOOL LoadOnceWithoutMessages(LPCWSTR fileName) override;
    // Calls KVEMFCloseView(0), frees the library and clears every field.
    void Unload();

    HMODULE GetModuleHandle() override { return m_module.load(std::memory_order_acquire); }
    bool IsLoaded() const { return m_module.load(std::memory_order_acquire) != nullptr; }
    // Set when the loaded library is "kvview.dll" and reports version 4 or later.
    BOOL HasExtendedInterface() const override { return IsLoaded() ? m_extendedInterface : FALSE; }
    DWORD GetVersion() const { return IsLoaded() ? m_version : 0; }

    // Entry points; each does nothing (and returns 0) when the library does not offer it.
    HANDLE KVEMFOpenJob(DWORD mode, KVVIEW_JOB_DESCRIPTION* description) const;
    BOOL KVEMFWriteData(HANDLE job, const BYTE* data, DWORD size) const;
    BOOL KVEMFWriteDataAsync(HANDLE job, const BYTE* data, DWORD size) const;
    void KVEMFCloseJob(HANDLE job) const;  // logs "KVEMFCloseJob called for %p"
    LONG KVEMFGetLastError() const;
    LONG KVEMFJobGetLastError(HANDLE job) const;
    BOOL KVEMFIsJobActive(HANDLE job) const;
    bool OffersOpenJob() const { return IsLoaded() && m_openJob != nullptr; }
    bool OffersWriteDataAsync() const { return IsLoaded() && m_writeDataAsync != nullptr; }
    bool OffersJobGetLastError() const { return IsLoaded() && m_jobGetLastError != nullptr; }
    bool OffersIsJobActive() const { return IsLoaded() && m_isJobActive != nullptr; }
    bool OffersGetLastError() const { return IsLoaded() && m_getLastError != nullptr; }

private:
    BOOL LoadLocked(LPCWSTR fileName, bool tellUser = true);
    void UnloadLocked();

    std::mutex m_loadLock;                  // serialises Load and Unload
    std::atomic<HMODULE> m_module{nullptr};  // published last on load
    PFN_KVEMFOpenJob m_openJob = nullptr;
    PFN_KVEMFWriteData m_writeData = nullptr;
    PFN_KVEMFWriteDataAsync m_writeDataAsync = nullptr;
    PFN_KVEMFCloseJob m_closeJob = nullptr;
    PFN_KVEMFCloseView m_closeView = nullptr;
    PFN_KVEMFGetLastError m_getLastError = nullptr;
    PFN_KVEMFJobGetLastError m_jobGetLastError = nullptr;
    PFN_KVEMFGetDLLVersion m_getDllVersion = nullptr;
    PFN_KVEMFIsJobActive m_isJobActive = nullptr;
    DWORD m_version = 0;
    BOOL m_extendedInterface = FALSE;
    bool m_quietLoadFailed = false;  // guarded by m_loadLock
};

class CVCConn;

namespace kv::proto {

// The file name under which the engine loads the viewer library.
inline constexpr const char16_t* kViewerLibraryName = u"kvview.dll";

// The process-wide CKvView the application services hand out unless the host overrides them.
CKvView* DefaultKvView();

// Message 0x401 of the hidden window: finds the connection whose engine holds the job handle
// (each holder's engine lock taken in turn, as CVCConnGuard does) and hands it the event: codes
// 2, 4, 5 and 6 to CVCConn::ProcessAsynchronousWrite, 1 and 18 to CVCConn::StopPrint. Call it
// under the connection-table lock. Returns true when a connection held the job.
bool DispatchViewerJobEvent(CVCConn* const* connections, size_t count, WPARAM code, LPARAM job);
// The event the window posts itself (same lParam) after handling `code`: 2 after 18, 4 after 1,
// 0 for none.
WPARAM ViewerFollowUpEvent(WPARAM code);

}  // namespace kv::proto
