// The local security authority's S4U logon, token duplication and per-thread impersonation.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/logon.h"
#include "tests/interface/logon.h"
#include "tests/interface/security.h"

namespace kv::test {
namespace {

using namespace kv::platform;

// Each test starts with one known account, alice, and without the TCB privilege, which a test has
// to enable before it registers. Tokens and logon state are process-wide, so they are reset both
// before and after.
class LogonTest : public ::testing::Test {
protected:
    LogonTest() {
        ResetTokensForTesting();
        ResetLogonForTesting();
        DefineAccountForTesting({u"alice", u"alice@EXAMPLE.TEST"});
    }
    ~LogonTest() override {
        // Ends any impersonation left on this thread when a failed ASSERT cut a test short;
        // otherwise the next test would run as alice.
        RevertToSelf();
        ResetTokensForTesting();
        ResetLogonForTesting();
    }
    static void EnableTcb() { SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", true}}); }

    // A request block as the Kerberos package takes it: header, then the name's characters.
    static std::vector<BYTE> Request(const std::u16string& name) {
        // Names are UTF-16, so every character takes two bytes: "alice" needs the header plus 10
        // bytes.
        std::vector<BYTE> block(sizeof(KERB_S4U_LOGON) + name.size() * 2, 0);
        KERB_S4U_LOGON header{};
        header.MessageType = KerbS4ULogon;
        header.ClientUpn.Length = header.ClientUpn.MaximumLength = static_cast<USHORT>(name.size() * 2);
        // An absolute pointer into the vector's own storage. It stays right when the vector is
        // returned or moved, but a copied vector would still point into the old block.
        header.ClientUpn.Buffer = reinterpret_cast<LPWSTR>(block.data() + sizeof header);
        std::memcpy(block.data(), &header, sizeof header);
        std::memcpy(block.data() + sizeof header, name.data(), name.size() * 2);
        return block;
    }
    // Returns the overall status; the finer reason for a refusal comes back separately through
    // sub. The request must stay alive during the call because its header points into it.
    static NTSTATUS Logon(HANDLE lsa, std::vector<BYTE>& request, HANDLE* token, NTSTATUS* sub) {
        char origin[] = "Kelvane Client";
        // Length counts the 14 characters, MaximumLength also the terminator.
        LSA_STRING originName{14, 15, origin};
        TOKEN_SOURCE source{};
        // Seven letters and the terminator fill the eight bytes of SourceName exactly.
        std::memcpy(source.SourceName, "KlvClnt", 8);
        LPVOID profile = nullptr;
        ULONG profileLength = 0;
        LUID logonId{};
        QUOTA_LIMITS quotas{};
        const NTSTATUS status = LsaLogonUser(lsa, &originName, Network, 2, request.data(),
                                             static_cast<ULONG>(request.size()), nullptr, &source, &profile,
                                             &profileLength, &logonId, token, &quotas, sub);
        // The profile buffer belongs to the caller after the call. Leaving it unreleased would
        // show up in the openBuffers count.
        if (profile) LsaFreeReturnBuffer(profile);
        return status;
    }
    static HANDLE Register() {
        char name[] = "Kelvane Client";
        LSA_STRING s{14, 15, name};
        HANDLE lsa = nullptr;
        LSA_OPERATIONAL_MODE mode = 0;
        EXPECT_EQ(STATUS_SUCCESS, LsaRegisterLogonProcess(&s, &lsa, &mode));
        return lsa;
    }
};

TEST_F(LogonTest, RegisteringNeedsTheTcbPrivilege) {
    char name[] = "Kelvane Client";
    LSA_STRING s{14, 15, name};
    HANDLE lsa = nullptr;
    LSA_OPERATIONAL_MODE mode = 0;
    EXPECT_EQ(STATUS_PRIVILEGE_NOT_HELD, LsaRegisterLogonProcess(&s, &lsa, &mode));
    EXPECT_EQ(ERROR_PRIVILEGE_NOT_HELD, LsaNtStatusToWinError(STATUS_PRIVILEGE_NOT_HELD));
    EnableTcb();
    lsa = Register();
    char kerberos[] = "Kerberos";
    char other[] = "Negotiate";
    LSA_STRING package{8, 9, kerberos};
    LSA_STRING unknown{9, 10, other};
    ULONG id = 0;
    // The same handle finds one package by name and refuses the other, so the lookup does compare
    // names.
    EXPECT_EQ(STATUS_SUCCESS, LsaLookupAuthenticationPackage(lsa, &package, &id));
    EXPECT_EQ(STATUS_NO_SUCH_PACKAGE, LsaLookupAuthenticationPackage(lsa, &unknown, &id));
    EXPECT_EQ(STATUS_SUCCESS, LsaDeregisterLogonProcess(lsa));
    EXPECT_EQ(0u, LsaStatsForTesting().openHandles);
}

TEST_F(LogonTest, S4ULogonImpersonationAndRevert) {
    EnableTcb();
    HANDLE lsa = Register();
    auto request = Request(u"ALICE@example.test");
    HANDLE token = nullptr;
    NTSTATUS sub = 0;
    ASSERT_EQ(STATUS_SUCCESS, Logon(lsa, request, &token, &sub));
    EXPECT_EQ("KlvClnt", LsaStatsForTesting().lastTokenSource);
    EXPECT_EQ(Network, LsaStatsForTesting().lastLogonType);
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(token, 0, nullptr, SecurityImpersonation, TokenPrimary, &duplicate));
    ASSERT_TRUE(ImpersonateLoggedOnUser(duplicate));
    // Both handles are closed while the thread still impersonates. The checks that follow prove
    // that the impersonation does not depend on them.
    CloseHandle(token);
    CloseHandle(duplicate);
    EXPECT_EQ(u"alice", CurrentAccountName());
    WCHAR name[64] = {};
    DWORD size = 64;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(std::u16string(u"alice"), name);
    // Impersonation belongs to the thread: another thread still runs as the process.
    std::u16string other;
    std::thread([&] { other = CurrentAccountName(); }).join();
    EXPECT_EQ(ProcessAccountName(), other);
    ASSERT_TRUE(RevertToSelf());
    EXPECT_EQ(ProcessAccountName(), CurrentAccountName());
    EXPECT_TRUE(RevertToSelf());  // a second revert is harmless
    LsaDeregisterLogonProcess(lsa);
    EXPECT_EQ(0u, LsaStatsForTesting().openBuffers);
}

TEST_F(LogonTest, BadRequestsAndUnknownUsersAreRefused) {
    EnableTcb();
    HANDLE lsa = Register();
    HANDLE token = nullptr;
    NTSTATUS sub = 0;
    auto unknown = Request(u"mallory");
    EXPECT_EQ(STATUS_LOGON_FAILURE, Logon(lsa, unknown, &token, &sub));
    EXPECT_EQ(STATUS_NO_SUCH_USER, sub);
    // A refused logon must leave the caller's token untouched, so there is nothing to close.
    EXPECT_EQ(nullptr, token);
    // A name that points outside the block, or a block shorter than its header.
    auto outside = Request(u"alice");
    KERB_S4U_LOGON header;
    std::memcpy(&header, outside.data(), sizeof header);
    // Raises the length from 10 to 12 bytes while the block still holds 10. The account itself
    // exists, so only the bounds can cause the refusal.
    header.ClientUpn.Length = static_cast<USHORT>(header.ClientUpn.Length + 2);
    std::memcpy(outside.data(), &header, sizeof header);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Logon(lsa, outside, &token, &sub));
    std::vector<BYTE> shortBlock(10, 0);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Logon(lsa, shortBlock, &token, &sub));
    LsaDeregisterLogonProcess(lsa);
    // None of the three refused requests may count as a logon.
    EXPECT_EQ(0u, LsaStatsForTesting().logons);
}

}  // namespace
}  // namespace kv::test
