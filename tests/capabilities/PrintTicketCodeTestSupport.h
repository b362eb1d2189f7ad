#pragma once
// The set-up of the PrintTicket code's tests: a state folder with the log on at every level, the
// printers of platform/PrintTicketTestSupport.h, an installed PrintTicket library wrapper, and a
// database library whose resources the test chooses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capabilities/PTWrapper.h"
#include "platform/PrintTicketTestSupport.h"
#include "platform/hglobal.h"
#include "platform/modules.h"
#include "platform/prntvpt.h"
#include "platform/resourcelib.h"
#include "platform/text.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/hglobal.h"
#include "tests/interface/modules.h"
#include "tests/interface/prntvpt.h"
#include "tests/interface/resourcelib.h"

namespace kv::test {

// A database library "RUZurerUzuzir.dll" in place of the shipped one: a built-in module whose
// "XML_VERSION" and "XML_DATA" are the bytes a test gives. Hidden until a test installs it.
class FakeDatabaseLibrary {
public:
    static void Install(const std::vector<BYTE>& version, const std::vector<BYTE>& data) {
        State& s = Get();
        s.version = version;
        s.data = data;
        s.entries[0] = KvNamedResource{u"XML", u"XML_VERSION", s.version.data(), static_cast<DWORD>(s.version.size())};
        s.entries[1] = KvNamedResource{u"XML", u"XML_DATA", s.data.data(), static_cast<DWORD>(s.data.size())};
        s.table = KvNamedResourceTable{kKvNamedResourceTableVersion, 2, s.entries};
        kv::platform::HideModuleForTesting(u"RUZurerUzuzir.dll", false);
    }
    // Database version 1.0 and a stored database of these flags and payload.
    static void Install(DWORD flags, const std::vector<BYTE>& payload) {
        std::vector<BYTE> data = Le(flags);
        data.insert(data.end(), payload.begin(), payload.end());
        Install(Le(0x00010000), data);
    }
    static void Hide() {
        Get();
        kv::platform::HideModuleForTesting(u"RUZurerUzuzir.dll", true);
    }
    static std::vector<BYTE> Le(DWORD v) {
        return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
    }

private:
    struct State {
        State() {
            kv::platform::RegisterSystemModule(u"RUZurerUzuzir.dll",
                                               {{kKvNamedResourceTableSymbol, reinterpret_cast<FARPROC>(&table)}});
        }
        std::vector<BYTE> version;
        std::vector<BYTE> data;
        KvNamedResource entries[2] = {};
        KvNamedResourceTable table{kKvNamedResourceTableVersion, 0, entries};
    };
    static State& Get() {
        static State state;
        return state;
    }
};

// The shipped database library of this build (beside the module, in the build folder).
inline std::filesystem::path ShippedDatabaseLibrary() {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return std::filesystem::path(dir != nullptr ? dir : ".") / "RUZurerUzuzir.dll";
}

class PrintTicketTestBase : public PrinterTestBase {
protected:
    PrintTicketTestBase() {
        WritePrinters(FinishingPrinters());
        kv::platform::printticket::ResetForTesting();
        kv::platform::ResetHGlobalForTesting();
        kv::platform::ResetResourceFailuresForTesting();
        FakeDatabaseLibrary::Hide();
        SetPTWrapper(&wrapper);
    }
    ~PrintTicketTestBase() override {
        SetPTWrapper(nullptr);
        kv::platform::printticket::ResetForTesting();
        kv::platform::ResetHGlobalForTesting();
        kv::platform::ResetResourceFailuresForTesting();
    }

    // Makes the database library at `path` the one the module lookup finds (App Paths).
    static void UseLibrary(const std::filesystem::path& path) {
        kv::platform::HideModuleForTesting(u"RUZurerUzuzir.dll", false);
        WriteRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RUZurerUzuzir.dll", u"",
                     kv::text::FromUtf8(path.string()) + u'\0');
    }
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) const {
        const auto path = folder.Dir() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::u16string Wide(const std::filesystem::path& path) { return kv::text::FromUtf8(path.string()); }

    CPTWrapper wrapper;
};

// A text as the bytes of a UTF-16LE file with its byte-order mark.
inline std::string Utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

}  // namespace kv::test
