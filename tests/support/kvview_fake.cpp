// "kvview.dll" for the viewer tests: records every call in one process-wide state (see
// KvViewFake.h) and answers as its switches say. Asynchronous writes are only recorded: the
// tests deliver the completion events themselves, in the order they choose.
#include <cstring>

#include "KvViewFake.h"
#include "protocol/KvViewApi.h"

// Each KVEMF function takes the lock inside the one shared state, then records the call, reads a
// preset answer, or both. A test reaches the same object through KvViewTest_State. C linkage and
// default visibility keep the exported names unmangled and open to lookup by name.
#define KVVIEW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

KvViewFakeState& State() {
    static KvViewFakeState state;
    return state;
}

std::u16string Text(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// A refused write leaves no record. Null data or a size of 0 still succeeds and is recorded as an
// empty write.
BOOL Write(HANDLE job, const BYTE* data, DWORD size, bool async) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (job == nullptr || s.writeFails) return FALSE;
    KvViewFakeWrite write;
    write.async = async;
    if (data != nullptr && size != 0) write.data.assign(data, data + size);
    s.writes.push_back(std::move(write));
    return TRUE;
}

}  // namespace

// Returned without the lock, so a caller must take it while other threads may be calling in.
KVVIEW_EXPORT KvViewFakeState* KvViewTest_State() { return &State(); }

KVVIEW_EXPORT HANDLE KVEMFOpenJob(DWORD mode, KVVIEW_JOB_DESCRIPTION* description) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Counted even when the open fails: after one failed open, the next success returns
    // KvViewFakeJobHandle(2).
    ++s.openCalls;
    s.openMode = mode;
    if (description != nullptr) {
        s.descriptionSize = description->size;
        s.printerName = Text(description->printerName);
        s.documentName = Text(description->documentName);
        s.userName = Text(description->userName);
        s.notifyWindow = description->notifyWindow;
        s.devMode.clear();
        if (description->devMode != nullptr) {
            WORD dmSize = 0, dmDriverExtra = 0;
            // In a DEVMODEW, dmSize lies at byte 68 and dmDriverExtra at 70; memcpy avoids a
            // misaligned read. Sizes 220 and 100 copy 320 bytes, private driver data included.
            std::memcpy(&dmSize, description->devMode + 68, 2);
            std::memcpy(&dmDriverExtra, description->devMode + 70, 2);
            s.devMode.assign(description->devMode, description->devMode + dmSize + dmDriverExtra);
        }
    }
    return s.openFails ? nullptr : KvViewFakeJobHandle(s.openCalls);
}

KVVIEW_EXPORT BOOL KVEMFWriteData(HANDLE job, const BYTE* data, DWORD size) { return Write(job, data, size, false); }
KVVIEW_EXPORT BOOL KVEMFWriteDataAsync(HANDLE job, const BYTE* data, DWORD size) { return Write(job, data, size, true); }

KVVIEW_EXPORT DWORD KVEMFCloseJob(HANDLE job) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Kept unchecked and in call order, so a null or repeated close shows up too.
    s.closedJobs.push_back(job);
    return 1;
}

KVVIEW_EXPORT DWORD KVEMFCloseView(DWORD) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.closeViewCalls;
    return 1;
}

KVVIEW_EXPORT LONG KVEMFGetLastError() {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.lastError;
}

KVVIEW_EXPORT LONG KVEMFJobGetLastError(HANDLE) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The handle is ignored: all jobs share this one error.
    return s.jobLastError;
}

KVVIEW_EXPORT DWORD KVEMFGetDLLVersion() {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.version;
}

KVVIEW_EXPORT BOOL KVEMFIsJobActive(HANDLE) {
    auto& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.isActiveCalls;
    return s.jobActive ? TRUE : FALSE;
}
