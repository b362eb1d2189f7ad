// Viewer jobs end to end through a connection: the job goes to "kvview.dll", asynchronous writes
// hold acknowledgements back until the library reports them done, the printed report decides the
// final acknowledgement, and a job the viewer gave up on ends the connection.
#include "ViewerTestSupport.h"

namespace kv::test {
namespace {

class ViewerJobTest : public ViewerTestBase {};

TEST_F(ViewerJobTest, AsyncJobWaitsForCompletionsAndThePrintedReport) {
    auto host = OpenViewerJob();
    // Trailer flags 0x0A: bit 0 clear asks for the printed report, bit 1 gives mode 3, bit 3 0x100.
    const Bytes devMode = DevMode(295, true, 0x0A);
    const Bytes data1 = PrintData(700, 1), data2 = PrintData(300, 2), data3 = PrintData(50, 3);
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({Block(5, Bytes(7, 'x')), Block(2, devMode), data1})));
    EXPECT_EQ(Ack(1), SendPacket(*host, 2, data2));
    EXPECT_EQ(Bytes{}, SendPacket(*host, 0, data3));  // the last one waits for the library
    EXPECT_EQ(PROTO_GOTDATA, host->State());

    const HANDLE job = KvViewFakeJobHandle(1);
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        EXPECT_EQ(1, fake->openCalls);
        EXPECT_EQ(0x103u, fake->openMode);
        EXPECT_EQ(64u, fake->descriptionSize);
        EXPECT_EQ(u"viewer user", fake->userName);
        EXPECT_EQ(u"viewer doc", fake->documentName);
        EXPECT_EQ(services.mainWindow, fake->notifyWindow);
        EXPECT_EQ(devMode, fake->devMode);
    }
    ASSERT_EQ(3u, Writes().size());
    for (const auto& w : Writes()) EXPECT_TRUE(w.async);
    EXPECT_EQ(Concat({data1, data2, data3}), fake->AllData());

    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
    EXPECT_EQ(Bytes{}, host->Receive());
    // The last data write done: the final empty write follows, still no acknowledgement.
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
    ASSERT_EQ(4u, Writes().size());
    EXPECT_TRUE(Writes()[3].data.empty());
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
    EXPECT_EQ(Bytes{}, host->Receive());
    EXPECT_TRUE(fake->closedJobs.empty());

    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_JOB_PRINTED, job));
    EXPECT_EQ(Ack(1), host->Receive());
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
    EXPECT_EQ(nullptr, host->Engine().GetViewerJob());
    // The job is gone: a late event finds no connection.
    EXPECT_FALSE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
}

TEST_F(ViewerJobTest, WithoutPrintedReportTheFinalWriteCompletionAcknowledges) {
    auto host = OpenViewerJob();
    // Trailer bit 0 set: the job-info flags decide, and flags 1 ask for no report (mode 0).
    EXPECT_EQ(Bytes{}, SendPacket(*host, 0, FirstPacket({Block(2, DevMode(295, true, 0x01)), PrintData(40)})));
    EXPECT_EQ(0u, fake->openMode);
    const HANDLE job = KvViewFakeJobHandle(1);
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));  // data write; the final write follows
    EXPECT_EQ(Bytes{}, host->Receive());
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));  // final write
    EXPECT_EQ(Ack(1), host->Receive());
    // No pending entry is left: a printed report now is ignored.
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_JOB_PRINTED, job));
    EXPECT_EQ(Bytes{}, host->Receive());
    EXPECT_FALSE(LogLinesWith(u"no asynchronous operation pending -> ignore event").empty());
}

TEST_F(ViewerJobTest, SynchronousLibraryAcknowledgesAtOnceAndClosesAWaitingJob) {
    fake->version = 1;  // "kvview.dll" below 2: its asynchronous entry is not used
    auto host = OpenViewerJob(3);
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(100)})));
    EXPECT_EQ(Ack(1), SendPacket(*host, 0, PrintData(80, 5)));
    ASSERT_EQ(3u, Writes().size());
    for (const auto& w : Writes()) EXPECT_FALSE(w.async);
    EXPECT_TRUE(Writes()[2].data.empty());
    EXPECT_EQ(1u, fake->openMode);  // no DEVMODE
    EXPECT_EQ(std::vector<HANDLE>{KvViewFakeJobHandle(1)}, fake->closedJobs);
    EXPECT_FALSE(LogLinesWith(u"KVView supports instable async interface -> fallback to synchronous interface.").empty());
}

TEST_F(ViewerJobTest, FullRingHoldsTheAcknowledgementAndNeverOverflows) {
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(20)})));
    // Packets are sent in chunks of their own, as the host feeds them; 8192 writes fill the ring.
    Bytes acks;
    for (DWORD i = 1; i < kViewerRingEntries; ++i) {
        const Bytes r = SendPacket(*host, static_cast<WORD>(i + 1), Bytes{'p', static_cast<BYTE>(i)});
        acks.insert(acks.end(), r.begin(), r.end());
    }
    EXPECT_EQ(Bytes(kViewerRingEntries - 2, 1), acks);  // the packet that filled it is held back
    EXPECT_EQ(kViewerRingEntries, Writes().size());

    Tick(*host, 59000);
    EXPECT_EQ(Bytes{}, host->Receive());
    Tick(*host, 1000);
    EXPECT_EQ(Ack(ACK_TEMP_REJECT), host->Receive());
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, KvViewFakeJobHandle(1)));
    EXPECT_EQ(Ack(1), host->Receive());

    // Room for one more write, which fills the ring again; a sender that goes on without waiting
    // for its acknowledgement is refused rather than overwriting a write still outstanding.
    EXPECT_EQ(Bytes{}, SendPacket(*host, 9000, Bytes{'q'}));
    EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*host, 9001, Bytes{'r'}));
    EXPECT_EQ(kViewerRingEntries + 1, Writes().size());
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_EQ(std::vector<HANDLE>{KvViewFakeJobHandle(1)}, fake->closedJobs);
}

}  // namespace
}  // namespace kv::test
