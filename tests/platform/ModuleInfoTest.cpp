// Version information of module files, the modules of this process and the profile's device entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/kernel.h"
#include "platform/modules.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/psapi.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/version.h"
#include "tests/interface/kernel.h"
#include "tests/interface/registry.h"

namespace {

// Folder with the companion module the tests load. Without the environment variable the path is
// relative to the current directory.
std::string CompanionDir() {
    const char* binary = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(binary != nullptr ? binary : ".") + "/tests/support/config";
}

std::u16string Wide(const std::string& path) { return kv::text::FromUtf8(path); }

// A folder of its own for each test, removed with its contents at the end. dir stays empty if the
// folder could not be created.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvmod-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the real name afterwards.
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error code overload reports failure instead of throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
};

TEST(VersionInfoTest, ReadsTheVersionRecordOfAModuleFile) {
    const std::u16string file = Wide(CompanionDir() + "/KVClnRDP.dll");
    // Starts at 7 to show that the call itself sets the handle to 0.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    // One byte less than the reported size must already be refused.
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    LPVOID fixed = nullptr;
    UINT length = 0;
    // The backslash asks for the fixed record. The pointer returned leads into block, so it is
    // valid only as long as block is.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &fixed, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    // Each half packs two parts of the version, the higher one in the upper 16 bits: 13 and 2
    // here, 5 and 77 below, together 13.2.5.77.
    EXPECT_EQ(info->dwFileVersionMS, (13u << 16) | 2u);
    EXPECT_EQ(info->dwFileVersionLS, (5u << 16) | 77u);
    EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &fixed, &length));
}

TEST(VersionInfoTest, FilesWithoutAUsableRecordAreRefused) {
    TempFolder folder;
    const auto text = folder.dir / "notes.dll";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is examined.
    std::ofstream(text) << "not a module";
    // The first bytes of a real module: a valid header whose section table lies past the end.
    const auto truncated = folder.dir / "truncated.dll";
    {
        // Copies at most 200 bytes, and gcount limits the write to what was really read. The inner
        // block closes both streams before the file is used.
        std::ifstream in(CompanionDir() + "/KVClnRDP.dll", std::ios::binary);
        std::vector<char> head(200);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary).write(head.data(), in.gcount());
    }
    const struct {
        std::u16string path;
        DWORD error;
    } cases[] = {
        {Wide((folder.dir / "missing.dll").string()), ERROR_FILE_NOT_FOUND},
        {Wide(text.string()), ERROR_BAD_FORMAT},
        {Wide(truncated.string()), ERROR_BAD_FORMAT},
        {Wide(folder.dir.string()), ERROR_FILE_NOT_FOUND},  // a folder is no file
    };
    for (const auto& c : cases) {
        // Cleared each time, so a code left by the previous case cannot pass for the expected one.
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.path.c_str(), nullptr), 0u) << kv::text::ToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << kv::text::ToUtf8(c.path);
    }
}

// Looks through this process's modules for an exact base name, including case. The first call,
// with no buffer, only tells how many bytes are needed; divided by the handle size, that gives the
// number of entries for the second.
bool ProcessHasModule(const std::u16string& baseName) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    EXPECT_NE(process, nullptr);
    DWORD needed = 0;
    EXPECT_TRUE(EnumProcessModules(process, nullptr, 0, &needed));
    std::vector<HMODULE> modules(needed / sizeof(HMODULE));
    DWORD neededNow = 0;
    EXPECT_TRUE(EnumProcessModules(process, modules.data(), needed, &neededNow));
    bool found = false;
    for (HMODULE module : modules) {
        WCHAR name[260] = {};
        if (GetModuleBaseNameW(process, module, name, 260) > 0 && baseName == name) found = true;
    }
    CloseHandle(process);
    return found;
}

TEST(ProcessModulesTest, ListsTheSharedObjectsOfThisProcess) {
    // The module must not be loaded yet, or finding it afterwards would prove nothing about
    // LoadLibraryW.
    EXPECT_FALSE(ProcessHasModule(u"KVClnRDP.dll"));
    const HMODULE rdp = LoadLibraryW(Wide(CompanionDir() + "/KVClnRDP.dll").c_str());
    ASSERT_NE(rdp, nullptr);
    EXPECT_TRUE(ProcessHasModule(u"KVClnRDP.dll"));
    WCHAR path[1024] = {};
    EXPECT_GT(GetModuleFileNameExW(GetCurrentProcess(), rdp, path, 1024), 0u);  // a LoadLibraryW handle
    EXPECT_EQ(std::u16string(path), Wide(CompanionDir() + "/KVClnRDP.dll"));
    WCHAR shortName[4] = {};
    // Four elements hold three characters and the terminator, so the name is cut to "KVC" and the
    // returned length is 3.
    EXPECT_EQ(GetModuleBaseNameW(GetCurrentProcess(), rdp, shortName, 4), 3u);
    EXPECT_EQ(std::u16string(shortName), u"KVC");
    FreeLibrary(rdp);
    // The only reference was released, so the module must have left the list.
    EXPECT_FALSE(ProcessHasModule(u"KVClnRDP.dll"));

    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0u), nullptr);  // no such process
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ModuleInfoTest, AnotherProcessShowsItsMainProgram) {
    std::vector<char16_t> line(u"sleep 1", u"sleep 1" + 8);
    STARTUPINFOW startup{};
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, child.dwProcessId);
    ASSERT_NE(process, nullptr);
    WCHAR path[MAX_PATH] = {};
    // A null module stands for the main program of the process.
    ASSERT_GT(GetModuleFileNameExW(process, nullptr, path, MAX_PATH), 0u);
    // Only the file name is compared, since the folder of the program differs between systems.
    EXPECT_EQ(std::filesystem::path(kv::text::ToUtf8(path)).filename(), "sleep");
    WCHAR base[MAX_PATH] = {};
    EXPECT_GT(GetModuleBaseNameW(process, nullptr, base, MAX_PATH), 0u);
    HMODULE modules[4];
    DWORD needed = 0;
    // Listing modules works for this process only. Another one is refused even though its handle
    // was opened with the same rights.
    EXPECT_FALSE(EnumProcessModules(process, modules, sizeof(modules), &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(process);
    // Ends the child at once instead of waiting for its sleep, then gives it up to a second to go
    // before the handles are closed.
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, 1000);
    CloseHandle(child.hProcess);
    if (child.hThread != nullptr) CloseHandle(child.hThread);
}

TEST(ProfileTest, TheDeviceEntryComesFromTheUserHive) {
    TempFolder folder;
    // With a fresh state folder and a reset registry there is no device entry, so the first query
    // has to return its default.
    kv::platform::SetStateDirForTesting(folder.dir.string());
    kv::platform::registry::Reset();
    WCHAR text[8] = {};
    EXPECT_EQ(GetProfileStringW(u"windows", u"device", u"none", text, 8), 4u);
    EXPECT_EQ(std::u16string(text), u"none");

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string device = u"Laser,winspool,Ne00:";
    // The size is in bytes and includes the terminator: (20 + 1) * 2 = 42.
    RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(device.c_str()),
                   static_cast<DWORD>((device.size() + 1) * 2));
    RegCloseKey(key);
    // Section and entry are spelled with other capitals than in the first query, and both forms
    // are accepted. Eight elements leave room for seven characters, "Laser,w".
    EXPECT_EQ(GetProfileStringW(u"Windows", u"Device", nullptr, text, 8), 7u);  // cut to the buffer
    EXPECT_EQ(std::u16string(text), u"Laser,w");
    // A section other than windows does not reach the device entry, and a null default counts as
    // empty text.
    EXPECT_EQ(GetProfileStringW(u"other", u"device", nullptr, text, 8), 0u);
    kv::platform::registry::Reset();
    kv::platform::SetStateDirForTesting("");
}

}  // namespace
