#pragma once
// A printer output that records what the engine writes instead of printing, with injected results:
// the protocol tests see exactly what reaches the output, without printers. The engine gets one from
// its application services (FakeProtoServices), as the module's engines get CPrinterObj.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "protocol/PrintOutput.h"

namespace kv::test {

struct RecordedStream {
    LONG printerId = 0;
    std::u16string userName;
    std::u16string documentName;
    DWORD jobType = 0;
    std::vector<BYTE> data;
    std::vector<DWORD> blockSizes;   // one per write
    bool firstWriteChecked = false;  // checkFormat was set on the first write
    bool ended = false;              // a write carried endOfDocument
    bool closed = false;             // ClosePrintStream ran, or the output went with the stream open
};

// The streams of every output the engines of a test made, oldest first, and the injected results.
class RecordedOutputs {
public:
    std::vector<RecordedStream> Streams() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_streams;
    }
    // The next OpenPrintStream returns openResult.
    void SetOpenResult(DWORD openResult) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_openResult = openResult;
    }
    // Every write from the failWriteAt-th one (1-based, 0 = never) returns writeResult.
    void SetWriteFailure(DWORD failWriteAt, DWORD writeResult) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failWriteAt = failWriteAt;
        m_writeResult = writeResult;
        m_writes = 0;
    }
    // Forgets the streams and the injections.
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streams.clear();
        m_openResult = m_failWriteAt = m_writeResult = m_writes = 0;
    }

    DWORD Open(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType, size_t& index) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (jobType > PRINTOBJ_KIND_PDF) return PRINTOBJ_BAD_KIND;
        if (m_openResult != 0) return std::exchange(m_openResult, 0);
        RecordedStream stream;
        stream.printerId = printerId;
        if (userName != nullptr) stream.userName = userName;
        if (docName != nullptr) stream.documentName = docName;
        stream.jobType = jobType;
        m_streams.push_back(std::move(stream));
        index = m_streams.size() - 1;
        return 0;
    }
    DWORD Write(size_t index, const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_writes;
        if (m_failWriteAt != 0 && m_writes >= m_failWriteAt) return m_writeResult;
        if (index >= m_streams.size()) return ERROR_INVALID_HANDLE;
        RecordedStream& stream = m_streams[index];
        if (stream.blockSizes.empty()) stream.firstWriteChecked = checkFormat != 0;
        if (length != 0) stream.data.insert(stream.data.end(), data, data + length);
        stream.blockSizes.push_back(length);
        if (endOfDocument != 0) stream.ended = true;
        return 0;
    }
    void Close(size_t index) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index < m_streams.size()) m_streams[index].closed = true;
    }

private:
    std::mutex m_lock;  // guards everything below
    std::vector<RecordedStream> m_streams;
    DWORD m_openResult = 0;
    DWORD m_failWriteAt = 0;
    DWORD m_writeResult = 0;
    DWORD m_writes = 0;
};

class RecordingPrintOutput final : public IPrintOutput {
public:
    explicit RecordingPrintOutput(RecordedOutputs& outputs) : m_outputs(outputs) {}
    ~RecordingPrintOutput() override {
        if (m_open) m_outputs.Close(m_stream);
    }

    DWORD OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType) override {
        if (m_open) m_outputs.Close(m_stream);
        const DWORD result = m_outputs.Open(printerId, userName, docName, jobType, m_stream);
        m_open = result == 0;
        return result;
    }
    DWORD WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) override {
        return m_open ? m_outputs.Write(m_stream, data, length, endOfDocument, checkFormat) : PRINTOBJ_NOT_OPEN;
    }
    void ClosePrintStream() override {
        if (m_open) m_outputs.Close(m_stream);
        m_open = false;
    }

private:
    RecordedOutputs& m_outputs;
    size_t m_stream = 0;
    bool m_open = false;
};

}  // namespace kv::test
