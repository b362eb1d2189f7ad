#pragma once
// A test's own state folder with the log on at every level, a spooler reading printers.json from that
// folder, and helpers for the saved printer values under HKEY_CURRENT_USER "SOFTWARE\Kelvane\Client".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "foundation/RegistryTestSupport.h"
#include "platform/SpoolerTestSupport.h"
#include "platform/modules.h"
#include "platform/spooler.h"
#include "tests/interface/modules.h"
#include "tests/interface/spooler.h"

namespace kv::test {

inline constexpr const char16_t* kClientKey = u"SOFTWARE\\Kelvane\\Client";

class PrinterTestBase : public RegistryTestBase {
protected:
    PrinterTestBase() { kv::platform::spooler::ResetForTesting(); }
    ~PrinterTestBase() override {
        kv::platform::spooler::ResetForTesting();
        kv::platform::ResetModulesForTesting();
    }

    // Lines logged at error level that hold text.
    size_t ErrorLinesWith(const std::u16string& text) const {
        size_t n = 0;
        for (const auto& line : LogLinesWith(text)) n += line.find(u"_ERR_ ") != std::u16string::npos;
        return n;
    }
    size_t TraceLinesWith(const std::u16string& text) const {
        size_t n = 0;
        for (const auto& line : LogLinesWith(text)) n += line.find(u"_TRC_ ") != std::u16string::npos;
        return n;
    }

    void WritePrinters(const std::string& json) const {
        std::ofstream(folder.Dir() / "printers.json", std::ios::binary) << json;
        kv::platform::spooler::ResetForTesting();
    }

    // A saved text value of the user's settings key, with its terminator.
    static void SaveText(const char16_t* name, const std::u16string& text, HKEY root = HKEY_CURRENT_USER) {
        WriteRegText(root, kClientKey, name, text + u'\0');
    }
    static void SaveDword(const char16_t* name, DWORD value, HKEY root = HKEY_CURRENT_USER) {
        WriteRegDword(root, kClientKey, name, value);
    }
    static bool Exists(const char16_t* name, HKEY root = HKEY_CURRENT_USER) {
        return ReadRegValue(root, kClientKey, name).result == ERROR_SUCCESS;
    }
    // The stored text without its terminator; empty when missing.
    static std::u16string StoredText(const char16_t* name, HKEY root = HKEY_CURRENT_USER) {
        const StoredValue v = ReadRegValue(root, kClientKey, name);
        std::u16string text(reinterpret_cast<const char16_t*>(v.data.data()), v.data.size() / 2);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        return text;
    }
};

}  // namespace kv::test
