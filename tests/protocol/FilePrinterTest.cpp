// PostScript jobs handed to the registered viewer application ("printto", then "open"), the timer's
// clean-up of the temporary files, and jobs started as their user (per-job logon).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "PrintOutputTestSupport.h"
#include "platform/files.h"
#include "platform/shellexec.h"
#include "protocol/FilePrintable.h"
#include "protocol/KerberosS4U.h"
#include "tests/interface/logon.h"
#include "tests/interface/process.h"
#include "tests/interface/security.h"
#include "tests/interface/spooldocs.h"

namespace kv::test {
namespace {

using namespace kv::remote;
namespace spooler = kv::platform::spooler;

std::string RecorderPath() {
    if (const char* dir = std::getenv("KV_TEST_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/tests/support/kv_arg_recorder";
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "support/kv_arg_recorder").string();
}

// What one run of the recorder wrote: the count of inherited descriptors, then its arguments.
struct Recorded {
    DWORD pid = 0;
    int inheritedFds = -1;
    std::vector<std::string> args;
};

class FilePrinterTest : public PrintOutputTestBase {
protected:
    FilePrinterTest() {
        recorderDir = folder.Dir() / "recorder";
        std::filesystem::create_directories(recorderDir);
        setenv("KV_RECORDER_DIR", recorderDir.c_str(), 1);
        // Long enough that an application that is not ended is still running when the verb is done.
        setenv("KV_RECORDER_LINGER_MS", "2000", 1);
    }
    ~FilePrinterTest() override {
        unsetenv("KV_RECORDER_DIR");
        unsetenv("KV_RECORDER_LINGER_MS");
    }

    void Associate(const std::string& verbs) {
        std::ofstream(kv::platform::ShellAssociationsPath())
            << R"({"associations": [{"extension": ".ps", "application": ")" << RecorderPath()
            << R"(", "verbs": {)" << verbs << "}}]}";
    }
    // A PostScript job through the engine; the path of its temporary file.
    std::filesystem::path SendPostScriptJob(const char* document) {
        JobInfo info;
        info.flags = JOB_POSTSCRIPT_FILE;
        info.documentName = document;
        EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("%!PS-Adobe-3.0\n")}));
        return TempDir() / (std::string(document) + ".ps");
    }
    // The recorder's runs with arguments (the verb's process), read once it has written them.
    std::vector<Recorded> VerbRuns() {
        std::vector<Recorded> runs;
        for (const auto& p : kv::platform::StartedProcessesForTesting()) {
            if (p.argv.size() < 2) continue;
            Recorded r;
            r.pid = p.pid;
            const auto file = recorderDir / (std::to_string(p.pid) + ".args");
            for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(file);
            std::string word;
            in >> word >> r.inheritedFds;
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) r.args.push_back(line);
            runs.push_back(r);
        }
        return runs;
    }
    // The application started ahead of the verb (started without arguments).
    kv::platform::StartedProcess PreStarted() {
        for (const auto& p : kv::platform::StartedProcessesForTesting())
            if (p.argv.size() == 1) return p;
        ADD_FAILURE() << "no application was started ahead of the verb";
        return {};
    }

    std::filesystem::path recorderDir;
};

TEST_F(FilePrinterTest, PostScriptFileGoesToThePrinttoProgramAndIsDeletedLater) {
    Associate(R"("printto": {"arguments": ["--printto", "%1", "%2"]}, "open": {"arguments": ["--open", "%1"]})");
    // A descriptor this process leaves inheritable must not reach the viewer.
    int leak[2] = {-1, -1};
    ASSERT_EQ(0, ::pipe(leak));
    const auto file = SendPostScriptJob("Plan");
    ASSERT_EQ("%!PS-Adobe-3.0\n", FileText(file));
    EXPECT_EQ(1u, CKVFilePrinter::PrintListCount());

    CKVFilePrinter::ProcessPrintList();  // what the window timer does on a tick
    ::close(leak[0]);
    ::close(leak[1]);
    const auto runs = VerbRuns();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{"--printto", file.string(), "Classic"}), runs[0].args);
    EXPECT_EQ(0, runs[0].inheritedFds);
    for (const auto& p : kv::platform::StartedProcessesForTesting()) EXPECT_FALSE(p.inheritHandles);
    const auto pre = PreStarted();
    EXPECT_EQ(SW_HIDE, pre.showWindow);
    EXPECT_TRUE(pre.terminated);  // it was not the process that printed
    EXPECT_EQ(0u, CKVFilePrinter::PrintListCount());
    EXPECT_EQ(1u, CKVFilePrinter::DelListCount());

    // The file stays while someone holds it, and goes on a later pass.
    HANDLE held = CreateFileW(kv::text::FromUtf8(file.string()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    CKVFilePrinter::DeleteTempFiles();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(1u, CKVFilePrinter::DelListCount());
    CloseHandle(held);
    CKVFilePrinter::DeleteTempFiles();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(0u, CKVFilePrinter::DelListCount());
}

TEST_F(FilePrinterTest, WithoutPrinttoTheFileIsOpenedInANormalWindow) {
    Associate(R"("open": {"arguments": ["--open", "%1"]})");
    const auto file = SendPostScriptJob("Letter");
    CKVFilePrinter::ProcessPrintList();
    const auto runs = VerbRuns();
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ((std::vector<std::string>{"--open", file.string()}), runs[0].args);
    for (const auto& p : kv::platform::StartedProcessesForTesting())
        if (p.pid == runs[0].pid) {
            EXPECT_EQ(SW_SHOWNORMAL, p.showWindow);
        }
    EXPECT_EQ(1u, CKVFilePrinter::DelListCount());
}

TEST_F(FilePrinterTest, ApplicationThatReceivedTheJobIsNotEnded) {
    // The shell hands the verb to the running application: no process handle comes back.
    Associate(R"("printto": {"arguments": ["--printto", "%1", "%2"], "newProcess": false})");
    setenv("KV_RECORDER_LINGER_MS", "300", 1);  // this one is waited for
    SendPostScriptJob("Handed");
    CKVFilePrinter::ProcessPrintList();
    const auto pre = PreStarted();
    EXPECT_FALSE(pre.terminated);
    const auto done = recorderDir / (std::to_string(pre.pid) + ".done");
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(done)) << "the application was ended while it had the job";
}

TEST_F(FilePrinterTest, NoRegisteredApplicationLeavesTheFileForTheCleanUp) {
    const auto file = SendPostScriptJob("Orphan");
    CKVFilePrinter::ProcessPrintList();
    EXPECT_TRUE(kv::platform::StartedProcessesForTesting().empty());
    EXPECT_EQ(1u, CKVFilePrinter::DelListCount());
    CKVFilePrinter::FlushPrintList();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// ---- the per-job logon ----

class PerJobLogonTest : public PrintOutputTestBase {
protected:
    PerJobLogonTest() {
        services.config->UpdateFullValues([](FullConfigurationValues& v) { v.TryImpersonification = 1; });
        kv::platform::DefineAccountForTesting({u"alice", u"alice@EXAMPLE.TEST"});
        kv::platform::DefineAccountForTesting({u"bob", u""});
        // The module may act as part of the system, but does not run with that switched on.
        kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    }
    void Allow(const std::u16string& names) {  // NUL-separated
        const std::u16string value = names + u'\0' + u'\0';
        folder.SetValue(u"ImpersonationAllowedUsers", REG_MULTI_SZ, value.data(),
                        static_cast<DWORD>(value.size() * sizeof(char16_t)));
    }
    spooler::SpooledDocument PrintAs(const char* user) {
        JobInfo info;
        info.userName = user;
        info.documentName = "Owned";
        EXPECT_EQ(Bytes(2, ACK_ACCEPTED), SendJob(classicId, info, {Text("data")}));
        const auto docs = spooler::SpooledDocuments();
        return docs.empty() ? spooler::SpooledDocument{} : docs.back();
    }
    static bool TcbEnabled() {
        for (const auto& p : kv::platform::ProcessTokenPrivilegesForTesting())
            if (p.name == u"SeTcbPrivilege") return p.enabled;
        return false;
    }
};

TEST_F(PerJobLogonTest, AllowedUserPrintsAsThatUserAndTheThreadIsRevertedAfter) {
    using namespace std::string_literals;
    Allow(u"carol\0ALICE@EXAMPLE.TEST"s);  // names compare without regard to case
    const auto doc = PrintAs("alice@example.test");
    EXPECT_EQ("completed", doc.status);
    EXPECT_EQ(u"alice", doc.submittedBy);
    EXPECT_EQ(u"alice@example.test", doc.owner);
    EXPECT_EQ(u"alice@example.test", doc.notifyName);
    EXPECT_EQ(kv::platform::ProcessAccountName(), kv::platform::CurrentAccountName());
    EXPECT_TRUE(kv::platform::LsaStatsForTesting().tcbEnabledAtLastLogon);
    EXPECT_FALSE(TcbEnabled());
    EXPECT_EQ(0u, kv::platform::LsaStatsForTesting().openHandles);
    EXPECT_EQ(0u, kv::platform::LsaStatsForTesting().openBuffers);
    EXPECT_EQ("KlvClnt", kv::platform::LsaStatsForTesting().lastTokenSource);
    EXPECT_EQ("Kelvane Client", kv::platform::LsaStatsForTesting().lastOriginName);
}

TEST_F(PerJobLogonTest, UserTheSettingDoesNotAllowPrintsWithoutImpersonation) {
    Allow(u"alice");
    const auto doc = PrintAs("bob");
    EXPECT_EQ("completed", doc.status);
    EXPECT_EQ(kv::platform::ProcessAccountName(), doc.submittedBy);
    // Not started as bob, but shown as his job: the queue names the remote side's user.
    EXPECT_EQ(u"bob", doc.owner);
    EXPECT_EQ(u"bob", doc.notifyName);
    EXPECT_EQ(0u, kv::platform::LsaStatsForTesting().logons);
    EXPECT_EQ(1u, LogLinesWith(u"not printing as user <bob>").size());
}

TEST_F(PerJobLogonTest, WithoutTheSettingOnlyTheModulesOwnAccountIsAllowed) {
    EXPECT_EQ(kv::platform::ProcessAccountName(), PrintAs("alice").submittedBy);
    const std::string self = kv::text::ToUtf8(kv::platform::ProcessAccountName());
    PrintAs(self.c_str());
    EXPECT_EQ(1u, kv::platform::LsaStatsForTesting().logons);
    EXPECT_EQ(kv::platform::ProcessAccountName(), kv::platform::CurrentAccountName());
}

TEST_F(PerJobLogonTest, FailedLogonOrRevertNeverEndsTheJobAsTheUser) {
    Allow(u"*");
    // Unknown to the domain: logged, printed under the module's identity.
    auto doc = PrintAs("mallory");
    EXPECT_EQ("completed", doc.status);
    EXPECT_EQ(kv::platform::ProcessAccountName(), doc.submittedBy);
    EXPECT_EQ(1u, LogLinesWith(u"LsaLogonUser caused NTStatusError").size());
    EXPECT_FALSE(TcbEnabled());
    // Without the right to act as part of the system there is no logon either.
    kv::platform::SetProcessTokenPrivilegesForTesting({});
    doc = PrintAs("alice");
    EXPECT_EQ(kv::platform::ProcessAccountName(), doc.submittedBy);
    EXPECT_EQ(1u, LogLinesWith(u"LsaRegisterLogonProcess caused NTStatusError").size());
    // TryImpersonification off: no logon at all, even for an allowed user.
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    services.config->UpdateFullValues([](FullConfigurationValues& v) { v.TryImpersonification = 0; });
    const unsigned logons = kv::platform::LsaStatsForTesting().logons;
    doc = PrintAs("alice");
    EXPECT_EQ(kv::platform::ProcessAccountName(), doc.submittedBy);
    EXPECT_EQ(u"alice", doc.owner);
    EXPECT_EQ(logons, kv::platform::LsaStatsForTesting().logons);
}

TEST_F(PerJobLogonTest, ObjectRevertsAndNeverThrowsFromItsDestructor) {
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    {
        CKerberosS4U logon;
        ASSERT_TRUE(logon.Impersonate(u"alice"));
        EXPECT_EQ(u"alice", kv::platform::CurrentAccountName());
    }
    EXPECT_EQ(kv::platform::ProcessAccountName(), kv::platform::CurrentAccountName());
    {
        CKerberosS4U logon;
        EXPECT_FALSE(logon.Impersonate(std::u16string(CKerberosS4U::kMaxUserNameChars + 1, u'a').c_str()));
        kv::platform::SetRevertFailureForTesting(ERROR_ACCESS_DENIED);
        EXPECT_THROW(logon.Revert(), CKerberosS4UError);
    }  // the destructor's revert fails too, and is only logged
    kv::platform::SetRevertFailureForTesting(0);
}

}  // namespace
}  // namespace kv::test
