// The guarded DocumentProperties call and the host-name syntax check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/Util.h"
#include "LogTestSupport.h"
#include "platform/docproperties.h"
#include "platform/eventlog.h"
#include "platform/modules.h"
#include "platform/msgbox.h"
#include "platform/seh.h"
#include "platform/spooler.h"
#include "tests/interface/docproperties.h"
#include "tests/interface/eventlog.h"
#include "tests/interface/modules.h"
#include "tests/interface/spooler.h"

namespace {

namespace spooler = kv::platform::spooler;

// A state folder with the log on at level 1 and two printers whose drivers differ.
class UtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // theDebugLog is global and outlives a test, so it is reloaded after the folder is
        // configured. The spooler and module state is shared in the same way and is cleared before
        // anything is added.
        m_state.ConfigureLog(1);
        theDebugLog.ReloadForTesting();
        spooler::ResetForTesting();
        spooler::ResetDocumentPropertiesForTesting();
        kv::platform::ResetModulesForTesting();
        spooler::DriverSpec laser;
        laser.name = u"KV Laser";
        spooler::DriverSpec label;
        label.name = u"KV Label";
        // The drivers go in before the printers, which refer to them by name.
        ASSERT_TRUE(spooler::AddDriver(laser));
        ASSERT_TRUE(spooler::AddDriver(label));
        spooler::PrinterSpec office;
        office.name = u"Office";
        office.driver = u"KV Laser";
        office.port = u"LPT1:";
        // Copied from office to keep the port; the name and the driver are then replaced, so that
        // a crash can be tied to one driver and the other printer serves as the control.
        spooler::PrinterSpec labels = office;
        labels.name = u"Labels";
        labels.driver = u"KV Label";
        ASSERT_TRUE(spooler::AddPrinter(office));
        ASSERT_TRUE(spooler::AddPrinter(labels));
    }
    void TearDown() override {
        spooler::ResetDocumentPropertiesForTesting();
        spooler::ResetForTesting();
        kv::platform::ResetModulesForTesting();
        // A fresh folder without log settings is in place while the log reloads, so the global log
        // does not carry this test's settings into the next one. m_state still exists here, as
        // members are destroyed after TearDown.
        kv::test::TestStateFolder nothingConfigured;
        theDebugLog.ReloadForTesting();
    }
    // Returns the log lines without what precedes the message, so they can be compared as fixed
    // text. A log file that was never made counts as no lines.
    std::vector<std::string> LoggedLines() {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(m_state.LogPath())) return lines;
        for (const auto& line : kv::test::SplitLines(kv::test::ReadLogText(m_state.LogPath()))) {
            // The marker is 6 characters long, so "... _ERR_ Util:128 ..." becomes "Util:128 ...".
            // A line without it is kept whole and would show up in a comparison.
            const auto at = line.find(u"_ERR_ ");
            lines.push_back(kv::test::Narrow(at == std::u16string::npos ? line : line.substr(at + 6)));
        }
        return lines;
    }
    kv::test::TestStateFolder m_state;
};

TEST_F(UtilTest, DocumentPropertiesOfAWorkingDriverPassesThrough) {
    WCHAR name[] = u"Office";
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
    // With mode 0 the call fills nothing and returns the size in bytes that a DEVMODE buffer
    // needs.
    EXPECT_EQ(static_cast<LONG>(sizeof(DEVMODEW)), PDocumentProperties(nullptr, printer, name, nullptr, nullptr, 0));
    DEVMODEW input = spooler::DefaultDevMode(u"Office");
    // dmFields says which members of the input count. The output starts zeroed, so the device name
    // and paper size found in it below were filled in by the call.
    input.dmFields = DM_ORIENTATION;
    input.dmOrientation = DMORIENT_LANDSCAPE;
    DEVMODEW output{};
    EXPECT_EQ(IDOK, PDocumentProperties(nullptr, printer, name, &output, &input, DM_IN_BUFFER | DM_OUT_BUFFER));
    EXPECT_EQ(std::u16string(u"Office"), std::u16string(output.dmDeviceName));
    EXPECT_EQ(DMORIENT_LANDSCAPE, output.dmOrientation);
    EXPECT_EQ(9, output.dmPaperSize);
    ClosePrinter(printer);
    EXPECT_EQ(-1, PDocumentProperties(nullptr, printer, name, &output, nullptr, DM_OUT_BUFFER));  // closed handle
    // The error code has to get through the guard unchanged, and it is read before any other call
    // could replace it.
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    // An ordinary failure such as the closed handle is handed back silently; the log and the event
    // log are for a driver that crashes.
    EXPECT_TRUE(LoggedLines().empty());
    EXPECT_TRUE(kv::platform::ReadEventLogForTesting().empty());
}

TEST_F(UtilTest, CrashingDriverGivesMinusOneOneLogLineAndOneErrorEvent) {
    // The driver was added as "KV Laser". The crash below happens all the same, so the name is
    // matched without regard to case.
    spooler::CrashDriverInDocumentPropertiesForTesting(u"kv laser", EXCEPTION_ACCESS_VIOLATION);
    WCHAR office[] = u"Office";
    WCHAR labels[] = u"Labels";
    DEVMODEW output{};
    // No printer handle is passed, so the printer is found by its name alone.
    EXPECT_EQ(-1, PDocumentProperties(nullptr, nullptr, office, &output, nullptr, DM_OUT_BUFFER));
    // Another driver is not affected.
    EXPECT_EQ(IDOK, PDocumentProperties(nullptr, nullptr, labels, &output, nullptr, DM_OUT_BUFFER));

    // Comparing the whole list also proves that the working driver added no line. The number after
    // "Util:" is part of the text and is pinned with it.
    EXPECT_EQ(std::vector<std::string>{"Util:182 [PDocumentProperties] DocumentProperties EXCEPTION for printer "
                                       "'Office', ExceptionCode = 0xc0000005."},
              LoggedLines());
    const auto events = kv::platform::ReadEventLogForTesting();
    // Stops the test here if the count is wrong, since the lines below index the first event.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, events[0].type);
    ASSERT_EQ(1u, events[0].strings.size());
    EXPECT_EQ(std::u16string(u"Printer driver of printer 'Office' crashed when reading DocumentProperties, "
                             u"ExceptionCode = 0xc0000005. (Hint: add printer driver to BlockProperties value "
                             u"in registry.)"),
              events[0].strings[0]);
}

TEST_F(UtilTest, NetworkAddressCheckWithTheDnsCheck) {
    // The check the stand-in's "Dnsapi.dll" carries is the one the tools call.
    HMODULE dns = LoadLibraryW(u"Dnsapi.dll");
    ASSERT_NE(nullptr, dns);
    // Compares addresses, so the results below come from this very function and not from another
    // one of the same name.
    EXPECT_EQ(kv::platform::ToFarProc(&DnsValidateName_W), GetProcAddress(dns, "DnsValidateName_W"));
    FreeLibrary(dns);

    struct Case {
        const char16_t* address;
        DWORD expected;
    };
    // The codes of the DNS check come through unchanged, while 1 is the result of the digits rule.
    const Case cases[] = {
        {u"12345", 1},                                       // digits only: always refused
        {u"printserver", 0},
        {u"print-01.example.com", 0},
        {u"print server", static_cast<DWORD>(DNS_ERROR_INVALID_NAME_CHAR)},
        {u"print_server", static_cast<DWORD>(DNS_ERROR_NON_RFC_NAME)},
        {u"host.123", static_cast<DWORD>(DNS_ERROR_NUMERIC_NAME)},
        {u"", ERROR_INVALID_NAME},                           // refused by the DNS check already
    };
    CNetTools tools;
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::test::Narrow(c.address));
        EXPECT_EQ(c.expected, tools.ValidateNetAddrSyntax(c.address));
    }
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(UtilTest, WithoutTheDnsLibraryOnlyTheDigitsRuleHoldsAndEveryCallLogsIt) {
    // Hidden before the first check, because a library that is already loaded would not be looked
    // up again.
    kv::platform::HideModuleForTesting(u"Dnsapi.dll");
    CNetTools tools;
    EXPECT_EQ(0u, tools.ValidateNetAddrSyntax(u"printserver"));
    // Refused for its space when the DNS check is there, but accepted here: without the library a
    // 0 means no more than "not digits only".
    EXPECT_EQ(0u, tools.ValidateNetAddrSyntax(u"print server"));
    EXPECT_EQ(1u, tools.ValidateNetAddrSyntax(u"12345"));
    // An empty text has no character that is not a digit, so the digits rule refuses it with 1.
    // With the library present the same text gives ERROR_INVALID_NAME, so that verdict comes
    // first.
    EXPECT_EQ(1u, tools.ValidateNetAddrSyntax(u""));
    const std::string line = "Util:128 [CNetTools::ValidateNetAddrSyntax] Could not load DnsValidateName_W from "
                             "Dnsapi.dll, address check disabled...";
    // Four calls give four equal lines, whether the address was accepted or refused.
    EXPECT_EQ(std::vector<std::string>(4, line), LoggedLines());

    // A failed load is tried again on the next call.
    kv::platform::HideModuleForTesting(u"Dnsapi.dll", false);
    // The same object picks up the library once it can be loaded, and the line count stays at 4
    // because a working check logs nothing.
    EXPECT_EQ(static_cast<DWORD>(DNS_ERROR_INVALID_NAME_CHAR), tools.ValidateNetAddrSyntax(u"print server"));
    EXPECT_EQ(4u, LoggedLines().size());
}

TEST_F(UtilTest, LibraryWithoutTheEntryPointStaysLoadedAndIsNotAskedAgain) {
    // Here the library loads and just the function is absent, a state that is remembered, unlike a
    // failed load.
    kv::platform::HideProcForTesting(u"Dnsapi.dll", "DnsValidateName_W");
    CNetTools tools;
    EXPECT_EQ(0u, tools.ValidateNetAddrSyntax(u"print server"));
    kv::platform::HideProcForTesting(u"Dnsapi.dll", "DnsValidateName_W", false);
    // The function is available again, yet the result is still 0 because this object does not
    // repeat the lookup.
    EXPECT_EQ(0u, tools.ValidateNetAddrSyntax(u"print server"));
    EXPECT_EQ(2u, LoggedLines().size());
    // Both calls logged the disabled check, but the library was loaded a single time.
    EXPECT_EQ(1u, kv::platform::LoadLibraryCallsForTesting().size());
}

}  // namespace
