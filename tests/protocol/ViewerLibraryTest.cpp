// Loading "kvview.dll": required and optional entry points, the version rules, the extended
// interface mark, and the job-info flags that need a recent library.
#include "ViewerTestSupport.h"
#include "tests/interface/modules.h"
#include "tests/interface/msgbox.h"

namespace kv::test {
namespace {

// Each test first sets the fake library's version or hides an entry point and then has the library
// loaded, since both take effect at loading. Some tests call Load on a local CKvView, while others
// send a job over a connection, which uses the shared viewer behind DefaultKvView. Hidden entry
// points, the message-box log and the fake's counters outlast a single load, so the loops reset or
// restore them, or compare with a count taken beforehand.
class ViewerLibraryTest : public ViewerTestBase {};

TEST_F(ViewerLibraryTest, MissingRequiredEntryPointRefusesTheLibraryAndTellsTheUser) {
    for (const char* name : {"KVEMFOpenJob", "KVEMFWriteData", "KVEMFCloseJob", "KVEMFCloseView", "KVEMFGetLastError",
                             "KVEMFGetDLLVersion"}) {
        // The box log adds up across passes, so it is emptied here to let each name be checked for
        // exactly one box.
        kv::platform::ResetMessageBoxesForTesting();
        kv::platform::HideProcForTesting(u"kvview.dll", name);
        CKvView view;
        EXPECT_FALSE(view.Load(u"kvview.dll")) << name;
        EXPECT_EQ(nullptr, view.GetModuleHandle()) << name;
        const auto boxes = kv::platform::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size()) << name;
        EXPECT_EQ(u"File 'kvview.dll' has invalid KVView interface.", boxes[0].text);
        EXPECT_EQ(0x200010u, boxes[0].type);
        // Made visible again so that the next pass lacks one entry point, not two.
        kv::platform::HideProcForTesting(u"kvview.dll", name, false);
    }
    // The log is not emptied between passes, so six names leave six lines.
    EXPECT_EQ(6u, LogLinesWith(u"KvView 'kvview.dll' does not support required interface.").size());
    EXPECT_EQ(0, fake->closeViewCalls);  // an incomplete library is not called
}

TEST_F(ViewerLibraryTest, ViewerJobFailsWhenTheLibraryIsIncomplete) {
    kv::platform::HideProcForTesting(u"kvview.dll", "KVEMFWriteData");
    // The job info is still accepted here; the incomplete library shows only when the first print
    // data arrives.
    auto host = OpenViewerJob();
    EXPECT_EQ(Ack(ACK_NEGATIVE), SendPacket(*host, 0, FirstPacket({PrintData(30)})));
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_EQ(0, fake->openCalls);
    EXPECT_EQ(1u, kv::platform::MessageBoxLog().size());
}

TEST_F(ViewerLibraryTest, OptionalEntryPointsAndVersionDecideWhatIsUsed) {
    struct Case {
        DWORD version;
        const char* hidden;  // an optional entry point left out, or null
        bool async, isActive, jobError, extended;
    };
    const Case cases[] = {
        {1, nullptr, false, false, true, false},  // "kvview.dll" below 2: synchronous only
        {2, nullptr, true, true, true, false},
        {3, "KVEMFWriteDataAsync", false, true, true, false},
        {3, "KVEMFIsJobActive", true, false, true, false},
        {4, "KVEMFJobGetLastError", true, true, false, true},
        {7, nullptr, true, true, true, true},
    };
    for (const Case& c : cases) {
        // Brings back the entry point an earlier case hid: the fourth case expects asynchronous
        // writes, which the third one took away.
        kv::platform::ResetModulesForTesting();
        if (c.hidden != nullptr) kv::platform::HideProcForTesting(u"kvview.dll", c.hidden);
        {
            std::lock_guard<std::mutex> guard(fake->lock);
            fake->version = c.version;
        }
        CKvView view;
        ASSERT_TRUE(view.Load(u"kvview.dll")) << c.version;
        EXPECT_NE(nullptr, view.GetModuleHandle());
        EXPECT_EQ(c.version, view.GetVersion());
        EXPECT_EQ(c.async, view.OffersWriteDataAsync()) << c.version;
        EXPECT_EQ(c.isActive, view.OffersIsJobActive()) << c.version;
        EXPECT_EQ(c.jobError, view.OffersJobGetLastError()) << c.version;
        EXPECT_EQ(c.extended, view.HasExtendedInterface() != FALSE) << c.version;
        // The fake's count runs on through the cases, so the check is for one more call than
        // before Unload.
        const int closed = fake->closeViewCalls;
        view.Unload();
        EXPECT_EQ(closed + 1, fake->closeViewCalls);
        EXPECT_EQ(nullptr, view.GetModuleHandle());
        EXPECT_FALSE(view.HasExtendedInterface());
    }
    // Unlike a missing required entry point, a missing optional one is not reported to the user.
    EXPECT_TRUE(kv::platform::MessageBoxLog().empty());
}

TEST_F(ViewerLibraryTest, EmptyOrMissingLibraryIsNotLoaded) {
    CKvView view;
    EXPECT_FALSE(view.Load(nullptr));
    EXPECT_FALSE(view.Load(u""));
    EXPECT_FALSE(view.Load(u"kvview-missing.dll"));
    EXPECT_FALSE(LogLinesWith(u"LoadLibrary for 'kvview-missing.dll' failed with error").empty());
    // A file that cannot be loaded is logged but brings up no box.
    EXPECT_TRUE(kv::platform::MessageBoxLog().empty());
    // The component versions reach the library through the configuration's hook.
    kv::config::IViewerLibrary* hook = &view;
    EXPECT_TRUE(hook->Load(u"kvview.dll"));
    EXPECT_EQ(view.GetModuleHandle(), hook->GetModuleHandle());
}

TEST_F(ViewerLibraryTest, JobFlags17And19NeedVersion3) {
    struct Case {
        DWORD version;
        WORD flags;
        BYTE ack;
    };
    const Case cases[] = {{2, 17, ACK_REFUSED}, {2, 19, ACK_REFUSED}, {3, 17, ACK_ACCEPTED}, {4, 19, ACK_ACCEPTED}};
    for (const Case& c : cases) {
        // The shared viewer may still hold the library from the case before; unloading it lets the
        // new version be read.
        kv::proto::DefaultKvView()->Unload();
        {
            std::lock_guard<std::mutex> guard(fake->lock);
            fake->version = c.version;
        }
        HostConnection host;
        // Sent by hand because OpenViewerJob expects acceptance, and two of these four cases are
        // refused.
        host.Send(kv::remote::EncodeHeader("-1", CMD_SEND_PRINT_DATA_COMPREX));
        kv::remote::JobInfo info;
        info.flags = c.flags;
        host.Send(kv::remote::EncodeJobInfo(info));
        EXPECT_EQ((Bytes{0, 1, c.ack}), host.Receive()) << c.version << "/" << c.flags;
        EXPECT_EQ(c.ack == ACK_ACCEPTED ? PROTO_WAITPACKETHEADER : PROTO_CMDERR, host.State());
    }
}

}  // namespace
}  // namespace kv::test
