// The module stand-in: shared objects by path, bare-name search, built-in modules, reference counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/LogTestSupport.h"
#include "platform/ModuleTestSupport.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "tests/interface/modules.h"

namespace {

namespace fs = std::filesystem;

// Runs the module calls of the platform layer against a real shared object copied into a per-test
// folder and against built-in modules that the tests register themselves. Paths pass through the
// helper below to reach the calls as UTF-16. The module table, the DLL directory and the current
// folder belong to the whole process, so the fixture resets the module state around each test, and
// tests that change a folder setting put it back. Error codes are read right after the failing
// call, before another call can replace them.
std::u16string Wide(const fs::path& path) { return kv::text::FromUtf8(path.string()); }

int BuiltInAnswer() { return 5; }

class ModulesTest : public ::testing::Test {
protected:
    ModulesTest() { kv::platform::ResetModulesForTesting(); }
    // The destructor body runs before the members are destroyed, so the module state is reset
    // while the folder with the copied libraries still exists.
    ~ModulesTest() override { kv::platform::ResetModulesForTesting(); }
    kv::test::TestStateFolder folder;
};

TEST_F(ModulesTest, SharedObjectIsLoadedOnceAndUnloadedWithItsLastReference) {
    const fs::path path = kv::test::PlaceCompanionLibrary(folder.Dir() / "lib", "KvLoad.dll");
    HMODULE first = LoadLibraryW(Wide(path).c_str());
    ASSERT_NE(nullptr, first);
    // Each successful load adds a reference, even when it returns the same handle. This call, the
    // one above and the bare-name load below make three, which the three successful FreeLibrary
    // calls at the end balance.
    EXPECT_EQ(first, LoadLibraryExW(Wide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(first, LoadLibraryW(u"kvload"));  // bare name of a loaded module, ".dll" added, any case
    EXPECT_EQ(first, GetModuleHandleW(u"KVLOAD.DLL"));

    // The detour through void (*)() avoids the compiler warning about casts between unlike
    // function pointer types.
    auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(first, "KvModuleLibAnswer")));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(42, answer());
    EXPECT_EQ(nullptr, GetProcAddress(first, "Missing"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());

    WCHAR name[4096] = {};
    const DWORD length = GetModuleFileNameW(first, name, 4096);
    EXPECT_EQ(Wide(fs::canonical(path)), std::u16string(name, length));
    WCHAR small[5] = {};
    // A truncated name returns the buffer size, not the length needed. With 5 units the buffer
    // holds 4 characters and the terminator, hence the substr(0, 4) below.
    EXPECT_EQ(5u, GetModuleFileNameW(first, small, 5));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(Wide(fs::canonical(path)).substr(0, 4), std::u16string(small));

    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    // Two of three references are gone, so the module is still found. GetModuleHandleW adds no
    // reference; otherwise the next FreeLibrary would not be the last.
    EXPECT_EQ(first, GetModuleHandleW(u"KvLoad.dll"));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(nullptr, GetModuleHandleW(u"KvLoad.dll"));
    EXPECT_FALSE(FreeLibrary(first));
}

TEST_F(ModulesTest, LoadFailuresGiveTheWindowsErrors) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load tries to read it as a library.
    std::ofstream(folder.Dir() / "Broken.dll") << "text";
    struct Case {
        std::u16string name;
        DWORD error;
    };
    const Case cases[] = {
        {Wide(folder.Dir() / "Missing.dll"), ERROR_MOD_NOT_FOUND},
        {Wide(folder.Dir() / "Broken.dll"), ERROR_BAD_EXE_FORMAT},
        {u"KvNoSuchModule.dll", ERROR_MOD_NOT_FOUND},
        {u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kv::test::Narrow(c.name));
        EXPECT_EQ(nullptr, LoadLibraryW(c.name.c_str()));
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(ModulesTest, BareNamesAreSearchedInTheDllDirectory) {
    kv::test::PlaceCompanionLibrary(folder.Dir() / "dir", "KvSearched.dll");
    // This failure shows that the folder is not searched by default, so the later success must
    // come from SetDllDirectoryW.
    EXPECT_EQ(nullptr, LoadLibraryW(u"KvSearched.dll"));
    ASSERT_TRUE(SetDllDirectoryW(Wide(folder.Dir() / "dir").c_str()));
    HMODULE module = LoadLibraryW(u"KvSearched.dll");
    EXPECT_NE(nullptr, module);
    // The search flags name other folders only.
    EXPECT_EQ(nullptr, LoadLibraryExW(u"KvSearched2.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    SetDllDirectoryW(nullptr);
    FreeLibrary(module);
}

TEST_F(ModulesTest, EmptyDllDirectoryTakesTheCurrentFolderOut) {
    // The library lies in the current folder only (a folder of the test's own, not the program's);
    // the start-up hardening reaches the call through Kernel32.dll as the module does.
    const fs::path previous = fs::current_path();
    const fs::path cwd = folder.Dir() / "cwd";
    kv::test::PlaceCompanionLibrary(cwd, "KvCwd.dll");
    fs::current_path(cwd);
    HMODULE kernel32 = LoadLibraryW(u"kernel32.dll");
    ASSERT_NE(nullptr, kernel32);
    auto setDllDirectory = reinterpret_cast<BOOL (*)(LPCWSTR)>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "SetDllDirectoryW")));
    ASSERT_NE(nullptr, setDllDirectory);
    // Empty and null mean different things here: an empty text removes the current folder from the
    // search, while null below restores the default order that includes it.
    EXPECT_TRUE(setDllDirectory(u""));
    EXPECT_EQ(nullptr, LoadLibraryW(u"KvCwd.dll"));
    EXPECT_TRUE(setDllDirectory(nullptr));
    HMODULE module = LoadLibraryW(u"KvCwd.dll");
    EXPECT_NE(nullptr, module);
    // Leaves the test's folder before the fixture removes it and before later tests run in this
    // process.
    fs::current_path(previous);
    FreeLibrary(module);
    FreeLibrary(kernel32);
}

TEST_F(ModulesTest, BuiltInModulesAndWhatTestsHide) {
    kv::platform::RegisterSystemModule(u"KvTestSys.dll", {{"Answer", kv::platform::ToFarProc(&BuiltInAnswer)}});
    HMODULE module = LoadLibraryW(u"kvtestsys.DLL");
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(module, GetModuleHandleW(u"KVTESTSYS"));
    EXPECT_EQ(5, reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "Answer")))());
    // A built-in module not loaded yet is outside the application folder.
    kv::platform::RegisterSystemModule(u"KvTestSys2.dll", {{"Answer", kv::platform::ToFarProc(&BuiltInAnswer)}});
    EXPECT_EQ(nullptr, LoadLibraryExW(u"KvTestSys2.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR));
    HMODULE system32 = LoadLibraryExW(u"KvTestSys2.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(nullptr, system32);
    FreeLibrary(system32);

    kv::platform::HideProcForTesting(u"KvTestSys.dll", "Answer");
    // Hiding works on a module that is already loaded: the handle stays the same, but the lookup
    // now fails.
    EXPECT_EQ(nullptr, GetProcAddress(module, "Answer"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    kv::platform::HideModuleForTesting(u"KvTestSys.dll");
    EXPECT_EQ(nullptr, LoadLibraryW(u"KvTestSys.dll"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleW(u"KvTestSys.dll"));
    kv::platform::ResetModulesForTesting();
    // The reset lifts both hides but keeps the reference taken at the start, so the old handle
    // still works and can be freed once.
    EXPECT_NE(nullptr, GetProcAddress(module, "Answer"));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, ThisModuleNamesTheFileItIsLinkedInto) {
    EXPECT_EQ(kv::platform::ThisModuleHandle(), GetModuleHandleW(nullptr));
    WCHAR name[4096] = {};
    const DWORD length = GetModuleFileNameW(kv::platform::ThisModuleHandle(), name, 4096);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(fs::canonical("/proc/self/exe"), fs::path(kv::text::ToUtf8(std::u16string(name, length))));
    EXPECT_EQ(length, GetModuleFileNameW(nullptr, name, 4096));
}

}  // namespace
