// Printer change notifications and the spooler service's status notifications of the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <vector>

#include "platform/SpoolerTestSupport.h"
#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/spooler.h"
#include "platform/spoolnotify.h"
#include "tests/interface/spooler.h"

namespace spooler = kv::platform::spooler;

namespace {

// The three globals form one request by pointing at each other: the options name one type,
// printers, and that type names one field, the DEVMODE. A watch opened with g_options hands out
// the new DEVMODE together with the change; without options it reports only the flags.
WORD g_devMode = PRINTER_NOTIFY_FIELD_DEVMODE;
PRINTER_NOTIFY_OPTIONS_TYPE g_type = {PRINTER_NOTIFY_TYPE, 0, 0, 0, 1, &g_devMode};
PRINTER_NOTIFY_OPTIONS g_options = {2, 0, 1, &g_type};

// A null name opens the print server itself and not a printer, so it must reach OpenPrinterW as
// null, not as an empty string.
HANDLE Open(const char16_t* name) {
    HANDLE printer = nullptr;
    std::u16string text = name != nullptr ? name : u"";
    EXPECT_TRUE(OpenPrinterW(name != nullptr ? text.data() : nullptr, &printer, nullptr));
    return printer;
}

// Takes the collected changes, which also resets the handle until something new happens. A failed
// call is recorded as a test failure and gives 0.
DWORD NextChange(HANDLE change, LPVOID* info = nullptr) {
    DWORD what = 0;
    EXPECT_TRUE(FindNextPrinterChangeNotification(change, &what, nullptr, info));
    return what;
}

}  // namespace

// Goes through adding, removing, renaming and changing a printer with one watch on the server.
// Each step first waits for the handle and then reads it, since reading is what makes the next
// wait meaningful.
TEST(SpoolerNotificationTest, ThePrintServerSeesAdditionsDeletionsAndChangesOfAnyPrinter) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE server = Open(nullptr);
    HANDLE change = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_PRINTER, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 0));

    spooler::PrinterSpec annex;
    annex.name = u"Annex";
    annex.driver = u"KV Label";
    ASSERT_TRUE(spooler::AddPrinter(annex));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    EXPECT_EQ(PRINTER_CHANGE_ADD_PRINTER, NextChange(change));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 0));  // handed out: reset

    ASSERT_TRUE(spooler::RemovePrinter(u"Label"));
    ASSERT_TRUE(spooler::RenamePrinter(u"Annex", u"Annex 2"));
    // The event is never set, so the result must be index 1: the notification handle can be waited
    // on together with ordinary kernel objects.
    HANDLE handles[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), change};
    ASSERT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, handles, FALSE, 2000));
    // Two changes made before the handle is read arrive together, a deletion for Label and a
    // change for the renamed Annex.
    EXPECT_EQ(PRINTER_CHANGE_DELETE_PRINTER | PRINTER_CHANGE_SET_PRINTER, NextChange(change));
    CloseHandle(handles[0]);

    // A filter leaves out what it does not name.
    HANDLE onlyAdds = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_ADD_PRINTER, 0, nullptr);
    ASSERT_TRUE(spooler::ChangePrinter(u"Office", [](spooler::PrinterSpec& p) { p.comment = u"moved"; }));
    // The unfiltered watch fires first, which shows that the change was delivered; the silence of
    // onlyAdds is then due to its filter.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(onlyAdds, 100));
    EXPECT_TRUE(FindClosePrinterChangeNotification(onlyAdds));
    EXPECT_TRUE(FindClosePrinterChangeNotification(change));
    // A closed handle is no longer known, so closing it again fails.
    EXPECT_FALSE(FindClosePrinterChangeNotification(change));
    ClosePrinter(server);
}

TEST(SpoolerNotificationTest, APrinterHandleSeesItsOwnChangesWithTheNewDevMode) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE office = Open(u"Office");
    HANDLE change = FindFirstPrinterChangeNotification(office, PRINTER_CHANGE_PRINTER, 0, &g_options);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);

    // The watch was opened on Office, so a change of Label must not reach it.
    ASSERT_TRUE(spooler::ChangePrinter(u"Label", [](spooler::PrinterSpec& p) { p.comment = u"other"; }));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 100));  // another printer

    ASSERT_TRUE(spooler::RenamePrinter(u"Office", u"Office 2"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    // Starts with a pointer that is not null, so the null below proves that the call has written
    // to it.
    LPVOID info = reinterpret_cast<LPVOID>(1);
    EXPECT_EQ(PRINTER_CHANGE_SET_PRINTER, NextChange(change, &info));
    EXPECT_EQ(nullptr, info);  // the DEVMODE stayed

    // Now the DEVMODE itself changes, so the same flag comes with data: one entry, holding a whole
    // DEVMODEW with the 5 copies just set.
    ASSERT_TRUE(spooler::ChangePrinter(u"Office 2", [](spooler::PrinterSpec& p) { p.devMode.dmCopies = 5; }));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    EXPECT_EQ(PRINTER_CHANGE_SET_PRINTER, NextChange(change, &info));
    ASSERT_NE(nullptr, info);
    const auto* notifyInfo = static_cast<PRINTER_NOTIFY_INFO*>(info);
    ASSERT_EQ(1u, notifyInfo->Count);
    EXPECT_EQ(PRINTER_NOTIFY_TYPE, notifyInfo->aData[0].Type);
    EXPECT_EQ(PRINTER_NOTIFY_FIELD_DEVMODE, notifyInfo->aData[0].Field);
    ASSERT_EQ(sizeof(DEVMODEW), notifyInfo->aData[0].NotifyData.Data.cbBuf);
    EXPECT_EQ(5, static_cast<const DEVMODEW*>(notifyInfo->aData[0].NotifyData.Data.pBuf)->dmCopies);
    // The notification data belongs to the caller and has to be freed with this call, after the
    // last use of the pointers into it.
    FreePrinterNotifyInfo(static_cast<PPRINTER_NOTIFY_INFO>(info));

    ASSERT_TRUE(spooler::RemovePrinter(u"Office 2"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(change, 2000));
    EXPECT_EQ(PRINTER_CHANGE_DELETE_PRINTER, NextChange(change));

    // A stopped spooler leaves the handle dead: it never fires and cannot be read.
    spooler::StopService();
    spooler::StartService();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(change, 100));
    DWORD what = 0;
    EXPECT_FALSE(FindNextPrinterChangeNotification(change, &what, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    FindClosePrinterChangeNotification(change);
    // The printer handle from before the stop is of no use for a new watch either.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstPrinterChangeNotification(office, PRINTER_CHANGE_PRINTER, 0, nullptr));
}

// FindNext that (re)reads the model writes the user's default printer into the registry, whose armed
// change events take the wait lock: the call must have given the wait lock back by then.
TEST(SpoolerNotificationTest, FindNextThatWritesTheDefaultPrinterDoesNotHoldTheWaitLock) {
    kv::test::SpoolerFolder folder;
    folder.WritePrinters(kv::test::kSamplePrinters);
    HANDLE server = Open(nullptr);
    HANDLE change = FindFirstPrinterChangeNotification(server, PRINTER_CHANGE_PRINTER, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, change);
    HKEY windows = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &windows, nullptr));
    // Removes the value so that reading the model again has to write it, which is what fires the
    // armed event.
    RegDeleteValueW(windows, u"Device");
    HANDLE written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The last argument asks for asynchronous notice: the call returns at once and the event is
    // set when a value in the key changes.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(windows, FALSE, REG_NOTIFY_CHANGE_LAST_SET, written, TRUE));

    spooler::ResetForTesting();  // the next call reads printers.json, with its default printer, again
    // The call runs on its own thread so that a deadlock can be timed out. Leaving the test
    // normally would not help then, because the future of std::async waits for its thread when it
    // is destroyed.
    auto call = std::async(std::launch::async, [change] {
        DWORD what = 0;
        return FindNextPrinterChangeNotification(change, &what, nullptr, nullptr);
    });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "FindNextPrinterChangeNotification hangs";
        std::quick_exit(1);  // its thread cannot be joined
    }
    // The call fails because the watch is older than the reset, but on its way it has loaded the
    // model and written the default printer, which the event below confirms.
    EXPECT_FALSE(call.get()) << "a handle of the spooler's earlier run";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(written, 2000));
    FindClosePrinterChangeNotification(change);
    CloseHandle(written);
    RegCloseKey(windows);
    ClosePrinter(server);
}

namespace {

std::vector<DWORD> g_reports;  // written by callbacks on the test thread only
void Record(void* parameter) { g_reports.push_back(static_cast<SERVICE_NOTIFYW*>(parameter)->dwNotificationTriggered); }

}  // namespace

TEST(ServiceControlTest, StatusReportsStartWithTheCurrentStateAndWalkEveryStatePassed) {
    kv::test::SpoolerFolder folder;
    // The list is global, so reports from an earlier run of the test in the same process must not
    // be counted.
    g_reports.clear();
    HMODULE advapi = LoadLibraryW(u"advapi32.dll");
    ASSERT_NE(nullptr, advapi);
    // The function is looked up by name in the loaded module, so the library has to stay loaded
    // until the last call through this pointer.
    auto notify = reinterpret_cast<DWORD (*)(SC_HANDLE, DWORD, SERVICE_NOTIFYW*)>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "NotifyServiceStatusChange")));
    ASSERT_NE(nullptr, notify);
    SC_HANDLE manager = OpenSCManagerW(nullptr, u"ServicesActive", SC_MANAGER_ENUMERATE_SERVICE);
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(nullptr, OpenServiceW(manager, u"Nonexistent", SERVICE_QUERY_STATUS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
    ASSERT_NE(nullptr, service);

    // The record is handed over by address and filled in when a report is delivered, so it must
    // outlive each registration. The callback runs on this thread, inside an alertable sleep.
    SERVICE_NOTIFYW record{};
    record.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    record.pfnNotifyCallback = &Record;
    const DWORD mask = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_RUNNING;
    // One registration yields one report. The first comes without any change of the service, as it
    // tells the state already reached: running.
    ASSERT_EQ(ERROR_SUCCESS, notify(service, mask, &record));
    EXPECT_EQ(0u, SleepEx(30, FALSE));  // not alertable: nothing is delivered
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    ASSERT_EQ(std::vector<DWORD>{SERVICE_NOTIFY_RUNNING}, g_reports);

    // Nothing new: a renewed registration waits. A quick stop and start are both reported, in order.
    ASSERT_EQ(ERROR_SUCCESS, notify(service, mask, &record));
    EXPECT_EQ(0u, SleepEx(50, TRUE));
    spooler::StopService();
    spooler::StartService();
    // Both changes happened before this sleep, yet only the stop is delivered, since it uses up
    // the registration. Registering again brings the start that was passed in the meantime.
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    ASSERT_EQ(ERROR_SUCCESS, notify(service, mask, &record));
    EXPECT_EQ(WAIT_IO_COMPLETION, SleepEx(1000, TRUE));
    // The first entry is the state at registration, the other two are the quick stop and start.
    const std::vector<DWORD> expected = {SERVICE_NOTIFY_RUNNING, SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_RUNNING};
    EXPECT_EQ(expected, g_reports);

    EXPECT_TRUE(CloseServiceHandle(service));
    // The second close of the same service handle is refused, while the manager handle is still
    // open and closes normally.
    EXPECT_FALSE(CloseServiceHandle(service));
    EXPECT_TRUE(CloseServiceHandle(manager));
    FreeLibrary(advapi);
}
