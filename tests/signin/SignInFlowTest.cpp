#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "SignInTestSupport.h"
#include "TlsTestServer.h"
#include "platform/process.h"
#include "signin/WebSocketSettings.h"
#include "tests/interface/process.h"
#include "tests/interface/session.h"
#include "tests/interface/winhttp.h"

namespace {

using Communication::WebSocket::SignInWaits;
using Communication::WebSocket::WebSocketSettings;
using namespace kv::test;

std::string ToolPath() {
    const char* dir = std::getenv("KV_TEST_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/tests/support/kv_signin_login_tool";
}

class SignInFlowTest : public SignInTest {
protected:
    SignInFlowTest() {
        record = (folder.Dir() / "tool-record.txt").string();
        setenv("KV_LOGIN_TOOL_RECORD", record.c_str(), 1);
        kv::platform::ResetStartedProcessesForTesting();
    }
    ~SignInFlowTest() override { unsetenv("KV_LOGIN_TOOL_RECORD"); }

    void SetLoginTool(const std::string& arguments) {
        PutText(HKEY_CURRENT_USER, kAuthKey, u"LoginTool", kv::text::FromUtf8("\"" + ToolPath() + "\"" + arguments));
    }
    std::vector<std::string> ToolRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string record;
};

TEST_F(SignInFlowTest, ServiceSessionNeverStartsTheTool) {
    kv::platform::SetSessionForTesting(0);
    SetLoginTool("");
    WebSocketSettings settings;
    EXPECT_EQ(Communication::WebSocket::kInternalRefreshNoRefreshToken, settings.InternalRefreshAccessToken());
    EXPECT_EQ(1, settings.RefreshAccessToken());
    EXPECT_TRUE(LogHas(u"OAuth Token refresh failed '1'!"));
    EXPECT_TRUE(LogHas(u"(!) Not starting external login tool in service context: "));
    EXPECT_TRUE(LogHas(u"ExternalRefreshAccessToken was not successful (1)"));
    EXPECT_TRUE(kv::platform::StartedProcessesForTesting().empty());
}

TEST_F(SignInFlowTest, FreshTokensNeedNeitherRequestNorTool) {
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken", u"r");
    PutQword(HKEY_CURRENT_USER, kAuthKey, u"AcquiredOn", FileTimeNow());
    PutText(HKEY_CURRENT_USER, kAuthKey, u"BaseUrl", u"https://127.0.0.1:1");  // would fail if asked
    SetLoginTool("");
    WebSocketSettings settings;
    EXPECT_EQ(0, settings.RefreshAccessToken());
    EXPECT_TRUE(kv::platform::StartedProcessesForTesting().empty());
    EXPECT_FALSE(LogHas(u"URL for token refresh"));
}

TEST_F(SignInFlowTest, RefreshOverHttpsStoresTokensWithoutTheTool) {
    TlsTestServer server(folder.Dir(), [](const HttpRequestSeen&) {
        return HttpAnswer{200, "{\"access_token\":\"fresh\",\"refresh_token\":\"next\",\"expires_in\":60}"};
    });
    kv::platform::SetWinHttpCaFileForTesting(server.CaFile());
    PutText(HKEY_CURRENT_USER, kAuthKey, u"RefreshToken", u"old");
    PutText(HKEY_CURRENT_USER, kAuthKey, u"BaseUrl", kv::text::FromUtf8(server.BaseUrl() + "/"));
    PutText(HKEY_CURRENT_USER, kAuthKey, u"ClientSecret", u"sec");
    SetLoginTool("");
    WebSocketSettings settings;
    EXPECT_EQ(0, settings.RefreshAccessToken());
    // The new values went machine-wide (the user had none); a new reader opens that key too.
    WebSocketSettings after;
    EXPECT_EQ("fresh", after.GetAccessToken());
    EXPECT_EQ("next", after.GetRefreshToken());
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ("grant_type=refresh_token&refresh_token=old&scope=printing%20accounts", server.Requests()[0].body);
    EXPECT_TRUE(kv::platform::StartedProcessesForTesting().empty());
}

TEST_F(SignInFlowTest, ToolGetsItsArgumentsSeparatelyAndSignsOut) {
    // Text a shell would act on reaches the tool as plain arguments.
    SetLoginTool(" --first \"two words\" ;echo $(id) --exit=0");
    WebSocketSettings settings;
    EXPECT_EQ(0, settings.ExternalRefreshAccessToken());
    EXPECT_EQ(0, settings.ExternalLogout());
    EXPECT_EQ((std::vector<std::string>{"--first|two words|;echo|$(id)|--exit=0",
                                        "--first|two words|;echo|$(id)|--exit=0|-o"}),
              ToolRuns());
    EXPECT_TRUE(LogHas(u"token refresh tool finished with exit code 0"));
}

TEST_F(SignInFlowTest, ToolExitCodeIsTheResult) {
    SetLoginTool(" --exit=5");
    WebSocketSettings settings;
    EXPECT_EQ(5, settings.RefreshAccessToken());  // no refresh token: straight to the tool
    EXPECT_TRUE(LogHas(u"ExternalRefreshAccessToken was not successful (5)"));
    // The command line is resolved once for the life of the object.
    SetLoginTool(" --exit=7");
    EXPECT_EQ(5, settings.ExternalRefreshAccessToken());
    EXPECT_EQ(7, WebSocketSettings().ExternalRefreshAccessToken());
}

TEST_F(SignInFlowTest, MissingToolGivesFileNotFound) {
    PutText(HKEY_CURRENT_USER, kAuthKey, u"LoginTool", kv::text::FromUtf8((folder.Dir() / "no-such-tool").string()));
    WebSocketSettings settings;
    EXPECT_EQ(static_cast<int>(ERROR_FILE_NOT_FOUND), settings.ExternalRefreshAccessToken());
    EXPECT_TRUE(LogHas(u"CreateProcess failed. last error: 2"));
    EXPECT_TRUE(LogHas(u"no-such-tool', line 216"));
}

TEST_F(SignInFlowTest, ToolStillRunningAfterTheLimitIsWaitedForNextTime) {
    SetLoginTool(" --sleep-ms=1500 --exit=3");
    SignInWaits waits;
    waits.loginToolWaitSeconds = 1;
    WebSocketSettings settings(nullptr, waits);
    EXPECT_EQ(static_cast<int>(STILL_ACTIVE), settings.ExternalRefreshAccessToken());
    EXPECT_TRUE(LogHas(u"token refresh tool did not finish within timeout limit 1 seconds"));
    EXPECT_EQ(3, settings.ExternalLogout());  // waits for the held tool, starts none
    EXPECT_TRUE(LogHas(u"handling previously started token refresh tool..."));
    EXPECT_EQ(1u, ToolRuns().size());
    EXPECT_EQ(1u, kv::platform::StartedProcessesForTesting().size());
}

}  // namespace
