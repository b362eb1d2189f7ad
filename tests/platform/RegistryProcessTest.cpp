#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "RegistryTestSupport.h"
#include "tests/interface/registry.h"

namespace registry = kv::platform::registry;

namespace {

class RegistryProcessTest : public kv::test::RegistryTest {};

const std::string kClient = "Software\\Kelvane\\Client";

TEST_F(RegistryProcessTest, ValueWrittenByOneProcessIsReadByAnother) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Kelvane\\Client");
    ASSERT_EQ(SetDword(key, u"PrinterId", 1), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(key, u"PrinterId"), 1u);

    // Another process changes the value; this process, which has the hive in memory, sees it on its next call.
    ASSERT_EQ(kv::test::RunRegistryChild(Dir(), {"set", "HKCU", kClient, "PrinterId", "42"}), 0);
    EXPECT_EQ(GetDword(key, u"PrinterId"), 42u);

    // And a process started after this one wrote reads what it wrote, the other value included.
    ASSERT_EQ(SetDword(key, u"PrinterRevision", 7), ERROR_SUCCESS);
    EXPECT_EQ(kv::test::RunRegistryChild(Dir(), {"expect", "HKCU", kClient, "PrinterRevision", "7"}), 0);
    EXPECT_EQ(kv::test::RunRegistryChild(Dir(), {"expect", "HKCU", kClient, "PrinterId", "42"}), 0);
    RegCloseKey(key);
}

TEST_F(RegistryProcessTest, ChangeByAnotherProcessSignalsTheNotification) {
    registry::SetChangePollInterval(10);
    HKEY key = Create(HKEY_CURRENT_USER, u"Printers\\DevModePerUser");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
    ASSERT_EQ(kv::test::RunRegistryChild(Dir(), {"set", "HKCU", "Printers\\DevModePerUser", "Kelvane", "1"}), 0);
    // A wait for the event, not a sleep: it returns as soon as the watcher has seen the file change.
    EXPECT_EQ(WaitForSingleObject(event, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(GetDword(key, u"Kelvane"), 1u);
    CloseHandle(event);
    RegCloseKey(key);
}

TEST_F(RegistryProcessTest, ProcessKilledWhileSavingLeavesAReadableFile) {
    std::mt19937 random(12345);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        registry::Reset();
        const std::string before = FileIdentity(MachineFile());
        pid_t child = kv::test::StartRegistryChild(Dir(), {"write-loop", "HKLM", kClient});
        ASSERT_GT(child, 0);
        // Let it write for a while: until it has replaced the file once, then a random part of a few saves.
        for (int i = 0; i < 4000 && FileIdentity(MachineFile()) == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 40000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        EXPECT_EQ(kv::test::WaitForChild(child), -1);

        testing::internal::CaptureStderr();
        HKEY key = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", KEY_ALL_ACCESS);
        DWORD counter = 0, type = 0, size = 4;
        const LSTATUS counterStatus =
            RegQueryValueExW(key, u"Counter", nullptr, &type, reinterpret_cast<BYTE*>(&counter), &size);
        std::vector<BYTE> blob;
        const LSTATUS blobStatus = Get(key, u"Blob", type, blob);
        // The file is whole: this process may write it again.
        EXPECT_EQ(SetDword(key, u"AfterKill", counter), ERROR_SUCCESS);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        RegCloseKey(key);

        if (blobStatus == ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(counterStatus, ERROR_FILE_NOT_FOUND) << "killed after creating its key, before any value";
            continue;
        }
        ASSERT_EQ(blobStatus, ERROR_SUCCESS);
        ASSERT_EQ(blob.size(), 64u * 1024);
        const BYTE first = blob[0];
        EXPECT_EQ(std::count(blob.begin(), blob.end(), first), static_cast<long>(blob.size()));
        if (counterStatus == ERROR_FILE_NOT_FOUND) {
            EXPECT_EQ(first, 1) << "killed between the first blob and the first counter";
            continue;
        }
        ASSERT_EQ(counterStatus, ERROR_SUCCESS);
        // "Blob" is written before "Counter": it holds this counter's byte or the next one's.
        EXPECT_TRUE(first == (counter & 0xFF) || first == ((counter + 1) & 0xFF)) << counter << " " << int(first);
    }
}

}  // namespace
