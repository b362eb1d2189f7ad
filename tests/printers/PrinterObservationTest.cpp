// Printer observation end to end: spooler changes reach the list through the change workers, the
// controller's quiet period and the printer observer; registry observers report connections, the
// default printer and printing preferences; a spooler restart rebuilds the list.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/spooler.h"
#include "platform/window.h"
#include "printers/NetworkPrinterObserver.h"
#include "printers/PrinterList.h"
#include "printers/PrinterListTestSupport.h"
#include "printers/PrinterObserverController.h"
#include "printers/PrinterPreferenceObserver.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;
using kv::test::CreateRegKey;
using kv::test::WriteRegText;
using kv::test::WriteRegValue;

namespace {

// Messages for a window are handled on the thread that created it, so a test that waits for
// notifications has to pump them itself. The null window handle takes messages for all windows of
// this thread.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Polls (pumping this thread's messages) until done() or about ten seconds passed.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        // Pumping comes before the check, so a notification that has already arrived counts in the
        // same round.
        PumpMessages();
        if (done()) return true;
        Sleep(10);
    }
    // One last look after the final sleep. The condition can run about a thousand times, so it
    // should only read state.
    return done();
}

// Counts the list's notifications. The window's user data points at the received member of this
// very object, so the object must stay where it was built for as long as the window lives.
struct NotifyWindow {
    static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == CPrinterList::kNotifyMessage) {
            // The window procedure runs on the creating thread, which is also the one that reads
            // the count, so a plain int is enough.
            ++*reinterpret_cast<int*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    NotifyWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = u"PrinterObservationTestWindow";
        // The result is ignored: the class stays registered after the first test, and later
        // attempts in the same process fail harmlessly while the name remains usable.
        RegisterClassW(&wc);
        handle = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        // Until this call the user data is zero and a notification would have no counter to reach.
        // The tests pass the handle to the list only after construction.
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
    }
    ~NotifyWindow() { DestroyWindow(handle); }
    HWND handle = nullptr;
    int received = 0;
};

// Small delays let a change come through well inside the ten seconds of WaitUntil.
CObservationTiming ShortTiming() {
    CObservationTiming timing;
    timing.quietPeriodMs = 50;
    timing.spoolerPassMs = 20;
    timing.spoolerStopWaitMs = 5000;
    return timing;
}

// Returns 0 for a name that is not in the list. No record has that ID, so tests can wait for a
// printer to appear or vanish by comparing with 0.
LONG IdOf(CPrinterList& list, const char16_t* name) {
    CPrinterInfo info;
    return list.GetPrinterInfo(name, &info) ? info.m_printerId : 0;
}

std::u16string Suffix(LONG id) { return kv::text::FromUtf8(std::to_string(id)); }

}  // namespace

class PrinterObservationTest : public kv::test::PrinterListTestBase {
protected:
    // Set before a test calls Initialize, which is where observation starts.
    PrinterObservationTest() { list.SetObservationTiming(ShortTiming()); }

    size_t Saves() const { return LogLinesWith(u"Saving printer list...").size(); }
    // Workers open their printers on their own threads: a change made before that is not seen.
    size_t Watches() const { return LogLinesWith(u"Now observing").size(); }
    bool InitializeAndWatch() {
        // Counted before Initialize, since a worker may log its line before that call returns. One
        // new line is enough here, because the few sample printers fit into a single worker.
        const size_t watches = Watches();
        return list.Initialize(nullptr, 0) && WaitUntil([&] { return Watches() > watches; });
    }

    // Declared before the list, so the configuration is in place when the list is constructed and
    // still there while the list is destroyed.
    kv::test::FakeApplication app;
    CPrinterList list;
};

TEST_F(PrinterObservationTest, AnAddedPrinterGetsAnIdIsSavedAdvancesTheRevisionAndTellsTheWindows) {
    ASSERT_TRUE(InitializeAndWatch());
    NotifyWindow window;
    list.RegisterNotifyWindow(window.handle, TRUE);
    // The IDs in use beforehand, to show that the new printer does not take over one of them.
    std::set<LONG> before;
    for (const char16_t* name : {u"Office", u"Label", u"\\\\printsrv\\Floor 3"}) before.insert(IdOf(list, name));
    const DWORD revision = list.GetRevision();

    spooler::PrinterSpec annex;
    annex.name = u"Annex";
    annex.driver = u"KV Label";
    // Taken before the printer is added, because the restart of observation can follow at any
    // moment after that.
    const size_t watches = Watches();
    ASSERT_TRUE(spooler::AddPrinter(annex));
    // The record and the window message are separate effects, so the test waits for both before it
    // checks the rest.
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Annex") != 0 && window.received > 0; }));
    const LONG id = IdOf(list, u"Annex");
    EXPECT_EQ(0u, before.count(id));
    // Name and enabled flag; the 1 comes from DefPrintState in the test configuration.
    EXPECT_EQ(u"Annex,1", StoredText((u"PName_" + Suffix(id)).c_str()));
    // A printer first seen in the spooler has no class, so the text starts with the comma.
    EXPECT_EQ(u",KV Label", StoredText((u"PType_" + Suffix(id)).c_str()));
    // Only an increase is required, as one change may advance the revision by more than one step.
    EXPECT_GT(list.GetRevision(), revision);

    // The restarted observation watches the new printer too: its removal is seen.
    ASSERT_TRUE(WaitUntil([&] { return Watches() > watches; }));
    // Fresh baselines, so that the removal is not confirmed by what the addition caused.
    const int messages = window.received;
    const DWORD afterAdd = list.GetRevision();
    ASSERT_TRUE(spooler::RemovePrinter(u"Annex"));
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Annex") == 0 && window.received > messages; }));
    // Removing the printer also deletes its saved values, not just its record in the model.
    EXPECT_FALSE(HasSavedPrinter(id));
    EXPECT_GT(list.GetRevision(), afterAdd);
    EXPECT_NE(0, IdOf(list, u"Office"));  // the others stay
}

TEST_F(PrinterObservationTest, ARenameRewritesThePrintersOwnValuesAndAdvancesTheRevisionWithoutASave) {
    ASSERT_TRUE(InitializeAndWatch());
    NotifyWindow window;
    list.RegisterNotifyWindow(window.handle, TRUE);
    const LONG id = IdOf(list, u"Label");
    // With an ID of 0 the wait below would end at once, because IdOf also returns 0 for a name
    // that is not there yet.
    ASSERT_NE(0, id);
    const DWORD revision = list.GetRevision();
    const size_t saves = Saves();

    ASSERT_TRUE(spooler::RenamePrinter(u"Label", u"Label 2"));
    // The record must keep its ID under the new name; a removal followed by an addition could give
    // it another.
    ASSERT_TRUE(WaitUntil([&] { return IdOf(list, u"Label 2") == id && window.received > 0; }));
    EXPECT_EQ(u"Label 2,1", StoredText((u"PName_" + Suffix(id)).c_str()));
    EXPECT_GT(list.GetRevision(), revision);
    EXPECT_EQ(saves, Saves());  // the list is not saved as a whole: no broadcast either
    EXPECT_EQ(0, IdOf(list, u"Label"));

    // The next change is reported under the new name; a DEVMODE change carries its field.
    ASSERT_TRUE(spooler::ChangePrinter(u"Label 2", [](spooler::PrinterSpec& p) {
        // Starts from the default DEVMODE and changes the copies, so the printer's DEVMODE differs
        // from before.
        p.devMode = spooler::DefaultDevMode(p.name);
        p.devMode.dmCopies = 3;
    }));
    ASSERT_TRUE(WaitUntil([&] {
        return !LogLinesWith(u"PrinterChanged (PrinterID=" + Suffix(id) + u", PrinterName=Label 2, NewPrinterName=)").empty();
    }));
    // 7 is the number of PRINTER_NOTIFY_FIELD_DEVMODE, the field that changed.
    EXPECT_FALSE(LogLinesWith(u"rootCause=7").empty());
}

TEST_F(PrinterObservationTest, AChangedDefaultPrinterReachesTheList) {
    // Windows keeps the user's default printer here, in the Device value, as name, driver and port
    // separated by commas.
    const char16_t* windowsKey = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    spooler::Printers();  // reading printers.json sets its default printer: the test's own comes after
    WriteRegText(HKEY_CURRENT_USER, windowsKey, u"Device", std::u16string(u"Label,winspool,USB001") + u'\0');
    // Label must be in the registry before this call, so that the observer knows it as the old
    // name when Office replaces it. No printer worker is needed, so the test does not wait for
    // one.
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    const DWORD revision = list.GetRevision();
    WriteRegText(HKEY_CURRENT_USER, windowsKey, u"Device", std::u16string(u"Office,winspool,Ne00:") + u'\0');
    // Only the part before the first comma is reported as the printer name.
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith(u"DefaultPrinterChanged Old='Label' New='Office'").empty(); }));
    // The revision may rise after the log line is written, so it is waited for separately.
    EXPECT_TRUE(WaitUntil([&] { return list.GetRevision() > revision; }));
}

TEST_F(PrinterObservationTest, AnObserverThatCannotStartLeavesTheListStanding) {
    // A connection whose DEVMODE value is empty: the connections' preference observer cannot start.
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\Connections\\,,printsrv,Floor 3", u"DevMode", REG_BINARY, nullptr, 0);
    // The call succeeds although one observer does not start: observers are an addition to the
    // list, not a condition for it.
    ASSERT_TRUE(list.Initialize(nullptr, 0));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(1u, ErrorLinesWith(u"Starting the network printer preference observer failed; the printer list goes on without it."));
    // The observers that could start still report.
    const BYTE devMode[4] = {1, 2, 3, 4};
    // These four bytes are no real DEVMODE. A value that was not there before is enough to be
    // reported.
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Office", REG_BINARY, devMode, 4);
    EXPECT_TRUE(WaitUntil([&] { return !LogLinesWith(u"PrinterPreferenceChanged for printer 'Office'").empty(); }));
}

TEST_F(PrinterObservationTest, AnAddedConnectionIsAddedToTheList) {
    ASSERT_TRUE(InitializeAndWatch());
    spooler::PrinterSpec connection;
    connection.name = u"\\\\printsrv\\Floor 4";
    connection.server = u"printsrv";
    connection.share = u"Floor 4";
    connection.driver = u"KV Laser";
    connection.connection = true;
    connection.attributes = PRINTER_ATTRIBUTE_NETWORK;
    ASSERT_TRUE(spooler::AddPrinter(connection));
    // The key name is the connection name with commas for backslashes: ",,printsrv,Floor 4" stands
    // for \\printsrv\Floor 4. The spooler already knows the printer at this point, so a rebuild
    // caused by the key can find it.
    CreateRegKey(HKEY_CURRENT_USER, u"Printers\\Connections\\,,printsrv,Floor 4");
    EXPECT_TRUE(WaitUntil([&] { return IdOf(list, u"\\\\printsrv\\Floor 4") != 0; }));
}

TEST_F(PrinterObservationTest, ASpoolerRestartRebuildsTheListButTheFirstStatusReportDoesNot) {
    ASSERT_TRUE(InitializeAndWatch());
    // The first status report shows a running service and is logged as a start, yet it must not
    // count as a restart.
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith(u"start of Print Spooler Service detected").empty(); }));
    EXPECT_TRUE(LogLinesWith(u"updating printer list because of Print Spooler Service start").empty());

    // Both baselines are read before the service stops, since the rebuild runs on its own once the
    // service is back.
    const size_t builds = LogLinesWith(u"Printer list initialization finished.").size();
    const size_t watches = Watches();
    spooler::StopService();
    spooler::StartService();
    ASSERT_TRUE(WaitUntil(
        [&] { return !LogLinesWith(u"updating printer list because of Print Spooler Service start").empty(); }));
    // State 1 is SERVICE_STOPPED. The stop was noticed even though the service was started again
    // at once.
    EXPECT_FALSE(LogLinesWith(u"New state: 0x00000001").empty());
    ASSERT_TRUE(WaitUntil([&] {
        // A finished build alone is not enough: the workers must have opened their printers before
        // the removal below can be seen.
        return LogLinesWith(u"Printer list initialization finished.").size() > builds && Watches() > watches;
    }));
    EXPECT_NE(0, IdOf(list, u"Office"));
    EXPECT_NE(0, IdOf(list, u"Label"));
    // One restart causes one rebuild.
    EXPECT_EQ(1u, LogLinesWith(u"updating printer list because of Print Spooler Service start").size());

    // The rebuilt list is observed again.
    ASSERT_TRUE(spooler::RemovePrinter(u"Label"));
    EXPECT_TRUE(WaitUntil([&] { return IdOf(list, u"Label") == 0; }));
}

// ---- the controller's merging, with a listener standing in for the printer observer ----

namespace {

// Stores each report as a line of text: "changed", ID, name, new name and root cause. Reports can
// arrive on another thread while the test reads, so the events are guarded by the lock.
class RecordingListener : public CPrinterAllListener {
public:
    void PrinterChanged(LONG id, LPCWSTR name, LPCWSTR newName, DWORD rootCause) override {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(u"changed " + kv::text::FromUtf8(std::to_string(id)) + u" " + name + u" " +
                         (newName != nullptr ? newName : u"-") + u" " + kv::text::FromUtf8(std::to_string(rootCause)));
    }
    BOOL CanHandleChanges() override { return canHandle.load() ? TRUE : FALSE; }
    void PrinterAdded() override { Add(u"added"); }
    void PrinterRemoved() override { Add(u"removed"); }
    void Add(const std::u16string& e) {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(e);
    }
    std::vector<std::u16string> Events() {
        // Hands out a copy, so the caller can look through it while further reports arrive.
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
    std::mutex lock;
    std::vector<std::u16string> events;
    // Atomic, because a test switches it while the controller may be asking.
    std::atomic<bool> canHandle{true};
};

}  // namespace

class PrinterObserverControllerTest : public kv::test::PrinterListTestBase {};

TEST_F(PrinterObserverControllerTest, MergesReportsPerPrinterAndDeliversAfterTheQuietPeriod) {
    RecordingListener listener;
    CPrinterObserverController controller(50);
    // A null printer list together with true watches the print server alone, so the printer
    // reports in this test are the ones made by hand below.
    ASSERT_TRUE(controller.StartObserve(nullptr, true, &listener));
    // Reports as workers make them: repeated changes of one printer, a rename and a later change.
    controller.PrinterChanged(4, u"Office", nullptr, 0xFFFFFFFFu);
    controller.PrinterChanged(4, u"Office", nullptr, 7);
    controller.PrinterChanged(5, u"A", u"B", 0xFFFFFFFFu);
    controller.PrinterChanged(5, u"B", nullptr, 7);
    controller.PrinterRemoved();
    controller.PrinterAdded();
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() >= 5; }));
    // Two more quiet periods, in which a report that was not merged would still turn up.
    Sleep(100);
    // Printer 4's causes 0xFFFFFFFF and 7 merge into the first, 4294967295 in decimal. Printer 5's
    // rename stays apart from the later change under its new name B, which would otherwise lose
    // the old name A. "added" comes before "removed" although it was reported after it.
    const std::vector<std::u16string> expected = {u"changed 4 Office - 4294967295", u"changed 5 A B 4294967295",
                                                  u"changed 5 B - 7", u"added", u"removed"};
    EXPECT_EQ(expected, listener.Events());
}

TEST_F(PrinterObserverControllerTest, NothingIsLostWhileTheListenerCannotTakeChanges) {
    RecordingListener listener;
    listener.canHandle = false;
    CPrinterObserverController controller(30);
    ASSERT_TRUE(controller.StartObserve(nullptr, true, &listener));
    controller.PrinterChanged(4, u"Office", nullptr, 7);
    // Five quiet periods: time enough for a delivery that ignored the listener's refusal.
    Sleep(150);
    EXPECT_TRUE(listener.Events().empty());
    listener.canHandle = true;
    controller.PrinterChanged(6, u"Label", nullptr, 7);
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() >= 2; }));
    // The change held back for printer 4 comes first and is not replaced by the newer one for
    // printer 6.
    const std::vector<std::u16string> expected = {u"changed 4 Office - 7", u"changed 6 Label - 7"};
    EXPECT_EQ(expected, listener.Events());
}

TEST_F(PrinterObserverControllerTest, StartArgumentsThatWatchNothing) {
    RecordingListener listener;
    CPrinterObserverController controller(30);
    std::list<CPrinterInfo*> empty;
    // An empty list is refused even with the print server requested, whereas a null list with the
    // server is accepted.
    EXPECT_FALSE(controller.StartObserve(&empty, true, &listener));
    // Nothing to watch is no error here: the call succeeds but starts nothing.
    EXPECT_TRUE(controller.StartObserve(nullptr, false, &listener));
    EXPECT_FALSE(controller.IsRunning());
    // Without a listener there is nobody to report to, so the start is refused.
    EXPECT_FALSE(controller.StartObserve(nullptr, true, nullptr));
}

TEST_F(PrinterObserverControllerTest, ManyPrintersAreSpreadOverWorkersOfAtMost62Slots) {
    // 130 printers and the print server: 61 + 62 + 7 slots; every printer is watched, none twice.
    std::vector<CPrinterInfo> records(130);
    std::list<CPrinterInfo*> printers;
    // The vector has its full size from the start, so the pointers collected here stay valid.
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].m_printerId = static_cast<LONG>(i + 1);
        records[i].m_name = u"Office";  // every slot opens the same spooler printer
        printers.push_back(&records[i]);
    }
    RecordingListener listener;
    {
        CPrinterObserverController controller(30);
        ASSERT_TRUE(controller.StartObserve(&printers, true, &listener));
        // Each worker logs one line when its printers are open; three lines mean that all 131
        // slots are ready.
        ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(u"Now observing").size() >= 3; }));
        std::multiset<std::u16string> counts;
        // Cuts off whatever the log puts before the message, so that equal messages count as
        // equal.
        for (const auto& line : LogLinesWith(u"Now observing")) counts.insert(line.substr(line.find(u"Now observing")));
        EXPECT_EQ(2u, counts.count(u"Now observing 62 printers."));  // the first: 61 printers and the print server
        EXPECT_EQ(1u, counts.count(u"Now observing 7 printers."));
        // One change of the printer reaches every slot that watches it and is merged per ID.
        ASSERT_TRUE(spooler::ChangePrinter(u"Office", [](spooler::PrinterSpec& p) { p.comment = u"moved"; }));
        // One report per ID, from 1 to 130.
        ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() >= 130; }));
    }
    // Checked after the controller is destroyed, when no further report can follow. The exact
    // number shows that no ID was reported twice and that the print server's slot added none.
    EXPECT_EQ(130u, listener.Events().size());
}

// ---- registry observers ----

namespace {

class RecordingAddRemove : public CPrinterAddRemoveListener {
public:
    void PrinterAdded() override { ++added; }
    void PrinterRemoved() override { ++removed; }
    // Atomic, since the observer may count on its own thread while the test polls.
    std::atomic<int> added{0};
    std::atomic<int> removed{0};
};

class RecordingPreferences : public CPreferenceListener {
public:
    void PrinterPreferenceChanged(LPCWSTR name) override {
        std::lock_guard<std::mutex> hold(lock);
        // Stores a copy of the text, so nothing depends on the pointer after the call.
        names.push_back(name);
    }
    std::vector<std::u16string> Names() {
        std::lock_guard<std::mutex> hold(lock);
        return names;
    }
    std::mutex lock;
    std::vector<std::u16string> names;
};

}  // namespace

class PrinterRegistryObserverTest : public kv::test::PrinterListTestBase {};

TEST_F(PrinterRegistryObserverTest, ConnectionsAddedAndRemovedAreSignalledOnce) {
    // Present before the start, so it belongs to the observer's baseline and must not be reported
    // as added.
    CreateRegKey(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,Existing");
    RecordingAddRemove listener;
    CNetworkPrinterObserver observer;
    ASSERT_TRUE(observer.StartObserve(&listener));
    CreateRegKey(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,P1");
    ASSERT_TRUE(WaitUntil([&] { return listener.added.load() == 1; }));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,P1"));
    ASSERT_TRUE(WaitUntil([&] { return listener.removed.load() == 1; }));
    // A value inside a connection wakes the observer but reports nothing.
    WriteRegText(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,Existing", u"DevMode", u"xx");
    // Time for a wrong report to arrive before the counters are checked.
    Sleep(100);
    EXPECT_EQ(1, listener.added.load());
    EXPECT_EQ(1, listener.removed.load());
    // Paused and started again: the connections of before are not reported.
    observer.StopObserve();
    // The same observer can be started again and takes a new baseline from the keys present now.
    ASSERT_TRUE(observer.StartObserve(&listener));
    CreateRegKey(HKEY_CURRENT_USER, u"Printers\\Connections\\,,srv,P2");
    // The counter stood at 1, so 2 accounts for P2 alone and leaves no room for Existing.
    ASSERT_TRUE(WaitUntil([&] { return listener.added.load() == 2; }));
}

TEST_F(PrinterRegistryObserverTest, ChangedPreferencesAreReportedOncePerChange) {
    const BYTE first[4] = {1, 2, 3, 4};
    // Written before the start: this is the state that later values are compared with.
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Office", REG_BINARY, first, 4);
    RecordingPreferences listener;
    CPrinterPreferenceObserver observer;
    ASSERT_TRUE(observer.StartObserve(&listener));
    // Differs from the first value in length as well as content.
    const BYTE second[6] = {1, 2, 3, 5, 6, 7};
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Office", REG_BINARY, second, 6);
    ASSERT_TRUE(WaitUntil([&] { return listener.Names().size() == 1; }));
    EXPECT_EQ(u"Office", listener.Names()[0]);
    // The same bytes again wake the thread but report nothing; a new printer is reported.
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Office", REG_BINARY, second, 6);
    WriteRegValue(HKEY_CURRENT_USER, u"Printers\\DevModePerUser", u"Label", REG_BINARY, first, 4);
    ASSERT_TRUE(WaitUntil([&] { return listener.Names().size() == 2; }));
    // Had the unchanged Office value been reported again, its name would stand here.
    EXPECT_EQ(u"Label", listener.Names()[1]);
    observer.StopObserve();
    // Commas become backslashes, which turns the key name back into the connection name.
    EXPECT_EQ(u"\\\\srv\\Floor 3", CNetworkPrinterPreferenceObserver::ToPrinterName(u",,srv,Floor 3"));
    // A name without commas comes back unchanged.
    EXPECT_EQ(u"Plain", CNetworkPrinterPreferenceObserver::ToPrinterName(u"Plain"));
}

TEST_F(PrinterObserverControllerTest, ADeletedSlotMovesTheLaterOnesDownWithTheirHandles) {
    std::vector<CPrinterInfo> records(10);
    std::list<CPrinterInfo*> printers;
    for (size_t i = 0; i < records.size(); ++i) {
        spooler::PrinterSpec spec;
        spec.name = u"P" + kv::text::FromUtf8(std::to_string(i));
        spec.driver = u"KV Label";
        ASSERT_TRUE(spooler::AddPrinter(spec));
        // IDs start at 1, so printer P8 has ID 9 and P9 has ID 10.
        records[i].m_printerId = static_cast<LONG>(i + 1);
        records[i].m_name = spec.name;
        printers.push_back(&records[i]);
    }
    RecordingListener listener;
    CPrinterObserverController controller(30);
    // Without the print server the worker holds exactly these ten slots, which the log line below
    // confirms.
    ASSERT_TRUE(controller.StartObserve(&printers, false, &listener));
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith(u"Now observing 10 printers.").empty(); }));
    // P3 sits in the middle, so the slots of P4 to P9 have to close the gap.
    ASSERT_TRUE(spooler::RemovePrinter(u"P3"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 1; }));
    EXPECT_EQ(u"removed", listener.Events()[0]);
    // The former last slot now sits one place lower and still reports its own printer.
    ASSERT_TRUE(spooler::ChangePrinter(u"P9", [](spooler::PrinterSpec& p) { p.comment = u"moved"; }));
    ASSERT_TRUE(spooler::RenamePrinter(u"P8", u"P8b"));
    ASSERT_TRUE(WaitUntil([&] { return listener.Events().size() == 3; }));
    // Each call to Events returns a new vector; the two iterators below must come from the same
    // one.
    const std::vector<std::u16string> events = listener.Events();
    // The first event is the removal. The other two concern different printers and may come in
    // either order, hence the set.
    const std::set<std::u16string> changes(events.begin() + 1, events.end());
    // If names, IDs and handles had not moved together, a change of P9 would appear under another
    // printer's ID.
    const std::set<std::u16string> expected = {u"changed 10 P9 - 4294967295", u"changed 9 P8 P8b 4294967295"};
    EXPECT_EQ(expected, changes);
}

TEST_F(PrinterObserverControllerTest, AChangeThatCannotBeFetchedDoesNotMakeTheWorkerSpin) {
    spooler::PrinterSpec spec;
    spec.name = u"Spinner";
    spec.driver = u"KV Label";
    ASSERT_TRUE(spooler::AddPrinter(spec));
    CPrinterInfo record;
    record.m_printerId = 1;
    record.m_name = spec.name;
    std::list<CPrinterInfo*> printers{&record};
    RecordingListener listener;
    CPrinterObserverController controller(30);
    ASSERT_TRUE(controller.StartObserve(&printers, false, &listener));
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith(u"Now observing 1 printers.").empty(); }));

    // Set only after the worker has logged that it is observing, so the failure meets the change
    // below and not the start.
    spooler::FailCall(spooler::Call::FindNextPrinterChangeNotification, ERROR_INVALID_HANDLE, 0);
    // From here on, only fetches caused by the next change are counted.
    spooler::ResetCallCounts();
    ASSERT_TRUE(spooler::ChangePrinter(u"Spinner", [](spooler::PrinterSpec& p) { p.comment = u"changed"; }));
    ASSERT_TRUE(WaitUntil([&] { return spooler::CallCount(spooler::Call::FindNextPrinterChangeNotification) > 0; }));
    // A notification handle stays signalled until a fetch succeeds. A worker that went on waiting
    // for it would wake again and again, and the count would climb during these 300 milliseconds.
    Sleep(300);
    // One failed fetch; the slot then waits on a dummy event instead of the signalled notification.
    EXPECT_EQ(1u, spooler::CallCount(spooler::Call::FindNextPrinterChangeNotification));
    // Error 6 is ERROR_INVALID_HANDLE, the failure set above, and it is logged once.
    EXPECT_EQ(1u, ErrorLinesWith(u"FindNextPrinterChangeNotification failed with error 6."));
    spooler::ClearFailures();

    // The next start watches the printer again.
    std::list<CPrinterInfo*> again{&record};
    // Started again without a stop in between: the call sets up a new observation in place of the
    // one whose slot had gone quiet.
    ASSERT_TRUE(controller.StartObserve(&again, false, &listener));
    // The first start's line is still in the log, so the second one is what shows that the new
    // worker is ready.
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(u"Now observing 1 printers.").size() == 2; }));
    ASSERT_TRUE(spooler::ChangePrinter(u"Spinner", [](spooler::PrinterSpec& p) { p.comment = u"again"; }));
    EXPECT_TRUE(WaitUntil([&] { return !listener.Events().empty(); }));
}
