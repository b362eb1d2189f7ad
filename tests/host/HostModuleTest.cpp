// The shared module as a host loads it: dlopen the built library, resolve the exports by name and
// drive them. The library carries its own copy of every object; only its exports are reachable.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "HostTestSupport.h"

namespace {

using kv::test::WaitUntil;

struct ModuleApi {
    void* handle = nullptr;
    decltype(&::InitializeDLL) InitializeDLL = nullptr;
    decltype(&::FinalizeDLL) FinalizeDLL = nullptr;
    decltype(&::OpenDLLEx) OpenDLLEx = nullptr;
    decltype(&::CloseDLLEx) CloseDLLEx = nullptr;
    decltype(&::SendDLLEx) SendDLLEx = nullptr;
    decltype(&::ReceiveDLLEx) ReceiveDLLEx = nullptr;
    decltype(&::OpenDLL) OpenDLL = nullptr;
    decltype(&::CloseDLL) CloseDLL = nullptr;
    decltype(&::SendDLL) SendDLL = nullptr;
    decltype(&::ReceiveDLL) ReceiveDLL = nullptr;
    decltype(&::GetVersionDLL) GetVersionDLL = nullptr;
    decltype(&::GetLastError) GetLastError = nullptr;
    decltype(&::SetLastError) SetLastError = nullptr;

    template <class F>
    void Resolve(F& target, const char* name) {
        target = reinterpret_cast<F>(dlsym(handle, name));
        EXPECT_NE(target, nullptr) << name;
    }
    bool Load() {
        const char* binary = std::getenv("KV_TEST_BINARY_DIR");
        if (binary == nullptr) return false;
        handle = dlopen((std::string(binary) + "/libkvclnt.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        Resolve(InitializeDLL, "InitializeDLL");
        Resolve(FinalizeDLL, "FinalizeDLL");
        Resolve(OpenDLLEx, "OpenDLLEx");
        Resolve(CloseDLLEx, "CloseDLLEx");
        Resolve(SendDLLEx, "SendDLLEx");
        Resolve(ReceiveDLLEx, "ReceiveDLLEx");
        Resolve(OpenDLL, "OpenDLL");
        Resolve(CloseDLL, "CloseDLL");
        Resolve(SendDLL, "SendDLL");
        Resolve(ReceiveDLL, "ReceiveDLL");
        Resolve(GetVersionDLL, "GetVersionDLL");
        Resolve(GetLastError, "GetLastError");
        Resolve(SetLastError, "SetLastError");
        return true;
    }
    void Unload() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
    }
};

class HostModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = kv::test::MakeTempFolder("kvmodule");
        ASSERT_FALSE(m_dir.empty());
        // The module reads the state folder from the environment on every use; the configuration
        // key is written beforehand through this program's own copy of the registry.
        setenv("KV_STATE_DIR", m_dir.c_str(), 1);
        kv::platform::SetStateDirForTesting(m_dir);
        kv::test::SetMachineValue(u"DebugLevel", 0);
        ASSERT_TRUE(m_api.Load()) << dlerror();
    }
    void TearDown() override {
        if (m_api.handle != nullptr) m_api.FinalizeDLL();
        m_api.Unload();
        kv::platform::SetStateDirForTesting("");
        unsetenv("KV_STATE_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::vector<BYTE> Read(KV_CONNECTION_ID id, size_t count) {
        std::vector<BYTE> bytes;
        WaitUntil([&] {
            BYTE buffer[64];
            uint32_t got = 0;
            if (m_api.ReceiveDLLEx(id, buffer, sizeof(buffer), &got) == 1) bytes.insert(bytes.end(), buffer, buffer + got);
            return bytes.size() >= count;
        });
        return bytes;
    }

    std::string m_dir;
    ModuleApi m_api;
};

TEST_F(HostModuleTest, OnlyTheHostInterfaceIsReachable) {
    for (const char* internal : {"_Z6TheAppv", "_Z9TheAppImpv", "_ZN2kv4host13PrepareModuleEv", "CreateThread",
                                 "MessageBoxW", "RegOpenKeyExW"})
        EXPECT_EQ(dlsym(m_api.handle, internal), nullptr) << internal;
}

// Every defined dynamic symbol of the library, as `nm -D --defined-only` lists it. Library template
// instantiations stay out only when the module is linked with its symbol list (host/kvclnt.map);
// enabled once the module's link uses that list.
TEST_F(HostModuleTest, DynamicSymbolsAreExactlyTheHostInterface) {
    const std::string command =
        "nm -D --defined-only '" + std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/libkvclnt.so' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        names.push_back(text.substr(text.find_last_of(' ') + 1));
    }
    pclose(pipe);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"CleanDLL",   "CloseDLL",    "CloseDLLEx",   "FilterMsgDLL", "FinalizeDLL",
                                         "GetLastError", "GetVersionDLL", "InitializeDLL", "KVCSetup", "KVCSetupW",
                                         "OpenDLL",    "OpenDLLEx",   "ReceiveDLL",   "ReceiveDLLEx", "SendDLL",
                                         "SendDLLEx",  "SetLastError"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_F(HostModuleTest, ConnectionCallsFailUntilTheModuleIsInitialised) {
    KV_CONNECTION_ID id = 5;
    const BYTE byte = 1;
    m_api.SetLastError(0);
    EXPECT_EQ(m_api.OpenDLLEx(&id), 0);
    EXPECT_EQ(m_api.GetLastError(), 21u);
    m_api.SetLastError(0);
    EXPECT_EQ(m_api.CloseDLLEx(1), 0);
    EXPECT_EQ(m_api.GetLastError(), 21u);
    m_api.SetLastError(0);
    EXPECT_EQ(m_api.SendDLLEx(1, &byte, 1), 0);
    EXPECT_EQ(m_api.GetLastError(), 21u);
    BYTE buffer[4];
    uint32_t got = 0;
    m_api.SetLastError(0);
    EXPECT_EQ(m_api.ReceiveDLLEx(3, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(m_api.GetLastError(), 87u);
    uint32_t version = 0;
    EXPECT_EQ(m_api.GetVersionDLL(&version), 0);
    EXPECT_EQ(version, 0x00010001u);
}

TEST_F(HostModuleTest, RefusedStartCanBeFollowedByANormalOne) {
    EXPECT_EQ(m_api.InitializeDLL(0), 0);
    EXPECT_EQ(m_api.FinalizeDLL(), 1);
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(m_api.OpenDLLEx(&id), 1);
    EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
    const BYTE byte = 1;
    m_api.SetLastError(0);
    EXPECT_EQ(m_api.SendDLLEx(id, &byte, 0), 0);
    EXPECT_EQ(m_api.GetLastError(), 87u);
    EXPECT_EQ(m_api.FinalizeDLL(), 1);
    EXPECT_EQ(m_api.FinalizeDLL(), 0);
}

TEST_F(HostModuleTest, IdsAreLowestFreeFirstAndLegacyExportsShareTheTable) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    KV_CONNECTION_ID a = 0, b = 0, c = 0;
    ASSERT_EQ(m_api.OpenDLLEx(&a), 1);
    ASSERT_EQ(m_api.OpenDLLEx(&b), 1);
    EXPECT_EQ(Read(a, 1), std::vector<BYTE>{0x00});
    ASSERT_EQ(m_api.CloseDLLEx(a), 1);
    // The close is handled in order before any later open message; the ID is free once it was.
    ASSERT_TRUE(WaitUntil([&] {
        KV_CONNECTION_ID probe = 0;
        if (m_api.OpenDLLEx(&probe) != 1) return false;
        if (probe == 1) {
            c = probe;
            return true;
        }
        m_api.CloseDLLEx(probe);
        return false;
    }));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(Read(c, 1), std::vector<BYTE>{0x00});

    ASSERT_EQ(m_api.OpenDLL(), 0);
    BYTE buffer[4];
    uint32_t got = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_api.ReceiveDLL(buffer, sizeof(buffer), &got) == 0 && got == 1; }));
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(m_api.CloseDLL(), 0);
    EXPECT_EQ(m_api.ReceiveDLL(buffer, sizeof(buffer), &got), -1);
}

TEST_F(HostModuleTest, FinalizeThenUnloadLeavesNoThread) {
    m_api.Unload();
    const size_t before = kv::test::ThreadCount();
    ASSERT_TRUE(m_api.Load());
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    EXPECT_GT(kv::test::ThreadCount(), before);
    ASSERT_EQ(m_api.FinalizeDLL(), 1);  // returns after its documented half-second pause
    m_api.Unload();
    EXPECT_EQ(kv::test::ThreadCount(), before);
}

}  // namespace
