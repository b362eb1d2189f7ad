// Opening printers without the spooler cache, with the log lines the callers rely on.
#include <gtest/gtest.h>

#include "foundation/PrinterHandle.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/modules.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

// Opens and closes printers through CPrinterHandle and checks two traces of it: the log lines and
// the spooler's count of each call. The counts tell which open function was taken and that a
// handle is given back once, whether by reopening, by Close or by the destructor. The sample
// printers must be written before a test body runs, since the opens look them up by name.
class PrinterHandleTest : public kv::test::PrinterTestBase {
protected:
    PrinterHandleTest() { WritePrinters(kv::test::kSamplePrinters); }
};

TEST_F(PrinterHandleTest, OpensTheServersPrinterWithoutTheCacheAndLogsTheFullName) {
    {
        CPrinterHandle handle;
        ASSERT_TRUE(handle.Open(u"printsrv", u"Floor 3", PRINTER_ACCESS_USE));
        EXPECT_TRUE(handle.IsOpen());
        // Server and printer are joined as \\server\printer, and the access mask is logged in
        // decimal: PRINTER_ACCESS_USE is 8.
        EXPECT_EQ(1u, TraceLinesWith(u"[CPrinterHandle::Open] Opening printer/monitor/port '\\\\printsrv\\Floor 3' "
                                     u"with access 8."));
        EXPECT_EQ(1u, spooler::CallCount(spooler::Call::OpenPrinter2));
        EXPECT_EQ(0u, spooler::CallCount(spooler::Call::OpenPrinter));

        // Opening an open handle closes it first; an empty server names a local printer.
        ASSERT_TRUE(handle.Open(u"", u"Office", 0));
        EXPECT_EQ(1u, spooler::CallCount(spooler::Call::ClosePrinter));
        EXPECT_EQ(1u, LogLinesWith(u"Opening printer/monitor/port 'Office' with access 0.").size());
    }
    EXPECT_EQ(2u, spooler::CallCount(spooler::Call::ClosePrinter));  // the destructor closed it
    EXPECT_TRUE(LogLinesWith(u"_ERR_").empty());
}

TEST_F(PrinterHandleTest, AFailedOpenStaysClosedAndKeepsTheSpoolersError) {
    CPrinterHandle handle;
    EXPECT_FALSE(handle.Open(nullptr, u"No Such Printer", PRINTER_ALL_ACCESS));
    // Read straight after Open, before another call can change it. Open also logs the failure, so
    // this shows that logging leaves the last error intact.
    EXPECT_EQ(ERROR_INVALID_PRINTER_NAME, GetLastError());
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(1u, ErrorLinesWith(u"[CPrinterHandle::Open] Opening printer failed with error 1801."));

    // Clears the count left by the failed open above, so that zero proves a null or empty printer
    // name is refused without asking the spooler.
    spooler::ResetCallCounts();
    EXPECT_FALSE(handle.Open(nullptr, nullptr, 0));
    EXPECT_FALSE(handle.Open(u"printsrv", u"", 0));
    EXPECT_EQ(0u, spooler::CallCount(spooler::Call::OpenPrinter2));
}

TEST_F(PrinterHandleTest, WithoutOpenPrinter2EveryOpenLogsAndStillOpens) {
    kv::platform::HideProcForTesting(u"Winspool.drv", "OpenPrinter2W");
    CPrinterHandle handle;
    // Two opens, because the missing function must be reported each time and not just once, while
    // both go through OpenPrinter instead.
    ASSERT_TRUE(handle.Open(nullptr, u"Office", PRINTER_ACCESS_USE));
    ASSERT_TRUE(handle.Open(nullptr, u"Label", PRINTER_ACCESS_USE));
    EXPECT_EQ(2u, ErrorLinesWith(u"[CPrinterHandle::OpenPrinterNoCache] Error, could not use "
                               u"OpenPrinter2!"));
    EXPECT_EQ(2u, spooler::CallCount(spooler::Call::OpenPrinter));
    EXPECT_EQ(0u, spooler::CallCount(spooler::Call::OpenPrinter2));
}

TEST_F(PrinterHandleTest, AFailingCloseIsLoggedAndForgetsTheHandle) {
    CPrinterHandle handle;
    ASSERT_TRUE(handle.Open(nullptr, u"Office", 0));
    // With the service stopped after the open, ClosePrinter itself fails with 1722. The handle is
    // dropped all the same, so the second Close makes no call and the count stays at 1.
    spooler::StopService();
    handle.Close();
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(1u, LogLinesWith(u"[CPrinterHandle::Close] ClosePrinter failed with error 1722.").size());
    handle.Close();  // nothing held: nothing to close
    EXPECT_EQ(1u, spooler::CallCount(spooler::Call::ClosePrinter));
}
