// The printer-properties cache on its own: the worker budget and its queue, superseding a running
// worker, cancelation, the wait for pending workers and a controller let go of while workers run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/spooler.h"
#include "printers/CacheController.h"
#include "printers/CacheWorker.h"
#include "printers/PropertyCacheTestSupport.h"
#include "printers/PropertyTestSupport.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;
using kv::test::CapabilityGate;
using kv::test::RecordingCacheListener;

namespace {

CPrinterInfo Record(LONG id, const std::u16string& name) {
    CPrinterInfo record;
    record.m_printerId = id;
    record.m_name = name;
    return record;
}

std::u16string CommentOf(const std::vector<BYTE>& block) {
    // Part 4 (comment, location) follows parts 1 to 3; read the UTF-16 strings of the block.
    std::vector<std::u16string> strings(1);
    for (size_t i = 12; i + 1 < block.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
        if (c == 0) {
            strings.emplace_back();
        } else {
            strings.back() += c;
        }
    }
    for (const auto& s : strings)
        if (s.rfind(u"Comment ", 0) == 0) return s;
    return {};
}

}  // namespace

class PropertyCacheTest : public kv::test::PropertyTestBase {
protected:
    void TearDown() override {
        gate.Release();
        EXPECT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    }

    CapabilityGate gate;
    RecordingCacheListener listener;
    std::shared_ptr<CCacheController> cache = CCacheController::Create();
    const CPrinterInfo office = Record(3, u"Office Laser");
    const CPrinterInfo plain = Record(4, u"Plain");
};

TEST_F(PropertyCacheTest, WithOneWorkerASecondRequestWaitsForTheFirstToEnd) {
    cache->SetMaxWorkers(1);
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    ASSERT_TRUE(cache->RequestProperties(&plain, &listener));
    const auto counts = cache->GetCounts();
    EXPECT_EQ(1u, counts.active);
    EXPECT_EQ(1u, counts.pending);
    EXPECT_EQ(1u, LogLinesWith(u"Worker job for printer 'Plain' queued...").size());
    Sleep(50);
    EXPECT_EQ(0, gate.Calls(u"Plain"));  // not started while the first runs

    gate.Release();
    ASSERT_TRUE(listener.WaitForEntries(2));
    const auto entries = listener.Entries();
    EXPECT_EQ(3, entries[0].id);
    EXPECT_EQ(u"Office Laser", entries[0].name);
    EXPECT_EQ(4, entries[1].id);
    EXPECT_FALSE(entries[1].block.empty());
    EXPECT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    const auto after = cache->GetCounts();
    EXPECT_EQ(0u, after.active + after.canceled + after.pending);
}

TEST_F(PropertyCacheTest, ANewerRequestSupersedesTheRunningWorkerAndOnlyItsBlockIsDelivered) {
    spooler::ChangePrinter(u"Office Laser", [](spooler::PrinterSpec& p) { p.comment = u"Comment old"; });
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    spooler::ChangePrinter(u"Office Laser", [](spooler::PrinterSpec& p) { p.comment = u"Comment new"; });
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    EXPECT_EQ(1u, cache->GetCounts().canceled);
    // The newer worker is not held and delivers first.
    ASSERT_TRUE(listener.WaitForEntries(1));
    // The superseded one now reads a comment the newer block does not have; its block is dropped.
    spooler::ChangePrinter(u"Office Laser", [](spooler::PrinterSpec& p) { p.comment = u"Comment stale"; });
    gate.Release();
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    const auto entries = listener.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(u"Comment new", CommentOf(entries[0].block));
    EXPECT_EQ(0u, cache->GetCounts().canceled);
}

TEST_F(PropertyCacheTest, AfterCancelAFinishedWorkerDoesNotCallTheListener) {
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    cache->SetMaxWorkers(1);
    ASSERT_TRUE(cache->RequestProperties(&plain, &listener));  // queued behind the held worker
    cache->Cancel();
    EXPECT_EQ(1u, LogLinesWith(u"Worker cancelation finished (canceled worker=1).").size());
    const auto counts = cache->GetCounts();
    EXPECT_EQ(0u, counts.active);
    EXPECT_EQ(0u, counts.pending);
    gate.Release();
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_TRUE(listener.Entries().empty());
    EXPECT_EQ(0, gate.Calls(u"Plain"));
    EXPECT_EQ(0u, cache->GetCounts().canceled);
}

TEST_F(PropertyCacheTest, ListRequestsSkipBlockedCachedAndRunningPrintersAndStopAtAWorkerThatCannotStart) {
    CPrinterInfo blocked = Record(5, u"Plain");
    blocked.m_propertiesBlocked = 1;
    CPrinterInfo cached = Record(6, u"Plain");
    cached.m_propertiesCached = 1;
    const CPrinterInfo nameless = Record(7, u"");
    const CPrinterInfo afterIt = Record(8, u"Plain");
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    EXPECT_FALSE(cache->RequestProperties({&office, &blocked, &cached, &plain, &nameless, &afterIt}, &listener, true));
    EXPECT_EQ(1u, ErrorLinesWith(u"RequestProps failed: illegal null pointer or empty printer name."));
    EXPECT_EQ(2u, cache->GetCounts().active);  // the held one and Plain; nothing after the failure
    EXPECT_EQ(0u, cache->GetCounts().canceled);
    gate.Release();
    ASSERT_TRUE(listener.WaitForEntries(2));
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_EQ(2u, listener.Entries().size());

    // A blocked printer is answered at once, without a worker; empty lists and no listener are refused.
    EXPECT_TRUE(cache->RequestProperties(&blocked, &listener));
    EXPECT_EQ(1u, LogLinesWith(u"Skipping request for printer properties because of block list (Id=5 Printer='Plain')").size());
    EXPECT_EQ(0u, cache->GetCounts().active);
    EXPECT_FALSE(cache->RequestProperties(std::vector<const CPrinterInfo*>{}, &listener, true));
    EXPECT_FALSE(cache->RequestProperties(&plain, nullptr));
}

TEST_F(PropertyCacheTest, TwoQueuedJobsForOnePrinterMakeOneWorker) {
    cache->SetMaxWorkers(2);
    gate.Hold(u"Office Laser");
    gate.Hold(u"Plain");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(cache->RequestProperties(&plain, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    ASSERT_TRUE(gate.WaitHeld(u"Plain"));
    ASSERT_TRUE(cache->RequestProperties({&plain, &plain}, &listener, true));
    EXPECT_EQ(2u, cache->GetCounts().pending);
    // Their turn comes while Plain's worker still runs: both are dropped, that worker delivers Plain.
    gate.Release(u"Office Laser");
    ASSERT_TRUE(listener.WaitForEntries(1));
    // The queue is looked at right after the listener returned.
    for (int i = 0; i < 1000 && cache->GetCounts().pending != 0; ++i) Sleep(5);
    EXPECT_EQ(0u, cache->GetCounts().pending);
    gate.Release(u"Plain");
    ASSERT_TRUE(listener.WaitForEntries(2));
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_EQ(2u, listener.Entries().size());
    EXPECT_EQ(1u, LogLinesWith(u"Worker for printer 'Plain' created...").size());
}

TEST_F(PropertyCacheTest, TheWaitForPendingWorkersCoversAWorkerFromItsStartAndIsBounded) {
    // Right after the request returns, before its thread has run, the wait already covers it.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cache->RequestProperties(&plain, &listener));
        ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
        ASSERT_EQ(static_cast<size_t>(i + 1), listener.Entries().size()) << "round " << i;
    }
    EXPECT_EQ(1u, LogLinesWith(u"Waiting for pending cache worker finished!").size() / 20);

    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    EXPECT_FALSE(CCacheWorker::WaitForPendigWorkers(100));
    EXPECT_EQ(1u, ErrorLinesWith(u"Waiting for pending cache worker given up after 100 ms (1 still running)."));
}

TEST_F(PropertyCacheTest, AControllerLetGoOfWhileItsWorkersRunStaysWholeUntilTheyEnd) {
    gate.Hold(u"Office Laser");
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    ASSERT_TRUE(cache->RequestProperties(&plain, &listener));
    ASSERT_TRUE(gate.WaitHeld(u"Office Laser"));
    cache->Shutdown();  // what the printer list does before it goes
    const size_t delivered = listener.Entries().size();
    std::weak_ptr<CCacheController> watch = cache;
    cache.reset();
    EXPECT_FALSE(watch.expired());  // the held worker keeps it
    gate.Release();
    ASSERT_TRUE(CCacheWorker::WaitForPendigWorkers(10000));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(delivered, listener.Entries().size());  // nothing after the shut-down
    EXPECT_EQ(1u, LogLinesWith(u"Destroying CacheController...").size());
}

TEST_F(PropertyCacheTest, WorkersRunBelowNormalAndGiveWayWhileAJobsDataArrives) {
    // A quiet time well above the job's pauses, so that a loaded machine does not open a gap.
    CCacheWorker::SetForegroundDeferral(1000, 5000);
    CCacheWorker::NoteForegroundWork();  // the job is running before the request
    std::atomic<bool> printing{true};
    std::thread job([&] {
        while (printing.load()) {
            CCacheWorker::NoteForegroundWork();  // as every block a job writes does
            Sleep(10);
        }
    });
    ASSERT_TRUE(cache->RequestProperties(&office, &listener));
    Sleep(300);
    EXPECT_EQ(0, gate.Calls(u"Office Laser"));  // not one driver query while the job runs
    printing.store(false);
    job.join();
    ASSERT_TRUE(listener.WaitForEntries(1));
    EXPECT_EQ(THREAD_PRIORITY_LOWEST, gate.Priority(u"Office Laser"));

    // A job that never pauses delays the cache only so long.
    CCacheWorker::SetForegroundDeferral(100, 200);
    printing.store(true);
    std::thread endless([&] {
        while (printing.load()) {
            CCacheWorker::NoteForegroundWork();
            Sleep(10);
        }
    });
    ASSERT_TRUE(cache->RequestProperties(&plain, &listener));
    EXPECT_TRUE(listener.WaitForEntries(2));
    printing.store(false);
    endless.join();
    CCacheWorker::SetForegroundDeferral(200, 10000);
}
