#pragma once
// A finished temporary file on the file printer's lists: printed by its viewer application, then
// deleted on a later clean-up pass.
#include <string>

#include "platform/types.h"

class CKVFilePrintable {
public:
    explicit CKVFilePrintable(std::u16string path) : m_path(std::move(path)) {}
    virtual ~CKVFilePrintable() = default;
    CKVFilePrintable(const CKVFilePrintable&) = delete;
    CKVFilePrintable& operator=(const CKVFilePrintable&) = delete;

    virtual DWORD Print() = 0;
    // 1 when the file was deleted (or is gone already); 0 keeps the entry for the next pass.
    virtual DWORD Delete();
    const std::u16string& GetPath() const { return m_path; }

protected:
    std::u16string m_path;
};

// A PostScript file printed through the application registered for it.
class CKVFilePrntPS : public CKVFilePrintable {
public:
    CKVFilePrntPS(std::u16string path, std::u16string printerName)
        : CKVFilePrintable(std::move(path)), m_printerName(std::move(printerName)) {}

    // "printto" with the printer name (hidden window, bounded wait), else "open" (normal window).
    // 1 when either verb was carried out.
    DWORD Print() override;
    // Finds the registered application, starts it alone (hidden, inheriting no handle), waits until
    // it is idle, runs the verb on the file, waits for the verb's process up to waitMs. The
    // application started first is ended afterwards unless the shell handed the verb to a process
    // that already runs (no process handle came back): that one may be printing the file.
    DWORD TryPrintTo(LPCWSTR verb, DWORD waitMs, int show);

private:
    std::u16string m_printerName;
};
