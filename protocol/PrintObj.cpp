// The printer output object: choosing the printer, the PostScript/PDF detection and the file jobs.
// The spooler side is in PrintObjSpooler.cpp.
#include "protocol/PrintObj.h"

#include <cstring>

#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/spooldocs.h"
#include "printers/CacheWorker.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"
#include "protocol/FilePrintable.h"

using Kelvane::System::Types::CClassPtr;

namespace {

// The length test comes first, so a block shorter than the prefix is never read past its end. It
// also covers null data of length 0, since every prefix used here has at least one character.
bool StartsWith(const BYTE* data, DWORD length, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

CPrinterObj::CPrinterObj() = default;

CPrinterObj::~CPrinterObj() {
    // A document that never got its last block is incomplete: abort it rather than print it.
    AbortJob();
}

// When the line feed is the block's last byte, the result equals data + length. Callers subtract
// the two pointers, so that case simply leaves a remaining length of 0.
const BYTE* CPrinterObj::FindLineEnd(const BYTE* data, DWORD length) {
    if (data == nullptr || length == 0) return nullptr;
    const void* lineFeed = std::memchr(data, 10, length);
    return lineFeed != nullptr ? static_cast<const BYTE*>(lineFeed) + 1 : nullptr;
}

// Ends any earlier job, resets the per-job fields, picks the printer record and then opens the
// destination for the output kind. The configuration lock is taken before the printer list lock,
// and both stay held until the return, so the opening itself runs under them. Keep that order when
// adding code that needs both.
DWORD CPrinterObj::OpenPrintStream(LONG printerId, LPCWSTR userName, LPCWSTR docName, DWORD jobType) {
    // Whatever an earlier job of this connection left open (it failed before its end) goes first,
    // so no printer handle is overwritten and no half-written file survives.
    AbortJob();

    kv::proto::CProtoConfigLock configLock;
    // Every job starts from its own names and header lines: nothing of an earlier job carries over.
    m_userName = userName != nullptr ? userName : u"";
    m_documentName = docName != nullptr ? docName : u"";
    m_firstHeaderLine.clear();
    m_secondHeaderLine.clear();
    m_firstWrite = 1;
    m_jobId = 0;

    auto* services = kv::proto::GetProtoAppServices();
    CPrinterList* list = services != nullptr ? services->GetPrinterList() : nullptr;
    if (list == nullptr) return PRINTOBJ_NO_PRINTER;
    CPrinterListLock::CScoped listLock(list->GetLock());
    if (list->GetCount() == 0) return PRINTOBJ_NO_PRINTER;

    const CPrinterMap& printers = list->GetPrinters();
    CClassPtr<CPrinterInfo> found;
    // A negative id means no particular printer: the record named like the current printer wins,
    // and failing that the first non-null record met in the walk. A missing configuration gives an
    // empty name to look for.
    if (printerId < 0) {
        CFullConfiguration* config = services->GetConfiguration();
        const std::u16string current = config != nullptr ? config->GetCurrentPrinter() : std::u16string();
        CClassPtr<CPrinterInfo> first;
        POSITION pos = printers.GetStartPosition();
        while (pos != nullptr) {
            LONG id = 0;
            CClassPtr<CPrinterInfo> record;
            printers.GetNextAssoc(pos, id, record);
            if (!first) first = record;
            if (record && record->m_name == current) {
                found = record;
                break;
            }
        }
        if (!found) found = first;
    } else {
        // An explicit id must match a record exactly. There is no fallback here, so an unknown id
        // ends in PRINTOBJ_NO_PRINTER rather than in output on another printer.
        POSITION pos = printers.GetStartPosition();
        while (pos != nullptr) {
            LONG id = 0;
            CClassPtr<CPrinterInfo> record;
            printers.GetNextAssoc(pos, id, record);
            if (record && record->m_printerId == printerId) {
                found = record;
                break;
            }
        }
    }
    if (!found) return PRINTOBJ_NO_PRINTER;

    m_printerId = found->m_printerId;
    m_printerName = found->m_name;
    m_outputKind = jobType;
    // The printer's class outranks the requested job type: a file printer gets a file even when
    // the caller asked for the spooler. This must precede the switch, which goes by m_outputKind
    // and not by jobType.
    if (CKVFilePrinter::IsFilePrinter(found->m_class.c_str())) m_outputKind = PRINTOBJ_KIND_FILEPRINTER;

    switch (m_outputKind) {
        case PRINTOBJ_KIND_SPOOLER:
            return DoOpenPrinter();
        case PRINTOBJ_KIND_FILEPRINTER: {
            WCHAR folder[MAX_PATH + 1] = {};
            GetTempPathW(MAX_PATH + 1, folder);
            return m_filePrinter.PrepareFileprinting(m_documentName.c_str(), folder, u"ps");
        }
        case PRINTOBJ_KIND_POSTSCRIPT:
        case PRINTOBJ_KIND_PDF:
            return PrepareFormatPrinting(m_outputKind);
        default:
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:118 [CPrinterObj::OpenPrintStream] ", u"Unexpected job type: %d",
                   m_outputKind);
            return PRINTOBJ_BAD_KIND;
    }
}

// Format detection has to run before the switch, because it can change m_outputKind and moves data
// and length past the header lines it removes. The first block of a spooler job can therefore end
// up in a file. The end-of-document flag matters only to the spooler branch; a file is finished by
// ClosePrintStream.
DWORD CPrinterObj::WritePrintStream(const BYTE* data, DWORD length, DWORD endOfDocument, DWORD checkFormat) {
    // The properties cache gives way while a job's data arrives.
    CCacheWorker::NoteForegroundWork();
    if (data == nullptr && length > 0) return ERROR_INVALID_PARAMETER;
    if (checkFormat != 0) {
        const DWORD result = CheckAndPrepareForPS(data, length);
        if (result != 0) {
            AbortJob();
            return result;
        }
    }
    switch (m_outputKind) {
        case PRINTOBJ_KIND_SPOOLER:
            return DoWritePrinter(data, length, endOfDocument);
        case PRINTOBJ_KIND_FILEPRINTER:
        case PRINTOBJ_KIND_POSTSCRIPT:
        case PRINTOBJ_KIND_PDF: {
            const DWORD result = m_filePrinter.WritePrintStreamToFile(data, length);
            if (result != 0) AbortJob();  // a half-written file is never handed on
            return result;
        }
        default:
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:144 [CPrinterObj::WritePrintStream] ", u"Unexpected job type: %d",
                   m_outputKind);
            return PRINTOBJ_BAD_KIND;
    }
}

void CPrinterObj::ClosePrintStream() {
    if (m_outputKind == PRINTOBJ_KIND_SPOOLER) {
        // Closed without its last block: the document is incomplete.
        AbortJob();
        m_outputKind = PRINTOBJ_KIND_SPOOLER;
        return;
    }
    if (m_filePrinter.IsOpen()) {
        // The file is closed before it is finished, since finishing moves it or queues it for
        // printing. With no file open, nothing is handed on.
        m_filePrinter.CloseFile();
        FinishFilePrinting();
    }
}

// Strips the header lines from the block and settles the output kind. For the 16 bytes "#KVOGPS",
// line feed, "%PDF-1.4", the first 8 go to m_firstHeaderLine, length drops to 8, data points at
// "%PDF" and the kind becomes PDF. A nonzero result comes only from preparing the file; a header
// without a line feed stays in the data and still returns 0.
DWORD CPrinterObj::CheckAndPrepareForPS(const BYTE*& data, DWORD& length) {
    // Only the bytes of this block are looked at: a first block shorter than a marker is data.
    if (!StartsWith(data, length, "#KVOGPS")) return 0;
    KV_LOG(KV_LOG_INFO, u"..\\PrintObj:170 [CPrinterObj::CheckAndPrepareForPS] ", u"PS document detected");
    // A job already opened as PostScript or PDF has its file, so preparing again is left out.
    if (m_outputKind != PRINTOBJ_KIND_POSTSCRIPT && m_outputKind != PRINTOBJ_KIND_PDF) {
        const DWORD result = PrepareFormatPrinting(PRINTOBJ_KIND_POSTSCRIPT);
        if (result != 0) return result;
    }
    const BYTE* end = FindLineEnd(data, length);
    if (end == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:177 [CPrinterObj::CheckAndPrepareForPS] ",
               u"did not find the end of first line of #KVOGPS data. line is not removed!");
        return 0;
    }
    // The line is copied because data is the caller's block and is about to move past it.
    m_firstHeaderLine.assign(data, end);
    length -= static_cast<DWORD>(end - data);
    data = end;
    // Only the kind changes here. The file prepared above stays in use, and FinishFilePrinting
    // gives it the pdf ending.
    if (StartsWith(data, length, "%PDF")) m_outputKind = PRINTOBJ_KIND_PDF;
    // The marker is 8 bytes long, so more than 8 means at least one byte follows it.
    if (length > 8 && StartsWith(data, length, "%!KVOGPS")) {
        const BYTE* secondEnd = FindLineEnd(data, length);
        if (secondEnd == nullptr) {
            KV_LOG(KV_LOG_INFO, u"..\\PrintObj:188 [CPrinterObj::CheckAndPrepareForPS] ",
                   u"did not find the end of second line (%!KVOGPS data)... second line not removed");
            return 0;
        }
        m_secondHeaderLine.assign(data, secondEnd);
        length -= static_cast<DWORD>(secondEnd - data);
        data = secondEnd;
        if (StartsWith(data, length, "%PDF")) m_outputKind = PRINTOBJ_KIND_PDF;
    }
    return 0;
}

DWORD CPrinterObj::PrepareFormatPrinting(DWORD kind) {
    // Tests the kind before it is overwritten below: a job opened for the spooler and then
    // diverted to a file gives up its printer handle here. When OpenPrintStream calls this, the
    // kind is already a file kind and nothing is closed.
    if (m_outputKind == PRINTOBJ_KIND_SPOOLER) ClosePrinterHandle();
    // The first call returns the size needed including the terminator, the second the length
    // without it. If the path does not fit after all, or the call fails, folder becomes empty.
    const DWORD needed = GetTempPathW(0, nullptr);
    std::u16string folder(needed + 1, u'\0');
    const DWORD got = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(got < folder.size() ? got : 0);
    const WCHAR* extension = nullptr;
    if (kind == PRINTOBJ_KIND_POSTSCRIPT) {
        extension = u"ps";
    } else if (kind == PRINTOBJ_KIND_PDF) {
        extension = u"pdf";
    } else {
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:211 [CPrinterObj::PrepareFormatPrinting] ",
               u"unexpected job type for print to format: incoming type = %d", kind);
        return PRINTOBJ_BAD_KIND;
    }
    m_outputKind = kind;
    KV_LOG(KV_LOG_INFO, u"..\\PrintObj:216 [CPrinterObj::PrepareFormatPrinting] ",
           u"Temp directory %s with document <%s.%s>", folder, m_documentName, extension);
    return m_filePrinter.PrepareFileprinting(m_documentName.c_str(), folder.c_str(), extension);
}

// PostScript files are queued for printing with the chosen printer's name, PDF files are kept
// under a new name, and other kinds need nothing more. It reads the header lines and printer name,
// so it must run before another OpenPrintStream resets them.
DWORD CPrinterObj::FinishFilePrinting() {
    const std::u16string path = m_filePrinter.GetTempFilePath();
    if (path.empty()) return PRINTOBJ_NO_TEMP_FILE;
    if (m_outputKind == PRINTOBJ_KIND_POSTSCRIPT) {
        CKVFilePrinter::AddToPrintList(new CKVFilePrntPS(path, m_printerName));
        return 0;
    }
    if (m_outputKind != PRINTOBJ_KIND_PDF) return 0;
    // The endings are appended, not exchanged: a temporary file "a.ps" becomes "a.ps.pdf" with its
    // header lines in "a.ps.txt".
    const std::u16string pdfPath = path + u".pdf";
    const std::u16string textPath = path + u".txt";
    if (!MoveFileW(path.c_str(), pdfPath.c_str()))
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:231 [CPrinterObj::FinishFilePrinting] ", u"MoveFile to <%s> failed (%lu)",
               pdfPath, GetLastError());
    // Without a removed "#KVOGPS" line there is nothing to record, and no text file is created.
    if (!m_firstHeaderLine.empty()) {
        // Created exclusively: never written through a file (or link) that is there already. A stale
        // one of that name is removed first (a link goes, not its target), so the file the log
        // names holds this job's lines.
        HANDLE text = CreateFileW(textPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (text == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(textPath.c_str()))
            text = CreateFileW(textPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (text == INVALID_HANDLE_VALUE || text == nullptr)
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObj:249 [CPrinterObj::FinishFilePrinting] ",
                   u"could not write the header lines to <%s> (%lu)", textPath, GetLastError());
        if (text != INVALID_HANDLE_VALUE && text != nullptr) {
            DWORD written = 0;
            // Each stored line still carries its own line feed, so the two are written back to
            // back without a separator.
            WriteFile(text, m_firstHeaderLine.data(), static_cast<DWORD>(m_firstHeaderLine.size()), &written, nullptr);
            if (!m_secondHeaderLine.empty())
                WriteFile(text, m_secondHeaderLine.data(), static_cast<DWORD>(m_secondHeaderLine.size()), &written,
                          nullptr);
            CloseHandle(text);
        }
    }
    KV_LOG(KV_LOG_INFO, u"..\\PrintObj:245 [CPrinterObj::FinishFilePrinting] ",
           u"PDF print job stored, see: <%s> and <%s>", pdfPath, textPath);
    CDebugLog::LogEvent(EVENTLOG_INFORMATION_TYPE, u"PDF print job stored, see: <%s> and <%s>", pdfPath, textPath);
    return 0;
}

// Ends whatever is open without printing it or handing it on. The document is aborted while the
// handle is still valid, then the handle is closed. Clearing the flag and the handle lets the
// other methods and the destructor call this again without aborting or closing twice.
void CPrinterObj::AbortJob() {
    if (m_documentOpen && m_hPrinter != nullptr) AbortPrinter(m_hPrinter);
    m_documentOpen = false;
    ClosePrinterHandle();
    m_filePrinter.DiscardFile();
}

void CPrinterObj::ClosePrinterHandle() {
    // Both null and INVALID_HANDLE_VALUE count as no printer.
    if (m_hPrinter != nullptr && m_hPrinter != INVALID_HANDLE_VALUE) ClosePrinter(m_hPrinter);
    m_hPrinter = nullptr;
}
