// The services the module's start-up installs, seen from outside: kvhost loads the shipped module,
// the test speaks to it over TCP and reads the state folder. Each case fails when its service is
// missing from the module's composition, whatever the tests with fakes say.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/foundation/LogTestSupport.h"
#include "tests/protocol/TlsTestSupport.h"
#include "tests/tools/ToolsProcess.h"
#include "tools/kvproto/RemoteProtocol.h"
#include "tools/kvproto/TcpChannel.h"

namespace {

using kv::test::HostProcess;
using kv::test::ToolResult;
namespace fs = std::filesystem;

const char* kPrinters = R"({
  "defaultPrinter": "Office Laser",
  "printers": [{"name": "Office Laser", "driver": "Kelvane Laser PCL6", "port": "IP_127.0.0.1"}],
  "drivers": [{"name": "Kelvane Laser PCL6", "manufacturer": "Kelvane", "version": 3}]
})";

fs::path SupportDir() {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return fs::path(dir && *dir ? dir : ".") / "tests" / "support";
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The machine key with the log on (every level) into kvclnt.log of the state folder, and more.
std::string MachineKey(const fs::path& state, const std::string& values = {}, const std::string& moreKeys = {}) {
    return "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvane\\Client]\n"
           "\"DebugLevel\"=dword:0000000f\n\"DebugFile\"=\"" +
           (state / "kvclnt.log").string() + "\"\n" + values + "\n" + moreKeys;
}

std::u16string Log(const HostProcess& host) { return kv::test::ReadLogText(host.State() / "kvclnt.log"); }

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::int64_t IdOf(const HostProcess& host, const std::string& name) {
    const ToolResult r = host.Remote({"--json", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return 0;
    const boost::json::value list = boost::json::parse(r.out);
    for (const boost::json::value& p : list.at("printers").as_array())
        if (p.at("name").as_string() == name) return p.at("id").as_int64();
    return 0;
}

// The registry upgrade of a user last started with a module before 9.4.0 resets the saved printers:
// the printer saved under ID 7 comes back with a new one. A newer marker leaves them alone.
TEST(ModuleServicesEndToEndTest, AnUpgradeFromBefore940ResetsTheSavedPrinters) {
    struct Case {
        const char* marker;
        bool reset;
    };
    for (const Case c : {Case{"09030000", true}, Case{"7fffffff", false}}) {
        HostProcess host(kPrinters, [&](const fs::path& state) {
            WriteFile(state / "user.reg", std::string("Windows Registry Editor Version 5.00\n\n"
                                                      "[HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client]\n"
                                                      "\"ClientVersion\"=dword:") +
                                              c.marker + "\n\"PName_7\"=\"Office Laser,1\"\n"
                                                         "\"PType_7\"=\",Kelvane Laser PCL6\"\n");
        });
        ASSERT_TRUE(host.Running());
        const std::int64_t id = IdOf(host, "Office Laser");
        ASSERT_GT(id, 0) << c.marker;
        EXPECT_EQ(id != 7, c.reset) << c.marker << ": ID " << id;
        EXPECT_EQ(host.Stop(), 0) << host.Log();
    }
}

// CMD_START_ENCRYPTION with a client certificate in the store: the module's TLS layer accepts and
// starts its handshake at once.
TEST(ModuleServicesEndToEndTest, StartEncryptionIsAnsweredByTheTlsLayer) {
    using namespace kv::test::tls;
    const Cert ca = MakeCert("KV Test CA", nullptr, true);
    const Cert client = MakeCert("KV Client", &ca, false);
    HostProcess host(kPrinters, [&](const fs::path& state) {
        WriteFile(state / "machine.reg", MachineKey(state, "\"CertName\"=\"KV Client\"\n\"CertStore\"=dword:00000000\n"));
        WriteFile(state / "certstore" / "CurrentUser" / "ROOT" / "ca.pem", ca.CertPem());
        WriteFile(state / "certstore" / "CurrentUser" / "MY" / "client.pem", client.CertPem() + client.KeyPem());
    });
    ASSERT_TRUE(host.Running());
    std::string error;
    auto channel = kv::remote::TcpChannel::Connect("127.0.0.1", static_cast<unsigned>(host.Port()), 10000, error);
    ASSERT_TRUE(channel) << error;
    std::vector<std::uint8_t> reply;
    auto readAtLeast = [&](size_t count) {
        std::uint8_t buffer[4096];
        while (reply.size() < count) {
            const long n = channel->ReceiveSome(buffer, sizeof buffer, 10000, error);
            if (n <= 0) return false;
            reply.insert(reply.end(), buffer, buffer + n);
        }
        return true;
    };
    ASSERT_TRUE(readAtLeast(1));
    EXPECT_EQ(reply[0], kv::remote::ACK_NEGATIVE);  // the greeting
    reply.clear();
    ASSERT_TRUE(channel->Send(kv::remote::EncodeHeader("0", kv::remote::CMD_START_ENCRYPTION), error)) << error;
    ASSERT_TRUE(readAtLeast(3)) << error;
    EXPECT_EQ(reply[0], kv::remote::ACK_ACCEPTED);
    EXPECT_EQ(reply[1], 0x16);  // a TLS handshake record: the ClientHello
    EXPECT_EQ(reply[2], 0x03);
    channel.reset();
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// A viewer library installed under App Paths is found; one without the viewer interface is refused
// with a message box of the hidden main window (its own log line), not the owner-less fallback.
TEST(ModuleServicesEndToEndTest, AnUnusableViewerLibraryIsReportedByTheMainWindowsMessageBox) {
    HostProcess host(kPrinters, [&](const fs::path& state) {
        fs::create_directories(state / "viewer");
        fs::copy_file(SupportDir() / "KvModuleLib.dll", state / "viewer" / "kvview.dll",
                      fs::copy_options::overwrite_existing);
        const std::string appPaths = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
                                     "kvview.dll]\n@=\"" +
                                     (state / "viewer" / "kvview.dll").string() + "\"\n";
        WriteFile(state / "machine.reg", MachineKey(state, "", appPaths));
    });
    ASSERT_TRUE(host.Running());
    const std::int64_t id = IdOf(host, "Office Laser");
    WriteFile(host.Root() / "job.emf", std::string(64, 'E'));
    const ToolResult r =
        host.Remote({"print", std::to_string(id), (host.Root() / "job.emf").string(), "--flags", "1"});
    EXPECT_NE(r.exitCode, 0) << r.out;  // nothing was printed, and the remote side hears so
    const std::u16string log = Log(host);
    EXPECT_NE(log.find(u"Found '" + kv::text::FromUtf8((host.State() / "viewer" / "kvview.dll").string()) +
                       u"' in AppPath"),
              std::u16string::npos);
    EXPECT_NE(log.find(u"[CKelvWnd::KVMessageBox] Messagebox text: File 'kvview.dll' has invalid KVView interface."),
              std::u16string::npos)
        << kv::text::ToUtf8(log);
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// A PostScript job lands in a temporary file; the window's timer hands it to the application
// registered for ".ps" files.
TEST(ModuleServicesEndToEndTest, TheTimerHandsAPostScriptJobToItsApplication) {
    const fs::path recorder = fs::temp_directory_path() / ("kvrecorder-" + std::to_string(::getpid()));
    fs::create_directories(recorder);
    setenv("KV_RECORDER_DIR", recorder.c_str(), 1);
    HostProcess host(kPrinters, [&](const fs::path& state) {
        WriteFile(state / "shell-associations.json",
                  R"({"associations": [{"extension": ".ps", "application": ")" +
                      (SupportDir() / "kv_arg_recorder").string() +
                      R"(", "verbs": {"printto": {"arguments": ["--printto", "%1", "%2"]}}}]})");
    });
    unsetenv("KV_RECORDER_DIR");
    ASSERT_TRUE(host.Running());
    const std::int64_t id = IdOf(host, "Office Laser");
    WriteFile(host.Root() / "plan.ps", "%!PS-Adobe-3.0\n");
    const ToolResult r = host.Remote({"print", std::to_string(id), (host.Root() / "plan.ps").string(), "--flags", "32"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The verb's run is the one with arguments (the application started ahead of it has none).
    std::vector<std::string> args;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& entry : fs::directory_iterator(recorder)) {
            if (entry.path().extension() != ".args") continue;
            std::ifstream in(entry.path());
            args.clear();
            for (std::string line; std::getline(in, line);) args.push_back(line);
            if (args.size() >= 4) return true;
        }
        return false;
    })) << host.Log();
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[1], "--printto");
    EXPECT_EQ(fs::path(args[2]).extension(), ".ps");
    EXPECT_EQ(args[3], "Office Laser");
    EXPECT_EQ(host.Stop(), 0) << host.Log();
    std::error_code ignored;
    fs::remove_all(recorder, ignored);
}

}  // namespace
