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
    folder.ConfigureLog(KV_LOG_ERROR);  // thousands of packets: only errors are worth writing down
    theDebugLog.ReloadForTesting();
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

TEST_F(ViewerJobTest, JobThatBecameInactiveEndsTheConnectionAfterTemporaryRejects) {
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(64)})));
    EXPECT_EQ(Bytes{}, SendPacket(*host, 0, PrintData(64, 2)));  // last packet, writes outstanding
    const HANDLE job = KvViewFakeJobHandle(1);

    Tick(*host, 30000);
    EXPECT_EQ(Bytes{}, host->Receive());
    Tick(*host, 30000);
    EXPECT_EQ(Ack(ACK_TEMP_REJECT), host->Receive());  // still active: the sender is asked to wait
    EXPECT_EQ(PROTO_GOTDATA, host->State());

    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->jobActive = false;
    }
    Tick(*host, 59999);
    EXPECT_EQ(Bytes{}, host->Receive());
    Tick(*host, 1);
    EXPECT_EQ(Ack(ACK_NEGATIVE), host->Receive());
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
    EXPECT_FALSE(LogLinesWith(u"KVView job has become inactive -> cancel printjob.").empty());

    // The old handle is never asked about again, and its late events find no connection.
    const int asked = fake->isActiveCalls;
    Tick(*host, 60000);
    EXPECT_EQ(asked, fake->isActiveCalls);
    EXPECT_FALSE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
}

// A job the library gives up on while it holds a packet's acknowledgement back: no completion
// will come for the closed job, so the sender hears the abort instead of "wait" every minute.
TEST_F(ViewerJobTest, JobGivenUpWhileAPacketWaitsAnswersItWithAnAbort) {
    {
        SCOPED_TRACE("write error on the last packet");
        auto host = OpenViewerJob();
        EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(64)})));
        EXPECT_EQ(Bytes{}, SendPacket(*host, 0, PrintData(64, 2)));  // held until the writes complete
        {
            std::lock_guard<std::mutex> guard(fake->lock);
            fake->lastError = 31;
        }
        EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_ERROR, KvViewFakeJobHandle(1)));
        EXPECT_EQ(Ack(ACK_NEGATIVE), host->Receive());
        EXPECT_EQ(std::vector<HANDLE>{KvViewFakeJobHandle(1)}, fake->closedJobs);
        Tick(*host, 60000);
        Tick(*host, 60000);
        EXPECT_EQ(Bytes{}, host->Receive());
    }
    fake->Reset();
    {
        SCOPED_TRACE("job failed while a full ring holds a packet back");
        auto host = OpenViewerJob();
        EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(20)})));
        folder.ConfigureLog(KV_LOG_ERROR);  // thousands of packets: only errors are worth writing down
        theDebugLog.ReloadForTesting();
        for (DWORD i = 1; i < kViewerRingEntries; ++i) SendPacket(*host, static_cast<WORD>(i + 1), Bytes{'p'});
        EXPECT_EQ(Bytes{}, host->Receive());  // the packet that filled the ring waits
        {
            std::lock_guard<std::mutex> guard(fake->lock);
            fake->lastError = 32;
        }
        EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_JOB_FAILED, KvViewFakeJobHandle(1)));
        EXPECT_EQ(Ack(ACK_NEGATIVE), host->Receive());
        Tick(*host, 60000);
        EXPECT_EQ(Bytes{}, host->Receive());
    }
}

TEST_F(ViewerJobTest, UserCancelClosesTheJobAndLaterAcknowledgementsSayCancelled) {
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(64)})));
    const HANDLE job = KvViewFakeJobHandle(1);
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_USER_CANCEL, job));
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
    EXPECT_EQ(1u, LogLinesWith(u"User closed KVView").size());
    EXPECT_EQ(KVVIEW_EVENT_WRITE_COMPLETE, kv::proto::ViewerFollowUpEvent(KVVIEW_EVENT_USER_CANCEL));
    EXPECT_FALSE(Deliver(*host, KVVIEW_EVENT_WRITE_COMPLETE, job));  // the follow-up: job already gone

    // The rest of the job opens no new viewer job; its acknowledgement carries the cancel.
    EXPECT_EQ(Ack(ACK_CANCELLED), SendPacket(*host, 2, PrintData(64, 3)));
    EXPECT_EQ(1, fake->openCalls);
    EXPECT_EQ(1u, Writes().size());
}

TEST_F(ViewerJobTest, UserStopKeepsAJobWithoutReportOpenUntilItsWriteError) {
    auto host = OpenViewerJob();
    // Trailer bit 0 set and job-info flags 1: no printed report.
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({Block(2, DevMode(295, true, 0x01)), PrintData(64)})));
    EXPECT_EQ(Bytes{}, SendPacket(*host, 0, PrintData(64, 4)));
    const HANDLE job = KvViewFakeJobHandle(1);

    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_USER_STOP, job));
    EXPECT_TRUE(fake->closedJobs.empty());  // kept open in the failed handling
    // The last packet had arrived: its answer goes out now, as "cancelled" (cancel code 1).
    EXPECT_EQ(Ack(ACK_CANCELLED), host->Receive());
    EXPECT_EQ(KVVIEW_EVENT_WRITE_ERROR, kv::proto::ViewerFollowUpEvent(KVVIEW_EVENT_USER_STOP));
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->lastError = 77;
    }
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_WRITE_ERROR, job));
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
    EXPECT_EQ(Bytes{}, host->Receive());  // the last packet was answered already
    EXPECT_FALSE(LogLinesWith(u"Asynchronous KVView write failed with error 77.").empty());
}

TEST_F(ViewerJobTest, FailedJobKeptOpenWhenTheLibrarySaysSo) {
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(1), SendPacket(*host, 1, FirstPacket({PrintData(64)})));
    const HANDLE job = KvViewFakeJobHandle(1);
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->jobLastError = KVVIEW_ERROR_KEEP_JOB;
    }
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_JOB_FAILED, job));
    EXPECT_TRUE(fake->closedJobs.empty());
    {
        std::lock_guard<std::mutex> guard(fake->lock);
        fake->jobLastError = 0;
        fake->lastError = 12;
    }
    EXPECT_TRUE(Deliver(*host, KVVIEW_EVENT_JOB_FAILED, job));
    EXPECT_EQ(std::vector<HANDLE>{job}, fake->closedJobs);
    EXPECT_FALSE(LogLinesWith(u"Printing document via KVView failed with error 12.").empty());
    // StopPrint is set: the next packet is answered 0 and not written.
    EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*host, 2, PrintData(10)));
    EXPECT_EQ(1u, Writes().size());
}

}  // namespace
}  // namespace kv::test
