// Two processes of one user refreshing at once: the per-user semaphore lets one refresh while the
// other waits, which then finds the tokens fresh and sends nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "SignInTestSupport.h"
#include "TlsTestServer.h"
#include "platform/process.h"
#include "signin/oauth_handler.h"
#include "tests/interface/session.h"
#include "tests/interface/winhttp.h"

namespace {

using namespace kv::test;

constexpr const char* kChildResultVariable = "KV_SIGNIN_GUARD_CHILD_RESULT";

std::string SelfPath() {
    char path[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The second-process mode of this test program: one refresh against the server the parent started.
TEST(OAuthGuardChild, RefreshOnce) {
    const char* resultFile = std::getenv(kChildResultVariable);
    if (resultFile == nullptr) GTEST_SKIP() << "runs only as a child process of OAuthGuardTest";
    kv::platform::SetWinHttpCaFileForTesting(std::getenv("KV_SIGNIN_GUARD_CA"));
    RegistryTokenCache cache;
    BrivelOAuthHandler handler(kv::text::FromUtf8(std::getenv("KV_SIGNIN_GUARD_URL")), u"", u"id", u"secret", u"user",
                               u"printing", OAuthTimeouts{5000, 10000});
    const std::uint32_t result = handler.RefreshExpiredToken(cache);
    std::ofstream(resultFile) << result;
}

class OAuthGuardTest : public SignInTest {};

TEST_F(OAuthGuardTest, TwoProcessesNeverRefreshTogether) {
    TlsTestServer server(folder.Dir(), [](const HttpRequestSeen&) {
        // Long enough that the second process arrives while the first still holds the semaphore.
        return HttpAnswer{200,
                          "{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":3600}",
                          std::chrono::milliseconds(400)};
    });
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken", u"old");

    setenv("KV_STATE_DIR", folder.Dir().c_str(), 1);
    setenv("KV_SIGNIN_GUARD_CA", server.CaFile().c_str(), 1);
    setenv("KV_SIGNIN_GUARD_URL", server.BaseUrl().c_str(), 1);
    HANDLE children[2] = {};
    std::string results[2];
    for (int i = 0; i < 2; ++i) {
        results[i] = (folder.Dir() / ("child" + std::to_string(i))).string();
        setenv(kChildResultVariable, results[i].c_str(), 1);
        std::u16string commandLine =
            u"\"" + kv::text::FromUtf8(SelfPath()) + u"\" --gtest_filter=OAuthGuardChild.RefreshOnce";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        children[i] = process.hProcess;
        if (process.hThread) CloseHandle(process.hThread);
    }
    for (const char* name : {"KV_STATE_DIR", "KV_SIGNIN_GUARD_CA", "KV_SIGNIN_GUARD_URL", kChildResultVariable})
        unsetenv(name);

    std::vector<int> outcomes;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(children[i], 30000));
        DWORD exitCode = 1;
        GetExitCodeProcess(children[i], &exitCode);
        EXPECT_EQ(0u, exitCode);
        CloseHandle(children[i]);
        int outcome = -1;
        std::ifstream(results[i]) >> outcome;
        outcomes.push_back(outcome);
    }
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ((std::vector<int>{static_cast<int>(kRefreshDone), static_cast<int>(kRefreshNotDueRecent)}), outcomes);
    EXPECT_EQ(1u, server.Requests().size());
    EXPECT_EQ(u"a", RegistryTokenCache().LoadAccessToken());
}

TEST_F(OAuthGuardTest, GuardIsPerUserAndWaitsOnlyAsLongAsAllowed) {
    {
        OAuthGuard first(0);
        EXPECT_EQ(WAIT_OBJECT_0, first.WaitResult());
        EXPECT_EQ(0u, first.Name().rfind(u"Global\\", 0));
        EXPECT_NE(std::u16string::npos, first.Name().find(u"@"));  // the user's principal name
        EXPECT_NE(std::u16string::npos, first.Name().find(u"-brivelTokenSync"));
        OAuthGuard second(50);
        EXPECT_EQ(WAIT_TIMEOUT, second.WaitResult());  // goes on unguarded, and must not release
    }
    OAuthGuard again(0);
    EXPECT_EQ(WAIT_OBJECT_0, again.WaitResult());  // the time-out did not add a count

    // Without a user name the lock falls back to a GUID of this process.
    kv::platform::SetUserNameFailureForTesting(ERROR_NONE_MAPPED);
    OAuthGuard own(0);
    EXPECT_EQ(WAIT_OBJECT_0, own.WaitResult());
    EXPECT_EQ(u'{', own.Name()[7]);
    EXPECT_TRUE(LogHas(u"Failed to get current user's name. Last error: 0x00000534"));
}

}  // namespace
