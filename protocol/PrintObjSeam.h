#pragma once
// Test hook of the stand-in printer output (PrintObjSeam.cpp). The real output object replaces
// that file and this header; tests that read this hook then read the spooler's output instead.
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
void Reset();

}  // namespace kv::proto::printobj_seam
