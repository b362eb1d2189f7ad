#pragma once
// Where the protocol engine writes the decompressed data of a print job that goes to a printer (not
// to the viewer library). The module's output is CPrinterObj (protocol/PrintObj.h), which the
// application hands to each engine (IProtoAppServices::CreatePrintOutput); tests hand out their own.
// One object per engine, used on the UI thread only.
//
// A stream is opened for one job, written block by block (the last block carrying the
// end-of-document flag) and closed. A stream still open when the object goes is aborted.
#include "platform/types.h"

// Output kinds of OpenPrintStream.
constexpr DWORD PRINTOBJ_KIND_SPOOLER = 0;      // raw document on the printer through the spooler
constexpr DWORD PRINTOBJ_KIND_FILEPRINTER = 1;  // virtual file printer
constexpr DWORD PRINTOBJ_KIND_POSTSCRIPT = 2;   // temporary PostScript file, printed by its viewer
constexpr DWORD PRINTOBJ_KIND_PDF = 3;          // the PostScript file moved to ".pdf", left in place

// Results besides 0 (success) and system error codes.
constexpr DWORD PRINTOBJ_NO_PRINTER = 0xFFFFFFFFu;  // no such printer, empty list, or it would not open
constexpr DWORD PRINTOBJ_BAD_KIND = 13;             // an output kind outside 0 to 3
constexpr DWORD PRINTOBJ_NOT_OPEN = 6;              // a write without an open stream
constexpr DWORD PRINTOBJ_NO_TEMP_FILE = 1006;       // a file job finished without a temporary file

class IPrintOutput {
public:
    virtual ~IPrintOutput() = default;
    // Opens the stream of one job for printerId (< 0: the current printer) with the job's user and
    // document name and the output kind. 0 on success, else an error (PRINTOBJ_* or a system code).
    virtual DWORD OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType) = 0;
    // One block; endOfDocument on the last, checkFormat on the first. 0 on success, else an error
    // (63: the job was cancelled in the spooler).
    virtual DWORD WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) = 0;
    virtual void ClosePrintStream() = 0;
};
