// Printing a finished temporary file through its registered application, and deleting it.
#include "protocol/FilePrintable.h"

#include "foundation/DebugLog.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/shellexec.h"
#include "protocol/FilePrinter.h"

DWORD CKVFilePrintable::Delete() {
    if (DeleteFileW(m_path.c_str())) {
        KV_LOG(KV_LOG_INFO, u"..\\FilePrintable:12 [CKVFilePrintable::Delete] ", u"File successfully removed: %s",
               m_path);
        return 1;
    }
    // A file someone else removed is as good as deleted; keeping it would retry it forever.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
}

DWORD CKVFilePrntPS::Print() {
    const FilePrintWaits waits = CKVFilePrinter::GetWaits();
    if (TryPrintTo(u"printto", waits.printToWaitMs, SW_HIDE) == 1) return 1;
    return TryPrintTo(u"open", waits.openWaitMs, SW_SHOWNORMAL) == 1 ? 1 : 0;
}

DWORD CKVFilePrntPS::TryPrintTo(LPCWSTR verb, DWORD waitMs, int show) {
    // The printer name is one argument of the verb; quoted, as the shell splits parameters at blanks.
    const std::u16string parameters = u"\"" + m_printerName + u"\"";
    KV_LOG(KV_LOG_INFO, u"..\\FilePrintable:30 [CKVFilePrntPS::TryPrintTo] ", u"printing file: %s", m_path);

    WCHAR application[MAX_PATH] = {};
    if (reinterpret_cast<INT_PTR>(FindExecutableW(m_path.c_str(), nullptr, application)) <= 32) return 0;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    KV_LOG(KV_LOG_INFO, u"..\\FilePrintable:40 [CKVFilePrntPS::TryPrintTo] ", u"Creating process: %s",
           static_cast<LPCWSTR>(application));
    // No handle of this process (sockets, spool files, other jobs' files) is handed to the viewer.
    if (!CreateProcessW(application, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return 0;
    WaitForInputIdle(started.hProcess, CKVFilePrinter::GetWaits().inputIdleWaitMs);

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = m_path.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = show;
    KV_LOG(KV_LOG_INFO, u"..\\FilePrintable:54 [CKVFilePrntPS::TryPrintTo] ", u"printto for %s", m_path);
    DWORD result = 0;
    bool handedToRunningProcess = false;
    if (ShellExecuteExW(&info)) {
        if (info.hProcess != nullptr) {
            WaitForSingleObject(info.hProcess, waitMs);
            CloseHandle(info.hProcess);
        } else {
            // The shell gave the file to a process that already runs, most likely the one
            // started above: ending it now would end the print.
            handedToRunningProcess = true;
        }
        result = 1;
    } else {
        KV_LOG(KV_LOG_ERROR, u"..\\FilePrintable:67 [CKVFilePrntPS::TryPrintTo] ", u"ShellExecuteEx failed: %d",
               GetLastError());
    }
    if (!handedToRunningProcess) TerminateProcess(started.hProcess, 0);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return result;
}
