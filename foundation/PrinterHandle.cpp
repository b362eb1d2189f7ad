/*
 * Opens and closes one spooler printer handle, preferring the entry that bypasses the client-side
 * cache. Open builds the full name, closes the previous handle and goes through
 * OpenPrinterNoCache, which loads the spooler library on demand and keeps it for later opens. The
 * destructor closes the handle before it releases that library.
 */
#include "foundation/PrinterHandle.h"

#include "foundation/DebugLog.h"

namespace {

using OpenPrinter2WFn = BOOL (*)(LPCWSTR, HANDLE*, PRINTER_DEFAULTSW*, PRINTER_OPTIONSW*);

// GetProcAddress hands out a generic pointer; the entry is called with its own signature.
OpenPrinter2WFn AsOpenPrinter2(FARPROC proc) {
    return reinterpret_cast<OpenPrinter2WFn>(reinterpret_cast<void*>(proc));
}

}  // namespace

CPrinterHandle::~CPrinterHandle() {
    Close();
    if (m_spoolerLibrary != nullptr) {
        FreeLibrary(m_spoolerLibrary);
        m_spoolerLibrary = nullptr;
    }
}

BOOL CPrinterHandle::Open(LPCWSTR server, LPCWSTR name, DWORD access) {
    // Checked before Close, so a rejected name leaves a handle that is already open as it was.
    if (name == nullptr || name[0] == 0) return FALSE;
    Close();
    std::u16string fullName;
    // Server "srv" and name "Laser" give "\\srv\Laser".
    if (server != nullptr && server[0] != 0) {
        fullName = u"\\\\";
        fullName += server;
        fullName += u"\\";
    }
    fullName += name;
    KV_LOG(8, u"..\\PrinterHandle:34 [CPrinterHandle::Open] ", u"Opening printer/monitor/port '%s' with access %u.",
           fullName, access);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    const BOOL opened = OpenPrinterNoCache(fullName, &m_printer, &defaults);
    if (!opened) {
        m_printer = nullptr;
        KV_LOG(1, u"..\\PrinterHandle:40 [CPrinterHandle::Open] ", u"Opening printer failed with error %u.",
               GetLastError());
    }
    return opened;
}

BOOL CPrinterHandle::OpenPrinterNoCache(const std::u16string& fullName, HANDLE* out, PRINTER_DEFAULTSW* defaults) {
    if (m_spoolerLibrary == nullptr) m_spoolerLibrary = LoadLibraryW(u"Winspool.drv");
    if (m_spoolerLibrary != nullptr) {
        if (FARPROC proc = GetProcAddress(m_spoolerLibrary, "OpenPrinter2W")) {
            PRINTER_OPTIONSW options{sizeof(PRINTER_OPTIONSW), PRINTER_OPTION_NO_CACHE};
            return AsOpenPrinter2(proc)(fullName.c_str(), out, defaults, &options);
        }
        // Without the export the library is of no use, so it is released and the next open looks
        // for it again.
        FreeLibrary(m_spoolerLibrary);
        m_spoolerLibrary = nullptr;
    }
    KV_LOG(1, u"..\\PrinterHandle:56 [CPrinterHandle::OpenPrinterNoCache] ", u"Error, could not use OpenPrinter2!");
    // OpenPrinterW takes a non-const name, hence the writable copy.
    std::u16string name = fullName;
    return OpenPrinterW(name.data(), out, defaults);
}

void CPrinterHandle::Close() {
    if (m_printer == nullptr) return;
    if (!ClosePrinter(m_printer)) {
        KV_LOG(1, u"..\\PrinterHandle:64 [CPrinterHandle::Close] ", u"ClosePrinter failed with error %u.",
               GetLastError());
    }
    // Cleared even when ClosePrinter failed, so the same handle is not closed a second time.
    m_printer = nullptr;
}
