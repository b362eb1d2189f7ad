// The user's default printer is one fact: printers.json names it, and GetDefaultPrinterW, the
// profile entry "windows"/"device", the registry value behind it and SetDefaultPrinterW agree on it,
// whichever of them changed it last.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/SpoolerTestSupport.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "tests/interface/spooler.h"

namespace {

namespace spooler = kv::platform::spooler;

constexpr const char16_t* kWindowsKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// GetDefaultPrinterW's answer; empty when it fails.
std::u16string SpoolerDefault() {
    WCHAR name[300] = {};
    DWORD chars = 300;
    return GetDefaultPrinterW(name, &chars) ? std::u16string(name) : std::u16string();
}

std::u16string ProfileDevice() {
    WCHAR text[300] = {};
    GetProfileStringW(u"windows", u"device", u"(none)", text, 300);
    return text;
}

void WriteDevice(const std::u16string& device) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                                            static_cast<DWORD>((device.size() + 1) * sizeof(WCHAR))));
    RegCloseKey(key);
}

TEST(SpoolerDefaultPrinterTest, PrintersJsonSetsTheOneDefaultEveryInterfaceReads) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    EXPECT_EQ(u"Office", SpoolerDefault());
    EXPECT_EQ(u"Office,winspool,Ne00:", ProfileDevice());
}

TEST(SpoolerDefaultPrinterTest, AChangeThroughOneIsSeenByTheOthers) {
    struct Case {
        const char* how;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"SetDefaultPrinterW", [] { EXPECT_TRUE(SetDefaultPrinterW(u"label")); }},  // the model's spelling is kept
        {"the registry value", [] { WriteDevice(u"Label,winspool,Ne00:"); }},
        {"the spooler's model", [] { spooler::SetDefaultPrinter(u"Label"); }},
    };
    for (const Case& c : cases) {
        kv::test::SpoolerFolder folder;
        folder.WritePrinters(kv::test::kSamplePrinters);
        ASSERT_EQ(u"Office", SpoolerDefault()) << c.how;
        c.change();
        EXPECT_EQ(u"Label", SpoolerDefault()) << c.how;
        EXPECT_EQ(u"Label,winspool,Ne00:", ProfileDevice()) << c.how;
        // The description written back names the current default, so a restart keeps it.
        ASSERT_TRUE(spooler::SaveToFile()) << c.how;
        spooler::ResetForTesting();
        EXPECT_EQ(u"Label", SpoolerDefault()) << c.how;
    }
}

TEST(SpoolerDefaultPrinterTest, SetDefaultPrinterRefusesUnknownNamesAndFillsAnEmptyDefault) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    EXPECT_FALSE(SetDefaultPrinterW(u"Nowhere"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME), GetLastError());
    EXPECT_TRUE(SetDefaultPrinterW(nullptr));  // a default exists: it stays
    EXPECT_EQ(u"Office", SpoolerDefault());

    // The default printer goes with the printer, everywhere.
    ASSERT_TRUE(spooler::RemovePrinter(u"Office"));
    EXPECT_EQ(u"", SpoolerDefault());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_EQ(u"(none)", ProfileDevice());

    // Without a default, an empty name makes the first printer the default.
    EXPECT_TRUE(SetDefaultPrinterW(u""));
    EXPECT_EQ(u"Label", SpoolerDefault());

    ASSERT_TRUE(spooler::RenamePrinter(u"Label", u"Labels"));
    EXPECT_EQ(u"Labels,winspool,Ne00:", ProfileDevice());

    folder.WritePrinters(R"({"printers": []})");
    EXPECT_FALSE(SetDefaultPrinterW(nullptr));  // no printer at all
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME), GetLastError());
}

}  // namespace
