// Printer IDs: reservations, reuse of saved IDs by exact name, growth, exhaustion, hostile values,
// forgetting stale IDs, and the same ID for the same printer in a new process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <fstream>
#include <string>

#include "printers/PrinterIdAllocator.h"
#include "printers/PrinterSettingIter.h"
#include "printers/PrinterTestSupport.h"
#include "tests/interface/registry.h"
#include "tests/interface/spooler.h"

extern char** environ;

namespace spooler = kv::platform::spooler;
namespace registry = kv::platform::registry;

namespace {

void SaveRecord(LONG id, const std::u16string& name) {
    CPrinterInfo r;
    r.m_printerId = id;
    r.m_name = name;
    r.m_enabled = 1;
    CPrinterSettingIter().SavePrinter(&r);
}

}  // namespace

class PrinterIdAllocatorTest : public kv::test::PrinterTestBase {};

TEST_F(PrinterIdAllocatorTest, IdsBelowTheStartIdAndThePreviewIdAreNeverHandedOut) {
    CPrinterIdAllocator ids;
    ids.Reset(100, 0);
    EXPECT_EQ(2000u, ids.GetSize());
    EXPECT_TRUE(ids.IsMarked(1));
    EXPECT_TRUE(ids.IsMarked(99));
    EXPECT_FALSE(ids.IsMarked(100));
    EXPECT_EQ(100, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(101, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, TraceLinesWith(u"Found free id 101."));

    ids.Reset(1, 5);
    for (LONG expected : {1, 2, 3, 4, 6}) EXPECT_EQ(expected, ids.GenerateNewId(nullptr, nullptr, nullptr));
    ids.Unmark(5);  // a freed reservation is handed out again, lowest first
    EXPECT_EQ(5, ids.GenerateNewId(nullptr, nullptr, nullptr));
}

TEST_F(PrinterIdAllocatorTest, ASavedIdComesBackForExactlyTheSameName) {
    SaveRecord(7, u"Printer A");
    CPrinterIdAllocator ids;
    ids.Reset(1, 0);
    CPrinterSettingIter saved;
    BYTE fromCache = 9;
    EXPECT_EQ(7, ids.GenerateNewId(u"Printer A", &saved, &fromCache));
    EXPECT_EQ(1, fromCache);
    EXPECT_EQ(1u, TraceLinesWith(u"found cached registry ID 7 for printer <Printer A>"));

    // Another letter case is another printer: it gets a free ID, and 7 stays kept for its name.
    ids.Reset(1, 0);
    for (LONG expected : {1, 2, 3, 4, 5, 6, 8}) {
        CPrinterSettingIter again;
        EXPECT_EQ(expected, ids.GenerateNewId(u"printer a", &again, &fromCache));
        EXPECT_EQ(0, fromCache);
    }

    // A saved ID already taken in the model is not reused.
    ids.Reset(1, 0);
    ids.Mark(7);
    CPrinterSettingIter third;
    EXPECT_EQ(1, ids.GenerateNewId(u"Printer A", &third, &fromCache));
    EXPECT_EQ(0, fromCache);
    EXPECT_EQ(1u, ErrorLinesWith(u"found already used registry ID 7. registry ID not used for printer <Printer A>"));
}

TEST_F(PrinterIdAllocatorTest, ASavedIdBeyondTheSetGrowsItAndIsNotHandedOutTwice) {
    SaveRecord(4000, u"Far");
    CPrinterIdAllocator ids;
    ids.Reset(1, 0);
    CPrinterSettingIter saved;
    BYTE fromCache = 0;
    EXPECT_EQ(4000, ids.GenerateNewId(u"Far", &saved, &fromCache));
    EXPECT_EQ(4000u, ids.GetSize());
    for (LONG id = 1; id < 4000; ++id) ids.Mark(id);
    EXPECT_EQ(4001, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, TraceLinesWith(u"Generated new id 4001."));
}

TEST_F(PrinterIdAllocatorTest, TheSetGrowsPast2000AndAnswersNoIdLeftWhenFull) {
    CPrinterIdAllocator ids;
    ids.Reset(1, 0);
    for (LONG expected = 1; expected <= 2000; ++expected) ASSERT_EQ(expected, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(2001, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(2002, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(2001u + 1, ids.GetSize());
    ids.Unmark(1500);
    EXPECT_EQ(1500, ids.GenerateNewId(nullptr, nullptr, nullptr));

    // Every ID up to 0x7ffffffe taken: the start ID reserves all but the last.
    ids.Reset(0x7ffffffe, 0);
    EXPECT_EQ(0x7ffffffe, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_EQ(0x7fffffff, ids.GenerateNewId(nullptr, nullptr, nullptr));
    EXPECT_LE(ids.GetStoredEntryCount(), 2u);
}

TEST_F(PrinterIdAllocatorTest, AnIdNearTheTopCostsNoMoreThanASmallOneAndTestsStayInside) {
    SaveRecord(0x7ffffffe, u"Top");
    CPrinterIdAllocator small, large;
    small.Reset(1, 0);
    large.Reset(1, 0);
    small.Mark(5);
    CPrinterSettingIter saved;
    BYTE fromCache = 0;
    EXPECT_EQ(0x7ffffffe, large.GenerateNewId(u"Top", &saved, &fromCache));
    EXPECT_EQ(small.GetStoredEntryCount(), large.GetStoredEntryCount());
    EXPECT_EQ(0x7ffffffeu, large.GetSize());
    // The free-slot walk after that is as short as the list of IDs, not as long as the set.
    EXPECT_EQ(1, large.GenerateNewId(nullptr, nullptr, nullptr));
    for (LONG hostile : {0, -1, INT_MIN, 0x7fffffff, 0x7ffffffd}) EXPECT_FALSE(large.IsMarked(hostile)) << hostile;
    large.Mark(INT_MIN);
    large.Mark(0x7fffffff);
    EXPECT_EQ(2u, large.GetStoredEntryCount());
}

TEST_F(PrinterIdAllocatorTest, AFailingRegistryOnlyLosesTheReservations) {
    SaveRecord(1, u"Kept");
    registry::SetMachineHiveAccess(registry::MachineHiveAccess::Unopenable);
    registry::InjectFault({registry::Function::Any, u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane", ERROR_ACCESS_DENIED, -1});
    CPrinterIdAllocator ids;
    ids.Reset(1, 0);
    CPrinterSettingIter saved;
    BYTE fromCache = 1;
    EXPECT_EQ(1, ids.GenerateNewId(u"Other", &saved, &fromCache));
    EXPECT_EQ(0, fromCache);
    EXPECT_EQ(1u, ErrorLinesWith(u"Initializing registry printer enumerator failed."));
}

TEST_F(PrinterIdAllocatorTest, ClearingCachedIdsDropsOnlyPrintersThatLeftTheMachine) {
    WritePrinters(kv::test::kSamplePrinters);
    SaveRecord(1, u"office");  // present: names match without regard to case here
    SaveRecord(2, u"Gone");
    SaveRecord(3, u"Gone Later");
    SaveText(u"PCaps_2", u"Gone,caps");
    SaveDword(u"PUsed_2", 100);
    SaveDword(u"PUsed_3", 500);
    EXPECT_TRUE(CPrinterIdAllocator::ClearCachedPrinterIDs(200));
    EXPECT_FALSE(Exists(u"PName_2"));
    EXPECT_FALSE(Exists(u"PCaps_2"));
    EXPECT_TRUE(Exists(u"PName_3"));
    EXPECT_EQ(1u, TraceLinesWith(u"Deleting printer 2 from printer cache"));
    EXPECT_TRUE(CPrinterIdAllocator::ClearCachedPrinterIDs(0));
    EXPECT_FALSE(Exists(u"PName_3"));
    EXPECT_TRUE(Exists(u"PName_1"));
    EXPECT_TRUE(CPrinterIdAllocator::ClearCachedPrinterIDs(0));  // nothing left to delete
    EXPECT_EQ(3u, TraceLinesWith(u"Finished ClearCachedPrinterIDs."));

    spooler::StopService();
    EXPECT_FALSE(CPrinterIdAllocator::ClearCachedPrinterIDs(0));
    EXPECT_EQ(1u, ErrorLinesWith(u"Initializing system printer enumerator for ClearCachedPrinterIDs failed."));
}

// The child half of the next test: one start of the module's ID logic, as the printer list runs it
// with caching of printer IDs, in a process of its own. Writes "<id> <fromCache>" to the result file.
TEST(PrinterIdChildProcess, AllocateAndSave) {
    const char* resultFile = std::getenv("KV_PRINTER_ID_RESULT");
    if (resultFile == nullptr) GTEST_SKIP() << "runs only as the child of SameIdAfterReloadInANewProcess";
    CPrinterIdAllocator ids;
    ids.Reset(1, 0);
    CPrinterSettingIter saved;
    saved.SetCachePrinterIds(true);
    BYTE fromCache = 0;
    const LONG id = ids.GenerateNewId(u"Office", &saved, &fromCache);
    CPrinterInfo record;
    record.m_printerId = id;
    record.m_name = u"Office";
    record.m_enabled = 1;
    ASSERT_TRUE(saved.SavePrinter(&record));
    std::ofstream(resultFile) << id << " " << int(fromCache);
}

namespace {

// Runs this test program again as the child above, in the given state folder.
std::string RunChild(const std::filesystem::path& stateDir) {
    const std::string result = (stateDir / "child-result.txt").string();
    std::filesystem::remove(result);
    std::vector<std::string> env = {"KV_STATE_DIR=" + stateDir.string(), "KV_PRINTER_ID_RESULT=" + result};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KV_STATE_DIR=", 13) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PrinterIdChildProcess.AllocateAndSave";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // The child's own test report would only clutter this one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    std::ifstream in(result);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TEST_F(PrinterIdAllocatorTest, TheSamePrinterGetsTheSameIdAfterANewProcessReloadsTheState) {
    // Other saved printers hold the lowest IDs, so a fresh allocation would not give the same answer.
    SaveRecord(1, u"Label");
    SaveRecord(2, u"Floor 3");
    const std::string first = RunChild(folder.Dir());
    EXPECT_EQ("3 0", first);
    CPrinterSettingIter().DeletePrinter(1);  // the lowest ID is free now, yet Office keeps its own
    const std::string second = RunChild(folder.Dir());
    EXPECT_EQ("3 1", second);
}
