#pragma once
// The user's default printer: the value "Device" of HKCU
// "Software\Microsoft\Windows NT\CurrentVersion\Windows" holds the printer name, a comma and
// further fields. CDefaultPrinter reads it for anyone (GetDefaultPrinter) and, while observing,
// tells its listener the old and the new name whenever the name changes. The current name and the listener are written before the thread starts and then
// only by the thread, so the class needs no lock.
#include <string>

#include "config/ConfigHost.h"
#include "foundation/KvThread.h"
#include "foundation/RegKey.h"
#include "printers/DefaultPrinterListener.h"

class CDefaultPrinter : public CKvThread {
public:
    static constexpr const WCHAR* kWindowsKeyPath = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

    CDefaultPrinter();
    ~CDefaultPrinter() override;  // StopObserve

    // The name before the first comma of "Device" (empty when the value is empty or not text). False
    // when the key or the value is missing. Keeps no state; any thread.
    static bool GetDefaultPrinter(std::u16string& name);

    bool StartObserve(CDefaultPrinterListener* listener);
    // Stops the thread (waiting for it), then closes the key.
    void StopObserve();

protected:
    bool OnEvent(DWORD index, HANDLE event) override;

private:
    CKvRegKey m_key;
    std::u16string m_current;
    CDefaultPrinterListener* m_listener = nullptr;
};

// CDefaultPrinter::GetDefaultPrinter as the configuration looks the system default printer up.
class CDefaultPrinterSource : public kv::config::IDefaultPrinterSource {
public:
    BOOL GetDefaultPrinter(std::u16string& printerName) override {
        return CDefaultPrinter::GetDefaultPrinter(printerName) ? TRUE : FALSE;
    }
};
