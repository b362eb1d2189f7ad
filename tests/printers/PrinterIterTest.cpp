// One enumeration of this machine's printers: walk, lookup by name, narrowing, and refused sizes.
#include <gtest/gtest.h>

#include "printers/PrinterIter.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

class PrinterIterTest : public kv::test::PrinterTestBase {};

TEST_F(PrinterIterTest, WalksLocalPrintersAndConnectionsWithTheirDrivers) {
    WritePrinters(kv::test::kSamplePrinters);
    CPrinterIter iter(nullptr);
    ASSERT_TRUE(iter.Initialize());
    ASSERT_TRUE(iter.IsInitialized());
    EXPECT_EQ(1u, LogLinesWith(u"Printer iterator for server '' created.").size());
    const std::pair<std::u16string, std::u16string> expected[] = {
        {u"Office", u"KV Laser"}, {u"Label", u"KV Label"}, {u"\\\\printsrv\\Floor 3", u"KV Laser"}};
    std::u16string name, driver;
    // The result of each step is carried into the next round: the assertion at the top of the loop
    // catches a walk that ends too early, and the check after the loop one that goes on too long.
    bool more = iter.GetFirst(&name);
    for (const auto& [printer, printerDriver] : expected) {
        ASSERT_TRUE(more);
        EXPECT_EQ(printer, name);
        ASSERT_TRUE(iter.GetCurrentDriver(&driver));
        EXPECT_EQ(printerDriver, driver);
        more = iter.GetNext(&name);
    }
    EXPECT_FALSE(more);
    EXPECT_FALSE(iter.GetCurrent(&name));
    EXPECT_FALSE(iter.GetCurrentDriver(&driver));  // the index stays at the count
    EXPECT_TRUE(iter.Initialize());                 // enumerates once
    // One call asks for the size and one fetches the data; the repeated Initialize added none.
    EXPECT_EQ(2u, spooler::CallCount(spooler::Call::EnumPrinters));
}

TEST_F(PrinterIterTest, AMachineWithoutPrintersIsInitializedEmpty) {
    CPrinterIter iter(nullptr);
    // Success and being initialized differ here: an empty machine is no error, yet IsInitialized
    // needs at least one entry. Callers that must tell failure from emptiness have to look at
    // Initialize's result.
    EXPECT_TRUE(iter.Initialize());
    EXPECT_FALSE(iter.IsInitialized());
    std::u16string name;
    EXPECT_FALSE(iter.GetFirst(&name));
    EXPECT_FALSE(iter.FindAndRemoveFromIterScope(u"Office", nullptr));
    EXPECT_EQ(1u, LogLinesWith(u"No printers present.").size());
}

TEST_F(PrinterIterTest, APrinterFoundByNameLeavesTheWalk) {
    WritePrinters(kv::test::kSamplePrinters);
    CPrinterIter iter(nullptr);
    ASSERT_TRUE(iter.Initialize());
    std::u16string driver;
    // The lookup ignores case, while the log shows the name as the spooler spells it. Removal
    // affects this iterator's entries, so the repeated lookup below finds nothing.
    ASSERT_TRUE(iter.FindAndRemoveFromIterScope(u"office", &driver));
    EXPECT_EQ(u"KV Laser", driver);
    EXPECT_EQ(1u, LogLinesWith(u"Removing printer 'Office' from iterator scope.").size());
    EXPECT_FALSE(iter.FindAndRemoveFromIterScope(u"office", &driver));
    EXPECT_FALSE(iter.FindAndRemoveFromIterScope(nullptr, &driver));
    std::u16string name;
    ASSERT_TRUE(iter.GetFirst(&name));
    EXPECT_EQ(u"Label", name);
    // Removes an entry ahead of the current one in mid-walk. The walk stands on Label, and with
    // Floor 3 gone GetNext has nowhere to go. The driver pointer may be null when the caller needs
    // no driver.
    ASSERT_TRUE(iter.FindAndRemoveFromIterScope(u"\\\\PRINTSRV\\floor 3", nullptr));
    EXPECT_FALSE(iter.GetNext(&name));
}

TEST_F(PrinterIterTest, SpoolerFailuresAreLoggedAndLeaveNoEntries) {
    WritePrinters(kv::test::kSamplePrinters);
    spooler::StopService();
    {
        CPrinterIter iter(nullptr);
        EXPECT_FALSE(iter.Initialize());
        EXPECT_FALSE(iter.IsInitialized());
        // 1722 is the Windows error for an unavailable RPC server, which a stopped spooler service
        // gives.
        EXPECT_EQ(1u, ErrorLinesWith(u"[CPrinterIter::Initialize] EnumPrinters failed with "
                                   u"error 1722."));
    }
    spooler::StartService();
    // The size query succeeds and the fetch fails, so this covers the path where a buffer size is
    // already known. ERROR_NOT_ENOUGH_MEMORY is the 8 in the log line.
    spooler::FailCall(spooler::Call::EnumPrinters, ERROR_NOT_ENOUGH_MEMORY, 1, 1);  // the second call fails
    CPrinterIter iter(nullptr);
    EXPECT_FALSE(iter.Initialize());
    EXPECT_FALSE(iter.IsInitialized());
    EXPECT_EQ(1u, LogLinesWith(u"EnumPrinters failed with error 8.").size());
}

TEST_F(PrinterIterTest, AnEnumerationAbove64MiBIsRefusedBeforeAllocating) {
    spooler::PrinterSpec big;
    // The comment alone takes 520,000 bytes in UTF-16. Two printers exceed a million bytes and
    // must pass; 130 reach 67,600,000, just above the limit of 67,108,864.
    big.comment = std::u16string(260000, u'c');
    for (int i = 0; i < 2; ++i) {
        big.name = u"Big " + kv::text::FromUtf8(std::to_string(i));
        ASSERT_TRUE(spooler::AddPrinter(big));
    }
    {
        CPrinterIter iter(nullptr);  // about a million bytes: a print server of many queues answers more
        EXPECT_TRUE(iter.Initialize());
        EXPECT_EQ(2u, iter.GetCount());
    }
    // Starts at 2 because printers 0 and 1 already exist, which makes 130 in all.
    for (int i = 2; i < 130; ++i) {
        big.name = u"Big " + kv::text::FromUtf8(std::to_string(i));
        ASSERT_TRUE(spooler::AddPrinter(big));
    }
    spooler::ResetCallCounts();
    CPrinterIter iter(nullptr);
    EXPECT_FALSE(iter.Initialize());
    EXPECT_FALSE(iter.IsInitialized());
    EXPECT_EQ(1u, LogLinesWith(u"above the limit of 67108864 bytes.").size());
    // A single call means that the size query was enough to refuse; fetching the data would have
    // been a second one.
    EXPECT_EQ(1u, spooler::CallCount(spooler::Call::EnumPrinters));
}

TEST_F(PrinterIterTest, AServerNameWithoutTheNameFlagListsThisMachineAsWindowsDoes) {
    WritePrinters(kv::test::kSamplePrinters);
    CPrinterIter iter(u"\\\\printsrv");
    ASSERT_TRUE(iter.Initialize());
    // The count is that of the local sample, connection included, although a server was named; the
    // name still appears in the log line.
    EXPECT_EQ(3u, iter.GetCount());
    EXPECT_EQ(1u, LogLinesWith(u"Printer iterator for server '\\\\printsrv' created.").size());
}
