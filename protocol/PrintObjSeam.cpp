// Stand-in printer output: accepts every job and records it for tests, printing nothing. The real
// printer output object (spooler, PostScript and PDF files) replaces this file.
#include <mutex>

#include "foundation/DebugLog.h"
#include "protocol/PrintObj.h"
#include "protocol/PrintObjSeam.h"

namespace kv::proto::printobj_seam {
namespace {
// Records print streams in memory so that tests can inspect them, and fails opens or writes on
// request. CPrinterObj adds one RecordedStream per successful open and keeps only its index;
// writes and the close then update that entry. The list, the injected results and the write
// counter are shared by all printer objects, and Streams() hands out a copy of the list.
std::mutex g_lock;  // guards everything below
std::vector<RecordedStream> g_streams;
DWORD g_openResult = 0;
DWORD g_failWriteAt = 0;
DWORD g_writeResult = 0;
DWORD g_writes = 0;
}  // namespace

std::vector<RecordedStream> Streams() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_streams;
}
void SetOpenResult(DWORD openResult) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_openResult = openResult;
}
// Restarts the count, so failWriteAt is relative to this call. With failWriteAt 3, writes 1 and 2
// are handled normally and later ones return writeResult until the setting changes.
void SetWriteFailure(DWORD failWriteAt, DWORD writeResult) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_failWriteAt = failWriteAt;
    g_writeResult = writeResult;
    g_writes = 0;
}
void Reset() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_streams.clear();
    g_openResult = 0;
    g_failWriteAt = 0;
    g_writeResult = 0;
    g_writes = 0;
}

}  // namespace kv::proto::printobj_seam

using namespace kv::proto::printobj_seam;

struct CPrinterObj::Impl {
    bool open = false;
    // An index survives push_back moving the vector's elements; a pointer would not.
    size_t index = 0;  // into g_streams
};

CPrinterObj::CPrinterObj() : m_impl(std::make_unique<Impl>()) {}

CPrinterObj::~CPrinterObj() {
    if (m_impl->open)
        ClosePrintStream();
}

DWORD CPrinterObj::OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (jobType > PRINTOBJ_KIND_PDF)
        return PRINTOBJ_BAD_KIND;
    if (g_openResult != 0) {
        const DWORD result = g_openResult;
        // Used up here, so it fails one open only; a bad kind returns earlier and leaves it
        // pending.
        g_openResult = 0;
        return result;
    }
    RecordedStream stream;
    stream.printerId = printerId;
    if (userName != nullptr) stream.userName = userName;
    if (docName != nullptr) stream.documentName = docName;
    stream.jobType = jobType;
    g_streams.push_back(std::move(stream));
    m_impl->index = g_streams.size() - 1;
    m_impl->open = true;
    return 0;
}

DWORD CPrinterObj::WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Counted before the checks below, so a write without an open stream moves the counter too.
    ++g_writes;
    if (g_failWriteAt != 0 && g_writes >= g_failWriteAt)
        return g_writeResult;
    if (!m_impl->open || m_impl->index >= g_streams.size())
        return ERROR_INVALID_HANDLE;
    RecordedStream& stream = g_streams[m_impl->index];
    // Has to run before the push_back below: an empty blockSizes is what marks the first recorded
    // write.
    if (stream.blockSizes.empty())
        stream.firstWriteChecked = checkFormat != 0;
    if (length != 0) stream.data.insert(stream.data.end(), data, data + length);
    stream.blockSizes.push_back(length);
    if (endOfDocument != 0) stream.ended = true;
    return 0;
}

void CPrinterObj::ClosePrintStream() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (m_impl->open && m_impl->index < g_streams.size())
        g_streams[m_impl->index].closed = true;
    m_impl->open = false;
}
