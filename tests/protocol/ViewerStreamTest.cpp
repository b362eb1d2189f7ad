// The inner block stream of viewer jobs: the DEVMODE and its trailer decide the open mode, blocks
// may be split anywhere across packets, and malformed blocks end the job before anything is opened.
#include "ViewerTestSupport.h"
#include "platform/logon.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "tests/interface/logon.h"
#include "tests/interface/security.h"

namespace kv::test {
namespace {

class ViewerStreamTest : public ViewerTestBase {
protected:
    void SetUp() override { ResetFake(); }
    void ResetFake() {
        fake->Reset();
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->version = 1;  // synchronous writes: each job ends with its last packet
    }
};

TEST_F(ViewerStreamTest, DevModeTrailerDecidesTheOpenMode) {
    struct Case {
        const char* name;
        WORD jobFlags;
        Bytes blocks;
        DWORD mode;
        bool devModeHanded;
    };
    const Case cases[] = {
        {"start byte only", 1, {}, 1, false},
        {"trailer 0x0A", 1, Block(2, DevMode(295, true, 0x0A)), 0x103, true},
        {"trailer 0x01, flags 3", 3, Block(2, DevMode(295, true, 0x01)), 1, true},
        {"trailer 0x01, flags 1", 1, Block(2, DevMode(295, true, 0x01)), 0, true},
        {"trailer 0x18", 1, Block(2, DevMode(295, true, 0x18)), 0x301, true},
        {"no trailer", 1, Block(2, DevMode(295, false, 0)), 1, true},
        {"driver extra below 8", 1, Block(2, DevMode(295, false, 0, 4)), 1, true},
        {"block below 220 bytes", 1, Block(2, DevMode(214, false, 0, 0)), 1, false},
        {"skipped blocks around it", 1,
         Concat({Block(5, {}), Block(7, Bytes(40, 'k')), Block(2, DevMode(295, true, 0x0A)), Block(127, Bytes(3, 1))}),
         0x103, true},
    };
    for (const Case& c : cases) {
        ResetFake();
        auto host = OpenViewerJob(c.jobFlags);
        const Bytes data = PrintData(90);
        EXPECT_EQ(Ack(1), SendPacket(*host, 0, Concat({FirstPacket({c.blocks}), data}))) << c.name;
        std::lock_guard<std::mutex> guard(fake->lock);
        EXPECT_EQ(1, fake->openCalls) << c.name;
        EXPECT_EQ(c.mode, fake->openMode) << c.name;
        EXPECT_EQ(c.devModeHanded, !fake->devMode.empty()) << c.name;
        ASSERT_EQ(2u, fake->writes.size()) << c.name;
        EXPECT_EQ(data, fake->writes[0].data) << c.name;  // the print data from its 0 byte on
        EXPECT_TRUE(fake->writes[1].data.empty()) << c.name;
        // A job that waits for the printed report (bit 1, from the trailer or the flags) is closed
        // with its last packet here; one that does not stays with the viewer.
        const bool waits = c.mode != 0;
        EXPECT_EQ(waits ? 1u : 0u, fake->closedJobs.size()) << c.name;
    }
}

TEST_F(ViewerStreamTest, BlocksSplitAcrossPacketsAreReadWhole) {
    auto host = OpenViewerJob();
    const Bytes devMode = DevMode(295, true, 0x0A);
    const Bytes stream = Concat({Block(5, {}), Block(2, devMode), PrintData(200)});
    // Split after the skipped block's type byte, inside the DEVMODE head, inside its payload.
    const size_t cuts[] = {1, 5 + 3, 5 + 5 + 100, stream.size()};
    size_t at = 0;
    WORD sequence = 1;
    for (size_t cut : cuts) {
        Bytes part(stream.begin() + at, stream.begin() + cut);
        if (at == 0) part = FirstPacket({part});
        const bool last = cut == stream.size();
        EXPECT_EQ(Ack(1), SendPacket(*host, last ? 0 : sequence++, part));
        at = cut;
    }
    std::lock_guard<std::mutex> guard(fake->lock);
    EXPECT_EQ(0x103u, fake->openMode);
    EXPECT_EQ(devMode, fake->devMode);
    ASSERT_EQ(2u, fake->writes.size());
    EXPECT_EQ(PrintData(200), fake->writes[0].data);
}

TEST_F(ViewerStreamTest, MalformedBlocksEndTheJobUnopened) {
    struct Case {
        const char* name;
        Bytes blocks;
        const char16_t* logged;
    };
    Bytes tooBig = DevMode(295, true, 0x0A);
    const WORD bigExtra = 81;  // dmSize + dmDriverExtra one above the block length of 300
    std::memcpy(tooBig.data() + 70, &bigExtra, 2);
    const Case cases[] = {
        {"sizes beyond the block", Block(2, tooBig), u"devmode structure corrupt, sizes out of bounds"},
        {"type 0x80", Block(0x80, Bytes(4, 1)), u"ProcessPrintStream: ID over 128"},
        {"length below its head", Block(7, {}, 3), u"shorter than its head"},
        {"devmode above the cap", Block(2, Bytes(16, 0), kMaxDevModeBlockLength + 1), u"exceeds"},
    };
    for (const Case& c : cases) {
        ResetFake();
        auto host = OpenViewerJob();
        EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*host, 0, Concat({FirstPacket({c.blocks}), PrintData(30)}))) << c.name;
        EXPECT_EQ(PROTO_CMDERR, host->State()) << c.name;
        EXPECT_EQ(0, fake->openCalls) << c.name;
        EXPECT_FALSE(LogLinesWith(c.logged).empty()) << c.name;
    }
}

TEST_F(ViewerStreamTest, FailedOpenOrWriteEndsTheJobWithTheLibrarysError) {
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->openFails = true;
        fake->lastError = 5;
    }
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*host, 0, FirstPacket({PrintData(30)})));
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_FALSE(LogLinesWith(u"Writing data to the KVView failed with error -5.").empty());

    ResetFake();
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->writeFails = true;
    }
    auto second = OpenViewerJob();
    EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*second, 1, FirstPacket({PrintData(30)})));
    EXPECT_EQ(std::vector<HANDLE>{KvViewFakeJobHandle(1)}, fake->closedJobs);
}

TEST_F(ViewerStreamTest, EmptyLastPacketIssuesTheFinalWrite) {
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(30)})));
    EXPECT_EQ(Ack(1), SendPacket(*host, 0, Bytes{}));  // an empty last packet: the final write
    ASSERT_EQ(2u, Writes().size());
    EXPECT_TRUE(Writes()[1].data.empty());
    EXPECT_EQ(PROTO_GOTDATA, host->State());
}

// ---- the per-job logon of viewer jobs: the same allow-list as the spooler's ----

class ViewerLogonTest : public ViewerStreamTest {
protected:
    ViewerLogonTest() {
        kv::platform::ResetLogonForTesting();
        services.config->UpdateFullValues([](FullConfigurationValues& v) { v.TryImpersonification = 1; });
        kv::platform::DefineAccountForTesting({u"viewer user", u""});
        kv::platform::SetProcessTokenPrivilegesForTesting({{u"SeTcbPrivilege", false}});
    }
    ~ViewerLogonTest() override {
        kv::platform::SetRevertFailureForTesting(0);
        kv::platform::ResetLogonForTesting();
        kv::platform::ResetTokensForTesting();
    }
};

TEST_F(ViewerLogonTest, OnlyAnAllowedUserIsLoggedOnAndTheThreadComesBack) {
    struct Case {
        const char* what;
        const char16_t* allowed;  // null: no setting, only the module's own account is allowed
        unsigned logons;
    };
    const Case cases[] = {
        {"no setting", nullptr, 0},  // first: the setting is never removed again
        {"allowed by name", u"VIEWER USER", 1},
        {"everyone allowed", u"*", 1},
        {"another user allowed", u"alice", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFake();
        kv::platform::ResetLogonForTesting();
        kv::platform::DefineAccountForTesting({u"viewer user", u""});
        if (c.allowed != nullptr) folder.SetString(u"ImpersonationAllowedUsers", c.allowed);
        const size_t refusals = LogLinesWith(u"not printing as user <viewer user>").size();
        auto host = OpenViewerJob();
        EXPECT_EQ(Ack(1), SendPacket(*host, 0, FirstPacket({PrintData(30)})));
        EXPECT_EQ(1, fake->openCalls);  // a refused logon still opens the job, as the module's own account
        EXPECT_EQ(c.logons, kv::platform::LsaStatsForTesting().logons);
        EXPECT_EQ(kv::platform::ProcessAccountName(), kv::platform::CurrentAccountName());
        EXPECT_EQ(refusals + (c.logons == 0 ? 1 : 0), LogLinesWith(u"not printing as user <viewer user>").size());
    }
}

TEST_F(ViewerLogonTest, ThreadThatCannotRevertEndsTheJob) {
    folder.SetString(u"ImpersonationAllowedUsers", u"*");
    // The logon's own revert before it acts goes through; the one after the open fails.
    kv::platform::SetRevertFailureForTesting(ERROR_ACCESS_DENIED, 1);
    auto host = OpenViewerJob();
    const Bytes answer = SendPacket(*host, 1, FirstPacket({PrintData(30)}));
    kv::platform::SetRevertFailureForTesting(0);
    RevertToSelf();
    EXPECT_EQ(1u, kv::platform::LsaStatsForTesting().logons);
    EXPECT_EQ(Ack(ACK_NEGATIVE), answer);
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_EQ(std::vector<HANDLE>{KvViewFakeJobHandle(1)}, fake->closedJobs);
    EXPECT_TRUE(Writes().empty());
}

}  // namespace
}  // namespace kv::test
