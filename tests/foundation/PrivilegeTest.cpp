// Switching privileges of the process and thread tokens, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/Privilege.h"
#include "foundation/RegistryTestSupport.h"
#include "platform/security.h"
#include "tests/interface/security.h"

namespace {

using kv::platform::TokenPrivilegeSetting;

// Switches privileges through CPrivilege and CScopedPrivilege and then reads the process token
// directly, so the classes' answers are compared with the token's real state. This helper gives
// false both for a disabled privilege and for one the token does not hold. A CPrivilege works on
// the token chosen at construction, process or thread, and keeps the last error for GetError.
// CScopedPrivilege enables in its constructor and disables in its destructor.
bool ProcessPrivilegeEnabled(const std::u16string& name) {
    for (const auto& p : kv::platform::ProcessTokenPrivilegesForTesting())
        if (p.name == name) return p.enabled;
    return false;
}

class PrivilegeTest : public kv::test::RegistryTestBase {
protected:
    // Token state is shared by the whole process, so it is reset on both sides of a test: neither
    // earlier changes nor a test that stops halfway can affect another.
    PrivilegeTest() { kv::platform::ResetTokensForTesting(); }
    ~PrivilegeTest() override { kv::platform::ResetTokensForTesting(); }
};

TEST_F(PrivilegeTest, EnableAndDisableAPrivilegeTheProcessHolds) {
    // The second privilege starts enabled and is never named in a call, which shows that Enable
    // and Disable leave other privileges alone.
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}, {u"SeChangeNotifyPrivilege", true}});
    CPrivilege privilege(true);
    EXPECT_TRUE(privilege.Enable(SE_TCB_NAME));
    EXPECT_TRUE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));
    EXPECT_TRUE(privilege.Disable(SE_TCB_NAME));
    EXPECT_FALSE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));
    EXPECT_TRUE(ProcessPrivilegeEnabled(u"SeChangeNotifyPrivilege"));
    EXPECT_EQ(0u, privilege.GetError());
}

TEST_F(PrivilegeTest, FailuresGiveFalseTheErrorAndOneErrorLine) {
    struct Case {
        const char* what;
        const char16_t* name;
        DWORD error;
        std::u16string line;
    };
    // Windows reports a privilege the token lacks through the last error of a call that otherwise
    // succeeds, so the first row fails if only the return value is checked. The second row fails
    // earlier, at the name lookup.
    const Case cases[] = {
        {"privilege the token lacks", u"SeTcbPrivilege", ERROR_NOT_ALL_ASSIGNED,
         u"The process/thread token does not have the privilege 'SeTcbPrivilege'."},
        {"unknown privilege", u"SeNoSuchPrivilege", ERROR_NO_SUCH_PRIVILEGE,
         u"LookupPrivilegeValue(SeNoSuchPrivilege) failed with error 1313."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPrivilege privilege(true);  // a normal user's token: no SeTcbPrivilege
        EXPECT_FALSE(privilege.Enable(c.name));
        EXPECT_EQ(c.error, privilege.GetError());
        const auto lines = LogLinesWith(c.line);
        // The log is not emptied between rows, but each row's text is different, so one match
        // means one line for this failure.
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::u16string::npos, lines[0].find(u"_ERR_"));
        // A missing name is refused before anything is asked, and keeps the stored error.
        EXPECT_FALSE(privilege.Enable(nullptr));
        EXPECT_FALSE(privilege.Enable(u""));
        EXPECT_EQ(c.error, privilege.GetError());
    }
}

TEST_F(PrivilegeTest, ThreadTokenIsMissingUnlessTheThreadImpersonates) {
    CPrivilege none(false);
    EXPECT_EQ(ERROR_NO_TOKEN, none.GetError());
    EXPECT_EQ(1u, LogLinesWith(u"OpenThreadToken failed with error 1008.").size());
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    // Giving the privilege to the process does not help: an object made for the thread token does
    // not fall back to the process token.
    EXPECT_FALSE(none.Enable(SE_TCB_NAME));
    EXPECT_EQ(ERROR_NO_TOKEN, none.GetError());

    kv::platform::SetThreadTokenPrivilegesForTesting({{u"SeImpersonatePrivilege", false}});
    // A new object is needed because the token is opened during construction; the earlier one
    // keeps its ERROR_NO_TOKEN.
    CPrivilege thread(false);
    EXPECT_EQ(0u, thread.GetError());
    EXPECT_TRUE(thread.Enable(SE_IMPERSONATE_NAME));
    EXPECT_FALSE(thread.Enable(SE_TCB_NAME));  // the process holds it, the thread's token does not
    EXPECT_EQ(ERROR_NOT_ALL_ASSIGNED, thread.GetError());
    kv::platform::ClearThreadTokenForTesting();
}

TEST_F(PrivilegeTest, ScopedPrivilegeIsDroppedOnEveryWayOut) {
    kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    {
        CScopedPrivilege tcb(SE_TCB_NAME);
        EXPECT_TRUE(tcb.IsEnabled());
        EXPECT_TRUE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));
    }
    EXPECT_FALSE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));

    // Unwinding destroys tcb before the handler is entered, so the privilege must already be off
    // when the check after the block runs.
    try {
        CScopedPrivilege tcb(SE_TCB_NAME);
        ASSERT_TRUE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));
        throw std::runtime_error("logon failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(ProcessPrivilegeEnabled(u"SeTcbPrivilege"));

    // An empty list makes the enable fail. The constructor does not throw, so callers have to ask
    // IsEnabled, and GetError passes on the reason.
    kv::platform::SetProcessTokenPrivilegesForTesting({});
    CScopedPrivilege missing(SE_TCB_NAME);
    EXPECT_FALSE(missing.IsEnabled());
    EXPECT_EQ(ERROR_NOT_ALL_ASSIGNED, missing.GetError());
}

}  // namespace
