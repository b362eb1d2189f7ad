#pragma once
// The application's configuration record as the printer list reaches it (config/ConfigHost.h), for the
// printer list tests: a record that is not read from the registry, with the values a test sets.
#include <functional>
#include <mutex>

#include "config/Config.h"
#include "config/ConfigHost.h"
#include "printers/PrinterTestSupport.h"

namespace kv::test {

class FakeApplication : public kv::config::IApplicationConfiguration {
public:
    FakeApplication() : m_configuration(FALSE) {
        // New printers start enabled, as after loading a machine key without DefPrintState.
        Set([](FullConfigurationValues& v) { v.DefPrintState = 1; });
        kv::config::SetApplicationConfiguration(this);
    }
    ~FakeApplication() override { kv::config::SetApplicationConfiguration(nullptr); }
    FakeApplication(const FakeApplication&) = delete;
    FakeApplication& operator=(const FakeApplication&) = delete;

    CFullConfiguration* GetConfiguration() override { return &m_configuration; }
    void LockConfiguration() override { m_lock.lock(); }
    void UnlockConfiguration() override { m_lock.unlock(); }

    void Set(const std::function<void(FullConfigurationValues&)>& change) { m_configuration.UpdateFullValues(change); }

private:
    CFullConfiguration m_configuration;
    std::recursive_mutex m_lock;
};

// Two local printers and a connection (from kSamplePrinters): Office (default, paused), Label, Floor 3.
class PrinterListTestBase : public PrinterTestBase {
protected:
    PrinterListTestBase() { WritePrinters(kSamplePrinters); }

    // A saved printer as the settings store keeps it.
    static void SavePrinterValues(LONG id, const std::u16string& name, const std::u16string& type, bool enabled = true) {
        const std::u16string suffix = kv::text::FromUtf8(std::to_string(id));
        SaveText((u"PName_" + suffix).c_str(), name + (enabled ? u",1" : u",0"));
        SaveText((u"PType_" + suffix).c_str(), type);
    }
    static bool HasSavedPrinter(LONG id) {
        return Exists((u"PName_" + kv::text::FromUtf8(std::to_string(id))).c_str());
    }
};

}  // namespace kv::test
