// The printer list's upkeep of its properties cache: what it asks for at start and when printers
// come, change or get new printing preferences, what it stores, what it serves from the cache, and
// a list that goes while its cache workers still run.
#include <gtest/gtest.h>

#include <functional>

#include "platform/messages.h"
#include "platform/spooler.h"
#include "printers/CacheController.h"
#include "printers/CacheWorker.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "printers/PropertyCacheTestSupport.h"
#include "printers/PropertyTestSupport.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;
using kv::test::CapabilityGate;

namespace {

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        if (done()) return true;
        Sleep(10);
    }
    return done();
}

LONG IdOf(CPrinterList& list, const char16_t* name) {
    CPrinterInfo info;
    return list.GetPrinterInfo(name, &info) ? info.m_printerId : 0;
}

bool IsCached(CPrinterList& list, const char16_t* name) {
    CPrinterInfo info;
    return list.GetPrinterInfo(name, &info) && info.m_propertiesCached == 1;
}

PropertyRequestOptions AllParts() {
    PropertyRequestOptions o;
    o.Comments = o.Color = o.Capability2 = o.SecurePrint = o.Punch = o.Staple = o.Bind = o.NUp = 1;
    return o;
}

std::vector<BYTE> Bytes(const CAdvMemFile& file) {
    if (file.GetLength() == 0) return {};
    return std::vector<BYTE>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

std::u16string Text(const std::vector<BYTE>& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

}  // namespace

class PrinterListCacheTest : public kv::test::PropertyTestBase {
protected:
    PrinterListCacheTest() {
        app.Set([](FullConfigurationValues& v) {
            v.SendProperties = 1;
            v.CachePrinterProperties = 1;
        });
    }
    void TearDown() override {
        gate.Release();
        EXPECT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    }
    CObservationTiming ShortTiming() const {
        CObservationTiming timing;
        timing.quietPeriodMs = 50;
        timing.spoolerPassMs = 20;
        timing.spoolerStopWaitMs = 5000;
        timing.cacheWorkerWaitMs = 5000;
        return timing;
    }
    // The printer's block as the list answers it now.
    std::vector<BYTE> Block(CPrinterList& list, const char16_t* name) {
        CAdvMemFile out;
        const PropertyRequestOptions all = AllParts();
        if (!list.GetPrinterProps(static_cast<DWORD>(IdOf(list, name)), &out, &all)) return {};
        return Bytes(out);
    }

    CapabilityGate gate;
    kv::test::FakeApplication app;
};

TEST_F(PrinterListCacheTest, EnabledPrintersAreCachedAtStartAndRequestsAreAnsweredFromTheCache) {
    CPrinterList list;
    list.SetObservationTiming(ShortTiming());
    ASSERT_TRUE(list.Initialize(nullptr, 1));
    ASSERT_TRUE(WaitUntil([&] { return IsCached(list, u"Office Laser") && IsCached(list, u"Plain"); }));
    EXPECT_FALSE(IsCached(list, u"Orphan"));  // its driver is missing: the worker fails, nothing stored
    const int queries = gate.Calls(u"Office Laser");
    const std::vector<BYTE> block = Block(list, u"Office Laser");
    EXPECT_FALSE(block.empty());
    EXPECT_EQ(queries, gate.Calls(u"Office Laser"));  // no capability query for the answer
    EXPECT_EQ(1u, LogLinesWith(u"Found properties in cache (").size());
    EXPECT_TRUE(LogLinesWith(u"Have to request printer properties now.").empty());

    // A part of the block is cut from the cached one; the zipped PPD is never taken from the cache.
    PropertyRequestOptions comments;
    comments.Comments = 1;
    CAdvMemFile out;
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(IdOf(list, u"Office Laser")), &out, &comments));
    EXPECT_EQ(2u, LogLinesWith(u"Found properties in cache (").size());
    EXPECT_EQ(queries, gate.Calls(u"Office Laser"));
}

TEST_F(PrinterListCacheTest, CachingNeedsBothSwitchesAndBlockedDriversAreNeverQueried) {
    const struct {
        DWORD send, cache;
        bool cached;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
    for (const auto& c : cases) {
        app.Set([&](FullConfigurationValues& v) {
            v.SendProperties = c.send;
            v.CachePrinterProperties = c.cache;
            v.BlockProperties = {u"Plain"};
        });
        CPrinterList list;
        ASSERT_TRUE(list.Initialize(nullptr, 1));
        ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
        EXPECT_EQ(c.cached, IsCached(list, u"Office Laser")) << c.send << c.cache;
        EXPECT_FALSE(IsCached(list, u"Plain"));
        // A fresh request for the blocked printer asks for an empty block: the driver is not touched.
        CAdvMemFile out;
        const PropertyRequestOptions all = AllParts();
        EXPECT_TRUE(list.GetPrinterProps(static_cast<DWORD>(IdOf(list, u"Plain")), &out, &all));
        EXPECT_EQ(0, gate.Calls(u"Plain"));
    }
}

TEST_F(PrinterListCacheTest, AddedChangedAndNewPreferencePrintersAreQueriedAgainAndTheirNewBlockServed) {
    CPrinterList list;
    list.SetObservationTiming(ShortTiming());
    const size_t watches = LogLinesWith(u"Now observing").size();
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] {
        return IsCached(list, u"Office Laser") && LogLinesWith(u"Now observing").size() > watches;
    }));

    // Added.
    spooler::PrinterSpec annex;
    annex.name = u"Annex";
    annex.driver = u"Laser";
    annex.comment = u"Annex comment";
    ASSERT_TRUE(spooler::AddPrinter(annex));
    ASSERT_TRUE(WaitUntil([&] { return IsCached(list, u"Annex"); }));
    EXPECT_NE(std::u16string::npos, Text(Block(list, u"Annex")).find(u"Annex comment"));

    // Changed: the new comment is in the block the list serves, and it is served from the cache.
    ASSERT_TRUE(spooler::ChangePrinter(u"Office Laser", [](spooler::PrinterSpec& p) { p.comment = u"Moved to 3"; }));
    ASSERT_TRUE(WaitUntil([&] { return Text(Block(list, u"Office Laser")).find(u"Moved to 3") != std::u16string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return IsCached(list, u"Office Laser"); }));
    const int queries = gate.Calls(u"Office Laser");
    EXPECT_NE(std::u16string::npos, Text(Block(list, u"Office Laser")).find(u"Moved to 3"));
    EXPECT_EQ(queries, gate.Calls(u"Office Laser"));

    // New printing preferences of the user.
    const size_t updates = LogLinesWith(u"Got update event for property cache (PrinterID=").size();
    const BYTE devMode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kv::test::WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Office Laser", REG_BINARY, devMode, 8);
    ASSERT_TRUE(WaitUntil([&] {
        return LogLinesWith(u"Got update event for property cache (PrinterID=").size() > updates && IsCached(list, u"Office Laser");
    }));
    EXPECT_GT(gate.Calls(u"Office Laser"), queries);
    EXPECT_FALSE(Block(list, u"Office Laser").empty());
}

TEST_F(PrinterListCacheTest, ARenamedPrintersOldBlockIsNeverServedUnderItsNewName) {
    app.Set([](FullConfigurationValues& v) { v.DefPrintState = 0; });  // disabled: no refresh after the rename
    CPrinterList list;
    list.SetObservationTiming(ShortTiming());
    const size_t watches = LogLinesWith(u"Now observing").size();
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(u"Now observing").size() > watches; }));
    ASSERT_TRUE(spooler::ChangePrinter(u"Plain", [](spooler::PrinterSpec& p) { p.comment = u"Before"; }));
    ASSERT_TRUE(WaitUntil([&] { return Text(Block(list, u"Plain")).find(u"Before") != std::u16string::npos; }));
    const LONG id = IdOf(list, u"Plain");
    ASSERT_NE(0u, LogLinesWith(u"Have to request printer properties now.").size());
    ASSERT_TRUE(IsCached(list, u"Plain") || !Block(list, u"Plain").empty());

    ASSERT_TRUE(spooler::RenamePrinter(u"Plain", u"Plain 2"));
    ASSERT_TRUE(spooler::ChangePrinter(u"Plain 2", [](spooler::PrinterSpec& p) { p.comment = u"After"; }));
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Plain 2") == id; }));
    const std::u16string served = Text(Block(list, u"Plain 2"));
    EXPECT_EQ(std::u16string::npos, served.find(u"Before"));

    // A block that a worker computed under the old name arrives after the rename: it is not stored.
    list.UpdateCacheEntry(id, u"Plain", CAdvMemFile());
    EXPECT_GE(ErrorLinesWith(u"Printer is not the correct one."), 1u);
}

TEST_F(PrinterListCacheTest, ABlockForAnIdThatPassedToAnotherRecordOfTheSameNameIsNotStored) {
    CPrinterList list;
    list.SetObservationTiming(ShortTiming());
    gate.Hold(u"Plain");
    size_t watches = LogLinesWith(u"Now observing").size();
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    ASSERT_TRUE(gate.WaitHeld(u"Plain"));
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(u"Now observing").size() > watches; }));
    const LONG id = IdOf(list, u"Plain");

    // Plain goes and comes back, disabled now, so nothing asks for it and its old worker still runs.
    app.Set([](FullConfigurationValues& v) { v.DefPrintState = 0; });
    list.CopyPrinterListConfigFromAppConfig();
    const spooler::PrinterSpec plain = *spooler::FindPrinter(u"Plain");
    watches = LogLinesWith(u"Now observing").size();
    ASSERT_TRUE(spooler::RemovePrinter(u"Plain"));
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Plain") == 0 && LogLinesWith(u"Now observing").size() > watches; }));
    ASSERT_TRUE(spooler::AddPrinter(plain));
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Plain") != 0; }));
    ASSERT_EQ(id, IdOf(list, u"Plain"));

    gate.Release(u"Plain");
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_FALSE(IsCached(list, u"Plain"));
    EXPECT_EQ(1u, ErrorLinesWith(u"Printer is not the correct one."));
}

TEST_F(PrinterListCacheTest, AListThatGoesWhileItsWorkersRunLeavesThemNothingToTouch) {
    auto list = std::make_unique<CPrinterList>();
    CObservationTiming timing = ShortTiming();
    timing.cacheWorkerWaitMs = 100;
    list->SetObservationTiming(timing);
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(list->Initialize(nullptr, 1));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    list.reset();  // gives up waiting after 100 ms, with a line
    EXPECT_EQ(1u, ErrorLinesWith(u"Waiting for pending cache worker given up after 100 ms"));
    const size_t updates = LogLinesWith(u"Got update event for property cache").size();
    gate.Release();
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_EQ(updates, LogLinesWith(u"Got update event for property cache").size());
}

// The spooler observer rebuilds the list on its own thread; a failed rebuild ends by waiting for the
// cache workers. A list destroyed meanwhile waits for that thread to end before the observer goes,
// however long the stop takes.
TEST_F(PrinterListCacheTest, TheSpoolerObserverIsNotDeletedWhileItsThreadMayStillRun) {
    auto list = std::make_unique<CPrinterList>();
    CObservationTiming timing = ShortTiming();
    timing.spoolerStopWaitMs = 100;
    timing.cacheWorkerWaitMs = 1000;
    list->SetObservationTiming(timing);
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(list->Initialize(nullptr, 0));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith(u"start of Print Spooler Service detected").empty(); }));

    spooler::StopService();
    spooler::FailCall(spooler::Call::EnumPrinters, ERROR_ACCESS_DENIED, 0);
    spooler::StartService();
    // The rebuild fails and its clean-up now waits for the held worker, on the observer's thread.
    ASSERT_TRUE(WaitUntil([&] { return ErrorLinesWith(u"Initializing system printer enumerator failed.") > 0; }));
    list.reset();
    EXPECT_GE(ErrorLinesWith(u"Spooler observer did not stop in time."), 1u);
    EXPECT_EQ(1u, LogLinesWith(u"NotifyServiceStatusChange for Print Spooler: Stopped to listen.").size());
    spooler::ClearFailures();
}
