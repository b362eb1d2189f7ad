// SID values: text form, well-known SIDs, account lookup and resolution, and the SID set's order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/SID.h"
#include "support/ComTestObjects.h"
#include "platform/sids.h"
#include "platform/text.h"
#include "tests/interface/sids.h"
#include "tests/interface/sidstrings.h"

namespace {

constexpr auto ErrorOf = &kv::test::ComErrorOf;

std::u16string TextOf(CSID& sid) { return sid.GetSidText(); }

WELL_KNOWN_SID_TYPE Type(int t) { return static_cast<WELL_KNOWN_SID_TYPE>(t); }

class SIDTest : public ::testing::Test {
protected:
    // Accounts and the forced lookup error are global, so both are put back even when a test stops
    // early.
    ~SIDTest() override {
        kv::platform::ResetAccountsForTesting();
        kv::platform::SetAccountLookupFailureForTesting(0);
    }
};

TEST_F(SIDTest, TextForm) {
    CSID sid;
    sid.SetSidText(u"S-1-5-32-544");
    EXPECT_EQ(TextOf(sid), u"S-1-5-32-544");
    // 8 bytes of header and two sub-authorities of 4 bytes, 32 and 544, make 16.
    EXPECT_EQ(sid.GetLength(), 16u);
    // Revision 1, one sub-authority, then the authority in six bytes, high byte first:
    // 0x000100000000. That is more than 32 bits can hold, so the text shows it in hexadecimal with
    // twelve digits. The sub-authority 7 is stored low byte first.
    const BYTE bigAuthority[] = {1, 1, 0, 1, 0, 0, 0, 0, 7, 0, 0, 0};
    sid.SetSid(const_cast<BYTE*>(bigAuthority));
    EXPECT_EQ(TextOf(sid), u"S-1-0x000100000000-7");
    CSID empty;
    EXPECT_EQ(ErrorOf([&] { empty.GetSidText(); }), HRESULT_INVALID_SID);
    EXPECT_EQ(ErrorOf([&] { sid.SetSidText(u"not a sid"); }), HRESULT_FROM_WIN32(ERROR_INVALID_SID));
    EXPECT_EQ(TextOf(sid), u"S-1-0x000100000000-7");  // a failed set leaves the SID
}

TEST_F(SIDTest, WellKnownSids) {
    CSID sid;
    EXPECT_EQ(ErrorOf([&] { sid.SetWellKnown(Type(21)); }), E_INVALIDARG);
    EXPECT_EQ(TextOf(sid.SetWellKnown(Type(22), nullptr)), u"S-1-5-18");
    EXPECT_EQ(TextOf(sid.SetWellKnown(Type(26))), u"S-1-5-32-544");
    EXPECT_EQ(TextOf(sid.SetWellKnown(Type(66))), u"S-1-16-4096");
    // Without a domain argument the code finds a domain SID itself. Its numbers depend on the
    // machine, so only the start and the final 500 are compared.
    const std::u16string admin = TextOf(sid.SetWellKnown(Type(38)));
    EXPECT_EQ(admin.substr(0, 9), u"S-1-5-21-");
    EXPECT_EQ(admin.substr(admin.size() - 4), u"-500");
    EXPECT_TRUE(sid.IsWellKnown(Type(38)));
    CSID domain;
    domain.SetSidText(u"S-1-5-21-1-2-3");
    // A given domain SID is extended by one sub-authority, here 513.
    EXPECT_EQ(TextOf(sid.SetWellKnown(Type(42), domain.Get())), u"S-1-5-21-1-2-3-513");
    EXPECT_TRUE(sid.IsWellKnown(Type(42)));
    EXPECT_FALSE(sid.IsWellKnown(Type(38)));
    // The count byte is already 15, the most a SID can have, so there is no room to append the
    // account's number.
    BYTE fifteen[68] = {1, 15, 0, 0, 0, 0, 0, 5};
    EXPECT_EQ(ErrorOf([&] { sid.SetWellKnown(Type(38), fifteen); }), E_INVALIDARG);
    sid.SetSidText(u"S-1-1-0");
    EXPECT_TRUE(sid.IsWellKnown(Type(1)));
    EXPECT_FALSE(sid.IsWellKnown(Type(2)));
}

TEST_F(SIDTest, ServiceAccountsResolveWithoutTheSystem) {
    // With every system lookup failing, names that still arrive must come from the class itself.
    kv::platform::SetAccountLookupFailureForTesting(ERROR_NONE_MAPPED);
    CSID sid;
    sid.SetSidText(u"S-1-5-20");
    EXPECT_TRUE(sid.IsServiceAccount());
    EXPECT_EQ(std::u16string(sid.GetAccountName()), u"NetworkService");
    EXPECT_EQ(std::u16string(sid.GetDomainName()), u"NT Authority");
    EXPECT_EQ(sid.GetNameUse(), SidTypeWellKnownGroup);

    sid.SetSidText(u"S-1-5-21-9-9-9-1234");
    EXPECT_FALSE(sid.IsServiceAccount());
    // 8 is SidTypeUnknown. The names are null and not those of the earlier SID, so setting new
    // text also drops the old lookup result.
    EXPECT_EQ(static_cast<int>(sid.GetNameUse()), 8);
    EXPECT_EQ(sid.GetAccountName(), nullptr);
    EXPECT_EQ(sid.GetDomainName(), nullptr);
}

TEST_F(SIDTest, AccountNamesResolve) {
    CSID sid;
    // A leading dot as domain, upper case and a name without its space are all accepted.
    for (const char16_t* name : {u".\\LOCAL SERVICE", u"Local Service", u"localsystem"}) {
        sid.SetAccount(name);
        EXPECT_TRUE(sid.IsServiceAccount()) << kv::text::ToUtf8(name);
    }
    EXPECT_EQ(TextOf(sid.SetAccount(u"Local Service")), u"S-1-5-19");
    kv::platform::DefineAccountForTesting(u"HOST", u"alice", u"S-1-5-21-1-2-3-1001", SidTypeUser);
    EXPECT_EQ(TextOf(sid.SetAccount(u".\\alice")), u"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(TextOf(sid.SetAccount(u"HOST\\alice")), u"S-1-5-21-1-2-3-1001");
    // Only a domain part that is exactly one dot means the local machine; one that merely ends in
    // a dot is looked up as written and not found.
    EXPECT_EQ(ErrorOf([&] { sid.SetAccount(u"x.\\alice"); }), HRESULT_FROM_WIN32(ERROR_NONE_MAPPED));
}

TEST_F(SIDTest, SidSetOrder) {
    // b has the bytes of c's first sub-authority but fewer of them, so the pair checks that the
    // shorter SID sorts first. An empty holder sorts before them all.
    CSID a, b, c;
    a.SetSidText(u"S-1-0-0");
    b.SetSidText(u"S-1-5-18");
    c.SetSidText(u"S-1-5-18-1");
    CPSID empty, pa, pb, pc, pb2;
    pa.SetSid(a.Get());
    pb.SetSid(b.Get());
    pc.SetSid(c.Get());
    pb2.SetSid(b.Get());
    EXPECT_TRUE(empty < pa);
    EXPECT_FALSE(pa < empty);
    EXPECT_TRUE(pa > empty);
    EXPECT_TRUE(pb < pc);
    EXPECT_TRUE(pb == pb2);
    EXPECT_TRUE(empty == static_cast<PSID>(nullptr));
    EXPECT_FALSE(pb == empty);
    SIDSet set;
    set.insert(pb);
    // A separate holder with an equal SID is a duplicate, since the set compares SIDs and not
    // holders.
    set.insert(pb2);
    set.insert(pa);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(ErrorOf([&] { CPSID target; target = empty; }), HRESULT_INVALID_SID);
}

}  // namespace
