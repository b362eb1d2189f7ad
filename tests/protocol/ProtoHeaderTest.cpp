// The 36-byte command header: collection across chunks, versions, the printer ID text and the
// command table.
#include <climits>
#include <cstring>

#include "ProtoTestSupport.h"

namespace kv::test {
namespace {

using namespace kv::remote;

class ProtoHeaderTest : public ProtoTestBase {
protected:
    // A connection past its first acknowledgement.
    std::unique_ptr<HostConnection> Open() {
        auto host = std::make_unique<HostConnection>();
        EXPECT_EQ(Ack(0), host->Receive());
        return host;
    }
    // Lays a number out as the engine sends it, least significant byte first: 4096 is 0x1000 and
    // becomes 0, 0x10, 0, 0.
    static Bytes U32(DWORD v) {
        return Bytes{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
    }
};

TEST_F(ProtoHeaderTest, SplitHeaderIsProcessedOnce) {
    services.config->UpdateValues([](ConfigurationValues& v) { v.PacketSize = 4096; });
    auto host = Open();
    const Bytes header = EncodeHeader("0", CMD_QUERY_PK_SIZE);
    // The first 20 of 36 bytes draw no reply, yet they already move the state from
    // PROTO_WAITFIRSTHEADER to PROTO_WAITFORHEADER.
    host->Send(Bytes(header.begin(), header.begin() + 20));
    EXPECT_TRUE(host->Receive().empty());
    EXPECT_EQ(PROTO_WAITFORHEADER, host->State());
    // The other 16 bytes complete the header. One acknowledgement and one value show that the
    // command ran a single time, and not once per chunk.
    host->Send(Bytes(header.begin() + 20, header.end()));
    EXPECT_EQ(Concat({Ack(1), U32(4096)}), host->Receive());
    EXPECT_EQ(PROTO_GOTDATA, host->State());
}

TEST_F(ProtoHeaderTest, VersionOneCarriesOnlyTheRawTransfer) {
    auto raw = Open();
    // The 1000 is the length of the transfer, which the engine keeps as the byte count it expects
    // in PROTO_GETFILE.
    raw->Send(EncodeHeaderV1("0", CMD_SEND_DRUCKDATA, 5, 1000));
    EXPECT_EQ(Ack(1), raw->Receive());
    EXPECT_EQ(PROTO_GETFILE, raw->State());
    EXPECT_EQ(1000u, raw->Engine().GetExpectedByteCount());

    auto list = Open();
    // The same command succeeds with the usual header, as
    // SecondHeaderIsAnErrorUnlessTheCommandFinished shows. Under version one it is refused with 0,
    // not with ACK_REFUSED.
    list->Send(EncodeHeaderV1("0", CMD_GET_PRINTER_ID_LIST, 0, 0));
    EXPECT_EQ(Ack(0), list->Receive());
    EXPECT_EQ(PROTO_CMDERR, list->State());
}

TEST_F(ProtoHeaderTest, UnknownVersionIsRefusedWithZero) {
    auto host = Open();
    // CMD_QUERY_PK_SIZE is accepted with the usual header, so the refusal here is due to the
    // version number 3 alone.
    host->Send(EncodeHeaderRaw("0", 3, CMD_QUERY_PK_SIZE, 0, 0));
    EXPECT_EQ(Ack(0), host->Receive());
    EXPECT_EQ(PROTO_CMDERR, host->State());
}

TEST_F(ProtoHeaderTest, PrinterIdTextParsesLikeStrtolClampedTo32Bits) {
    struct Case {
        const char* text;
        LONG expected;
    };
    // Leading white space and one sign are taken, and reading stops at the first character that is
    // no digit, so "  -7x" gives -7. Text without digits gives 0. Values outside 32 bits stop at
    // the nearest limit: -9999999999 becomes INT_MIN.
    const Case cases[] = {
        {"12", 12},          {"abc", 0},           {"  -7x", -7},        {"+42", 42},
        {"", 0},             {"99999999999999999999", INT_MAX},          {"-9999999999", INT_MIN},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},               {"\t\n5", 5},
    };
    for (const Case& c : cases) {
        // The zeroed field ends shorter texts with NUL, while the twenty-digit case leaves no room
        // for one. A case text must not be longer than 20 characters, or the copy below would run
        // over the field.
        BYTE field[20] = {};
        std::memcpy(field, c.text, std::strlen(c.text));
        EXPECT_EQ(c.expected, CProto::ParsePrinterId(field, sizeof field)) << '"' << c.text << '"';
    }
    // Twenty digits fill the whole field with no NUL: still read only inside it.
    for (const Case& c : {Case{"12", 12}, Case{"abc", 0}}) {
        auto host = Open();
        // The same parsing seen through a whole header: once the command is handled, the engine
        // holds the number as its printer ID.
        host->Send(EncodeHeader(c.text, CMD_SEND_PRINT_DATA_COMPREX));
        EXPECT_EQ(c.expected, host->Engine().GetPrinterId()) << c.text;
    }
}

TEST_F(ProtoHeaderTest, ConfiguredValuesFollowTheirAcknowledgement) {
    // The three settings differ, so a command that answered with another one's value would fail.
    // 0xDEADBEEF has its top bit set and must still come back unchanged.
    services.config->UpdateValues([](ConfigurationValues& v) {
        v.PacketSize = 65536;
        v.Bandwidth = 128000;
        v.BillingID = 0xDEADBEEF;
    });
    struct Case {
        DWORD command;
        DWORD value;
    };
    for (const Case c : {Case{CMD_QUERY_PK_SIZE, 65536}, Case{CMD_QUERY_BAND_WIDTH, 128000}, Case{CMD_GET_BILLING_ID, 0xDEADBEEF}}) {
        auto host = Open();
        host->Send(EncodeHeader("0", c.command));
        EXPECT_EQ(Concat({Ack(1), U32(c.value)}), host->Receive()) << c.command;
        EXPECT_EQ(PROTO_GOTDATA, host->State());
    }
}

TEST_F(ProtoHeaderTest, UnknownAndUnsupportedCommandsAreRefusedWithThree) {
    for (DWORD command : std::initializer_list<DWORD>{10u, 11u, 15u, 99u, 4u, 5u, 6u}) {
        // A refusal leaves the connection in PROTO_CMDERR, so each command number needs a
        // connection of its own.
        auto host = Open();
        host->Send(EncodeHeader("0", command));
        EXPECT_EQ(Ack(ACK_REFUSED), host->Receive()) << command;
        EXPECT_EQ(PROTO_CMDERR, host->State()) << command;
    }
}

TEST_F(ProtoHeaderTest, CommandsAcceptedAndTheirNextState) {
    struct Case {
        DWORD command;
        Bytes replies;
        DWORD state;
    };
    // Acceptance is not enough: the state decides how the bytes after the header are read. After
    // CMD_SEND_PRINT_DATA_COMPREX a job-info record is due, while CMD_SEND_PRINT_DATA_COMPR goes
    // straight to the packets.
    const Case cases[] = {
        {CMD_SEND_PRINT_DATA_COMPREX, Ack(1), PROTO_WAITJOBHEADER},
        {CMD_SEND_PRINT_DATA_COMPR, Ack(1), PROTO_WAITPACKETHEADER},
        {CMD_SEND_PRINT_DATA_COMPRECONN, Ack(1), PROTO_WAITFORHEADER},
        {CMD_SEND_MESSAGE, Ack(1), PROTO_GETDATA},
        // A property request starts its worker and answers later (ProtoPropertiesTest).
        {CMD_GET_PRINTER_PROPS, Bytes{}, PROTO_WAITFORHEADER},
        {CMD_START_ENCRYPTION, Ack(ACK_REFUSED), PROTO_WAITFORHEADER},
    };
    for (const Case& c : cases) {
        auto host = Open();
        // The 4 announces four bytes of data, which is why CMD_SEND_MESSAGE ends in PROTO_GETDATA,
        // still waiting for its body.
        host->Send(EncodeHeader("0", c.command, 4));
        EXPECT_EQ(c.replies, host->Receive()) << c.command;
        EXPECT_EQ(c.state, host->State()) << c.command;
    }
}

TEST_F(ProtoHeaderTest, BytesAfterTheHeaderInItsChunkAreAnError) {
    auto host = Open();
    Bytes chunk = EncodeHeader("0", CMD_SEND_PRINT_DATA_COMPREX);
    // Makes the chunk 37 bytes long, one more than a header holds. The same byte in a chunk of its
    // own would be read as the start of the job-info record.
    chunk.push_back(0x10);
    host->Send(chunk);
    EXPECT_EQ(Ack(1), host->Receive());  // the command was handled before the extra byte
    EXPECT_EQ(PROTO_CMDERR, host->State());
}

TEST_F(ProtoHeaderTest, SecondHeaderIsAnErrorUnlessTheCommandFinished) {
    auto notify = Open();
    notify->Send(EncodeHeader("0", CMD_GET_CONF_CHANGES_NOTIFY));
    EXPECT_EQ(Concat({Ack(1), U32(0)}), notify->Receive());
    // The notify command has answered but is not finished, so another header on this connection
    // breaks the order: no reply, and the state turns to PROTO_CMDERR.
    notify->Send(EncodeHeader("0", CMD_QUERY_PK_SIZE));
    EXPECT_TRUE(notify->Receive().empty());
    EXPECT_EQ(PROTO_CMDERR, notify->State());

    auto list = Open();
    list->Send(EncodeHeader("0", CMD_GET_PRINTER_ID_LIST));
    // The number 4 equals the count of list bytes behind it, and the whole list has gone out at
    // this point.
    EXPECT_EQ(Concat({Ack(1), U32(4), Bytes{0, 0, 0xFF, 0xFF}}), list->Receive());
    // The list command is finished and stays in PROTO_GOTDATA. A further header is then ignored
    // without a reply and without an error.
    list->Send(EncodeHeader("0", CMD_QUERY_PK_SIZE));
    EXPECT_TRUE(list->Receive().empty());
    EXPECT_EQ(PROTO_GOTDATA, list->State());
}

}  // namespace
}  // namespace kv::test
