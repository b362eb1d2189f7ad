// Language resources: the library beside the module chosen by "Lang", accepted only with the
// module's product version.
#include <gtest/gtest.h>

#include "config/ConfigTestSupport.h"
#include "config/KVLocal.h"
#include "config/ResourceText.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/modules.h"
#include "platform/resourcelib.h"
#include "platform/resources.h"

namespace {

using kv::test::ConfigCompanion;
using kv::test::WriteRegText;

// Checks which language library is loaded beside a host module and which texts then come out of
// it. The fixture loads langhost.so as the host; a test writes "Lang" into the user or machine
// hive, calls SetLocalResources and compares the file name behind the returned handle. That handle
// can be the module passed in, so cleanup compares the two before freeing.
class KVLocalTest : public kv::test::RegistryTestBase {
protected:
    KVLocalTest() { host = LoadLibraryW(ConfigCompanion("langhost.so").c_str()); }
    ~KVLocalTest() override {
        if (chosen != nullptr && chosen != host) FreeLibrary(chosen);
        if (host != nullptr) FreeLibrary(host);
        // One test makes the chosen library the resource module; left set, the handle would point
        // to a library that has just been freed.
        AfxSetResourceHandle(nullptr);
    }
    std::u16string ChosenFile() const {
        WCHAR path[1024] = {};
        GetModuleFileNameW(chosen, path, 1024);
        const std::u16string full(path);
        // Without any separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole
        // text is returned.
        return full.substr(full.find_last_of(u"/\\") + 1);
    }
    void SetLang(HKEY root, const char16_t* key, const std::u16string& lang) {
        WriteRegText(root, key, u"Lang", lang + u'\0');
    }

    // Empties all four places the search cases write to. A value left from an earlier row could
    // win over the current one: FRA in the user hive would hide DEU in the machine hive.
    void ClearLang() {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            for (const char16_t* key : {u"SOFTWARE\\Kelvane\\Client", u"SOFTWARE\\Kelvane"}) {
                HKEY open = nullptr;
                if (RegOpenKeyExW(root, key, 0, KEY_ALL_ACCESS, &open) != ERROR_SUCCESS) continue;
                RegDeleteValueW(open, u"Lang");
                RegCloseKey(open);
            }
        }
    }

    HMODULE host = nullptr;
    HMODULE chosen = nullptr;
};

TEST_F(KVLocalTest, ProductVersionLeavesOutTheRevision) {
    ASSERT_NE(host, nullptr);
    // Major sits from bit 32 up, minor from bit 16 and build in the low 16 bits: 10.2.1. Libraries
    // that differ only in the revision therefore compare as equal.
    EXPECT_EQ(CKVLocal::GetModuleProductVersion(host), (10ull << 32) | (2ull << 16) | 1ull);
    EXPECT_EQ(CKVLocal::GetModuleProductVersion(nullptr), CKVLocal::GetModuleProductVersion(kv::platform::ThisModuleHandle()));
    std::vector<WCHAR> path;
    EXPECT_TRUE(CKVLocal::GetModuleFilePath(host, path));
    EXPECT_EQ(std::u16string(path.data()), ConfigCompanion("langhost.so"));
}

TEST_F(KVLocalTest, LangChoosesTheLibraryAndItsTextsReplaceTheBuiltInOnes) {
    ASSERT_NE(host, nullptr);
    SetLang(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"DEU");
    ASSERT_TRUE(CKVLocal::SetLocalResources(host, &chosen, u"Client"));
    EXPECT_EQ(ChosenFile(), u"langhostDEU.dll");  // differs from the module in the revision only
    EXPECT_FALSE(LogLinesWith(u"Found lang: DEU").empty());

    AfxSetResourceHandle(chosen);
    EXPECT_EQ(kv::config::LoadResourceText(68), u"f\u00FCr");
    EXPECT_EQ(kv::config::LoadResourceText(48), u"Error opening registry.");  // missing there: the module's own
    // FindResourceW looks only in the module it is given, so dialog 132 is simply absent, whereas
    // LoadResourceText above falls back for text 48.
    EXPECT_NE(FindResourceW(chosen, MAKEINTRESOURCEW(131), RT_DIALOG), nullptr);
    EXPECT_EQ(FindResourceW(chosen, MAKEINTRESOURCEW(132), RT_DIALOG), nullptr);
}

TEST_F(KVLocalTest, SearchOrderAndRejectedLibraries) {
    ASSERT_NE(host, nullptr);
    struct Case {
        const char* name;
        HKEY root;
        const char16_t* key;
        const char16_t* lang;
        // True in every row, because langhostloc.dll remains as the last candidate; only the file
        // name tells which library was taken.
        bool loaded;
        const char16_t* file;
    } cases[] = {
        {"no Lang: only the loc library", nullptr, nullptr, nullptr, true, u"langhostloc.dll"},
        {"build differs: rejected", HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane\\Client", u"FRA", true, u"langhostloc.dll"},
        {"five characters: ignored", HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane", u"DEUTS", true, u"langhostloc.dll"},
        {"machine key", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", u"DEU", true, u"langhostDEU.dll"},
        {"missing library", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane", u"XX", true, u"langhostloc.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLang();
        if (c.root != nullptr) SetLang(c.root, c.key, c.lang);
        chosen = nullptr;
        EXPECT_EQ(CKVLocal::SetLocalResources(host, &chosen, u"Client"), c.loaded);
        EXPECT_EQ(ChosenFile(), c.file);
        if (chosen != host) FreeLibrary(chosen);
        // Cleared so that the fixture's destructor does not free the same library again.
        chosen = nullptr;
    }
}

TEST_F(KVLocalTest, UserLangWinsOverMachineLang) {
    ASSERT_NE(host, nullptr);
    SetLang(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelvane\\Client", u"DEU");
    // The user value sits in the outer key and the machine value in the deeper Client key, which
    // shows that the hive counts before the key depth.
    SetLang(HKEY_CURRENT_USER, u"SOFTWARE\\Kelvane", u"FRA");
    EXPECT_TRUE(CKVLocal::SetLocalResources(host, &chosen, u"Client"));
    EXPECT_EQ(ChosenFile(), u"langhostloc.dll");  // FRA was found first and rejected; DEU is never tried
    EXPECT_FALSE(LogLinesWith(u"Found lang: FRA").empty());
}

TEST_F(KVLocalTest, WithoutAFittingLibraryTheModuleKeepsItsOwnResources) {
    // A marker that is neither null nor a real handle, so the null check below proves that the
    // failing calls wrote to the output.
    HMODULE out = reinterpret_cast<HMODULE>(1);
    EXPECT_FALSE(CKVLocal::SetLocalResources(nullptr, &out, u"Client"));
    // The test program has no extension, so its name cannot be split: the search does not start.
    EXPECT_FALSE(CKVLocal::SetLocalResources(kv::platform::ThisModuleHandle(), &out, nullptr));
    EXPECT_EQ(out, nullptr);
    // A module whose folder holds no language library for it.
    const HMODULE rdp = LoadLibraryW(ConfigCompanion("KVClnRDP.dll").c_str());
    ASSERT_NE(rdp, nullptr);
    EXPECT_FALSE(CKVLocal::SetLocalResources(rdp, &out, u"Client"));
    // The call returns FALSE here and still hands back the module itself. No extra reference comes
    // with it, so rdp is freed once.
    EXPECT_EQ(out, rdp);
    EXPECT_FALSE(LogLinesWith(u"Loading default resources.").empty());
    FreeLibrary(rdp);
}

}  // namespace
