// The printer's default DEVMODE with its private part, and its data values, in the spooler stand-in.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/PrintTicketTestSupport.h"
#include "platform/SpoolerTestSupport.h"
#include "platform/docproperties.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "tests/interface/prntvpt.h"
#include "tests/interface/spooler.h"

namespace {

namespace spooler = kv::platform::spooler;

// GoogleTest builds a new fixture for each test, so the two tests share no folder object and SetUp
// writes the printers afresh before each body runs.
class SpoolerPrinterDataTest : public ::testing::Test {
protected:
    void SetUp() override { folder.WritePrinters(kv::test::FinishingPrinters()); }
    // The access mask travels in the defaults and decides later what the handle may change. A
    // failed open is recorded without stopping the test, and the caller gets whatever the call
    // left in h.
    HANDLE Open(const char16_t* name, ACCESS_MASK access) {
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
        HANDLE h = nullptr;
        std::u16string n(name);
        EXPECT_TRUE(OpenPrinterW(n.data(), &h, &defaults));
        return h;
    }
    // The printer's DEVMODE as its driver gives it.
    std::vector<BYTE> DevMode(HANDLE printer, const char16_t* name) {
        std::u16string n(name);
        // With no output buffer and mode 0 the call returns the bytes needed, private part
        // included. A result of zero or less gives an empty vector instead of a huge size from a
        // negative number.
        const LONG size = DocumentPropertiesW(nullptr, printer, n.data(), nullptr, nullptr, 0);
        std::vector<BYTE> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
        EXPECT_EQ(DocumentPropertiesW(nullptr, printer, n.data(), reinterpret_cast<DEVMODEW*>(bytes.data()), nullptr, DM_OUT_BUFFER),
                  IDOK);
        return bytes;
    }
    kv::test::SpoolerFolder folder;
};

TEST_F(SpoolerPrinterDataTest, DriversGiveTheirPrivatePartAndLevelEightStoresIt) {
    HANDLE virtualPrinter = Open(u"Virtual", PRINTER_ALL_ACCESS);
    std::vector<BYTE> dm = DevMode(virtualPrinter, u"Virtual");
    // 220 bytes of public DEVMODEW plus 1032 private bytes make 1252. The first mark sits right
    // behind the public part and the second at 1244, eight bytes before the end. The assertion is
    // fatal because the comparisons below read at these offsets.
    ASSERT_EQ(dm.size(), 220u + 1032u);
    EXPECT_EQ(std::memcmp(dm.data() + 220, "KVEX", 4), 0);
    EXPECT_EQ(std::memcmp(dm.data() + 1244, "KVPD", 4), 0);
    HANDLE finisher = Open(u"Finisher", PRINTER_ACCESS_USE);
    EXPECT_EQ(DevMode(finisher, u"Finisher").size(), 220u + kv::platform::printticket::DriverExtraSize(true));
    HANDLE laser = Open(u"Laser", PRINTER_ACCESS_USE);
    // A driver without private data gives just the public 220 bytes.
    EXPECT_EQ(DevMode(laser, u"Laser").size(), 220u);

    // Offset 230 is the eleventh private byte, past the four-byte mark at 220, so the block keeps
    // its mark while its content differs from what the driver gave.
    dm[230] = 0x5A;  // a change of the driver's private part
    PRINTER_INFO_8W info{reinterpret_cast<DEVMODEW*>(dm.data())};
    EXPECT_FALSE(SetPrinterW(finisher, 8, reinterpret_cast<LPBYTE>(&info), 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);  // a handle without administrator access
    // This handle has full access, so the refusal can come only from the level, not from missing
    // rights.
    EXPECT_FALSE(SetPrinterW(virtualPrinter, 2, reinterpret_cast<LPBYTE>(&info), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    ASSERT_TRUE(SetPrinterW(virtualPrinter, 8, reinterpret_cast<LPBYTE>(&info), 0));
    // Comparing whole vectors covers the length and every byte, so a lost private part or a lost
    // change at 230 would both show.
    EXPECT_EQ(DevMode(virtualPrinter, u"Virtual"), dm);
    // It survives the written-back printers.json.
    ASSERT_TRUE(spooler::SaveToFile());
    ASSERT_TRUE(spooler::Reload());
    HANDLE again = Open(u"Virtual", PRINTER_ACCESS_USE);
    EXPECT_EQ(DevMode(again, u"Virtual"), dm);
    for (HANDLE h : {virtualPrinter, finisher, laser, again}) ClosePrinter(h);
}

TEST_F(SpoolerPrinterDataTest, DataValuesAreSetReadDeletedAndCanFailOneByOne) {
    HANDLE admin = Open(u"Virtual", PRINTER_ALL_ACCESS);
    DWORD value = 0x3BD;
    // The printer data calls return their error code directly, so these checks don't use
    // GetLastError.
    EXPECT_EQ(SetPrinterDataW(admin, u"OptionsExCapabilities", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_SUCCESS);
    value = 5;
    EXPECT_EQ(SetPrinterDataW(admin, u"PunchCaps", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_SUCCESS);
    DWORD type = 0, read = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(admin, u"optionsexcapabilities", &type, reinterpret_cast<LPBYTE>(&read), 4, &needed), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, 0x3BDu);
    // Asking with no buffer reports ERROR_MORE_DATA and the size, here the 4 bytes of a DWORD.
    EXPECT_EQ(GetPrinterDataW(admin, u"PunchCaps", &type, nullptr, 0, &needed), ERROR_MORE_DATA);
    EXPECT_EQ(needed, 4u);
    // Deleting ignores case as reading does. The second delete, under the original spelling,
    // proves that the value is gone.
    EXPECT_EQ(DeletePrinterDataW(admin, u"PUNCHCAPS"), ERROR_SUCCESS);
    EXPECT_EQ(DeletePrinterDataW(admin, u"PunchCaps"), ERROR_FILE_NOT_FOUND);

    // The failure is tied to one value name without regard to case and hits both setting and
    // deleting. BindCaps still succeeds in between, and ERROR_SUCCESS lifts the failure again.
    spooler::FailPrinterDataForTesting(u"StapleCaps", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(SetPrinterDataW(admin, u"StapleCaps", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DeletePrinterDataW(admin, u"staplecaps"), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(SetPrinterDataW(admin, u"BindCaps", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_SUCCESS);
    spooler::FailPrinterDataForTesting(u"StapleCaps", ERROR_SUCCESS);
    // This is the first time StapleCaps is really stored, because the earlier attempt failed. It
    // therefore comes after BindCaps in the order checked below.
    EXPECT_EQ(SetPrinterDataW(admin, u"StapleCaps", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_SUCCESS);

    HANDLE user = Open(u"Virtual", PRINTER_ACCESS_USE);
    EXPECT_EQ(SetPrinterDataW(user, u"BindCaps", REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4), ERROR_ACCESS_DENIED);
    // The values keep the order they were first set in, also in the written-back printers.json.
    ASSERT_TRUE(spooler::SaveToFile());
    ASSERT_TRUE(spooler::Reload());
    std::vector<std::u16string> names;
    const auto printer = spooler::FindPrinter(u"Virtual");
    for (const auto& v : printer->printerData) names.push_back(v.name);
    // PunchCaps was set second but deleted, so it leaves no gap.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"OptionsExCapabilities", u"BindCaps", u"StapleCaps"}));
    ClosePrinter(admin);
    ClosePrinter(user);
}

}  // namespace
