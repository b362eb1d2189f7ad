// The printer output's test hook: records streams instead of printing while tests switch it on.
#include <atomic>
#include <mutex>

#include "platform/errors.h"

#include "protocol/PrintObj.h"
#include "protocol/PrintObjSeam.h"

namespace kv::proto::printobj_seam {
namespace {
// Keeps print streams in memory so that tests can compare them with what they expect. Reset()
// turns recording on and UseRealOutput() turns it off, both from a cleared state. RecordOpen
// yields an index that the caller passes to RecordWrite and RecordClose. None of these three looks
// at g_active, so the caller has to ask Active() first.
std::atomic<bool> g_active{false};
std::mutex g_lock;  // guards everything below
std::vector<RecordedStream> g_streams;
DWORD g_openResult = 0;
DWORD g_failWriteAt = 0;
DWORD g_writeResult = 0;
DWORD g_writes = 0;

// The caller must hold g_lock; locking it again here would deadlock, since std::mutex is not
// recursive.
void ClearLocked() {
    g_streams.clear();
    g_openResult = 0;
    g_failWriteAt = 0;
    g_writeResult = 0;
    g_writes = 0;
}
}  // namespace

std::vector<RecordedStream> Streams() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_streams;
}
void SetOpenResult(DWORD openResult) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_openResult = openResult;
}
void SetWriteFailure(DWORD failWriteAt, DWORD writeResult) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failWriteAt = failWriteAt;
    g_writeResult = writeResult;
    g_writes = 0;
}
void Reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    ClearLocked();
    g_active = true;
}
// The recorded streams are lost here, so a test has to take its Streams() copy first.
void UseRealOutput() {
    std::lock_guard<std::mutex> guard(g_lock);
    ClearLocked();
    g_active = false;
}

namespace detail {
// Reads the atomic flag without g_lock, so asking never waits for a recording in progress.
bool Active() { return g_active.load(); }

// index is written only on success; after a bad kind or an injected result it keeps the caller's
// old value.
DWORD RecordOpen(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType, size_t& index) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (jobType > PRINTOBJ_KIND_PDF) return PRINTOBJ_BAD_KIND;
    if (g_openResult != 0) {
        const DWORD result = g_openResult;
        g_openResult = 0;
        return result;
    }
    RecordedStream stream;
    stream.printerId = printerId;
    if (userName != nullptr) stream.userName = userName;
    if (docName != nullptr) stream.documentName = docName;
    stream.jobType = jobType;
    g_streams.push_back(std::move(stream));
    index = g_streams.size() - 1;
    return 0;
}

DWORD RecordWrite(size_t index, const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) {
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_writes;
    if (g_failWriteAt != 0 && g_writes >= g_failWriteAt) return g_writeResult;
    // An index from before a Reset() can lie outside the cleared list. Such a write is refused,
    // but it has already been counted.
    if (index >= g_streams.size()) return ERROR_INVALID_HANDLE;
    RecordedStream& stream = g_streams[index];
    if (stream.blockSizes.empty()) stream.firstWriteChecked = checkFormat != 0;
    if (length != 0) stream.data.insert(stream.data.end(), data, data + length);
    stream.blockSizes.push_back(length);
    if (endOfDocument != 0) stream.ended = true;
    return 0;
}

void RecordClose(size_t index) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (index < g_streams.size()) g_streams[index].closed = true;
}
}  // namespace detail

}  // namespace kv::proto::printobj_seam
