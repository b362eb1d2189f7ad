#pragma once
// The printer output object: where the protocol engine writes the decompressed data of a print
// job. One object per engine, used on the UI thread only.
//
// A stream is opened for one job (OpenPrintStream), written block by block (WritePrintStream, the
// last block carrying the end-of-document flag) and closed (ClosePrintStream). A spooler job goes
// to the printer as a raw document in the data type its driver wants; a job whose first block
// carries the "#KVOGPS" header line goes into a temporary PostScript file (printed later through
// the application registered for it) or, when the data is PDF, into a PDF file left in the
// temporary folder. A job that fails midway, or that is never finished, is aborted: a truncated
// document is never printed and a half-written file is never handed on.
#include <string>
#include <vector>

#include "platform/framework/Exceptions.h"
#include "platform/types.h"
#include "protocol/FilePrinter.h"
#include "protocol/PrintOutput.h"

class CPrinterObj : public CObject, public IPrintOutput {
public:
    CPrinterObj();
    // Ends what is still open: an unfinished spooler document is aborted (never printed), the
    // printer closed, an unfinished temporary file deleted.
    ~CPrinterObj() override;
    CPrinterObj(const CPrinterObj&) = delete;
    CPrinterObj& operator=(const CPrinterObj&) = delete;

    // Finds the printer (printerId < 0: the current printer, else the first record), records user
    // and document name (null keeps the previous ones) and opens the destination of the output
    // kind. 0 on success, PRINTOBJ_NO_PRINTER, PRINTOBJ_BAD_KIND, or the system error of creating
    // the temporary file. A stream still open from an earlier job is ended (aborted) first.
    DWORD OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType) override;
    // Writes one block of length bytes. endOfDocument ends the spooler document after it;
    // checkFormat runs the PostScript/PDF detection on this block first (the first block of a
    // job). 0 on success, else an error code (63: the job was cancelled in the spooler). After a
    // failure the job is aborted.
    DWORD WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) override;
    // Ends the stream: closes the printer, or closes and hands on the temporary file.
    void ClosePrintStream() override;

    // The position just behind the first line feed within length bytes; null when there is none.
    static const BYTE* FindLineEnd(const BYTE* data, DWORD length);

private:
    DWORD DoOpenPrinter();
    DWORD DoWritePrinter(const BYTE* data, DWORD length, DWORD endOfDocument);
    DWORD GetPreferredRawMode(std::u16string& dataType);
    DWORD CheckAndPrepareForPS(const BYTE*& data, DWORD& length);
    DWORD PrepareFormatPrinting(DWORD kind);
    DWORD FinishFilePrinting();
    // Starts the spooler document, as the job's user when the settings allow it.
    DWORD StartSpoolerDocument(const std::u16string& dataType);
    // Aborts a started spooler document and closes the printer; deletes an unfinished file.
    void AbortJob();
    void ClosePrinterHandle();

    std::u16string m_documentName;
    std::u16string m_userName;
    std::vector<BYTE> m_firstHeaderLine;   // the "#KVOGPS" line with its line feed; empty until seen
    std::vector<BYTE> m_secondHeaderLine;  // the "%!KVOGPS" line with its line feed; empty until seen
    HANDLE m_hPrinter = nullptr;
    std::u16string m_printerName;
    LONG m_printerId = 0;
    DWORD m_firstWrite = 1;
    DWORD m_outputKind = PRINTOBJ_KIND_SPOOLER;
    CKVFilePrinter m_filePrinter;
    DWORD m_jobId = 0;                 // the spooler job of the started document
    bool m_documentOpen = false;       // a spooler document was started and not yet ended
};
