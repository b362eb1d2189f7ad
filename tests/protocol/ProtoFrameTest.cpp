// The connection holder and the engine frame: first acknowledgement, the outgoing queue as the
// host reads it, acknowledgement overrides and the engine's lifetime.
#include "ProtoTestSupport.h"

namespace kv::test {
namespace {

using namespace kv::remote;

class ProtoFrameTest : public ProtoTestBase {};

TEST_F(ProtoFrameTest, NewConnectionSendsFirstAcknowledgementZero) {
    HostConnection host;
    EXPECT_EQ(Ack(0), host.Receive());
    EXPECT_EQ(PROTO_WAITFIRSTHEADER, host.State());
}

TEST_F(ProtoFrameTest, ReceiveServesOneEntryAtATimeAndKeepsTheRest) {
    // The value's four bytes all differ and go out least significant first as 1, 2, 3, 4, so the
    // reads below show exactly which part of the entry each one took.
    services.config->UpdateValues([](ConfigurationValues& v) { v.PacketSize = 0x04030201; });
    HostConnection host;
    host.Send(EncodeHeader("0", CMD_QUERY_PK_SIZE));
    BYTE buffer[3] = {};
    // Preset to a count no read here can give, so a Receive that left it unwritten would fail the
    // first check.
    DWORD got = 99;
    // Entries: first ack, ack 1, the 4-byte value. A 3-byte buffer never mixes entries.
    ASSERT_EQ(0u, host.conn.Receive(buffer, 3, &got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(0, buffer[0]);
    ASSERT_EQ(0u, host.conn.Receive(buffer, 3, &got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(1, buffer[0]);
    ASSERT_EQ(0u, host.conn.Receive(buffer, 3, &got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ((Bytes{1, 2, 3}), Bytes(buffer, buffer + 3));
    // The read before took three of the value's four bytes; the entry stays at the front of the
    // queue until its last byte is fetched.
    ASSERT_EQ(0u, host.conn.Receive(buffer, 3, &got));
    EXPECT_EQ(1u, got);
    EXPECT_EQ(4, buffer[0]);
    // An empty queue is a success with a count of zero, unlike the 0xFFFFFFFF that null arguments
    // or a closed connection give.
    ASSERT_EQ(0u, host.conn.Receive(buffer, 3, &got));
    EXPECT_EQ(0u, got);
}

TEST_F(ProtoFrameTest, ReceiveRefusesNullArguments) {
    HostConnection host;
    BYTE buffer[4];
    DWORD got = 0;
    EXPECT_EQ(0xFFFFFFFFu, host.conn.Receive(nullptr, 4, &got));
    EXPECT_EQ(0xFFFFFFFFu, host.conn.Receive(buffer, 4, nullptr));
}

TEST_F(ProtoFrameTest, DisconnectDropsUnreadRepliesAndRefusesData) {
    HostConnection host;
    // The first acknowledgement is still unread here, so the empty read that follows shows it was
    // dropped.
    host.conn.Disconnect();
    EXPECT_TRUE(host.Receive().empty());
    const Bytes header = EncodeHeader("0", CMD_QUERY_PK_SIZE);
    EXPECT_EQ(0xFFFFFFFFu, host.conn.OnData(static_cast<DWORD>(header.size()), header.data()));
    EXPECT_TRUE(host.Receive().empty());
}

TEST_F(ProtoFrameTest, CancelCodeAndStopPrintOverrideAcknowledgements) {
    struct Case {
        DWORD code;
        BYTE expected;
    };
    for (const Case c : {Case{18, ACK_CANCELLED}, Case{0, ACK_NEGATIVE}}) {
        HostConnection host;
        // Takes the first acknowledgement out of the queue, so the read after the command holds
        // only the overridden one.
        host.Receive();
        host.conn.StopPrint(c.code);
        // Without StopPrint this command is answered with 1, so both expected codes can only come
        // from the override.
        host.Send(EncodeHeader("0", CMD_SEND_PRINT_DATA_COMPREX));
        EXPECT_EQ(Ack(c.expected), host.Receive()) << "code " << c.code;
    }
}

TEST_F(ProtoFrameTest, AcknowledgementThatCannotBeQueuedIsNotReportedSent) {
    // An engine of another connection kind has no queue to reach: its sends fail, and the
    // acknowledgement says so instead of counting as sent.
    auto queue = std::make_shared<COutgoingQueue>();
    CProto engine(PROTO_CONN_UNKNOWN, queue);
    const BYTE one = 1;
    EXPECT_EQ(0xFFFFFFFFu, engine.SendToPeer(&one, 1));
    EXPECT_FALSE(engine._SendAck(ACK_ACCEPTED));
    EXPECT_TRUE(queue->m_entries.empty());
}

TEST_F(ProtoFrameTest, ReconnectReplacesTheEngine) {
    HostConnection host;
    // Moves the engine out of its starting state; otherwise PROTO_WAITFIRSTHEADER after Connect
    // would prove nothing.
    host.Send(EncodeHeader("0", CMD_SEND_PRINT_DATA_COMPREX));
    EXPECT_EQ(PROTO_WAITJOBHEADER, host.State());
    ASSERT_EQ(0u, host.conn.Connect());
    EXPECT_EQ(PROTO_WAITFIRSTHEADER, host.State());
}

TEST_F(ProtoFrameTest, TlsIsUnavailableSoStartEncryptionIsRefusedAndStateStays) {
    HostConnection host;
    host.Receive();
    host.Send(EncodeHeader("0", CMD_START_ENCRYPTION));
    EXPECT_EQ(Ack(ACK_REFUSED), host.Receive());
    // The refusal leaves the connection usable: other refused commands end in PROTO_CMDERR, this
    // one goes on waiting for a header.
    EXPECT_EQ(PROTO_WAITFORHEADER, host.State());
}

}  // namespace
}  // namespace kv::test
