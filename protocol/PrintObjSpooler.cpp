// The printer output object's spooler side: opening the printer, the driver's data type, the
// document (as the job's user when allowed) and the raw writes.
#include <vector>

#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "platform/spooldocs.h"
#include "protocol/AppServices.h"
#include "protocol/KerberosS4U.h"
#include "protocol/PrintObj.h"

namespace {

// Sends a print job as a raw document through the Windows spooler. DoOpenPrinter must have set
// m_hPrinter before the first DoWritePrinter, which picks the data type from the driver, starts
// the document through StartSpoolerDocument and writes its block; later calls only write. The
// block flagged as the last ends the document but leaves the printer handle open. m_firstWrite,
// m_jobId and m_documentOpen carry the state between calls, and a failed start, write or end goes
// through AbortJob before the error is returned.
constexpr DWORD kFirstDriverBufferBytes = 2000;
constexpr DWORD kMaxDriverBufferBytes = 1000000;  // a level-2 record with its texts is far smaller

// Reads the setting afresh on each call. Without services or a configuration it yields 0, and the
// document is then started without impersonation.
DWORD TryImpersonification() {
    auto* services = kv::proto::GetProtoAppServices();
    CFullConfiguration* config = services != nullptr ? services->GetConfiguration() : nullptr;
    return config != nullptr ? config->GetFull(&FullConfigurationOnlyValues::TryImpersonification) : 0;
}

}  // namespace

// Tries administrative access first and falls back to an open that requests no particular rights,
// so a user who may only print can still get a handle. When both fail, m_hPrinter is null, which
// DoWritePrinter tests for.
DWORD CPrinterObj::DoOpenPrinter() {
    // A repeated open must give up the handle it holds, because OpenPrinterW writes the new one
    // over m_hPrinter.
    ClosePrinterHandle();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (OpenPrinterW(m_printerName.data(), &m_hPrinter, &defaults)) {
        KV_LOG(KV_LOG_INFO, u"..\\PrintObjSpooler:30 [CPrinterObj::DoOpenPrinter] ",
               u"OpenPrinterWithID: Printer:>> %s with ID:>> %d has been successfully Opened", m_printerName,
               m_printerId);
        return 0;
    }
    KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:35 [CPrinterObj::DoOpenPrinter] ",
           u"OpenPrinterWithID: OpenPrinter with PRINTER_ACCESS_ADMINISTER fails(%lu)", GetLastError());
    // Only when the administrative open failed: a second handle would overwrite (and leak) the first.
    m_hPrinter = nullptr;
    if (!OpenPrinterW(m_printerName.data(), &m_hPrinter, nullptr)) {
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:40 [CPrinterObj::DoOpenPrinter] ",
               u"OpenPrinterWithID: Error in OpenPrinter(%lu)", GetLastError());
        m_hPrinter = nullptr;
        return PRINTOBJ_NO_PRINTER;
    }
    KV_LOG(KV_LOG_INFO, u"..\\PrintObjSpooler:45 [CPrinterObj::DoOpenPrinter] ",
           u"OpenPrinterWithID: Printer:>> %s with ID:>> %d has been successfully Opened", m_printerName, m_printerId);
    return 0;
}

// Asks for the driver record with a 2000-byte buffer and repeats once with the size the spooler
// reports. dataType stays empty on every error, and DoWritePrinter then uses RAW.
DWORD CPrinterObj::GetPreferredRawMode(std::u16string& dataType) {
    dataType.clear();
    std::vector<BYTE> buffer(kFirstDriverBufferBytes);
    DWORD needed = 0;
    if (!GetPrinterDriverW(m_hPrinter, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) {
        const DWORD error = GetLastError();
        // Only a too small buffer, or a failure without an error code, leads to the second try,
        // and only with a plausible size: needed 3400 gets a new 3400-byte buffer, while needed 0
        // or 1000001 is a failure.
        if ((error != ERROR_INSUFFICIENT_BUFFER && error != 0) || needed == 0 || needed > kMaxDriverBufferBytes) {
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:58 [CPrinterObj::GetPreferredRawMode] ",
                   u"GetPrinterDriver(2) in DoWritePrinter() for printer '%s' failed with error %u (bytes needed: %u).",
                   m_printerName, error, needed);
            // A failure must not return 0, which the caller reads as success.
            return error != 0 ? error : ERROR_INVALID_DATA;
        }
        buffer.assign(needed, 0);
        if (!GetPrinterDriverW(m_hPrinter, nullptr, 2, buffer.data(), needed, &needed)) {
            const DWORD second = GetLastError();
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:66 [CPrinterObj::GetPreferredRawMode] ",
                   u"Second GetPrinterDriver(2) in DoWritePrinter() for printer '%s' failed with error %u (bytes needed: %u).",
                   m_printerName, second, needed);
            return second != 0 ? second : ERROR_INVALID_DATA;
        }
    }
    // The second try sizes the buffer by the reported count, which could be small; this check
    // keeps the cast below from reading past the end.
    if (buffer.size() < sizeof(DRIVER_INFO_2W)) return ERROR_OUTOFMEMORY;
    const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
    // Version 4 drivers are XPS based, and XPS_PASS makes the spooler hand the data to the device
    // without running it through the driver's filters.
    if (driver->cVersion == DRIVER_VERSION_4) {
        dataType = u"XPS_PASS";
        KV_LOG(KV_LOG_INFO, u"..\\PrintObjSpooler:76 [CPrinterObj::GetPreferredRawMode] ",
               u"Driver for <%s> is V4, using XPS_PASS for raw printing", m_printerName);
    } else {
        dataType = u"RAW";
        KV_LOG(KV_LOG_INFO, u"..\\PrintObjSpooler:80 [CPrinterObj::GetPreferredRawMode] ",
               u"Driver for <%s> has version '%d'. Using RAW for raw printing", m_printerName, driver->cVersion);
    }
    return 0;
}

DWORD CPrinterObj::StartSpoolerDocument(const std::u16string& dataType) {
    // DOC_INFO_1W takes writable pointers, so both texts are local copies that live until
    // StartDocPrinterW has returned.
    std::u16string documentName = m_documentName.empty() ? std::u16string(u"Kelvane Job") : m_documentName;
    std::u16string type = dataType;
    DOC_INFO_1W info{documentName.data(), nullptr, type.data()};

    CKerberosS4U logon;  // its destruction reverts the thread on every way out
    bool impersonated = false;
    // A refused logon is no error here: the document is then started under the thread's own
    // identity.
    if (TryImpersonification() != 0 && !m_userName.empty())
        impersonated = logon.ImpersonateAllowedUser(m_userName) != FALSE;
    m_jobId = StartDocPrinterW(m_hPrinter, 1, reinterpret_cast<LPBYTE>(&info));
    // Saved before the revert, whose own system calls may replace the thread's last error.
    const DWORD startError = m_jobId == 0 ? GetLastError() : 0;
    try {
        if (impersonated) logon.Revert();
    } catch (const CKerberosS4UError&) {
        // Going on as the job's user would run the rest of the UI thread under a foreign identity.
        if (m_jobId != 0) AbortPrinter(m_hPrinter);
        m_jobId = 0;
        return ERROR_CAN_NOT_COMPLETE;
    }
    if (m_jobId == 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:117 [CPrinterObj::StartSpoolerDocument] ",
               u"PrintBuff: Error in StartDocPrinter(%d) with '%s'", startError, dataType);
        return startError != 0 ? startError : ERROR_CAN_NOT_COMPLETE;
    }
    m_documentOpen = true;

    // The job shows the remote side's user whichever identity started it: the logon decides what
    // the document may do, the owner and notify name only what the queue shows.
    if (!m_userName.empty()) {
        // This sizing call is expected to fail; only the byte count it leaves in needed matters.
        // The record's texts share its buffer, so needed is normally larger than the structure
        // itself.
        DWORD needed = 0;
        GetJobW(m_hPrinter, m_jobId, 2, nullptr, 0, &needed);
        if (needed >= sizeof(JOB_INFO_2W) && needed <= kMaxDriverBufferBytes) {
            std::vector<BYTE> job(needed, 0);
            if (GetJobW(m_hPrinter, m_jobId, 2, job.data(), needed, &needed)) {
                auto* record = reinterpret_cast<JOB_INFO_2W*>(job.data());
                // Both name pointers now refer to m_userName instead of the buffer, so the string
                // must not change before SetJobW returns.
                record->pUserName = m_userName.data();
                record->pNotifyName = m_userName.data();
                // Keeps the job at its place in the queue; the position GetJobW read may already
                // be out of date.
                record->Position = JOB_POSITION_UNSPECIFIED;
                // A failure is only logged, since a different owner name in the queue does not
                // stop the document from printing.
                if (!SetJobW(m_hPrinter, m_jobId, 2, job.data(), 0))
                    KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:135 [CPrinterObj::StartSpoolerDocument] ",
                           u"SetJob failed, error %d", GetLastError());
            }
        }
    }
    return 0;
}

DWORD CPrinterObj::DoWritePrinter(const BYTE* data, DWORD length, DWORD endOfDocument) {
    if (m_firstWrite != 0) {
        if (m_hPrinter == nullptr || m_hPrinter == INVALID_HANDLE_VALUE) {
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:146 [CPrinterObj::DoWritePrinter] ",
                   u"DoWritePrinter called but no printer is opened");
            return PRINTOBJ_NOT_OPEN;
        }
        std::u16string dataType;
        if (GetPreferredRawMode(dataType) != 0 || dataType.empty()) {
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:152 [CPrinterObj::DoWritePrinter] ",
                   u"GetPreferredRawMode failed. using RAW mode for printer <%s> anyway", m_printerName);
            dataType = u"RAW";
        }
        const DWORD started = StartSpoolerDocument(dataType);
        if (started != 0) {
            AbortJob();
            return started;
        }
        // Cleared only after a successful start, so later blocks skip the setup and join the same
        // document.
        m_firstWrite = 0;
    }
    // Later blocks bypass the handle check above, so the handle is tested again here.
    if (m_hPrinter == nullptr) return PRINTOBJ_NOT_OPEN;

    DWORD written = 0;
    DWORD result = 0;
    if (!WritePrinter(m_hPrinter, const_cast<BYTE*>(data), length, &written)) {
        result = GetLastError();
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:169 [CPrinterObj::DoWritePrinter] ",
               u"PrintBuff: Error in WritePrinter(%d)", result);
        // The whole block is repeated once from its first byte; written is reset so that it tells
        // of the second try alone.
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            written = 0;
            if (WritePrinter(m_hPrinter, const_cast<BYTE*>(data), length, &written)) {
                result = 0;
            } else {
                result = GetLastError();
                KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:177 [CPrinterObj::DoWritePrinter] ",
                       u"PrintBuff: Error in WritePrinter2(%d)", result);
            }
        }
        // Catches a failed call that left no error code: with length 4096 and written 0 the result
        // becomes ERROR_WRITE_FAULT. An empty block is allowed to write 0 bytes.
        if (result == 0 && written == 0 && length != 0) result = ERROR_WRITE_FAULT;
    }
    // Fewer bytes than the block would print a document with a hole in it.
    if (result == 0 && written != length) {
        KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:185 [CPrinterObj::DoWritePrinter] ",
               u"PrintBuff: WritePrinter wrote %lu of %lu bytes", written, length);
        result = ERROR_WRITE_FAULT;
    }
    if (result != 0) {
        AbortJob();  // the truncated document is never printed
        return result;
    }
    // Reached only once the block is written in full, so the last block may carry data or be
    // empty.
    if (endOfDocument != 0) {
        if (!EndDocPrinter(m_hPrinter)) {
            DWORD error = GetLastError();
            // Returning 0 would tell the caller that the document had ended properly.
            if (error == 0) error = ERROR_CAN_NOT_COMPLETE;
            KV_LOG(KV_LOG_ERROR, u"..\\PrintObjSpooler:197 [CPrinterObj::DoWritePrinter] ",
                   u"PrintBuff: Error in EndDocPrinter(%d)", error);
            AbortJob();
            return error;
        }
        m_documentOpen = false;  // the handle stays open for ClosePrintStream
    }
    return 0;
}
