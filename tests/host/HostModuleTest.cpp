// The shared module as a host loads it: dlopen the built library, resolve the exports by name and
// drive them. The library carries its own copy of every object; only its exports are reachable.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "HostTestSupport.h"
#include "fuzz/ChunkFormat.h"
#include "foundation/LogTestSupport.h"
#include "platform/PrintTicketTestSupport.h"
#include "platform/logon.h"
#include "platform/text.h"
#include "tests/interface/kernel.h"
#include "tests/interface/spooldocs.h"
#include "tests/protocol/TlsTestSupport.h"
#include "tests/support/KvViewFake.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"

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
        PrepareState();
        ASSERT_TRUE(m_api.Load()) << dlerror();
    }
    // Settings the module reads once when it is loaded are written here.
    virtual void PrepareState() {}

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

    void Send(KV_CONNECTION_ID id, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(m_api.SendDLLEx(id, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    }
    std::u16string LogText() const { return kv::test::ReadLogText(std::filesystem::path(m_dir) / "kvclnt.log"); }

    std::string m_dir;
    ModuleApi m_api;
};

// Machine-wide string settings of the module, written before it loads.
void SetMachineString(const char16_t* path, const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The tests' viewer library, installed where the module looks for "kvview.dll" (the shared-DLL
// list), and held loaded by the test so that its record outlives the module.
class ShippedViewer {
public:
    ShippedViewer() {
        const std::string path = std::string(std::getenv("KV_TEST_BINARY_DIR")) + "/tests/support/viewer/kvview.dll";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        auto stateOf = reinterpret_cast<PFN_KvViewTest_State>(dlsym(m_handle, "KvViewTest_State"));
        state = stateOf != nullptr ? stateOf() : nullptr;
        if (state != nullptr) state->Reset();
        HKEY key = nullptr;
        const DWORD users = 1;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
        RegSetValueExW(key, kv::text::FromUtf8(path).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&users),
                       sizeof(users));
        RegCloseKey(key);
    }
    ~ShippedViewer() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    KvViewFakeState* state = nullptr;

private:
    void* m_handle = nullptr;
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

// A viewer job of the shipped module: the per-job logon follows the allow-list (the module's own
// account is not on it here), and a job still open when the host shuts the module down is closed.
class HostModuleViewerTest : public HostModuleTest {
protected:
    void PrepareState() override {
        viewer = std::make_unique<ShippedViewer>();
        kv::test::SetMachineValue(u"DebugLevel", 0xF);
        SetMachineString(u"SOFTWARE\\Kelvane\\Client", u"DebugFile", kv::text::FromUtf8(m_dir + "/kvclnt.log"));
        kv::test::SetMachineValue(u"TryImpersonification", 1);
        SetMachineString(u"SOFTWARE\\Kelvane\\Client", u"ImpersonationAllowedUsers", u"somebody else");
    }
    void TearDown() override {
        HostModuleTest::TearDown();
        viewer.reset();
    }
    std::unique_ptr<ShippedViewer> viewer;
};

TEST_F(HostModuleViewerTest, JobFollowsTheAllowListAndIsClosedAtShutDown) {
    ASSERT_NE(viewer->state, nullptr) << "tests/support/viewer/kvview.dll not built";
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(m_api.OpenDLLEx(&id), 1);
    EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});

    const std::string self = kv::text::ToUtf8(kv::platform::ProcessAccountName());
    kv::remote::JobInfo info;
    info.flags = kv::remote::JOB_TO_VIEWER;
    info.userName = self;
    info.documentName = "viewer doc";
    Send(id, kv::remote::EncodeHeader("-1", 13));  // CMD_SEND_PRINT_DATA_COMPREX
    Send(id, kv::remote::EncodeJobInfo(info));
    EXPECT_EQ(Read(id, 2), (std::vector<BYTE>{1, 1}));
    std::vector<BYTE> first = {9, 9, 9, 9, 9, 0};  // the engine skips 5 bytes; print data starts at 0
    first.insert(first.end(), 300, 'v');
    Send(id, kv::remote::EncodePacket(1, first));
    EXPECT_EQ(Read(id, 1), std::vector<BYTE>{1});
    {
        std::lock_guard<std::mutex> guard(viewer->state->lock);
        EXPECT_EQ(viewer->state->openCalls, 1);
        EXPECT_EQ(viewer->state->userName, kv::text::FromUtf8(self));
        EXPECT_TRUE(viewer->state->closedJobs.empty());
    }
    ASSERT_EQ(m_api.FinalizeDLL(), 1);
    {
        std::lock_guard<std::mutex> guard(viewer->state->lock);
        EXPECT_EQ(viewer->state->closedJobs, std::vector<HANDLE>{KvViewFakeJobHandle(1)});
    }
    const std::u16string log = LogText();
    EXPECT_NE(log.find(u"not printing as user <" + kv::text::FromUtf8(self) + u">"), std::u16string::npos);
    EXPECT_NE(log.find(u"KVEMFCloseJob called for"), std::u16string::npos);
}

// TLS through the shipped module: the TLS layer is wired at start-up, and a reply far longer than
// one record (the printer list of many printers) reaches the remote side whole.
class HostModuleTlsTest : public HostModuleTest {
protected:
    HostModuleTlsTest()
        : ca(kv::test::tls::MakeCert("KV Test CA", nullptr, true)),
          server(kv::test::tls::MakeCert("kv-server", &ca, false)),
          client(kv::test::tls::MakeCert("KV Client", &ca, false)) {}
    void PrepareState() override {
        using namespace kv::test::tls;
        WriteFile(StoreFile(false, "ROOT", "ca.pem"), ca.CertPem());
        WriteFile(StoreFile(false, "MY", "client.pem"), client.CertPem() + client.KeyPem());
        SetMachineString(u"SOFTWARE\\Kelvane\\Client", u"CertName", u"KV Client");
        std::string printers = R"({"printers": [)";
        for (int i = 0; i < kPrinters; ++i)
            printers += std::string(i ? "," : "") + R"({"name": ")" + Name(i) + R"(", "driver": "D", "port": "LPT1:"})";
        printers += R"(], "drivers": [{"name": "D", "version": 3}]})";
        std::ofstream(std::filesystem::path(m_dir) / "printers.json", std::ios::binary) << printers;
    }
    static std::string Name(int i) { return "Printer number " + std::to_string(i) + std::string(60, 'x'); }
    // Everything the module queued for the connection until it has been quiet for 100 ms.
    std::vector<BYTE> Drain(KV_CONNECTION_ID id) {
        std::vector<BYTE> bytes;
        auto quietSince = std::chrono::steady_clock::now();
        const auto end = quietSince + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            BYTE buffer[4096];
            uint32_t got = 0;
            if (m_api.ReceiveDLLEx(id, buffer, sizeof(buffer), &got) == 1 && got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
                quietSince = std::chrono::steady_clock::now();
            } else if (!bytes.empty() && std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(100)) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return bytes;
    }
    static constexpr int kPrinters = 150;
    kv::test::tls::Cert ca, server, client;
};

TEST_F(HostModuleTlsTest, PrinterListLongerThanOneRecordArrivesWhole) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(m_api.OpenDLLEx(&id), 1);
    EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
    Send(id, kv::remote::EncodeHeader("0", 16));  // CMD_START_ENCRYPTION
    std::vector<BYTE> reply = Drain(id);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply[0], 1);
    kv::test::tls::TlsServer remote(server, ca);
    std::vector<BYTE> toServer(reply.begin() + 1, reply.end());
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(remote.Feed(toServer));
        const std::vector<BYTE> flight = remote.Take();
        if (!flight.empty()) Send(id, flight);
        if (remote.Established()) break;  // what the server sent last needs no answer
        toServer = Drain(id);
    }
    ASSERT_TRUE(remote.Established());

    Send(id, remote.Encrypt(kv::remote::EncodeHeader("0", 14)));  // CMD_GET_PRINTER_ID_LISTW
    const std::vector<BYTE> records = Drain(id);
    const std::vector<BYTE> plain = remote.Decrypt(records);
    ASSERT_GT(plain.size(), 16384u);  // more than one record's worth
    EXPECT_EQ(plain[0], 1);
    std::u16string text;
    for (size_t i = 1; i + 1 < plain.size(); i += 2) text += static_cast<char16_t>(plain[i] | plain[i + 1] << 8);
    for (const int i : {0, kPrinters / 2, kPrinters - 1})
        EXPECT_NE(text.find(kv::text::FromUtf8(Name(i))), std::u16string::npos) << Name(i);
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

// The properties cache as the module runs it: with property caching switched on by the machine key,
// the printers' blocks are computed after the start, and the remote side's request is answered from
// the cache, without asking the driver while it waits.
class HostModuleCacheTest : public HostModuleTest {
protected:
    void PrepareState() override {
        std::ofstream(m_dir + "/printers.json") << R"({"printers": [{"name": "Office Laser", "driver": "Laser", "port": "LPT1:",
                       "comment": "Second floor"}],
          "drivers": [{"name": "Laser", "bins": [{"id": 7, "name": "Auto"}],
                       "papers": [{"id": 9, "name": "A4", "width": 2100, "length": 2970}],
                       "resolutions": [[600, 600]]}]})";
        kv::test::SetMachineValue(u"CachePrinterProperties", 1);
        kv::test::SetMachineValue(u"DebugLevel", 0xF);
        SetMachineString(u"SOFTWARE\\Kelvane\\Client", u"DebugFile", kv::text::FromUtf8(m_dir + "/kvclnt.log"));
    }
    size_t LogLinesWith(const std::u16string& text) const {
        const std::u16string log = LogText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::u16string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
};

TEST_F(HostModuleCacheTest, APropertyRequestForACachedPrinterIsAnsweredFromTheCache) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    ASSERT_TRUE(WaitUntil([&] { return LogLinesWith(u"Wrote ") > 0; })) << "no block reached the cache";
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(m_api.OpenDLLEx(&id), 1);
    EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
    // Every part asked for (all flags but the zipped PPD and the empty block).
    const kv::remote::Bytes header = kv::remote::EncodeHeader("1", kv::remote::CMD_GET_PRINTER_PROPS, 0, 0x3FA);
    ASSERT_EQ(m_api.SendDLLEx(id, header.data(), static_cast<uint32_t>(header.size())), 1);
    std::vector<BYTE> reply = Read(id, 5);
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(reply[0], 0x01);
    DWORD length = 0;
    std::memcpy(&length, reply.data() + 1, 4);
    const size_t total = 1 + 4 + length;  // the acknowledgement, then the block with its length word
    if (reply.size() < total) {
        const std::vector<BYTE> rest = Read(id, total - reply.size());
        reply.insert(reply.end(), rest.begin(), rest.end());
    }
    EXPECT_EQ(reply.size(), total);
    EXPECT_EQ(LogLinesWith(u"Found properties in cache ("), 1u);
    EXPECT_EQ(LogLinesWith(u"Have to request printer properties now."), 0u);
}

// What the protocol fuzzer found is kept in fuzz/crashes/ and described in its README: every input
// there is described, and each fixed one (a regression input) replays through the module as the
// fuzzer feeds it, without a fault and with the UI thread still answering a new connection.
TEST_F(HostModuleTest, KeptFuzzInputsAreDescribedAndReplayWithoutAFault) {
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "fuzz" / "crashes";
    std::ifstream readme(folder / "README.md");
    ASSERT_TRUE(readme.good());
    std::map<std::string, std::string> described;  // file -> the section it is described in
    std::string section, line;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        if (line.rfind("| ", 0) != 0 || line.rfind("| file ", 0) == 0) continue;
        described[line.substr(2, line.find(" |", 2) - 2)] = section;
    }
    std::vector<std::string> regressions;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        ASSERT_TRUE(described.count(name)) << name << " is not described in fuzz/crashes/README.md";
        if (described[name] == "Regression inputs") regressions.push_back(name);
    }
    for (const auto& [name, where] : described) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name << " is described but not kept";
        EXPECT_TRUE(where == "Regression inputs" || where == "Open faults") << name << " under \"" << where << "\"";
    }
    ASSERT_FALSE(regressions.empty());

    std::ofstream(std::filesystem::path(m_dir) / "printers.json")
        << R"({"printers": [{"name": "Office Laser", "driver": "D"}], "drivers": [{"name": "D"}]})";
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    auto openGreeted = [&] {
        KV_CONNECTION_ID id = 0;
        EXPECT_EQ(m_api.OpenDLLEx(&id), 1);
        EXPECT_EQ(Read(id, 1).size(), 1u) << "the UI thread greets a new connection";
        return id;
    };
    for (const std::string& name : regressions) {
        SCOPED_TRACE(name);
        std::ifstream in(folder / name, std::ios::binary);
        const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), {});
        const KV_CONNECTION_ID id = openGreeted();
        kv::fuzz::ForEachChunk(input.data(), input.size(), [&](const std::uint8_t* chunk, std::size_t length) {
            m_api.SendDLLEx(id, chunk, static_cast<uint32_t>(length));
        });
        m_api.CloseDLLEx(id);
        m_api.CloseDLLEx(openGreeted());
    }
}

// The advanced capabilities as the remote side receives them from the shipped module: the PrintTicket
// library stand-in reads the printer's driver, the database library beside the module maps it.
class HostModuleAdvancedCapsTest : public HostModuleTest {
protected:
    void PrepareState() override { std::ofstream(m_dir + "/printers.json") << kv::test::FinishingPrinters(); }

    // The property block of a printer (all parts asked for) after its acknowledgement.
    std::vector<BYTE> Properties(const char* printerId) {
        KV_CONNECTION_ID id = 0;
        EXPECT_EQ(m_api.OpenDLLEx(&id), 1);
        EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
        Send(id, kv::remote::EncodeHeader(printerId, kv::remote::CMD_GET_PRINTER_PROPS, 0, 0x3FA));
        std::vector<BYTE> reply = Read(id, 5);
        if (reply.size() < 5 || reply[0] != 0x01) return {};
        DWORD length = 0;
        std::memcpy(&length, reply.data() + 1, 4);
        if (reply.size() < 5 + length) {
            const std::vector<BYTE> rest = Read(id, 5 + length - reply.size());
            reply.insert(reply.end(), rest.begin(), rest.end());
        }
        m_api.CloseDLLEx(id);
        return std::vector<BYTE>(reply.begin() + 1, reply.end());
    }
    // The ID the module gave a printer, from its printer list.
    std::string IdOf(const std::string& name) {
        KV_CONNECTION_ID id = 0;
        EXPECT_EQ(m_api.OpenDLLEx(&id), 1);
        EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
        Send(id, kv::remote::EncodeHeader("0", kv::remote::CMD_GET_PRINTER_ID_LIST, 0, 0));
        std::vector<BYTE> reply = Read(id, 5);
        DWORD length = 0;
        if (reply.size() >= 5) std::memcpy(&length, reply.data() + 1, 4);
        if (reply.size() < 5 + length) {
            const std::vector<BYTE> rest = Read(id, 5 + length - reply.size());
            reply.insert(reply.end(), rest.begin(), rest.end());
        }
        m_api.CloseDLLEx(id);
        kv::remote::PrinterList list;
        std::string error;
        if (reply.size() < 5 || !kv::remote::ParsePrinterList(std::vector<BYTE>(reply.begin() + 1, reply.end()), false, list, error))
            return {};
        for (const auto& p : list.entries)
            if (p.name == name) return std::to_string(p.id);
        return {};
    }
    // Part 6 as it ends the block: every item with its U+0000, then the part's own U+0000.
    static std::vector<BYTE> PartSix(const std::u16string& items) {
        std::vector<BYTE> bytes;
        for (char16_t c : items + u'\0') {
            bytes.push_back(static_cast<BYTE>(c & 0xFF));
            bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        return bytes;
    }
};

TEST_F(HostModuleAdvancedCapsTest, AFinishersPartSixCarriesEveryFeatureAndAPlainPrintersOnlyTheZeroMask) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    const std::string finisher = IdOf("Finisher");
    const std::string laser = IdOf("Laser");
    ASSERT_FALSE(finisher.empty());
    ASSERT_FALSE(laser.empty());
    // Written from the printer's description (tests/platform/PrintTicketTestSupport.h) by the rules of
    // the mapper templates: its capabilities in document order, then its ticket's defaults.
    static constexpr char16_t kFinisher[] =
        u"12,3BD\0"                      // secure print, punch, staple, bind, N-up, sheet capacity, gutter, direction
        u"32,111\0" u"42,14\0"           // StapleTopLeft, StapleDualLeft, SaddleStitch; the last option's 20 sheets
        u"22,5\0"                        // LeftEdge, TopEdge
        u"52,1A\0"                       // BindLeft, BindTop, Booklet
        u"92,6F\0" u"A2,F\0"             // 1, 2, 4, 6, 9, 16 pages; four directions
        u"82,1770\0" u"62,0\0" u"72,7530\0"  // gutter default 6000, 0 to 30000
        u"20,0\0" u"10,0\0" u"30,0\0" u"40,1\0" u"50,1\0";  // the ticket: None, None, None, 1 page, RightBottom
    const std::vector<BYTE> block = Properties(finisher.c_str());
    const std::vector<BYTE> part6 = PartSix(std::u16string(kFinisher, sizeof kFinisher / 2 - 1));
    ASSERT_GT(block.size(), part6.size());
    EXPECT_EQ(std::vector<BYTE>(block.end() - static_cast<std::ptrdiff_t>(part6.size()), block.end()), part6);
    const std::vector<BYTE> plain = Properties(laser.c_str());
    const std::vector<BYTE> zero = PartSix(std::u16string(u"12,0\0", 5));
    ASSERT_GT(plain.size(), zero.size());
    EXPECT_EQ(std::vector<BYTE>(plain.end() - static_cast<std::ptrdiff_t>(zero.size()), plain.end()), zero);
}

// Print jobs through the shipped module into the stand-in spooler, as hosts of both kinds drive
// them: a thread per connection, and one thread for several connections.
class HostModuleJobTest : public HostModuleTest {
protected:
    void PrepareState() override {
        std::ofstream(std::filesystem::path(m_dir) / "printers.json")
            << R"({"printers": [{"name": "Office Laser", "driver": "D", "port": "L"}],)"
               R"( "drivers": [{"name": "D", "manufacturer": "K"}]})";
    }

    // A connection whose job has been accepted (its header and job-info record acknowledged).
    KV_CONNECTION_ID StartJob(const std::string& document) {
        KV_CONNECTION_ID id = 0;
        EXPECT_EQ(m_api.OpenDLLEx(&id), 1);
        EXPECT_EQ(Read(id, 1), std::vector<BYTE>{0x00});
        Send(id, kv::remote::EncodeHeader("-1", 13));  // CMD_SEND_PRINT_DATA_COMPREX
        EXPECT_EQ(Read(id, 1), std::vector<BYTE>{1});
        kv::remote::JobInfo info;
        info.documentName = document;
        Send(id, kv::remote::EncodeJobInfo(info));
        EXPECT_EQ(Read(id, 1), std::vector<BYTE>{1});
        return id;
    }

    static std::vector<std::vector<BYTE>> Document(int seed, size_t packets) {
        std::vector<std::vector<BYTE>> plain(packets);
        for (size_t i = 0; i < packets; ++i) {
            plain[i].resize(20000 + 37 * i);
            kv::remote::PrintDataGenerator(seed * 1000 + static_cast<int>(i)).Fill(plain[i].data(), plain[i].size());
        }
        return plain;
    }
    static std::string Joined(const std::vector<std::vector<BYTE>>& plain) {
        std::string all;
        for (const auto& p : plain) all.append(p.begin(), p.end());
        return all;
    }
    // The spooled data of every document, by document name.
    static std::map<std::string, std::string> Spooled() {
        std::map<std::string, std::string> byName;
        for (const auto& d : kv::platform::spooler::SpooledDocuments()) {
            std::ifstream bytes(d.dataPath, std::ios::binary);
            byName[kv::text::ToUtf8(d.document)] =
                std::string((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>());
        }
        return byName;
    }
};

TEST_F(HostModuleJobTest, AThreadServingOneConnectionHasEachAcknowledgementWhenItsSendReturns) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    const KV_CONNECTION_ID id = StartJob("alone");
    const auto plain = Document(1, 24);
    int answeredAtOnce = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        Send(id, kv::remote::EncodePacket(kv::remote::PacketSequence(i, plain.size()), plain[i]));
        BYTE ack = 0xEE;
        uint32_t got = 0;
        ASSERT_EQ(m_api.ReceiveDLLEx(id, &ack, 1, &got), 1);
        if (got == 1) {
            ++answeredAtOnce;  // fed on this thread: the packet was printed before the call returned
        } else {
            ack = Read(id, 1).at(0);  // the first packets may still take the worker's road
        }
        EXPECT_EQ(ack, 1) << "packet " << i;
    }
    EXPECT_GT(answeredAtOnce, 0);
    ASSERT_EQ(m_api.CloseDLLEx(id), 1);
    ASSERT_EQ(m_api.FinalizeDLL(), 1);
    EXPECT_TRUE(Spooled()["alone"] == Joined(plain));
}

TEST_F(HostModuleJobTest, OneThreadServingTwoJobsInTurnPrintsBothByteForByte) {
    ASSERT_EQ(m_api.InitializeDLL(1), 1);
    const KV_CONNECTION_ID first = StartJob("first"), second = StartJob("second");
    const auto one = Document(2, 16), two = Document(3, 16);
    // In turns, so that every call is for the other connection than the one before: both jobs are
    // consumed on their connections' workers.
    for (size_t i = 0; i < one.size(); ++i) {
        Send(first, kv::remote::EncodePacket(kv::remote::PacketSequence(i, one.size()), one[i]));
        Send(second, kv::remote::EncodePacket(kv::remote::PacketSequence(i, two.size()), two[i]));
        ASSERT_EQ(Read(first, 1), std::vector<BYTE>{1}) << "packet " << i;
        ASSERT_EQ(Read(second, 1), std::vector<BYTE>{1}) << "packet " << i;
    }
    ASSERT_EQ(m_api.CloseDLLEx(first), 1);
    ASSERT_EQ(m_api.CloseDLLEx(second), 1);
    ASSERT_EQ(m_api.FinalizeDLL(), 1);
    auto spooled = Spooled();
    EXPECT_TRUE(spooled["first"] == Joined(one));
    EXPECT_TRUE(spooled["second"] == Joined(two));
}

}  // namespace
