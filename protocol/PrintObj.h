#pragma once
// The printer output object: where the protocol engine writes the decompressed data of a print
// job. One object per engine, used on the UI thread only.
//
// A stream is opened for one job (OpenPrintStream), written block by block (WritePrintStream, the
// last block carrying the end-of-document flag) and closed (ClosePrintStream). The destructor ends
// an open stream.
#include <memory>

#include "platform/types.h"

// Output kinds of OpenPrintStream.
constexpr DWORD PRINTOBJ_KIND_SPOOLER = 0;      // raw document on the printer through the spooler
constexpr DWORD PRINTOBJ_KIND_FILEPRINTER = 1;  // virtual file printer
constexpr DWORD PRINTOBJ_KIND_POSTSCRIPT = 2;   // temporary PostScript file, printed by its viewer
constexpr DWORD PRINTOBJ_KIND_PDF = 3;          // the PostScript file moved to ".pdf", left in place

// Results besides 0 (success) and system error codes.
constexpr DWORD PRINTOBJ_NO_PRINTER = 0xFFFFFFFFu;  // no such printer, empty list, or it would not open
constexpr DWORD PRINTOBJ_BAD_KIND = 13;             // an output kind outside 0 to 3

class CPrinterObj {
public:
    CPrinterObj();
    virtual ~CPrinterObj();
    CPrinterObj(const CPrinterObj&) = delete;
    CPrinterObj& operator=(const CPrinterObj&) = delete;

    // Finds the printer (printerId < 0: the current printer), records user and document name (null
    // keeps the previous ones) and opens the destination of the output kind. 0 on success,
    // PRINTOBJ_NO_PRINTER, PRINTOBJ_BAD_KIND, or the system error of creating the temporary file.
    DWORD OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType);
    // Writes one block of length bytes. endOfDocument ends the spooler document after it;
    // checkFormat runs the PostScript/PDF detection on this block first (the first block of a
    // job). 0 on success, else an error code (63: the job was cancelled in the spooler).
    DWORD WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat);
    // Ends the stream: closes the printer, or closes and hands on the temporary file.
    void ClosePrintStream();

private:
    struct Impl;  // the output's state, defined by the implementation
    std::unique_ptr<Impl> m_impl;
};
