// The exported functions as a host calls them, against the static library: start and stop of the UI
// thread, argument and readiness errors, connection IDs, reads of the outgoing queue, legacy exports.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "HostTestSupport.h"
#include "host/SendRecords.h"
#include "protocol/Proto.h"
#include "protocol/VCConn.h"
#include "platform/modules.h"
#include "tests/interface/actctx.h"
#include "tests/interface/modules.h"

namespace {

using kv::test::HostFixture;
using kv::test::WaitUntil;

class HostExportsTest : public HostFixture {};

// The engine of a connection, read under the connection's engine lock (null: none, or no object).
CProto* EngineOf(KV_CONNECTION_ID id) {
    auto connection = TheAppImp()->FindConnection(id);
    CVCConnGuard guard(connection.get());
    return connection ? connection->GetEngine() : nullptr;
}

TEST_F(HostExportsTest, InitializeStartsTheUIThreadOnlyInModeOne) {
    EXPECT_EQ(InitializeDLL(0), 0);
    EXPECT_FALSE(TheApp()->IsReady());
    EXPECT_EQ(kv::host::UIThreadStatus().load(), kv::host::kUIThreadFailed);
    // A refused start leaves nothing behind that a later start would reuse.
    EXPECT_EQ(TheAppImp()->GetPrinterList(), nullptr);
    EXPECT_EQ(FinalizeDLL(), 1);

    kv::platform::ResetModulesForTesting();
    kv::platform::ResetActivationContextsForTesting();
    EXPECT_EQ(InitializeDLL(1), 1);
    EXPECT_TRUE(TheApp()->IsReady());
    // Prepared: the search-path hardening was asked of Kernel32, and the module's activation context
    // was active around the thread's creation and released again.
    const auto loads = kv::platform::LoadLibraryCallsForTesting();
    EXPECT_NE(std::find(loads.begin(), loads.end(), u"Kernel32.dll"), loads.end());
    const auto contextCalls = kv::platform::ActivationContextCalls();
    EXPECT_NE(std::find(contextCalls.begin(), contextCalls.end(), "ActivateActCtx"), contextCalls.end());
    EXPECT_NE(std::find(contextCalls.begin(), contextCalls.end(), "DeactivateActCtx"), contextCalls.end());
    EXPECT_EQ(kv::platform::ActivationContextReferences(), 0);
    EXPECT_NE(TheAppImp()->GetPrinterList(), nullptr);  // ready only after the printer list
    // A second start while one runs is refused and makes no second thread.
    EXPECT_EQ(InitializeDLL(1), 0);
    EXPECT_EQ(FinalizeDLL(), 1);
    EXPECT_FALSE(TheApp()->IsReady());
    EXPECT_EQ(FinalizeDLL(), 0);
}

TEST_F(HostExportsTest, FinalizeLeavesNoThreadBehind) {
    const size_t before = kv::test::ThreadCount();
    ASSERT_EQ(InitializeDLL(1), 1);
    EXPECT_GT(kv::test::ThreadCount(), before);
    ASSERT_EQ(FinalizeDLL(), 1);
    EXPECT_TRUE(WaitUntil([&] { return kv::test::ThreadCount() == before; }, 2000));
}

TEST_F(HostExportsTest, ConnectionCallsBeforeInitialisationFailNotReady) {
    KV_CONNECTION_ID id = 77;
    SetLastError(0);
    EXPECT_EQ(OpenDLLEx(&id), 0);
    EXPECT_EQ(GetLastError(), 21u);
    EXPECT_EQ(id, 0u);
    SetLastError(0);
    EXPECT_EQ(CloseDLLEx(1), 0);
    EXPECT_EQ(GetLastError(), 21u);
    const BYTE byte = 1;
    SetLastError(0);
    EXPECT_EQ(SendDLLEx(1, &byte, 1), 0);
    EXPECT_EQ(GetLastError(), 21u);
    uint32_t got = 5;
    BYTE buffer[4];
    SetLastError(0);
    EXPECT_EQ(ReceiveDLLEx(1, buffer, sizeof(buffer), &got), 0);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(HostExportsTest, InvalidArgumentsFailWithInvalidParameter) {
    ASSERT_EQ(InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(OpenDLLEx(&id), 1);
    const BYTE byte = 1;
    struct Case {
        const char* what;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"OpenDLLEx(null)", [] { return OpenDLLEx(nullptr); }},
        {"CloseDLLEx(0)", [] { return CloseDLLEx(0); }},
        {"SendDLLEx(0, ...)", [&] { return SendDLLEx(0, &byte, 1); }},
        {"SendDLLEx(id, null, 1)", [&] { return SendDLLEx(id, nullptr, 1); }},
        {"SendDLLEx(id, data, 0)", [&] { return SendDLLEx(id, &byte, 0); }},
        {"ReceiveDLLEx(never allocated)", [] {
             BYTE buffer[4];
             uint32_t got = 0;
             return ReceiveDLLEx(4711, buffer, 4, &got);
         }},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), 87u) << c.what;
    }
}

TEST_F(HostExportsTest, NewConnectionsStartWithAckZeroAndIdsAreLowestFreeFirst) {
    ASSERT_EQ(InitializeDLL(1), 1);
    KV_CONNECTION_ID first = 0, second = 0, third = 0;
    SetLastError(99);
    ASSERT_EQ(OpenDLLEx(&first), 1);
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_EQ(OpenDLLEx(&second), 1);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(ReadBytes(first, 1), std::vector<BYTE>{0x00});
    EXPECT_EQ(ReadBytes(second, 1), std::vector<BYTE>{0x00});
    ASSERT_EQ(CloseDLLEx(first), 1);
    // The ID becomes free once the close is handled on the UI thread.
    ASSERT_TRUE(WaitUntil([] { return EngineOf(1) == nullptr; }));
    ASSERT_EQ(OpenDLLEx(&third), 1);
    EXPECT_EQ(third, 1u);
    EXPECT_EQ(ReadBytes(third, 1), std::vector<BYTE>{0x00});  // the kept object got a new engine
    EXPECT_EQ(TheAppImp()->ConnectionObjectCount(), 2u);
}

TEST_F(HostExportsTest, ReadsServeOneQueueEntryAtATimeAndKeepTheRest) {
    ASSERT_EQ(InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(OpenDLLEx(&id), 1);
    ASSERT_EQ(ReadBytes(id, 1), std::vector<BYTE>{0x00});
    const BYTE ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const BYTE later[2] = {0xEE, 0xFF};
    {
        auto connection = TheAppImp()->FindConnection(id);
        CVCConnGuard guard(connection.get());
        ASSERT_NE(connection->GetEngine(), nullptr);
        ASSERT_EQ(connection->GetEngine()->SendToPeer(ten, sizeof(ten)), 0u);
        ASSERT_EQ(connection->GetEngine()->SendToPeer(later, sizeof(later)), 0u);
    }
    BYTE buffer[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(ReceiveDLLEx(id, nullptr, 4, &got), 0);  // a null buffer takes nothing
    EXPECT_EQ(ReceiveDLLEx(id, buffer, 4, nullptr), 0);
    ASSERT_EQ(ReceiveDLLEx(id, buffer, 4, &got), 1);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::memcmp(buffer, ten, 4), 0);
    ASSERT_EQ(ReceiveDLLEx(id, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 6u);  // the rest of the entry, none of the next
    EXPECT_EQ(std::memcmp(buffer, ten + 4, 6), 0);
    ASSERT_EQ(ReceiveDLLEx(id, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(ReceiveDLLEx(id, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 0u);
}

TEST_F(HostExportsTest, ClosedConnectionsKeepTheirObjectForReads) {
    ASSERT_EQ(InitializeDLL(1), 1);
    KV_CONNECTION_ID id = 0;
    ASSERT_EQ(OpenDLLEx(&id), 1);
    // The open is handled on the UI thread: until then there is no engine to wait for the end of.
    ASSERT_TRUE(WaitUntil([&] { return EngineOf(id) != nullptr; }));
    ASSERT_EQ(CloseDLLEx(id), 1);
    ASSERT_TRUE(WaitUntil([&] { return EngineOf(id) == nullptr; }));
    BYTE buffer[4];
    uint32_t got = 9;
    EXPECT_EQ(ReceiveDLLEx(id, buffer, sizeof(buffer), &got), 1);
    EXPECT_EQ(got, 0u);  // the engine took its unread bytes with it
}

TEST_F(HostExportsTest, FeedingSplitsIntoPiecesOfAtMost512Bytes) {
    struct Case {
        DWORD length;
        DWORD packetBytes;  // still expected by the packet being collected
        std::vector<DWORD> pieces;
    };
    // Outside a packet's data every piece is at most 512 bytes; the pieces that all go into the packet
    // are handed on together, and the piece where the packet ends keeps its 512-byte place.
    const Case cases[] = {{1300, 0, {512, 512, 276}}, {512, 0, {512}}, {513, 0, {512, 1}}, {1, 0, {1}},
                          {0, 0, {}},            {1300, 1100, {1024, 276}}, {1300, 5000, {1024, 276}},
                          {1024, 1024, {1024}},  {1300, 300, {512, 512, 276}}};
    for (const auto& c : cases) {
        std::vector<DWORD> seen;
        DWORD expected = c.packetBytes;
        for (DWORD offset = 0; offset < c.length;) {
            const DWORD piece = CVCConn::NextFeedPiece(c.length - offset, expected);
            expected = piece <= expected ? expected - piece : 0;
            seen.push_back(piece);
            offset += piece;
        }
        EXPECT_EQ(seen, c.pieces) << c.length << " with " << c.packetBytes;
    }
}

TEST_F(HostExportsTest, LegacyExportsDriveOneConnection) {
    BYTE buffer[8];
    uint32_t got = 0;
    const BYTE byte = 1;
    EXPECT_EQ(SendDLL(1, &byte), -1);
    EXPECT_EQ(ReceiveDLL(buffer, sizeof(buffer), &got), -1);
    EXPECT_EQ(OpenDLL(), -1);  // not ready
    ASSERT_EQ(InitializeDLL(1), 1);
    ASSERT_EQ(OpenDLL(), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return ReceiveDLL(buffer, sizeof(buffer), &got) == 0 && got == 1;
    }));
    EXPECT_EQ(buffer[0], 0x00);
    EXPECT_EQ(SendDLL(1, &byte), 0);
    // A second open closes the first legacy connection: its ID is free again for the next open.
    ASSERT_EQ(OpenDLL(), 0);
    EXPECT_EQ(CloseDLL(), 0);
    EXPECT_EQ(CloseDLL(), 0);
    EXPECT_EQ(SendDLL(1, &byte), -1);
}

TEST_F(HostExportsTest, VersionAndNoOps) {
    uint32_t version = 0;
    EXPECT_EQ(GetVersionDLL(&version), 0);
    EXPECT_EQ(version, 0x00010001u);
    EXPECT_EQ(GetVersionDLL(nullptr), -1);
    EXPECT_EQ(CleanDLL(), 0);
    EXPECT_EQ(FilterMsgDLL(), 0);
}

// Host threads keep polling while the module shuts down: the exit step deletes every connection,
// but an object a thread is reading from goes only when that read has returned.
TEST_F(HostExportsTest, ReadsDuringShutDownNeverTouchAFreedConnection) {
    ASSERT_EQ(InitializeDLL(1), 1);
    constexpr int kReaders = 8;
    std::vector<KV_CONNECTION_ID> ids(kReaders);
    for (auto& id : ids) ASSERT_EQ(OpenDLLEx(&id), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, id = ids[r]] {
            while (!stop.load()) {
                BYTE buffer[8];
                uint32_t got = 0;
                ReceiveDLLEx(id, buffer, sizeof(buffer), &got);
                ++reads;
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return reads.load() > 1000; }));
    EXPECT_EQ(FinalizeDLL(), 1);
    stop = true;
    for (auto& reader : readers) reader.join();
    BYTE buffer[8];
    uint32_t got = 0;
    EXPECT_EQ(ReceiveDLLEx(ids[0], buffer, sizeof(buffer), &got), 0);  // the table is empty now
    EXPECT_EQ(GetLastError(), 87u);
}

TEST_F(HostExportsTest, ManyHostThreadsOpenSendAndCloseAtOnce) {
    ASSERT_EQ(InitializeDLL(1), 1);
    constexpr int kThreads = 200;
    std::atomic<int> firstBytesRight{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            KV_CONNECTION_ID id = 0;
            if (OpenDLLEx(&id) != 1 || id == 0) {
                ++failures;
                return;
            }
            std::vector<BYTE> first;
            WaitUntil([&] {
                BYTE buffer[8];
                uint32_t got = 0;
                if (ReceiveDLLEx(id, buffer, sizeof(buffer), &got) == 1) first.insert(first.end(), buffer, buffer + got);
                return !first.empty();
            });
            if (first == std::vector<BYTE>{0x00}) ++firstBytesRight;
            const BYTE junk[3] = {0x20, 0x20, 0x20};
            if (SendDLLEx(id, junk, sizeof(junk)) != 1) ++failures;
            if (CloseDLLEx(id) != 1) ++failures;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(firstBytesRight.load(), kThreads);
    EXPECT_EQ(FinalizeDLL(), 1);
    EXPECT_EQ(TheAppImp()->ConnectionObjectCount(), 0u);
    EXPECT_EQ(kv::host::SendRecordCount(), 0u);
}

}  // namespace
