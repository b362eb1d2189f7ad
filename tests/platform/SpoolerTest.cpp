// The spooler stand-in: Windows buffer rules, the printers.json model, service stop and the test hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/SpoolerTestSupport.h"
#include "platform/modules.h"
#include "platform/spooler.h"
#include "tests/interface/modules.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;
using kv::test::SpoolerFolder;

namespace {

// Enumerates with the two-call pattern of the system's code.
std::vector<BYTE> Enumerate(DWORD flags, DWORD level, DWORD* count) {
    DWORD needed = 0;
    *count = 0;
    // The size query must fail here, so this helper suits only selections that list at least one
    // printer; an empty list succeeds at once and would break this expectation.
    EXPECT_FALSE(EnumPrintersW(flags, nullptr, level, nullptr, 0, &needed, count));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // The records hold pointers into this storage. Returning the vector moves or elides it, which
    // keeps the heap block and those pointers valid; a copy would point back into the old buffer.
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(EnumPrintersW(flags, nullptr, level, buffer.data(), needed, &needed, count));
    return buffer;
}

// The range is half open, so a pointer just past the last byte counts as outside. The check covers
// where a text starts, not where it ends.
bool Inside(const std::vector<BYTE>& buffer, const void* p) {
    auto* b = static_cast<const BYTE*>(p);
    return b >= buffer.data() && b < buffer.data() + buffer.size();
}

// Opens with no defaults, so no particular access is asked for. The name is copied because
// OpenPrinterW takes a pointer to writable text.
HANDLE Open(const char16_t* name) {
    HANDLE h = nullptr;
    std::u16string copy = name;
    EXPECT_TRUE(OpenPrinterW(copy.data(), &h, nullptr)) << GetLastError();
    return h;
}

}  // namespace

TEST(SpoolerTest, EnumerationPacksTextsBehindTheRecordsAndReportsTheSize) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    DWORD needed = 0, count = 0;
    ASSERT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // Three fixed records alone would take exactly 3 * sizeof(PRINTER_INFO_2W); the texts and
    // DEVMODEs must add to that.
    ASSERT_GT(needed, 3 * sizeof(PRINTER_INFO_2W));
    std::vector<BYTE> buffer(needed);
    // The literal 6 is PRINTER_ENUM_LOCAL (2) plus PRINTER_ENUM_CONNECTIONS (4), the same
    // selection as above. One byte too few must fail as a whole and report the full size again,
    // not the size that was passed.
    EXPECT_FALSE(EnumPrintersW(6, nullptr, 2, buffer.data(), needed - 1, &needed, &count));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(buffer.size(), needed);
    ASSERT_TRUE(EnumPrintersW(6, nullptr, 2, buffer.data(), needed, &needed, &count));
    ASSERT_EQ(3u, count);
    const auto* r = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    EXPECT_EQ(u"Office", std::u16string(r[0].pPrinterName));
    EXPECT_TRUE(Inside(buffer, r[0].pPrinterName));
    // The texts start behind all three records, not behind the one they belong to; otherwise r[1]
    // and r[2] would overlap text.
    EXPECT_GE(reinterpret_cast<const BYTE*>(r[0].pPrinterName), buffer.data() + 3 * sizeof(PRINTER_INFO_2W));
    // A local printer has no server name, unlike the connection in r[2], which gives its server
    // separately from its full name.
    EXPECT_EQ(nullptr, r[0].pServerName);
    EXPECT_EQ(u"OfficeShare", std::u16string(r[0].pShareName));
    EXPECT_EQ(u"KV Laser", std::u16string(r[0].pDriverName));
    EXPECT_EQ(u"Room 2.14", std::u16string(r[0].pLocation));
    EXPECT_EQ(u"RAW", std::u16string(r[0].pDatatype));
    EXPECT_EQ(PRINTER_STATUS_PAUSED, r[0].Status);
    EXPECT_EQ(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED, r[0].Attributes);
    ASSERT_NE(nullptr, r[0].pDevMode);
    EXPECT_TRUE(Inside(buffer, r[0].pDevMode));
    // dmSize counts the public part alone, 220 bytes for the wide structure.
    EXPECT_EQ(220, r[0].pDevMode->dmSize);
    EXPECT_EQ(DMORIENT_LANDSCAPE, r[0].pDevMode->dmOrientation);
    EXPECT_EQ(2, r[0].pDevMode->dmCopies);
    EXPECT_EQ(DMDUP_VERTICAL, r[0].pDevMode->dmDuplex);
    EXPECT_EQ(600, r[0].pDevMode->dmYResolution);
    // A DEVMODE member counts only if its bit is set in dmFields, so the duplex value needs its
    // flag too.
    EXPECT_TRUE(r[0].pDevMode->dmFields & DM_DUPLEX);
    EXPECT_EQ(u"Office", std::u16string(r[0].pDevMode->dmDeviceName));
    EXPECT_EQ(u"\\\\printsrv\\Floor 3", std::u16string(r[2].pPrinterName));
    EXPECT_EQ(u"\\\\printsrv", std::u16string(r[2].pServerName));
    EXPECT_TRUE(r[2].Attributes & PRINTER_ATTRIBUTE_NETWORK);
}

TEST(SpoolerTest, FlagsAndLevelsSelectWhatIsListed) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    struct Case {
        DWORD flags;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {
        {PRINTER_ENUM_LOCAL, {u"Office", u"Label"}},
        {PRINTER_ENUM_CONNECTIONS, {u"\\\\printsrv\\Floor 3"}},
        {PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, {u"Office", u"Label", u"\\\\printsrv\\Floor 3"}},
    };
    // Levels 4 and 1 must agree on names and order for the same flags. The fatal count check comes
    // first, since the loop below indexes both buffers by the expected number of names.
    for (const Case& c : cases) {
        DWORD count = 0;
        const auto level4 = Enumerate(c.flags, 4, &count);
        ASSERT_EQ(c.names.size(), count);
        const auto* r4 = reinterpret_cast<const PRINTER_INFO_4W*>(level4.data());
        const auto level1 = Enumerate(c.flags, 1, &count);
        const auto* r1 = reinterpret_cast<const PRINTER_INFO_1W*>(level1.data());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(c.names[i], std::u16string(r4[i].pPrinterName)) << c.flags;
            EXPECT_EQ(c.names[i], std::u16string(r1[i].pName)) << c.flags;
        }
    }
    DWORD count = 0;
    const auto level1 = Enumerate(PRINTER_ENUM_LOCAL, 1, &count);
    // Level 1 has no members for driver and location, so its description joins name, driver and
    // location with commas.
    EXPECT_EQ(u"Office,KV Laser,Room 2.14",
              std::u16string(reinterpret_cast<const PRINTER_INFO_1W*>(level1.data())[0].pDescription));
    DWORD needed = 0;
    // An unknown level is refused as such, even though the missing buffer would otherwise give
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 3, nullptr, 0, &needed, &count));
    EXPECT_EQ(ERROR_INVALID_LEVEL, GetLastError());
}

TEST(SpoolerTest, AMachineWithoutPrintersEnumeratesNothingSuccessfully) {
    SpoolerFolder folder;  // no printers.json at all
    // Starting from 7 shows that the call really writes both zeros instead of leaving them alone.
    DWORD needed = 7, count = 7;
    EXPECT_TRUE(EnumPrintersW(6, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(0u, count);
    // A missing file means no printers and is not a load error, unlike a file that can't be read
    // as a model.
    EXPECT_TRUE(spooler::LastLoadError().empty());
}

TEST(SpoolerTest, PrintersAndDriversAreReadThroughHandles) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE h = Open(u"oFFice");  // names compare without regard to case
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
    EXPECT_EQ(u"IP_10.0.0.5", std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPortName));

    // DRIVER_INFO_6W and DRIVER_INFO_8W begin with the members of DRIVER_INFO_2W, so one cast to
    // the smallest structure reads the common part at all three levels.
    for (DWORD level : {2u, 6u, 8u}) {
        EXPECT_FALSE(GetPrinterDriverW(h, nullptr, level, nullptr, 0, &needed));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        std::vector<BYTE> driver(needed);
        ASSERT_TRUE(GetPrinterDriverW(h, nullptr, level, driver.data(), needed, &needed)) << level;
        const auto* d2 = reinterpret_cast<const DRIVER_INFO_2W*>(driver.data());
        EXPECT_EQ(3u, d2->cVersion);
        EXPECT_EQ(u"KV Laser", std::u16string(d2->pName));
        EXPECT_EQ(u"Windows x64", std::u16string(d2->pEnvironment));
        EXPECT_EQ(u"/drivers/kvlaser.so", std::u16string(d2->pDriverPath));
        // A level 2 buffer ends its record before the members read below, so it must leave the
        // loop here.
        if (level == 2) continue;
        const auto* d6 = reinterpret_cast<const DRIVER_INFO_6W*>(driver.data());
        EXPECT_EQ(u"Kelvane", std::u16string(d6->pszMfgName));
        EXPECT_EQ(u"kelvane_laser", std::u16string(d6->pszHardwareID));
        // The version packs four 16-bit numbers from the top down: 6, 1, 7600 and 16385 stand for
        // 6.1.7600.16385.
        EXPECT_EQ((6ull << 48) | (1ull << 32) | (7600ull << 16) | 16385ull, d6->dwlDriverVersion);
        // The list ends with an empty text. That makes 5 + 1 for the first name, 5 + 1 for the
        // second and 1 closing zero, 13 characters; a plain string comparison would stop after the
        // first name.
        EXPECT_EQ(0, std::memcmp(d6->pDependentFiles, u"a.dll\0b.dll\0", 13 * sizeof(WCHAR)));
        if (level == 8) {
            EXPECT_EQ(u"winprint", std::u16string(reinterpret_cast<const DRIVER_INFO_8W*>(driver.data())->pszPrintProcessor));
        }
    }
    std::u16string otherEnvironment = u"Windows NT x86";
    // The driver is registered for Windows x64, so asking for another environment fails before any
    // size is worked out.
    EXPECT_FALSE(GetPrinterDriverW(h, otherEnvironment.data(), 2, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INVALID_ENVIRONMENT, GetLastError());
    EXPECT_TRUE(ClosePrinter(h));
    // The first close ends the handle, so a second one is refused as an invalid handle.
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // A non-null start value shows that a failed open sets the handle to null.
    HANDLE none = reinterpret_cast<HANDLE>(1);
    std::u16string missing = u"No Such Printer";
    EXPECT_FALSE(OpenPrinterW(missing.data(), &none, nullptr));
    EXPECT_EQ(ERROR_INVALID_PRINTER_NAME, GetLastError());
    EXPECT_EQ(nullptr, none);

    // The printer still opens without its driver; the error appears only when the driver itself is
    // asked for.
    ASSERT_TRUE(spooler::RemoveDriver(u"KV Label"));
    HANDLE label = Open(u"Label");
    EXPECT_FALSE(GetPrinterDriverW(label, nullptr, 8, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_UNKNOWN_PRINTER_DRIVER, GetLastError());
    ClosePrinter(label);
}

// Stopping the service ends the handles opened before it for good. Starting it again brings the
// printers back but doesn't revive h, so a caller has to open anew after a restart.
TEST(SpoolerTest, AStoppedServiceRefusesCallsAndOldHandlesGoStale) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE h = Open(u"Office");
    spooler::StopService();
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumPrintersW(6, nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, GetLastError());
    HANDLE other = nullptr;
    std::u16string name = u"Label";
    EXPECT_FALSE(OpenPrinter2W(name.c_str(), &other, nullptr, nullptr));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, GetLastError());
    spooler::StartService();
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // Even closing fails, because the restarted service no longer knows the handle.
    EXPECT_FALSE(ClosePrinter(h));
}

TEST(SpoolerTest, InjectedFailuresAndCallCounts) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    // The last argument is how many calls shall fail. With 1, the next open fails and the one
    // after it succeeds; 0 keeps the failure until ClearFailures.
    spooler::FailCall(spooler::Call::OpenPrinter2, ERROR_ACCESS_DENIED, 1);
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinter2W(u"Office", &h, nullptr, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // The first member holds the structure's own size, as is usual for Windows option blocks.
    PRINTER_OPTIONSW options{sizeof(PRINTER_OPTIONSW), PRINTER_OPTION_NO_CACHE};
    EXPECT_TRUE(OpenPrinter2W(u"Office", &h, nullptr, &options));
    // An injected failure counts as a call too, hence 2. The two open functions have separate
    // counters, and this test avoids the Open helper because that goes through OpenPrinterW.
    EXPECT_EQ(2u, spooler::CallCount(spooler::Call::OpenPrinter2));
    EXPECT_EQ(0u, spooler::CallCount(spooler::Call::OpenPrinter));

    spooler::FailCall(spooler::Call::GetPrinter, ERROR_NOT_ENOUGH_MEMORY, 0);  // until cleared
    DWORD needed = 0;
    // Three rounds show that the failure isn't used up by the first call.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
        EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, GetLastError());
    }
    spooler::ClearFailures();
    // The ordinary answer to a null buffer returns, so the failure is gone while the handle opened
    // before it still works.
    EXPECT_FALSE(GetPrinterW(h, 2, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    spooler::ResetCallCounts();
    EXPECT_EQ(0u, spooler::CallCount(spooler::Call::GetPrinter));
    ClosePrinter(h);
}

TEST(SpoolerTest, RunTimeChangesFollowPrintersThroughRenameAndRemoval) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE h = Open(u"Office");
    // The handle was opened under the old name and must go on to reach the same printer under the
    // new one.
    ASSERT_TRUE(spooler::RenamePrinter(u"Office", u"Office New"));
    EXPECT_FALSE(spooler::RenamePrinter(u"Label", u"office new"));  // the name is taken
    DWORD needed = 0;
    // Just the size matters here, so the expected failure isn't checked.
    GetPrinterW(h, 4, nullptr, 0, &needed);
    std::vector<BYTE> info(needed);
    ASSERT_TRUE(GetPrinterW(h, 4, info.data(), needed, &needed));
    EXPECT_EQ(u"Office New", std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(info.data())->pPrinterName));

    WCHAR name[64];
    DWORD chars = 64;
    ASSERT_TRUE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(u"Office New", std::u16string(name));
    // "Office New" has 10 characters, and the count includes the closing zero, which gives 11. The
    // default printer has followed the rename as well.
    EXPECT_EQ(11u, chars);

    ASSERT_TRUE(spooler::ChangePrinter(u"Office New", [](spooler::PrinterSpec& p) { p.status = PRINTER_STATUS_OFFLINE; }));
    ASSERT_TRUE(spooler::RemovePrinter(u"office new"));
    // The handle outlives its printer: reading reports an invalid printer name, not an invalid
    // handle, and closing it below still succeeds.
    EXPECT_FALSE(GetPrinterW(h, 4, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INVALID_PRINTER_NAME, GetLastError());
    // The count is both input and output, so the capacity must be set again before another call.
    chars = 64;
    EXPECT_FALSE(GetDefaultPrinterW(name, &chars));
    // Removing the default printer leaves no default; no other printer takes its place.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_TRUE(ClosePrinter(h));

    spooler::PrinterSpec added;
    added.name = u"Added";
    added.driver = u"KV Laser";
    ASSERT_TRUE(spooler::AddPrinter(added));
    // The same name can't be added twice. The total is therefore 3 - 1 + 1 = 3.
    EXPECT_FALSE(spooler::AddPrinter(added));
    EXPECT_EQ(3u, spooler::Printers().size());
}

TEST(SpoolerTest, DefaultPrinterFollowsTheCharacterCountRules) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    DWORD chars = 0;
    EXPECT_FALSE(GetDefaultPrinterW(nullptr, &chars));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // The count is in characters, not bytes: 6 for "Office" and 1 for the closing zero.
    EXPECT_EQ(7u, chars);
    WCHAR name[7];
    // Six would hold the letters but not the zero, so the call must fail. It also raises chars to
    // 7, and the next call depends on that value.
    chars = 6;
    EXPECT_FALSE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(7u, chars);
    ASSERT_TRUE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(u"Office", std::u16string(name));
}

TEST(SpoolerTest, AnUnreadableFileNamesFileAndPlaceAndLeavesNoPrinters) {
    SpoolerFolder folder;
    // The message is a fragment to be found in the load error, so a row can leave out the file
    // name or the exact column.
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {"{\n  \"printers\": [\n    {\"name\": \"A\",, }\n  ]\n}", "printers.json: line 3, column"},
        {R"({"printers": [{"name": "A", "colour": 1}]})", "printers.json: printers[0].colour: unknown entry"},
        {R"({"printers": [{"name": "A", "port": 5}]})", "printers.json: printers[0].port: expected a text"},
        {R"({"printers": [{"name": "A", "devmode": {"duplex": "both"}}]})",
         "printers[0].devmode.duplex: expected one of simplex, vertical, horizontal"},
        {R"({"printers": [{"name": "A"}, {"name": "a"}]})", "printers[1].name: a second printer of this name"},
        {R"({"drivers": [{"name": "D", "version": 5}]})", "drivers[0].version: number out of range 3 to 4"},
        {R"({"drivers": [{"name": "D", "papers": [{"id": 9, "width": 100, "length": 100, "printable": [0, 0, 200, 50]}]}]})",
         "drivers[0].papers[0].printable: the area must lie inside the sheet"},
        {R"({"printers": [{"attributes": ["connection"], "name": "X"}]})", "printers[0]: a connection needs \"server\""},
        {"[1, 2]", "printers.json: top level: expected an object"},
        // A name cut at U+0000 would be another printer's name; another control character hides in it.
        {R"({"printers": [{"name": "Lab\u0000Annex"}, {"name": "Lab"}]})",
         "printers[0].name: the text holds the control character U+0000"},
        {R"({"printers": [{"name": "Lab", "port": "USB\u001b1"}]})", "printers[0].port: the text holds the control character U+001B"},
        {R"({"defaultPrinter": "Lab\nAnnex"})", "defaultPrinter: the text holds the control character U+000A"},
        {R"({"printers": [{"name": "Lab", "comment": "a\u0007b"}]})", "printers[0].comment: the text holds the control character U+0007"},
        // The parser would keep the second of two equal keys without a word.
        {R"({"printers": [{"name": "Lab", "driver": "D", "name": "Annex"}]})", "printers.json: printers[0].name: given twice"},
        {R"({"printers": [], /* once more */ "printers": [{"name": "X"}]})", "printers.json: printers: given twice"},
        {R"({"drivers": [{"name": "D"}, {"name": "E", "bins": [{"id": 1}, {"id": 2, "id": 3}]}]})",
         "drivers[1].bins[1].id: given twice"},
    };
    // Each row is valid JSON or nearly so, with one mistake whose place the error must name. For
    // example, a printable area reaching 200 on a sheet 100 wide is reported at
    // drivers[0].papers[0].printable.
    for (const Case& c : cases) {
        folder.WritePrinters(c.json);
        EXPECT_FALSE(spooler::Reload()) << c.json;
        EXPECT_NE(std::string::npos, spooler::LastLoadError().find(c.message)) << spooler::LastLoadError();
        // After a failed load the list is empty and enumerating it succeeds, with no half-read
        // printers and none left from an earlier load. The start value 1 shows that count is
        // written.
        DWORD needed = 1, count = 1;
        EXPECT_TRUE(EnumPrintersW(6, nullptr, 2, nullptr, 0, &needed, &count));
        EXPECT_EQ(0u, count);
    }
    // The texts people read in the properties may break their lines; equal keys in different objects
    // are no mistake.
    folder.WritePrinters(R"({"printers": [{"name": "A", "comment": "2nd floor,\r\nnext to\tthe kitchen",
                                           "location": "A\nB"}, {"name": "B"}]})");
    // This load follows a series of failed ones, so it also shows that an error doesn't stick once
    // the file is good.
    EXPECT_TRUE(spooler::Reload()) << spooler::LastLoadError();
    EXPECT_EQ(u"2nd floor,\r\nnext to\tthe kitchen", spooler::FindPrinter(u"A")->comment);
}

TEST(SpoolerTest, TheModelIsSavedInAFormItReadsBack) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    // The driver and the printer below are copied out of the model, so they survive the reset and
    // can be compared with what is read back.
    spooler::DriverSpec driver = *spooler::FindDriver(u"KV Laser");
    ASSERT_TRUE(spooler::SaveToFile());
    const spooler::PrinterSpec before = *spooler::FindPrinter(u"Office");
    // Dropping the model first makes the comparison meaningful; otherwise values still in memory
    // could hide something that was not written.
    spooler::ResetForTesting();
    ASSERT_TRUE(spooler::Reload()) << spooler::LastLoadError();
    const spooler::PrinterSpec after = *spooler::FindPrinter(u"Office");
    // Comparing the raw bytes covers every DEVMODE member, including those the other checks don't
    // name.
    EXPECT_EQ(0, std::memcmp(&before.devMode, &after.devMode, sizeof(DEVMODEW)));
    EXPECT_EQ(before.attributes, after.attributes);
    EXPECT_EQ(before.status, after.status);
    EXPECT_EQ(before.dataTypes, after.dataTypes);
    // That the printer is a connection must be written as well, since the flags of an enumeration
    // sort printers by it.
    EXPECT_TRUE(spooler::FindPrinter(u"\\\\printsrv\\Floor 3")->connection);
    const spooler::DriverSpec reread = *spooler::FindDriver(u"KV Laser");
    EXPECT_EQ(driver.driverVersion, reread.driverVersion);
    ASSERT_EQ(1u, reread.papers.size());
    EXPECT_EQ(2928, reread.papers[0].printable.bottom);
    EXPECT_EQ(driver.languages, reread.languages);
    EXPECT_TRUE(reread.duplex);
}

TEST(SpoolerTest, TheSpoolerLibraryExportsItsCallsAndCanHideOpenPrinter2) {
    SpoolerFolder folder;
    HMODULE winspool = LoadLibraryW(u"Winspool.drv");
    ASSERT_NE(nullptr, winspool);
    // Callers can look up OpenPrinter2W at run time, so a system without it is imitated by hiding
    // that one name; OpenPrinterW must stay visible.
    EXPECT_NE(nullptr, GetProcAddress(winspool, "OpenPrinter2W"));
    kv::platform::HideProcForTesting(u"Winspool.drv", "OpenPrinter2W");
    EXPECT_EQ(nullptr, GetProcAddress(winspool, "OpenPrinter2W"));
    EXPECT_NE(nullptr, GetProcAddress(winspool, "OpenPrinterW"));
    // Hiding changes state outside this test, so it has to be undone here or later tests would
    // miss the function.
    kv::platform::ResetModulesForTesting();
    FreeLibrary(winspool);
}

TEST(SpoolerTest, TheDocumentedExampleIsAValidFile) {
    SpoolerFolder folder;
    // Three steps up from this source file lead from tests/platform to the root that holds docs.
    // If the compiler was given a relative path, the test depends on the working directory.
    const std::filesystem::path doc =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "printers-json.md";
    std::ifstream in(doc);
    ASSERT_TRUE(in) << doc;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The opening fence with its line break is 8 characters long. The example therefore starts at
    // start + 8 and is end - start - 8 characters long, up to the closing fence.
    const auto start = text.find("```json\n");
    ASSERT_NE(std::string::npos, start);
    const auto end = text.find("```", start + 8);
    ASSERT_TRUE(spooler::LoadFromText(text.substr(start + 8, end - start - 8), "docs/printers-json.md"))
        << spooler::LastLoadError();
    ASSERT_EQ(3u, spooler::Printers().size());
    EXPECT_TRUE(spooler::FindPrinter(u"\\\\printsrv\\Floor 3").has_value());
    EXPECT_EQ(PRINTER_STATUS_PAUSED | PRINTER_STATUS_PAPER_OUT, spooler::FindPrinter(u"Label Printer")->status);
    // This printer's entry yields no DEVMODE, which shows as a dmSize of 0 instead of 220.
    EXPECT_EQ(0, spooler::FindPrinter(u"Label Printer")->devMode.dmSize);
    EXPECT_EQ(3u, spooler::FindDriver(u"Kelvane Laser PCL6")->bins.size());
}

// Four readers enumerate while this thread adds, renames and removes printers. The readers use the
// test's local variables by reference, so they must be joined before the test returns.
TEST(SpoolerTest, CallsFromManyThreadsSeeAConsistentModelWhileItChanges) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    std::atomic<bool> stop{false};
    std::atomic<int> enumerations{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                DWORD needed = 0, count = 0;
                EnumPrintersW(6, nullptr, 2, nullptr, 0, &needed, &count);
                std::vector<BYTE> buffer(needed);
                // The model may change between the two calls; the second call then asks for more room.
                if (!EnumPrintersW(6, nullptr, 2, buffer.data(), needed, &needed, &count)) {
                    // Too little room is the one failure a reader may see; any other error means
                    // the change leaked into the call.
                    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
                    continue;
                }
                const auto* r = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
                // A record whose name is missing would show a printer caught halfway through a
                // change.
                for (DWORD i = 0; i < count; ++i) EXPECT_NE(nullptr, r[i].pPrinterName);
                ++enumerations;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        spooler::PrinterSpec p;
        // The names run from "Churn A" to "Churn Z" and start over at i = 26. That works because
        // each round removes its printer before the next one begins.
        p.name = u"Churn " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        spooler::AddPrinter(p);
        spooler::RenamePrinter(p.name, p.name + u" renamed");
        spooler::RemovePrinter(p.name + u" renamed");
    }
    while (enumerations.load() < 10) std::this_thread::yield();
    // The wait above makes sure that enumerations really succeeded before the readers stop; 300
    // quick changes alone could finish before a thread has started.
    stop = true;
    for (auto& t : readers) t.join();
    // Every added printer was removed under its new name, so the three sample printers remain.
    EXPECT_EQ(3u, spooler::Printers().size());
}

TEST(SpoolerTest, AServerIsEnumeratedByNameOnlyWithTheNameFlag) {
    SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    std::u16string server = u"\\\\printsrv";
    DWORD needed = 0, count = 0;
    // This call asks for the size; its result is left unchecked because the second call proves the
    // outcome.
    EnumPrintersW(PRINTER_ENUM_NAME, server.data(), 4, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_NAME, server.data(), 4, buffer.data(), needed, &needed, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(u"\\\\printsrv\\Floor 3", std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(buffer.data())->pPrinterName));
    // Without the flag the name is ignored: this machine's printers.
    EnumPrintersW(PRINTER_ENUM_LOCAL, server.data(), 4, nullptr, 0, &needed, &count);
    // The local list needs its own size, so the buffer is resized to the new count of bytes before
    // it is used again.
    buffer.assign(needed, 0);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, server.data(), 4, buffer.data(), needed, &needed, &count));
    // The connection is left out, as PRINTER_ENUM_LOCAL was passed alone; Office and Label remain.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(u"Office", std::u16string(reinterpret_cast<PRINTER_INFO_4W*>(buffer.data())->pPrinterName));
    std::u16string unknown = u"\\\\nosuchserver";
    // With the name flag, a server that no printer belongs to counts as unreachable instead of
    // giving an empty list.
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_NAME, unknown.data(), 4, nullptr, 0, &needed, &count));
    EXPECT_EQ(RPC_S_SERVER_UNAVAILABLE, GetLastError());
}
