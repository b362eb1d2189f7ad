#pragma once
// An owned spooler printer handle, opened without the spooler's client-side printer cache where the
// system offers that (OpenPrinter2W with PRINTER_OPTION_NO_CACHE): the printer model must see a
// printer's current state, not a copy the client cached before the change it reacts to.
#include <string>

#include "platform/modules.h"
#include "platform/spooler.h"

class CPrinterHandle {
public:
    CPrinterHandle() = default;
    CPrinterHandle(const CPrinterHandle&) = delete;
    CPrinterHandle& operator=(const CPrinterHandle&) = delete;
    // Closes the handle, then releases the spooler library.
    virtual ~CPrinterHandle();

    // Opens "\\\\server\\name" when server is not empty, else name. A null or empty name gives FALSE.
    // On failure the handle stays closed and the thread's last error is the spooler's.
    virtual BOOL Open(LPCWSTR server, LPCWSTR name, DWORD access);
    virtual void Close();

    // The spooler's open without its cache; falls back to OpenPrinterW where the spooler library
    // does not export OpenPrinter2W.
    BOOL OpenPrinterNoCache(const std::u16string& fullName, HANDLE* out, PRINTER_DEFAULTSW* defaults);

    HANDLE Get() const { return m_printer; }
    operator HANDLE() const { return m_printer; }
    bool IsOpen() const { return m_printer != nullptr; }

private:
    HANDLE m_printer = nullptr;
    HMODULE m_spoolerLibrary = nullptr;  // "Winspool.drv", from the first open until destruction
};
