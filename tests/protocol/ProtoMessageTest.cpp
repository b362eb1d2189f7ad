// User messages: the body collected across chunks, shown once as plain text with the style of its
// type on a thread of its own, and OK acknowledged a second time.
#include "ProtoTestSupport.h"
#include "tests/interface/msgbox.h"

namespace kv::test {
namespace {

using namespace kv::remote;

class ProtoMessageTest : public ProtoTestBase {
protected:
    // Sends a message of `type` with `body` in chunks of `chunk` bytes after its header's
    // acknowledgement; returns the bytes the engine answered after the first acknowledgement.
    Bytes SendMessage(HostConnection& host, const Bytes& body, DWORD type, size_t chunk = 512,
                      std::optional<DWORD> announced = std::nullopt) {
        // Takes the first acknowledgement away, so the returned bytes begin with the answer to the
        // message header.
        host.Receive();
        // The header carries the body's real size unless `announced` is given, which lets a test
        // send more bytes than it declares.
        host.Send(EncodeHeader("0", CMD_SEND_MESSAGE, announced.value_or(static_cast<DWORD>(body.size())), type));
        Bytes replies = host.Receive();
        host.Send(body, chunk);
        // The second acknowledgement comes from the box's own thread. Reading the queue before
        // that thread has ended could miss it.
        EXPECT_TRUE(CProto::WaitForMessageBoxThreads(1000));
        const Bytes rest = host.Receive();
        replies.insert(replies.end(), rest.begin(), rest.end());
        return replies;
    }
    // The text goes out without a closing NUL, so its length comes from the header alone.
    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
};

TEST_F(ProtoMessageTest, EachTypeShowsItsIconAndOkIsAcknowledged) {
    struct Case {
        DWORD type;
        UINT style;
    };
    // The four styles share 0x40000 and differ in the low part: 0x30, 0x10 and 0x40 for types 0, 1
    // and 2. Type 7 gets the same style as type 2.
    for (const Case c : {Case{0, 0x40030}, Case{1, 0x40010}, Case{2, 0x40040}, Case{7, 0x40040}}) {
        // The log is shared by the connections of this loop, so it is emptied for the check below
        // to count this case's box only.
        kv::platform::ClearMessageBoxLog();
        HostConnection host;
        EXPECT_EQ(Concat({Ack(1), Ack(1)}), SendMessage(host, Text("Toner low"), c.type)) << c.type;
        const auto boxes = kv::platform::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(u"Toner low", boxes[0].text);
        EXPECT_EQ(c.style, boxes[0].type) << c.type;
        EXPECT_TRUE(host.Engine().IsClosed());
        EXPECT_FALSE(host.Engine().IsMessagePending());
    }
}

TEST_F(ProtoMessageTest, BoxNotConfirmedWithOkSendsNoSecondAcknowledgement) {
    // Queued before the message is sent, because the box takes its answer on another thread as
    // soon as it opens. The only byte left is the acknowledgement of the header.
    kv::platform::QueueMessageBoxAnswer(IDCANCEL);
    HostConnection host;
    EXPECT_EQ(Ack(1), SendMessage(host, Text("x"), 0));
}

TEST_F(ProtoMessageTest, BodyIsShownOnceWholeAndAsPlainText) {
    struct Case {
        const char* name;
        Bytes body;
        size_t chunk;
        std::u16string shown;
    };
    const std::string long300(300, 'L');
    // Nine bytes in chunks of three must give one box, not three. A body without NUL is shown to
    // its announced end, and a padded one stops at the first NUL. Percent signs must come through
    // untouched, which fails if the text is ever used as a format string. The bytes 0xFC and 0xDF
    // become U+00FC and U+00DF.
    const Case cases[] = {
        {"300 bytes", Text(long300), 512, std::u16string(300, u'L')},
        {"three chunks", Text("abcdefghi"), 3, u"abcdefghi"},
        {"no NUL", Text("0123456789"), 512, u"0123456789"},
        {"NUL padded", Bytes{'H', 'i', 0, 0, 0}, 512, u"Hi"},
        {"format text", Text("%s%n%x %d"), 512, u"%s%n%x %d"},
        {"8-bit text", Bytes{'G', 'r', 0xFC, 0xDF, 'e'}, 512, u"Gr\u00fc\u00dfe"},
    };
    for (const Case& c : cases) {
        kv::platform::ClearMessageBoxLog();
        HostConnection host;
        SendMessage(host, c.body, 0, c.chunk);
        const auto boxes = kv::platform::MessageBoxLog();
        ASSERT_EQ(1u, boxes.size()) << c.name;
        EXPECT_EQ(c.shown, boxes[0].text) << c.name;
    }
}

TEST_F(ProtoMessageTest, BytesBeyondTheAnnouncedLengthAreNotShown) {
    HostConnection host;
    // Ten bytes arrive in one chunk while the header announces five, so the text is cut after
    // "Hello".
    SendMessage(host, Text("HelloWorld"), 0, 512, 5);
    const auto boxes = kv::platform::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u"Hello", boxes[0].text);
}

TEST_F(ProtoMessageTest, OversizedMessageIsRefused) {
    HostConnection host;
    host.Receive();
    // The length is one above the limit and no body follows, so the refusal rests on the announced
    // number alone.
    host.Send(EncodeHeader("0", CMD_SEND_MESSAGE, kMaxMessageLength + 1, 0));
    EXPECT_EQ(Ack(ACK_REFUSED), host.Receive());
    EXPECT_EQ(PROTO_CMDERR, host.State());
}

TEST_F(ProtoMessageTest, ClosingTheConnectionWhileTheBoxIsOpenIsSafe) {
    // Boxes now stay open until AnswerMessageBox is called, which lets the test fix the order of
    // closing and answering.
    kv::platform::SetMessageBoxBlocking(true);
    {
        HostConnection host;
        host.Receive();
        host.Send(EncodeHeader("0", CMD_SEND_MESSAGE, 2, 0));
        host.Send(Text("Hi"));
        // Disconnect has to come while the box is really open. Without this wait it could run
        // before the thread has got that far.
        ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 1000));
        EXPECT_TRUE(host.Engine().IsMessagePending());
        host.conn.Disconnect();
        ASSERT_TRUE(kv::platform::AnswerMessageBox(IDOK));
        // The thread has to end inside this block, before `host` is destroyed, and before the
        // queue is read for a late acknowledgement.
        EXPECT_TRUE(CProto::WaitForMessageBoxThreads(1000));
        // The late OK finds no engine: nothing reaches the host.
        EXPECT_TRUE(host.Receive().empty());
    }
}

TEST_F(ProtoMessageTest, OpenBoxKeepsTheConnectionFromClosing) {
    kv::platform::SetMessageBoxBlocking(true);
    HostConnection host;
    host.Receive();
    host.Send(EncodeHeader("0", CMD_SEND_MESSAGE, 2, 0));
    // Takes the header's acknowledgement now, so the one read after the answer can only be the
    // second.
    EXPECT_EQ(Ack(1), host.Receive());
    host.Send(Text("Hi"));
    ASSERT_TRUE(kv::platform::WaitForOpenMessageBoxes(1, 1000));
    // The whole body has arrived, but the engine does not count as closed until the box is
    // answered and the second acknowledgement is queued.
    EXPECT_FALSE(host.Engine().IsClosed());
    ASSERT_TRUE(kv::platform::AnswerMessageBox(IDOK));
    EXPECT_TRUE(CProto::WaitForMessageBoxThreads(1000));
    EXPECT_EQ(Ack(1), host.Receive());
    EXPECT_TRUE(host.Engine().IsClosed());
}

}  // namespace
}  // namespace kv::test
