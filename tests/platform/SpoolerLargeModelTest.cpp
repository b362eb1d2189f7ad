// A spooler of many printers, where printers are found through an index: every change of the model
// (added, removed, renamed, a new printers.json) is seen by the next lookup, by name and by handle.
#include <gtest/gtest.h>

#include <string>

#include "platform/SpoolerTestSupport.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

bool Opens(const std::u16string& name, std::u16string* driver = nullptr) {
    HANDLE h = nullptr;
    std::u16string copy = name;
    if (!OpenPrinterW(copy.data(), &h, nullptr)) return false;
    DWORD needed = 0;
    GetPrinterW(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    const bool read = GetPrinterW(h, 2, info.data(), needed, &needed) != FALSE;
    if (read && driver != nullptr) *driver = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDriverName;
    ClosePrinter(h);
    return read;
}

std::u16string Name(int i) { return u"Queue " + kv::text::FromUtf8(std::to_string(i)); }

}  // namespace

TEST(SpoolerLargeModelTest, EveryChangeOfAModelOfManyPrintersIsSeenByTheNextLookup) {
    kv::test::SpoolerFolder folder;
    std::string json = R"({"printers": [)";
    for (int i = 0; i < 100; ++i)
        json += (i ? "," : "") + std::string(R"({"name": "Queue )") + std::to_string(i) + R"(", "driver": "D"})";
    json += R"(], "drivers": [{"name": "D"}, {"name": "E"}]})";
    folder.WritePrinters(json);

    EXPECT_TRUE(Opens(u"queue 42"));  // names without regard to case
    EXPECT_FALSE(Opens(u"Queue 100"));
    ASSERT_TRUE(spooler::RenamePrinter(u"Queue 7", u"Annex"));
    EXPECT_FALSE(Opens(u"Queue 7"));
    EXPECT_TRUE(Opens(u"ANNEX"));
    ASSERT_TRUE(spooler::RemovePrinter(u"Queue 0"));  // every later printer moves one place
    EXPECT_FALSE(Opens(u"Queue 0"));
    std::u16string driver;
    ASSERT_TRUE(spooler::ChangePrinter(u"Queue 99", [](spooler::PrinterSpec& p) { p.driver = u"E"; }));
    EXPECT_TRUE(Opens(u"Queue 99", &driver));
    EXPECT_EQ(u"E", driver);  // the handle finds the printer it was opened on
    spooler::PrinterSpec added;
    added.name = u"Queue 0";
    added.driver = u"D";
    ASSERT_TRUE(spooler::AddPrinter(added));
    EXPECT_TRUE(Opens(u"Queue 0"));

    folder.WritePrinters(R"({"printers": [{"name": "Only", "driver": "D"}], "drivers": [{"name": "D"}]})");
    EXPECT_TRUE(Opens(u"Only"));
    EXPECT_FALSE(Opens(u"Queue 42"));
    EXPECT_FALSE(Opens(Name(50)));
}
