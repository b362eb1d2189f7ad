// CMD_GET_PRINTER_PROPS end to end: header bytes from the remote side's encoder, the worker thread
// through the real printer list and property block, message 0x954 and the window timer on this
// (the UI) thread, and the answer bytes back out.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ProtoTestSupport.h"
#include "config/ConfigHost.h"
#include "platform/kernel.h"
#include "platform/messages.h"
#include "platform/spooler.h"
#include "platform/window.h"
#include "printers/PrinterCapabilityReader.h"
#include "printers/PrinterList.h"
#include "protocol/AsyncPropertyRequest.h"
#include "tests/interface/kernel.h"
#include "tests/interface/spooler.h"

namespace kv::test {
namespace {

using namespace kv::remote;
namespace spooler = kv::platform::spooler;

// Runs property requests against a capability reader that a test can hold, so that it decides when
// the worker thread finishes. The engine starts a worker on the command; the worker reports back
// with a posted message, while a window timer watches the time limit. The fixture's pump takes
// both from this thread's queue and passes them to the engine, whose answer is then read from the
// connection. A fake clock moves only when a test advances it, and the workers must have ended
// before the fixture takes the printer list away.
class ListConfiguration : public kv::config::IApplicationConfiguration {
public:
    explicit ListConfiguration(FakeProtoServices& services) : m_services(services) {}
    CFullConfiguration* GetConfiguration() override { return m_services.config.get(); }
    void LockConfiguration() override { m_services.LockConfiguration(); }
    void UnlockConfiguration() override { m_services.UnlockConfiguration(); }

private:
    FakeProtoServices& m_services;
};

// A capability reader with one tray; it can be held until the test releases it.
class GateReader : public IPrinterCapabilityReader {
public:
    // Static, because the factory makes a new reader on demand and the tests have no pointer to
    // it. They steer the readers through the class instead.
    static inline std::mutex lock;
    static inline std::condition_variable opened;
    static inline bool hold = false;
    // Counts GetPrinterProps calls and is not reset between tests, so a test has to compare it
    // with an earlier reading.
    static inline std::atomic<int> calls{0};
    BOOL GetPrinterProps(LPCWSTR, std::vector<Tray>* trays, CKVPaperInfoList*, std::vector<std::u16string>*,
                         DWORD* duplex, DWORD*, DWORD*) override {
        // Raised before the wait, so a held call is already counted.
        ++calls;
        std::unique_lock guard(lock);
        // The condition covers both a wake-up without cause and a gate that was open from the
        // start.
        opened.wait(guard, [] { return !hold; });
        trays->push_back(Tray{1, u"T"});
        *duplex = 0;
        return TRUE;
    }
    BOOL GetPrinterDefaultProps(LPCWSTR, std::vector<Tray>* trays, CKVPaperInfoList*, std::vector<std::u16string>*,
                                DWORD* duplex, DWORD*, DWORD*) override {
        trays->push_back(Tray{1, u""});
        *duplex = 1;
        return TRUE;
    }
    BOOL GetDuplexCapability(DWORD* duplex, LPCWSTR, LPCWSTR) override {
        *duplex = 0;
        return TRUE;
    }
    static void Release() {
        {
            // The flag changes under the lock. Otherwise a worker that has just seen it set, but
            // does not sleep yet, could miss the notification and wait for good.
            std::lock_guard guard(lock);
            hold = false;
        }
        opened.notify_all();
    }
};

// Milliseconds, shared by the tests and never set back. Atomic, because worker threads may read
// the clock while a test moves it.
std::atomic<ULONGLONG> g_ticks{1000};

class ProtoPropertiesTest : public ProtoTestBase {
protected:
    ProtoPropertiesTest() : application(services) {
        clock.ticks = [] { return g_ticks.load(); };
        kv::platform::SetClockForTesting(&clock);
        // The flag is static and may still be set from an earlier test.
        GateReader::hold = false;
        InstallPrinterCapabilityReader([] { return std::unique_ptr<IPrinterCapabilityReader>(new GateReader); });
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"KvPropsTestWindow";
        RegisterClassW(&wc);
        window = CreateWindowW(u"KvPropsTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        services.mainWindow = window;
        services.config->UpdateFullValues([](FullConfigurationValues& v) {
            v.DefPrintState = 1;
            v.WatchPrinters = 0;
            v.CachePrinterProperties = 0;
            v.PropertyRequestTimeout = 2;
        });
        kv::config::SetApplicationConfiguration(&application);
        spooler::DriverSpec driver;
        driver.name = u"Driver";
        spooler::AddDriver(driver);
        spooler::PrinterSpec printer;
        printer.name = u"Laser";
        printer.port = u"LPT1:";
        printer.driver = u"Driver";
        printer.comment = u"C";
        printer.location = u"L";
        spooler::AddPrinter(printer);
        list = std::make_unique<CPrinterList>();
        EXPECT_TRUE(list->Initialize(nullptr, 0));
        services.printerList = list.get();
        CPrinterInfo info;
        EXPECT_TRUE(list->GetPrinterInfo(u"Laser", &info));
        laserId = std::to_string(info.m_printerId);
    }
    ~ProtoPropertiesTest() override {
        // A held worker would not end by itself, so the gate opens first. The wait of up to about
        // a second lets workers finish before the list, configuration and reader they use are
        // removed.
        GateReader::Release();
        for (int i = 0; i < 200 && CAsyncPropertyRequest::RunningCount() != 0; ++i) Sleep(5);
        services.printerList = nullptr;
        list.reset();
        kv::config::SetApplicationConfiguration(nullptr);
        InstallPrinterCapabilityReader(nullptr);
        DestroyWindow(window);
        kv::platform::SetClockForTesting(nullptr);
    }

    // Runs this thread's messages as the hidden window routes them, until `until` holds or about a
    // second has passed.
    template <class Until>
    void Pump(HostConnection& host, Until until) {
        // The condition is tested before each round, so nothing is taken from the queue once it
        // holds. A hundred rounds of at most 10 ms make the limit.
        for (int round = 0; round < 100 && !until(); ++round) {
            MSG msg{};
            // Messages are taken out but not dispatched; the branches below do what the window
            // procedure would do.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                CProto& engine = host.Engine();
                if (msg.message == KV_WM_PROPERTY_REQUEST_FINISHED) {
                    // Counted before the ID is compared, so a late message from a request already
                    // given up shows in the count without reaching the engine.
                    ++finished;
                    if (static_cast<UINT_PTR>(msg.lParam) == engine.GetPropertyRequestId())
                        engine.NotifyPropertyRequestFinished();
                } else if (msg.message == WM_TIMER && msg.wParam == engine.GetPropertyRequestId()) {
                    engine.NotifyPropertyRequestTimeout();
                    // A window timer repeats until it is killed. The ID comes from the message, so
                    // it does not matter what the engine holds after the call above.
                    KillTimer(window, msg.wParam);
                }
            }
            // Sleeps until a message arrives, for 10 ms at most, so that the condition is checked
            // again even when the queue stays quiet.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    kv::platform::Clock clock;
    ListConfiguration application;
    HWND window = nullptr;
    std::unique_ptr<CPrinterList> list;
    std::string laserId;
    int finished = 0;
};

TEST_F(ProtoPropertiesTest, AnswerIsAckOneThenTheBlock) {
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    // Comments and colour asked for (flag bits 1 and 3): parts 1 to 5 as stored.
    host.Send(EncodeHeader(laserId, 17, 0, 0x00A));
    EXPECT_TRUE(host.Receive().empty());  // nothing until the worker is done
    Bytes reply;
    // Pumping stops at the first bytes received, so acknowledgement and block have to be queued
    // together for the comparison to hold.
    Pump(host, [&] {
        Bytes more = host.Receive();
        reply.insert(reply.end(), more.begin(), more.end());
        return !reply.empty();
    });
    // The literal is split before digits because \0 followed by 0 or 2 would be read as one octal
    // escape. "T", "C" and "L" are the tray name, comment and location set up above.
    static constexpr char16_t kParts[] = u"*1,T\0\0\0\0\0\0C\0L\0\0" u"0\0" u"2,2,1,1,1,1\0\0" u"\0\0";
    Bytes block(12);
    // The length leaves out its own four bytes. The parts are 32 characters, 64 bytes without the
    // literal's own terminator, so it is 8 + 64 = 72 and the block has 76 bytes.
    const DWORD words[3] = {static_cast<DWORD>(8 + sizeof kParts - 2), 6, 1};
    std::memcpy(block.data(), words, 12);
    const BYTE* parts = reinterpret_cast<const BYTE*>(kParts);
    block.insert(block.end(), parts, parts + sizeof kParts - 2);
    EXPECT_EQ(reply, Concat({Ack(1), block}));
    EXPECT_EQ(host.State(), PROTO_WAITFORHEADER);
}

TEST_F(ProtoPropertiesTest, TimeLimitAnswersFiveAndDropsTheLateResult) {
    // Set before the command goes out, so the worker can't finish ahead of the time limit.
    GateReader::hold = true;
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    host.Send(EncodeHeader(laserId, 17, 0, 0x00A));
    // Moved after the request has started; an earlier step would only shift its start time as
    // well.
    g_ticks += 2001;  // past PropertyRequestTimeout (2 s)
    Bytes reply;
    Pump(host, [&] {
        reply = host.Receive();
        return !reply.empty();
    });
    EXPECT_EQ(reply, Ack(ACK_PROPS_FAILED));
    GateReader::Release();
    // The worker now ends and posts its message. It is counted, but the empty read below shows
    // that no second answer follows the first.
    Pump(host, [&] { return finished != 0; });
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(host.Receive().empty());
    EXPECT_EQ(host.State(), PROTO_WAITFORHEADER);
}

TEST_F(ProtoPropertiesTest, SendPropertiesOffRefusesWithoutAThread) {
    services.config->UpdateValues([](ConfigurationValues& v) { v.SendProperties = 0; });
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    host.Send(EncodeHeader(laserId, 17));
    EXPECT_EQ(host.Receive(), Ack(ACK_REFUSED));
    // ID 0 means that no request is open.
    EXPECT_EQ(host.Engine().GetPropertyRequestId(), 0u);
}

TEST_F(ProtoPropertiesTest, EmptyResultAnswersFive) {
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    host.Send(EncodeHeader("999999", 17, 0, 0x00A));  // no such printer
    Bytes reply;
    // The unknown printer is found out by the worker, so the answer comes through the message
    // queue and carries the same code as a timeout.
    Pump(host, [&] {
        reply = host.Receive();
        return !reply.empty();
    });
    EXPECT_EQ(reply, Ack(ACK_PROPS_FAILED));
}

TEST_F(ProtoPropertiesTest, ClosingWhileTheWorkerRunsLeavesNothingBehind) {
    GateReader::hold = true;
    {
        // The inner scope destroys the connection while its worker is still held. Closing must not
        // wait for the worker, since the gate opens only afterwards.
        HostConnection host;
        EXPECT_EQ(Ack(0), host.Receive());
        host.Send(EncodeHeader(laserId, 17));
    }  // the engine goes; its request is deleted once the worker has ended
    GateReader::Release();
    // ReapAbandoned returns how many requests are still left, so it is called until it reports 0,
    // for about a second at most.
    for (int i = 0; i < 200 && CAsyncPropertyRequest::ReapAbandoned() != 0; ++i) Sleep(5);
    EXPECT_EQ(CAsyncPropertyRequest::ReapAbandoned(), 0u);
    EXPECT_EQ(CAsyncPropertyRequest::RunningCount(), 0);
}

TEST_F(ProtoPropertiesTest, ARequestCountsAsRunningFromItsStartSoTheShutDownWaitCoversIt) {
    // Without the log the moment between the start and this check is as short as it gets.
    folder.ConfigureLog(0);
    theDebugLog.ReloadForTesting();
    GateReader::hold = true;
    for (int round = 0; round < 20; ++round) {
        HostConnection host;
        EXPECT_EQ(Ack(0), host.Receive());
        host.Send(EncodeHeader(laserId, 17, 0, 0x00A));
        // The UI thread's wait at its end looks at this count; a worker that has not run yet is in it.
        ASSERT_EQ(CAsyncPropertyRequest::RunningCount(), round + 1) << "round " << round;
    }
    GateReader::Release();
    for (int i = 0; i < 400 && CAsyncPropertyRequest::RunningCount() != 0; ++i) Sleep(5);
    EXPECT_EQ(CAsyncPropertyRequest::RunningCount(), 0);
}

TEST_F(ProtoPropertiesTest, ACachedPrinterIsAnsweredFromTheCacheWithoutAskingTheDriver) {
    services.config->UpdateFullValues([](FullConfigurationValues& v) { v.CachePrinterProperties = 1; });
    // The list was built with caching off, so it has to take over the changed setting before it is
    // initialised again.
    list->CopyPrinterListConfigFromAppConfig();
    ASSERT_TRUE(list->Initialize(nullptr, 1));
    CPrinterInfo info;
    // The cache fills in the background; this waits up to about five seconds for it.
    for (int i = 0; i < 500 && !(list->GetPrinterInfo(u"Laser", &info) && info.m_propertiesCached); ++i) Sleep(10);
    ASSERT_EQ(info.m_propertiesCached, 1u);
    // Read only once the cache is filled, so that the queries made for filling it do not count.
    const int queries = GateReader::calls.load();
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    // 0x3FA is 0x3FF without bits 0 and 2, the zipped PPD and the empty properties.
    host.Send(EncodeHeader(laserId, 17, 0, 0x3FA));  // the whole block
    Bytes reply;
    Pump(host, [&] {
        Bytes more = host.Receive();
        reply.insert(reply.end(), more.begin(), more.end());
        return reply.size() > 1;
    });
    // More than the acknowledgement and the 12-byte head, so the block has content.
    ASSERT_GT(reply.size(), 13u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(GateReader::calls.load(), queries);
    EXPECT_EQ(LogLinesWith(u"Found properties in cache (").size(), 1u);
}

TEST(AsyncPropertyRequestTest, OptionBytesFollowTheFlagWord) {
    const PropertyRequestOptions zipped = PropertyOptionsFromFlags(0x001);
    EXPECT_EQ(zipped.ZippedPPD, 1);
    // The options are unsigned bytes, so a sum of 0 proves that each of the four is 0.
    EXPECT_EQ(zipped.EmptyProps + zipped.Comments + zipped.Color + zipped.NUp, 0);
    const PropertyRequestOptions all = PropertyOptionsFromFlags(0x3FF);
    // 0x3FF has ten bits set, one for each of the ten options listed.
    for (BYTE b : {all.EmptyProps, all.Comments, all.Color, all.Capability2, all.SecurePrint, all.Punch, all.Staple,
                   all.Bind, all.NUp, all.ZippedPPD})
        EXPECT_EQ(b, 1);
    const PropertyRequestOptions empty = PropertyOptionsFromFlags(0x004);
    EXPECT_EQ(empty.EmptyProps, 1);
}

TEST(AsyncPropertyRequestTest, RequestIdsWrapFrom32767To11) {
    UINT_PTR id = CAsyncPropertyRequest::NextRequestId();
    EXPECT_GE(id, 11u);
    // Earlier requests may have moved the counter, so the loop runs up to the last ID first. The
    // range 11 to 32767 has 32757 values, so 40000 steps are enough from any start.
    for (int guard = 0; guard < 40000 && id != 32767; ++guard) id = CAsyncPropertyRequest::NextRequestId();
    EXPECT_EQ(id, 32767u);
    EXPECT_EQ(CAsyncPropertyRequest::NextRequestId(), 11u);
    EXPECT_EQ(CAsyncPropertyRequest::NextRequestId(), 12u);
}

}  // namespace
}  // namespace kv::test
