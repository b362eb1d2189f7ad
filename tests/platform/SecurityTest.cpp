// The token stand-in: shared process token, access checks, size rules, thread tokens.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/security.h"
#include "tests/interface/security.h"

namespace {

// The privileges under test belong to the process and not to the fixture, so they are reset before
// and after each test; otherwise one test's privileges would carry over into the next.
class SecurityTest : public ::testing::Test {
protected:
    SecurityTest() { kv::platform::ResetTokensForTesting(); }
    ~SecurityTest() override { kv::platform::ResetTokensForTesting(); }

    static HANDLE OpenProcess(DWORD access) {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token));
        return token;
    }
    // Token calls identify a privilege by its LUID, so the name is looked up first.
    // TOKEN_PRIVILEGES has room for one entry, which is why no larger buffer is needed here.
    static TOKEN_PRIVILEGES One(const char16_t* name, DWORD attributes) {
        TOKEN_PRIVILEGES p{};
        p.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &p.Privileges[0].Luid));
        p.Privileges[0].Attributes = attributes;
        return p;
    }
};

TEST_F(SecurityTest, PrivilegeNamesAreKnownWithoutRegardToCase) {
    LUID a{}, b{};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, u"SeTcbPrivilege", &a));
    EXPECT_TRUE(LookupPrivilegeValueW(u"", u"setcbprivilege", &b));
    // Windows gives SeTcbPrivilege the fixed LUID 7, so the number itself is checked and not only
    // that both spellings agree.
    EXPECT_EQ(7u, a.LowPart);
    EXPECT_EQ(a.LowPart, b.LowPart);
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeMadeUpPrivilege", &a));
    EXPECT_EQ(ERROR_NO_SUCH_PRIVILEGE, GetLastError());
}

TEST_F(SecurityTest, HandlesShareTheProcessTokenAndNeedTheirAccessRights) {
    // The privilege is present but disabled, which is what lets the adjustment below enable it.
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    HANDLE adjust = OpenProcess(TOKEN_ADJUST_PRIVILEGES);
    HANDLE query = OpenProcess(TOKEN_QUERY);

    const TOKEN_PRIVILEGES on = One(u"SeTcbPrivilege", SE_PRIVILEGE_ENABLED);
    EXPECT_FALSE(AdjustTokenPrivileges(query, FALSE, &on, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    // A marker value: the call must itself set the last error to ERROR_SUCCESS, because callers
    // tell full from partial success by it.
    SetLastError(99);
    EXPECT_TRUE(AdjustTokenPrivileges(adjust, FALSE, &on, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());

    DWORD needed = 0;
    // Asking with no buffer fails but reports the size needed, which the second call then uses.
    EXPECT_FALSE(GetTokenInformation(query, TokenPrivileges, nullptr, 0, &needed));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(query, TokenPrivileges, buffer.data(), needed, &needed));
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    ASSERT_EQ(1u, list->PrivilegeCount);
    // Enabled through one handle and read through the other, which shows that both refer to the
    // same token. The mask ignores other attribute bits.
    EXPECT_EQ(SE_PRIVILEGE_ENABLED, list->Privileges[0].Attributes & SE_PRIVILEGE_ENABLED);
    // The buffer is large enough by now, so only the missing TOKEN_QUERY right can cause this
    // failure.
    EXPECT_FALSE(GetTokenInformation(adjust, TokenPrivileges, buffer.data(), needed, &needed));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

    EXPECT_TRUE(CloseHandle(adjust));
    // Closing ends this handle only; the token goes on behind "query".
    EXPECT_FALSE(AdjustTokenPrivileges(adjust, FALSE, &on, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    CloseHandle(query);
}

TEST_F(SecurityTest, AdjustReportsMissingPrivilegesAndThePreviousState) {
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeShutdownPrivilege", false}});
    HANDLE token = OpenProcess(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    const TOKEN_PRIVILEGES tcb = One(u"SeTcbPrivilege", SE_PRIVILEGE_ENABLED);
    // The call returns TRUE even though the token lacks the privilege, and only the last error
    // tells that it was not assigned.
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tcb, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_NOT_ALL_ASSIGNED, GetLastError());

    const TOKEN_PRIVILEGES shutdown = One(u"SeShutdownPrivilege", SE_PRIVILEGE_ENABLED);
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // 4 bytes cannot hold the previous state, so the call has to fail before it changes anything
    // and report the required size, here one whole TOKEN_PRIVILEGES.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &shutdown, 4, &previous, &length));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(sizeof(TOKEN_PRIVILEGES), length);
    EXPECT_FALSE(kv::platform::ProcessTokenPrivilegesForTesting()[0].enabled);  // nothing changed
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &shutdown, sizeof(previous), &previous, &length));
    EXPECT_EQ(1u, previous.PrivilegeCount);
    // The previous state is the one from before the call: disabled, so no attribute bits, although
    // the privilege is enabled by now.
    EXPECT_EQ(0u, previous.Privileges[0].Attributes);
    EXPECT_TRUE(kv::platform::ProcessTokenPrivilegesForTesting()[0].enabled);
    CloseHandle(token);
}

TEST_F(SecurityTest, OnlyAnImpersonatingThreadHasAThreadToken) {
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(ERROR_NO_TOKEN, GetLastError());
    // Gives a token to the calling thread only, which the second thread below confirms.
    kv::platform::SetThreadTokenPrivilegesForTesting({{u"SeImpersonatePrivilege", true}});
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    CloseHandle(token);
    DWORD otherError = 0;
    std::thread other([&] {
        HANDLE t = nullptr;
        OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &t);
        // The last error is kept per thread, so it must be read inside this thread and carried out
        // in a variable. The join makes reading that variable afterwards well defined.
        otherError = GetLastError();
    });
    other.join();
    EXPECT_EQ(ERROR_NO_TOKEN, otherError);
    // The same thread goes on to run later tests, so its token is removed here.
    kv::platform::ClearThreadTokenForTesting();
}

}  // namespace
