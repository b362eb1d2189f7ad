#pragma once
// Test hook of the printer output object (PrintObjTestHook.cpp). Tests of the protocol engine that
// want to see exactly what reaches the output, without printers, switch the hook on with Reset():
// from then on every CPrinterObj only records its streams here (with the injected results below)
// and prints nothing. UseRealOutput() switches the hook off again; it is off in a process that
// never calls Reset(), so the module itself always prints for real.
#include <string>
#include <vector>

#include "platform/types.h"

namespace kv::proto::printobj_seam {

struct RecordedStream {
    LONG printerId = 0;
    std::u16string userName;
    std::u16string documentName;
    DWORD jobType = 0;
    std::vector<BYTE> data;
    std::vector<DWORD> blockSizes;      // one per write
    bool firstWriteChecked = false;     // checkFormat was set on the first write
    bool ended = false;                 // a write carried endOfDocument
    bool closed = false;                // ClosePrintStream ran
};

// Every stream opened since the last reset, oldest first.
std::vector<RecordedStream> Streams();
// Failure injection: the next OpenPrintStream returns openResult; every write from the
// failWriteAt-th one (1-based, 0 = never) returns writeResult.
void SetOpenResult(DWORD openResult);
void SetWriteFailure(DWORD failWriteAt, DWORD writeResult);
// Forgets the streams and injections and switches the hook on (record only).
void Reset();
// Forgets the streams and injections and switches the hook off: the output prints for real.
void UseRealOutput();

namespace detail {
// Used by CPrinterObj. Active: the hook is on. The others record and return the injected results.
bool Active();
DWORD RecordOpen(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType, size_t& index);
DWORD RecordWrite(size_t index, const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat);
void RecordClose(size_t index);
}  // namespace detail

}  // namespace kv::proto::printobj_seam
