// Whether a process is the client's service program, told by its program's file name: the configuration
// dialogs' message boxes behave differently there. Each way the question cannot be answered says why in the log
// and counts as "not the service".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/LogTestSupport.h"
#include "platform/modules.h"
#include "platform/text.h"
#include "tests/interface/modules.h"
#include "ui/MyPropertyPage.h"

extern char** environ;

namespace {

using kv::test::ReadLogText;
using kv::test::TestStateFolder;

// A program whose file is named like the service program, running until the test ends it.
class ServiceNamedProcess {
public:
    explicit ServiceNamedProcess(const std::filesystem::path& dir) {
        const std::filesystem::path program = dir / "Klv32svc.exe";
        std::filesystem::copy_file("/bin/sleep", program);
        std::string path = program.string(), seconds = "60";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = -1;
    }
    ~ServiceNamedProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    DWORD Id() const { return static_cast<DWORD>(m_pid); }

private:
    pid_t m_pid = -1;
};

// An ID that no process has: a child that has ended and been reaped.
DWORD EndedProcessId() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return static_cast<DWORD>(pid);
}

class ClientServiceTest : public ::testing::Test {
protected:
    ClientServiceTest() {
        folder.ConfigureLog(0xF);
        theDebugLog.ReloadForTesting();
    }
    ~ClientServiceTest() override {
        kv::platform::HideModuleForTesting(u"Psapi.dll", false);
        folder.ConfigureLog(0);
        theDebugLog.ReloadForTesting();
    }
    std::u16string LogText() const {
        std::error_code ignored;
        return std::filesystem::exists(folder.LogPath(), ignored) ? ReadLogText(folder.LogPath()) : std::u16string();
    }

    TestStateFolder folder;
};

TEST_F(ClientServiceTest, OnlyAProcessOfTheServiceProgramIsTheService) {
    ServiceNamedProcess service(folder.Dir());
    ASSERT_GT(service.Id(), 0u);
    struct Case {
        const char* what;
        std::function<DWORD()> process;
        std::function<void()> arrange;
        bool service;
        std::u16string logged;
    };
    const Case cases[] = {
        {"the service program", [&] { return service.Id(); }, [] {}, true, u"was started with module 'Klv32svc.exe'."},
        {"this test program", [] { return GetCurrentProcessId(); }, [] {}, false, u"was started with module '"},
        {"a process that has ended", EndedProcessId, [] {}, false, u"OpenProcess failed with error 87."},
        {"without the process-status library", [&] { return service.Id(); },
         [] { kv::platform::HideModuleForTesting(u"Psapi.dll"); }, false, u"LoadLibrary(Psapi.dll) failed with error 126."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const size_t before = LogText().size();
        EXPECT_EQ(CMyPropertyPage::IsClientService(c.process()), c.service);
        const std::u16string added = LogText().substr(before);
        EXPECT_NE(added.find(c.logged), std::u16string::npos) << kv::text::ToUtf8(added);
    }
}

}  // namespace
