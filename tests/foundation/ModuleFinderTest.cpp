// Finding a companion library: shared-DLL list, application paths, this module's folder, default
// search; and the exported-function cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "foundation/DllProcAddress.h"
#include "foundation/ModuleFinder.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/ModuleTestSupport.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "tests/interface/modules.h"

namespace {

namespace fs = std::filesystem;
using kv::test::PlaceCompanionLibrary;

// Mixed case on purpose: tests place or request the same name in other cases to show which
// comparisons ignore case.
constexpr const char16_t* kLibrary = u"RUZurerUzuzir.dll";
constexpr const char16_t* kSharedDlls = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr const char16_t* kAppPath = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\RUZurerUzuzir.dll";

std::u16string Wide(const fs::path& path) { return kv::text::FromUtf8(path.string()); }

// Each test builds its libraries in named subfolders of the test's own folder and writes the
// registry entries that point to them. Find then runs the search, and the log lines and recorded
// load calls show which route it took.
class ModuleFinderTest : public kv::test::RegistryTestBase {
protected:
    // The reset comes before the load, so the load of this library is itself among the recorded
    // calls; the cache test counts it.
    ModuleFinderTest() {
        kv::platform::ResetModulesForTesting();
        // This module's stand-in: a library in a folder of its own.
        own = LoadLibraryW(Wide(PlaceCompanionLibrary(Dir("own"), "KvOwn.dll")).c_str());
    }
    // Each successful Find adds one handle, even when the same library is found twice, so every
    // load is paired with one FreeLibrary before the module state is reset.
    ~ModuleFinderTest() override {
        for (HMODULE m : loaded) FreeLibrary(m);
        FreeLibrary(own);
        kv::platform::ResetModulesForTesting();
    }

    fs::path Dir(const char* name) const { return folder.Dir() / name; }
    // The path is the value's name, not its data; the data is just a DWORD count of 1. Several
    // calls therefore add several entries to the same key.
    void AddSharedDll(const fs::path& path) {
        const DWORD count = 1;
        kv::test::WriteRegValue(HKEY_LOCAL_MACHINE, kSharedDlls, Wide(path).c_str(), REG_DWORD, &count, 4);
    }
    // The null name writes the key's default value. The appended u'\0' makes the terminator part
    // of the string's own length.
    void SetAppPath(const fs::path& path, DWORD type = REG_SZ) {
        kv::test::WriteRegText(HKEY_LOCAL_MACHINE, kAppPath, nullptr, Wide(path) + u'\0', type);
    }
    // Gives a file that exists but cannot be loaded, so a search gets past a check for existence
    // and fails only at the load itself.
    static fs::path PlaceBrokenFile(const fs::path& dir, const char* name) {
        fs::create_directories(dir);
        std::ofstream(dir / name) << "not a shared object";
        return dir / name;
    }
    // Compares with the exact text handed to the loader, so a path in another spelling or case
    // does not count as attempted.
    static bool WasLoadAttempted(const fs::path& path) {
        for (const auto& call : kv::platform::LoadLibraryCallsForTesting())
            if (call == Wide(path)) return true;
        return false;
    }
    // Runs the whole search; the result is the path reported, empty when nothing was loaded.
    std::u16string Find(const char16_t* name = kLibrary,
                        CModuleFinder::SearchOrder order = CModuleFinder::SearchOrder::SharedDllsFirst) {
        // A handle that is still null after the search is the only sign of failure; the path is
        // then ignored.
        HMODULE module = nullptr;
        std::u16string path;
        CModuleFinder(name).FindModule(module, path, own, order);
        if (module == nullptr) return {};
        loaded.push_back(module);
        return path;
    }

    HMODULE own = nullptr;
    std::vector<HMODULE> loaded;
};

TEST_F(ModuleFinderTest, SharedDllsEntryWithCapitalisedFileNameIsFound) {
    // The file name differs from the requested one only in case. The result must keep the spelling
    // of the registry entry, not that of the request.
    const fs::path copy = PlaceCompanionLibrary(Dir("shared"), "RUZURERUZUZIR.DLL");
    AddSharedDll(copy);
    EXPECT_EQ(Wide(copy), Find());
    EXPECT_EQ(1u, LogLinesWith(u"Found '" + Wide(copy) + u"' in SharedDlls").size());
    EXPECT_EQ(1u, LogLinesWith(u"Searching for module RUZurerUzuzir.dll").size());
}

TEST_F(ModuleFinderTest, SharedDllsSkipsMissingFilesAndGoesOnAfterAFailedLoad) {
    const fs::path missing = Dir("gone") / "RUZurerUzuzir.dll";
    const fs::path broken = PlaceBrokenFile(Dir("broken"), "RUZurerUzuzir.dll");
    const fs::path good = PlaceCompanionLibrary(Dir("app"), "RUZurerUzuzir.dll");
    AddSharedDll(u"RUZurerUzuzir.dll");  // no folder: not a path, skipped
    AddSharedDll(missing);
    // This entry exists, so it is tried: the load fails with 0xC1 (193, ERROR_BAD_EXE_FORMAT),
    // which is logged as a warning, and the search moves on to the application path.
    AddSharedDll(broken);
    SetAppPath(good);

    EXPECT_EQ(Wide(good), Find());
    EXPECT_FALSE(WasLoadAttempted(missing));
    const auto failed = LogLinesWith(u"Failed to load '" + Wide(broken) + u"' with error 0x000000C1 (keeping searching)");
    ASSERT_EQ(1u, failed.size());
    EXPECT_NE(std::u16string::npos, failed[0].find(u"_WRN_"));
    EXPECT_EQ(1u, LogLinesWith(u"Didn't find 'RUZurerUzuzir.dll' in SharedDlls").size());
    EXPECT_EQ(1u, LogLinesWith(u"Found '" + Wide(good) + u"' in AppPath").size());
}

TEST_F(ModuleFinderTest, AppPathsWinOverThisModulesFolder) {
    // Both copies can be loaded, so only the order of the search decides. That the local one was
    // never tried shows that the search ends at the first success.
    const fs::path local = PlaceCompanionLibrary(Dir("own"), "RUZurerUzuzir.dll");
    const fs::path app = PlaceCompanionLibrary(Dir("app"), "RUZurerUzuzir.dll");
    SetAppPath(app);
    EXPECT_EQ(Wide(app), Find());
    EXPECT_FALSE(WasLoadAttempted(local));
}

TEST_F(ModuleFinderTest, ThisModulesFolderIsUsedWhenTheRegistryNamesNothingUsable) {
    const fs::path local = PlaceCompanionLibrary(Dir("own"), "RUZurerUzuzir.dll");
    const fs::path app = PlaceCompanionLibrary(Dir("app"), "RUZurerUzuzir.dll");
    // The file itself is good, so the value's type is the only reason for passing it over.
    SetAppPath(app, REG_EXPAND_SZ);  // an expandable path does not count
    EXPECT_EQ(Wide(local), Find());
    EXPECT_EQ(1u, LogLinesWith(u"Didn't find 'RUZurerUzuzir.dll' in AppPath").size());
    EXPECT_EQ(1u, LogLinesWith(u"Found " + Wide(local)).size());
}

TEST_F(ModuleFinderTest, AppPathFirstOrderAsksSharedDllsLast) {
    const fs::path shared = PlaceCompanionLibrary(Dir("shared"), "RUZurerUzuzir.dll");
    const fs::path local = PlaceCompanionLibrary(Dir("own"), "RUZurerUzuzir.dll");
    AddSharedDll(shared);
    EXPECT_EQ(Wide(shared), Find());
    // No application path is set yet, so this module's folder comes next and wins over the shared
    // entry that the default order has just returned.
    EXPECT_EQ(Wide(local), Find(kLibrary, CModuleFinder::SearchOrder::AppPathFirst));
    const fs::path app = PlaceCompanionLibrary(Dir("app"), "RUZurerUzuzir.dll");
    SetAppPath(app);
    EXPECT_EQ(Wide(app), Find(kLibrary, CModuleFinder::SearchOrder::AppPathFirst));
    // The application path value stays in the registry but now names a removed file. With the
    // local copy gone as well, only the shared entry is left.
    fs::remove(local);
    fs::remove(app);
    EXPECT_EQ(Wide(shared), Find(kLibrary, CModuleFinder::SearchOrder::AppPathFirst));
}

TEST_F(ModuleFinderTest, DefaultSearchIsTheLastResort) {
    PlaceCompanionLibrary(Dir("search"), "RUZurerUzuzir.dll");
    // This setting holds for the whole process, so it is cleared straight after the search, before
    // the log checks, and cannot leak into later tests.
    ASSERT_TRUE(SetDllDirectoryW(Wide(Dir("search")).c_str()));
    EXPECT_EQ(u"RUZurerUzuzir.dll", Find());  // the bare name
    SetDllDirectoryW(nullptr);
    EXPECT_EQ(1u, LogLinesWith(u"Fallback to default module search path").size());
    // Though the caller gets the bare name, the log gives the full path of the loaded file;
    // canonical resolves any links in the temporary folder's path so that the two texts match.
    EXPECT_EQ(1u, LogLinesWith(u"Successfully loaded: " + Wide(fs::canonical(Dir("search") / "RUZurerUzuzir.dll")))
                      .size());
}

TEST_F(ModuleFinderTest, NothingFoundAnywhereEndsWithTheWarning) {
    EXPECT_EQ(u"", Find());
    const auto lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::u16string::npos, lines.back().find(u"_WRN_"));
    // 0x7E is 126, ERROR_MOD_NOT_FOUND, from the last attempt; the warning has to be the final
    // line of the log.
    EXPECT_NE(std::u16string::npos,
              lines.back().find(u"Failed to load 'RUZurerUzuzir.dll' with error 0x0000007E"));
}

TEST_F(ModuleFinderTest, EmptyNameAndMissingOwnModule) {
    // The value 1 is a marker, not a real handle: it shows that an empty name returns before
    // either output is written.
    HMODULE module = reinterpret_cast<HMODULE>(1);
    std::u16string path = u"untouched";
    CModuleFinder(u"").FindModule(module, path, own);
    EXPECT_EQ(reinterpret_cast<HMODULE>(1), module);
    EXPECT_EQ(u"untouched", path);

    // The module variable still holds the marker 1 here, so the null found afterwards was written
    // by this call even though it failed.
    EXPECT_FALSE(CModuleFinder(kLibrary).FindInLocalPath(module, path, nullptr));
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Only the function's address is compared; it is never called through the cache.
int CacheAnswer() { return 7; }

TEST_F(ModuleFinderTest, ProcCacheLoadsEachTrimmedLowerCaseNameOnce) {
    kv::platform::RegisterSystemModule(u"KvProcCache.dll", {{"KvAnswer", kv::platform::ToFarProc(&CacheAnswer)}});
    FARPROC address = nullptr;
    // Blanks and the tab are trimmed from both names and the library name is lowered, giving
    // "kvproccache.dll", the same entry that the next two calls use.
    EXPECT_TRUE(GetDllProcAddress(u"  KVProcCache.DLL\t", u" KvAnswer ", &address));
    EXPECT_EQ(kv::platform::ToFarProc(&CacheAnswer), address);
    EXPECT_TRUE(GetDllProcAddress(u"kvPROCcache.dll", u"KvAnswer", &address));
    // A missing export clears the address left by the earlier success, and does not cause the
    // library to be loaded again.
    EXPECT_FALSE(GetDllProcAddress(u"kvproccache.dll", u"NoSuchExport", &address));
    EXPECT_EQ(nullptr, address);

    // A failed load is remembered too: the second spelling, with its trailing blank, reaches the
    // same entry and makes no new load attempt.
    EXPECT_FALSE(GetDllProcAddress(u"KvNoSuchLibrary.dll", u"KvAnswer", &address));
    EXPECT_FALSE(GetDllProcAddress(u"kvnosuchlibrary.dll ", u"KvAnswer", &address));
    EXPECT_EQ(nullptr, address);

    const auto calls = kv::platform::LoadLibraryCallsForTesting();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), u"kvproccache.dll"));
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), u"kvnosuchlibrary.dll"));
    EXPECT_EQ(3u, calls.size());  // this module's stand-in and the two above
}

}  // namespace
