// The administrator test over the process token's groups, and the pending-deletion retry.
#include <fstream>

#include "HostTestSupport.h"
#include "platform/text.h"
#include "tests/interface/sids.h"

namespace {

using kv::test::HostFixture;

// Checks two behaviours of the application object: whether it takes the user for an administrator,
// given simulated token groups and lookup failures, and which paths remain queued after idle
// passes have tried to delete them.
class HostAdminTest : public HostFixture {};

TEST_F(HostAdminTest, OnlyMembershipOfTheAdministratorsGroupCounts) {
    struct Case {
        const char* what;
        bool administrator;
        DWORD attributes;
        DWORD lookupFailure;
        BOOL expected;
    };
    // A deny-only group still counts, and so does one whose name cannot be mapped. Another lookup
    // error gives FALSE even for an administrator.
    const Case cases[] = {
        {"normal user", false, SE_GROUP_ENABLED, 0, FALSE},
        {"administrator", true, SE_GROUP_ENABLED, 0, TRUE},
        {"administrator with the group disabled", true, SE_GROUP_USE_FOR_DENY_ONLY, 0, TRUE},
        {"name of the group not mapped", true, SE_GROUP_ENABLED, ERROR_NONE_MAPPED, TRUE},
        {"lookup failing otherwise", true, SE_GROUP_ENABLED, ERROR_ACCESS_DENIED, FALSE},
    };
    for (const auto& c : cases) {
        // Clears the groups of the previous case before setting new ones.
        kv::platform::ResetTokenGroupsForTesting();
        kv::platform::SetProcessTokenAdministratorForTesting(c.administrator, c.attributes);
        kv::platform::SetAccountLookupFailureForTesting(c.lookupFailure);
        EXPECT_EQ(TheAppImp()->IsAdmin(), c.expected) << c.what;
    }
}

TEST_F(HostAdminTest, IdleRetryKeepsUndeletableFilesUntilThereAreTooMany) {
    const std::string present = m_dir + "/left.tmp";
    std::ofstream(present) << "x";
    TheAppImp()->AddPendingDeletion(kv::text::FromUtf8(present));
    TheAppImp()->AddPendingDeletion(u"");
    // The folder "missing" is never created, so these deletions fail and stay queued: 12 entries
    // become 10.
    for (int i = 0; i < 10; ++i)
        TheAppImp()->AddPendingDeletion(kv::text::FromUtf8(m_dir + "/missing/" + std::to_string(i)));
    EXPECT_EQ(TheAppImp()->OnIdle(0), FALSE);
    EXPECT_FALSE(std::filesystem::exists(present));
    EXPECT_EQ(TheAppImp()->PendingDeletionCount(), 10u);  // the deleted one and the empty path went
    for (int i = 10; i < 60; ++i)
        TheAppImp()->AddPendingDeletion(kv::text::FromUtf8(m_dir + "/missing/" + std::to_string(i)));
    // The 10 kept paths and 50 new ones fail again; 60 exceeds 50, so the whole list is dropped.
    TheAppImp()->OnIdle(0);
    EXPECT_EQ(TheAppImp()->PendingDeletionCount(), 0u);  // more than 50 left: given up
}

}  // namespace
