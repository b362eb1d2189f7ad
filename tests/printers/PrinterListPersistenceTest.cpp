// The printer list's saved form and revision, the archive it can be restored from, property requests
// and the locking rules around them.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/AdvancedMemFile.h"
#include "platform/framework/Archive.h"
#include "platform/spooler.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

// Whether another thread can take the list lock now (a lock left held by an early return cannot).
bool LockIsFree(CPrinterList& list) {
    bool taken = false;
    std::thread([&] {
        taken = list.GetLock().TryLock();
        if (taken) list.GetLock().Unlock();
    }).join();
    return taken;
}

LONG IdOf(CPrinterList& list, const char16_t* name) {
    CPrinterInfo info;
    return list.GetPrinterInfo(name, &info) ? info.m_printerId : 0;
}

}  // namespace

class PrinterListPersistenceTest : public kv::test::PrinterListTestBase {
protected:
    DWORD StoredRevision() { return kv::test::AsDword(kv::test::ReadRegValue(HKEY_CURRENT_USER, kv::test::kClientKey, u"PrinterRevision")); }

    kv::test::FakeApplication app;
};

TEST_F(PrinterListPersistenceTest, TheRevisionAdvancesOnEachChangeAndSurvivesARestart) {
    SaveDword(u"PrinterRevision", 40);
    DWORD revision = 0;
    {
        CPrinterList list;
        EXPECT_EQ(2u, list.GetRevision());  // before the first build
        ASSERT_TRUE(list.Initialize(nullptr, 0));
        revision = list.GetRevision();
        EXPECT_EQ(41u, revision);
        EXPECT_EQ(41u, StoredRevision());
        const LONG label = IdOf(list, u"Label");

        list.SetDefaultPrinterW(u"Label");
        EXPECT_EQ(++revision, list.GetRevision());
        list.SetDefaultPrinterW(u"");  // an empty name is stored and still counts
        EXPECT_EQ(++revision, list.GetRevision());
        list.SetPrinterInfo(label, u"Label", FALSE, u"PS", nullptr);
        EXPECT_EQ(++revision, list.GetRevision());
        list.SetPrinterInfo(label, u"Label", FALSE, u"PS", nullptr);  // nothing changed
        EXPECT_EQ(revision, list.GetRevision());
        list.SetPrinterInfo(label, u"Other name", TRUE, nullptr, nullptr);  // not this printer
        EXPECT_EQ(revision, list.GetRevision());
        list.EnableAllPrinters(TRUE);
        EXPECT_EQ(++revision, list.GetRevision());
        list.UpdateRevision();
        EXPECT_EQ(++revision, list.GetRevision());
        EXPECT_EQ(revision, StoredRevision());
    }
    CPrinterList restarted;
    ASSERT_TRUE(restarted.Initialize(nullptr, 0));
    EXPECT_EQ(revision + 1, restarted.GetRevision());
}

TEST_F(PrinterListPersistenceTest, TheRevisionWrapsToTwo) {
    SaveDword(u"PrinterRevision", 0xFFFFFFFEu);
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, list.GetRevision());
    list.UpdateRevision();
    EXPECT_EQ(2u, list.GetRevision());
    EXPECT_EQ(2u, StoredRevision());
}

TEST_F(PrinterListPersistenceTest, WithSavingDisabledTheRevisionStillAdvancesAndNeverGoesBack) {
    app.Set([](FullConfigurationValues& v) { v.SetIDList = 0; });
    SavePrinterValues(4, u"Office", u"PCL5,KV Laser");
    SaveDword(u"PrinterRevision", 10);
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(11u, list.GetRevision());
    list.SetDefaultPrinterW(u"Office");
    list.UpdateRevision();
    EXPECT_EQ(13u, list.GetRevision());
    EXPECT_EQ(10u, StoredRevision());  // nothing is written
    EXPECT_TRUE(list.Save());
    EXPECT_EQ(0u, LogLinesWith(u"Saving printer list...").size());
    // A rebuild (a re-read request, another instance's broadcast) must not hand the remote side an
    // older revision than the one it has seen.
    CPrinterList::CPrinterInfoList added, removed;
    list.ReReadPrinterConf(added, removed);
    EXPECT_EQ(14u, list.GetRevision());
}

TEST_F(PrinterListPersistenceTest, SavingWritesTheModelButNeverThePreviewPrinter) {
    app.Set([](FullConfigurationValues& v) { v.PreviewPrinter = 30; });
    SavePrinterValues(12, u"Vanished", u"PS,Old");
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_FALSE(HasSavedPrinter(12));
    EXPECT_FALSE(HasSavedPrinter(30));
    const LONG office = IdOf(list, u"Office");
    EXPECT_EQ(u"Office,1", StoredText((u"PName_" + kv::text::FromUtf8(std::to_string(office))).c_str()));

    // An empty model deletes every saved printer and still succeeds.
    CAdvMemFile empty;
    CArchive reader(&empty, CArchive::load);
    EXPECT_TRUE(list.RestoreFromArchiveStream(0, reader));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_FALSE(HasSavedPrinter(office));
}

TEST_F(PrinterListPersistenceTest, WithCachedIdsAPrinterThatLeftKeepsItsSavedValues) {
    app.Set([](FullConfigurationValues& v) { v.CachePrinterIDs = 1; });
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const LONG label = IdOf(list, u"Label");
    spooler::RemovePrinter(u"Label");
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(0, IdOf(list, u"Label"));
    EXPECT_TRUE(HasSavedPrinter(label));
    // The printer comes back under its old ID.
    spooler::PrinterSpec back;
    back.name = u"Label";
    back.driver = u"KV Label";
    ASSERT_TRUE(spooler::AddPrinter(back));
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(label, IdOf(list, u"Label"));
}

TEST_F(PrinterListPersistenceTest, RestoresRecordsFromAnArchiveWithTheLaterOfTwoIdsWinning) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const DWORD before = list.GetRevision();
    CAdvMemFile file;
    {
        CArchive writer(&file, CArchive::store);
        CPrinterInfo first;
        first.m_printerId = 5;
        first.m_name = u"First";
        CPrinterInfo second = first;
        second.m_name = u"Second";
        CPrinterInfo third = first;
        third.m_printerId = 6;
        third.m_name = u"Third";
        writer.WriteObject(&first);
        writer.WriteObject(&second);
        writer.WriteObject(&third);
        writer.WriteObject(&third);  // a back reference to an object already read
        writer.Flush();
    }
    file.SeekToBegin();
    CArchive reader(&file, CArchive::load);
    list.SetDefaultPrinterW(u"Label");  // not the system's default printer (Office)
    ASSERT_TRUE(list.RestoreFromArchiveStream(4, reader));
    EXPECT_EQ(2, list.GetCount());
    CPrinterInfo info;
    ASSERT_TRUE(list.GetPrinterInfo(5, &info));
    EXPECT_EQ(u"Second", info.m_name);
    ASSERT_TRUE(list.GetPrinterInfo(6, &info));
    EXPECT_EQ(u"Third", info.m_name);
    EXPECT_EQ(before + 2, list.GetRevision());  // SetDefaultPrinterW and the restore
    EXPECT_TRUE(HasSavedPrinter(5));
    EXPECT_TRUE(HasSavedPrinter(6));
    std::u16string name;
    ASSERT_TRUE(list.GetDefaultPrinterName(name));
    EXPECT_NE(u"Label", name);  // the restore cleared the list's own default printer
}

TEST_F(PrinterListPersistenceTest, ANullRecordInTheArchiveStopsTheRestore) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const DWORD before = list.GetRevision();
    CAdvMemFile file;
    {
        CArchive writer(&file, CArchive::store);
        CPrinterInfo first;
        first.m_printerId = 5;
        first.m_name = u"First";
        writer.WriteObject(&first);
        writer.WriteObject(nullptr);
        writer.Flush();
    }
    file.SeekToBegin();
    CArchive reader(&file, CArchive::load);
    EXPECT_FALSE(list.RestoreFromArchiveStream(3, reader));
    EXPECT_EQ(1, list.GetCount());
    EXPECT_EQ(before, list.GetRevision());
    EXPECT_EQ(1u, ErrorLinesWith(u"Got invalid printer from stream!"));
    EXPECT_TRUE(LockIsFree(list));  // released on the way out
}

namespace {

// A property request stand-in: answers a block and lets the test change the model while the request
// runs without the list lock, as a slow driver query gives other threads time to.
class PropertyTestList : public CPrinterList {
public:
    // The module stops a list before deleting it; a derived list does so before its own part goes.
    ~PropertyTestList() { Cleanup(TRUE); }
    std::function<void()> duringRequest;
    int requests = 0;

protected:
    BOOL ComputePropertyBlock(const std::u16string& printerName, BYTE, const PropertyRequestOptions&,
                                  CAdvMemFile& block) override {
        ++requests;
        // The request runs without the list lock.
        EXPECT_FALSE(GetLock().IsHeldByCurrentThread());
        if (duringRequest) duringRequest();
        const std::string text = kv::text::ToUtf8(printerName);
        block.Write(text.data(), static_cast<UINT>(text.size()));
        return TRUE;
    }
};

PropertyRequestOptions AllParts() {
    PropertyRequestOptions o;
    o.Comments = o.Color = o.Capability2 = o.SecurePrint = o.Punch = o.Staple = o.Bind = o.NUp = 1;
    return o;
}

}  // namespace

TEST_F(PrinterListPersistenceTest, PropertyRequestsWithoutAPropertyBlockFailWithALogLine) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    spooler::RemovePrinter(u"Office");  // gone from the spooler, still in the list: no block to be had
    CAdvMemFile out;
    const PropertyRequestOptions all = AllParts();
    EXPECT_FALSE(list.GetPrinterProps(static_cast<DWORD>(IdOf(list, u"Office")), &out, &all));
    EXPECT_EQ(1u, ErrorLinesWith(u"Requesting properties for printer 'Office' failed."));
    EXPECT_FALSE(list.GetPrinterProps(4711, &out, &all));
    EXPECT_EQ(1u, ErrorLinesWith(u"Invalid printer id specified."));
    EXPECT_FALSE(list.GetPrinterProps(1, nullptr, &all));
    EXPECT_TRUE(LockIsFree(list));
}

TEST_F(PrinterListPersistenceTest, EveryEarlyReturnReleasesTheLock) {
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    DWORD word = 0;
    CPrinterInfo info;
    CAdvMemFile out;
    const PropertyRequestOptions all = AllParts();
    list.GetPrinterStatusHigh(-1, &word, FALSE);
    list.GetPrinterStatusHigh(4711, &word, FALSE);
    list.GetPrinterStatusLow(0xFFFFFFFFu, &word);
    list.GetPrinterInfo(4711, &info);
    list.GetPrinterInfo(u"nobody", &info);
    list.GetPrinterProps(4711, &out, &all);
    list.SetPrinterInfo(4711, u"nobody", TRUE, nullptr, nullptr);
    list.SetPrinterStatusHigh(0, 1);
    list.CheckForChangedDriver(u"Nowhere", &info);
    spooler::StopService();
    EXPECT_FALSE(list.Initialize(nullptr, 0));
    EXPECT_TRUE(LockIsFree(list));
}

TEST_F(PrinterListPersistenceTest, ReReadingReportsWhatCameAndWentAndWaitsOnlyAfterReleasingTheLock) {
    app.Set([](FullConfigurationValues& v) { v.WatchPrinters = 0; });  // no observers report additions
    CPrinterList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const LONG label = IdOf(list, u"Label");
    ASSERT_TRUE(spooler::RenamePrinter(u"Label", u"Label 2"));
    ASSERT_TRUE(spooler::RenamePrinter(u"Office", u"OFFICE"));  // a change of case only
    CPrinterList::CPrinterInfoList added, removed;
    list.ReReadPrinterConf(added, removed);
    ASSERT_EQ(1u, removed.size());
    EXPECT_EQ(u"Label", removed.front().m_name);
    EXPECT_EQ(label, removed.front().m_printerId);
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(u"Label 2", added.front().m_name);

    // A rebuild that fails inside the re-read (the spooler stopped) cleans up and would wait for the
    // worker threads: that wait is left until the lock is released.
    spooler::StopService();
    list.ReReadPrinterConf(added, removed);
    EXPECT_EQ(3u, removed.size());
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(1u, LogLinesWith(u"Waiting for worker threads deferred until the printer list lock is released.").size());
    EXPECT_EQ(1u, LogLinesWith(u"Waiting for the worker threads to end (lock held: 0).").size());
    EXPECT_EQ(0u, LogLinesWith(u"Waiting for the worker threads to end (lock held: 1).").size());
    EXPECT_TRUE(LockIsFree(list));

    // The same for any caller that holds the lock around a rebuild.
    {
        CPrinterListLock::CScoped hold(list.GetLock());
        EXPECT_FALSE(list.Initialize(nullptr, 0));
        EXPECT_EQ(1u, LogLinesWith(u"Waiting for the worker threads to end (lock held: 0).").size());
    }
    EXPECT_EQ(2u, LogLinesWith(u"Waiting for the worker threads to end (lock held: 0).").size());
    EXPECT_EQ(0u, LogLinesWith(u"Waiting for the worker threads to end (lock held: 1).").size());

    // With the observers on, they report additions and removals themselves.
    spooler::StartService();
    app.Set([](FullConfigurationValues& v) { v.WatchPrinters = 1; });
    list.CopyPrinterListConfigFromAppConfig();
    ASSERT_TRUE(spooler::RenamePrinter(u"Label 2", u"Label 3"));
    list.ReReadPrinterConf(added, removed);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(3, list.GetCount());
}

TEST_F(PrinterListPersistenceTest, APropertyBlockIsCachedOnlyForThePrinterItWasComputedFor) {
    app.Set([](FullConfigurationValues& v) {
        v.SendProperties = 1;
        v.CachePrinterProperties = 1;
        v.DefPrintState = 0;  // no printer enabled: the cache upkeep asks for none, every request below is fresh
    });
    spooler::SetDefaultPrinter(u"");  // nor for the system's default printer
    PropertyTestList list;
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const PropertyRequestOptions all = AllParts();
    const LONG label = IdOf(list, u"Label");
    CAdvMemFile out;

    // Unchanged model: the block is cached and the second request is answered from the cache.
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(label), &out, &all));
    EXPECT_EQ(5u, out.GetLength());
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(label), &out, &all));
    EXPECT_EQ(1, list.requests);
    EXPECT_EQ(1u, LogLinesWith(u"Found properties in cache (5 bytes).").size());

    // The printer leaves and another one takes its ID while the block is computed.
    const LONG office = IdOf(list, u"Office");
    list.duringRequest = [&] {
        spooler::RemovePrinter(u"Office");
        spooler::PrinterSpec other;
        other.name = u"Other";
        other.driver = u"KV Laser";
        spooler::AddPrinter(other);
        list.Initialize(nullptr, 0);
    };
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(office), &out, &all));  // the caller still gets it
    list.duringRequest = nullptr;
    ASSERT_EQ(office, IdOf(list, u"Other"));
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(office), &out, &all));
    EXPECT_EQ(3, list.requests);  // not answered with Office's block
    EXPECT_EQ(5u, out.GetLength());  // "Other"

    // A request with the zipped PPD never touches the cache; a virtual printer's block is not kept.
    PropertyRequestOptions zipped = all;
    zipped.ZippedPPD = 1;
    ASSERT_TRUE(list.GetPrinterProps(static_cast<DWORD>(office), &out, &zipped));
    EXPECT_EQ(4, list.requests);
}
