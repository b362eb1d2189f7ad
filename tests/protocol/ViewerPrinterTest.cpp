// Which printer a viewer job names: the header's printer, else the current one; and the product's
// own virtual printer, which shows the job itself and so never waits for a printed report.
#include "ViewerTestSupport.h"
#include "config/ConfigHost.h"
#include "platform/spooler.h"
#include "printers/PrinterList.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

namespace spooler = kv::platform::spooler;

// Sets up two spooler printers that share a port and a driver, enters them in a CPrinterList and
// sends viewer jobs, then reads from the fake library which printer name and open mode reached it.
// ViewerAppConfiguration hands out the fake services' own configuration and lock as the
// application-wide ones, so both routes lead to the same object. The fixture builds in order:
// configuration, driver, printers, list. Its destructor takes the shared pointers back before the
// objects behind them go.
class ViewerAppConfiguration : public kv::config::IApplicationConfiguration {
public:
    explicit ViewerAppConfiguration(FakeProtoServices& services) : m_services(services) {}
    CFullConfiguration* GetConfiguration() override { return m_services.config.get(); }
    void LockConfiguration() override { m_services.LockConfiguration(); }
    void UnlockConfiguration() override { m_services.UnlockConfiguration(); }

private:
    FakeProtoServices& m_services;
};

class ViewerPrinterTest : public ViewerTestBase {
protected:
    ViewerPrinterTest() : application(services) {
        services.config->UpdateFullValues([](FullConfigurationValues& v) {
            v.DefPrintState = 1;
            v.WatchPrinters = 0;
            v.CachePrinterProperties = 0;
            v.UseWDefault = 0;
        });
        services.config->UpdateValues([](ConfigurationValues& v) { v.SelectedPrinter = u"Laser"; });
        kv::config::SetApplicationConfiguration(&application);
        spooler::DriverSpec driver;
        driver.name = u"Laser Driver";
        // Added before the printers, which refer to it by name.
        spooler::AddDriver(driver);
        for (const char16_t* name : {u"Laser", u"Own"}) {
            spooler::PrinterSpec printer;
            printer.name = name;
            printer.port = u"LPT1:";
            printer.driver = u"Laser Driver";
            spooler::AddPrinter(printer);
        }
        list = std::make_unique<CPrinterList>();
        EXPECT_TRUE(list->Initialize(nullptr, 0));
        // Only lent: the fixture owns the list, so the destructor clears this pointer before it
        // frees the list.
        services.printerList = list.get();
        laser = IdOf(u"Laser");
        own = IdOf(u"Own");
        list->SetPrinterInfo(laser, u"Laser", TRUE, u"PCL5", nullptr);
        // Apart from id and name, the two printers differ only in this fourth argument, which is
        // what makes "Own" the virtual printer.
        list->SetPrinterInfo(own, u"Own", TRUE, u"$KVOG$", nullptr);
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->version = 1;  // synchronous: each job ends with its last packet
    }
    ~ViewerPrinterTest() override {
        services.printerList = nullptr;
        list.reset();
        kv::config::SetApplicationConfiguration(nullptr);
    }
    LONG IdOf(const std::u16string& name) {
        CPrinterInfo info;
        EXPECT_TRUE(list->GetPrinterInfo(name.c_str(), &info));
        return info.m_printerId;
    }

    ViewerAppConfiguration application;
    std::unique_ptr<CPrinterList> list;
    LONG laser = -1, own = -1;
};

TEST_F(ViewerPrinterTest, JobNamesTheHeadersPrinterElseTheCurrentOne) {
    // Both ids must lead to "Laser": the first names it, and "-1" falls back to SelectedPrinter,
    // which the fixture set to "Laser".
    for (const std::string& id : {std::to_string(laser), std::string("-1")}) {
        fake->Reset();
        {
            std::lock_guard<std::mutex> guard(fake->lock);
            // Set after the reset so that this pass also runs with synchronous writes.
            fake->version = 1;
        }
        auto host = OpenViewerJob(kv::remote::JOB_TO_VIEWER, id.c_str());
        EXPECT_EQ(Ack(1), SendPacket(*host, 0, FirstPacket({PrintData(20)}))) << id;
        std::lock_guard<std::mutex> guard(fake->lock);
        EXPECT_EQ(u"Laser", fake->printerName) << id;
    }
}

TEST_F(ViewerPrinterTest, OwnVirtualPrinterClearsTheReportAndTheModesLowBits) {
    auto host = OpenViewerJob(kv::remote::JOB_TO_VIEWER, std::to_string(own).c_str());
    EXPECT_EQ(Ack(1), SendPacket(*host, 0, FirstPacket({Block(2, DevMode(295, true, 0x0A)), PrintData(20)})));
    std::lock_guard<std::mutex> guard(fake->lock);
    EXPECT_EQ(u"Own", fake->printerName);
    // The trailer 0x0A gives mode 0x103 for an ordinary job; with the low two bits cleared for
    // this printer, 0x100 is left.
    EXPECT_EQ(0x100u, fake->openMode);
    EXPECT_TRUE(fake->closedJobs.empty());  // no printed report awaited: the job stays with the viewer
}

}  // namespace
}  // namespace kv::test
