// The remote side's exchanges against scripted module answers: what it sends, how it reads replies
// that arrive in pieces, and how each refusal is reported.
#include <gtest/gtest.h>

#include <deque>

#include "tools/kvproto/RemoteSession.h"

using namespace kv::remote;

namespace {

// Answers with the scripted pieces in order; the end of the script is the host closing the stream.
class ScriptedChannel final : public ByteChannel {
public:
    explicit ScriptedChannel(std::deque<Bytes> replies) : m_replies(std::move(replies)) {}
    // Keeps each call as its own element, so the tests can count sends and address a record by its
    // position.
    bool Send(std::span<const std::uint8_t> bytes, std::string&) override {
        sent.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    // Hands out at most one piece per call, so a reader never gets two scripted pieces joined.
    // What does not fit into the buffer stays at the front for the next call. An empty piece would
    // return 0 and look like the end of the stream, so scripts need at least one byte in each.
    long ReceiveSome(std::uint8_t* buffer, std::size_t max, int, std::string&) override {
        if (m_replies.empty()) return 0;
        Bytes& head = m_replies.front();
        const std::size_t n = std::min(max, head.size());
        std::copy_n(head.begin(), n, buffer);
        head.erase(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n));
        if (head.empty()) m_replies.pop_front();
        return static_cast<long>(n);
    }
    std::vector<Bytes> sent;

private:
    std::deque<Bytes> m_replies;
};

// Builds a print request whose data comes from memory. The callback owns a copy of the text, so
// the caller's string may be a temporary, and returns 0 once the text is used up. The position is
// shared by copies of the callback and never rewound, so each request serves for one print.
PrintRequest Document(const std::string& text, std::size_t packetBytes) {
    PrintRequest r;
    r.printerId = "7";
    r.jobInfo.documentName = "doc";
    r.totalBytes = text.size();
    r.packetBytes = packetBytes;
    auto at = std::make_shared<std::size_t>(0);
    r.read = [text, at](std::uint8_t* out, std::size_t max) -> long {
        const std::size_t n = std::min(max, text.size() - *at);
        std::copy_n(text.data() + *at, n, out);
        *at += n;
        return static_cast<long>(n);
    };
    return r;
}

// The sequence number is the packet's first two bytes, low byte first.
std::uint16_t SequenceOf(const Bytes& packet) { return static_cast<std::uint16_t>(packet[0] | packet[1] << 8); }

TEST(RemoteSessionTest, PrintSendsOnePacketPerAcknowledgementAndReportsRefusals) {
    struct Case {
        const char* what;
        std::deque<Bytes> replies;  // after the greeting
        bool ok;
        std::string step;           // of a failure
        std::uint8_t ack;
        std::size_t packetsSent;
    };
    // The replies answer the header, the job-info record and then the packets, in that order. In
    // the first case packet 1 gets 2 and then 1: the temporary reject is followed by another wait,
    // not by a resend, which is why two packets are still the expected count.
    const Case cases[] = {
        {"accepted, a temporary reject on the way", {{1}, {1}, {2}, {1}, {1}}, true, "", 0, 2},
        {"cancelled on the printer", {{1}, {1}, {1}, {4}}, false, "packet 2 of 2", 4, 2},
        {"first packet refused", {{1}, {1}, {0}}, false, "packet 1 of 2", 0, 1},
        {"job-info refused", {{1}, {3}}, false, "job-info record", 3, 0},
        {"header refused", {{3}}, false, "command header (CMD_SEND_PRINT_DATA_COMPREX)", 3, 0},
        {"host closes after the header", {{1}}, false, "job-info record", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::deque<Bytes> replies = c.replies;
        // The greeting is the same byte 0 that refuses a later step; Open() has to consume it
        // before the first command.
        replies.push_front({0});
        ScriptedChannel channel(replies);
        RemoteSession session(channel);
        ASSERT_TRUE(session.Open().ok);
        PrintResult result;
        // 10 bytes in packets of 6 make two packets, of 6 and 4 bytes, which is the "of 2" in the
        // expected steps.
        const Outcome o = session.Print(Document("0123456789", 6), result);
        EXPECT_EQ(o.ok, c.ok) << o.message;
        // The first two sends are the header and the job-info record. The test for more than two
        // keeps the unsigned subtraction from wrapping when the header is refused and just one
        // send was made.
        const std::size_t packets = channel.sent.size() > 2 ? channel.sent.size() - 2 : 0;
        EXPECT_EQ(packets, c.packetsSent);
        if (c.ok) {
            EXPECT_EQ(result.tempRejects, 1u);
            ASSERT_EQ(channel.sent.size(), 4u);
            EXPECT_EQ(SequenceOf(channel.sent[2]), 1);  // the last packet carries 0
            EXPECT_EQ(SequenceOf(channel.sent[3]), 0);
            continue;
        }
        EXPECT_EQ(o.step, c.step);
        EXPECT_NE(o.message.find(c.step), std::string::npos) << o.message;
        // The case's own text decides whether a closed stream is expected, so renaming that case
        // changes what is checked. A closed stream is a failure without a refusal, and there is no
        // acknowledgement byte to compare.
        const bool closed = std::string(c.what).find("closes") != std::string::npos;
        EXPECT_EQ(o.refused, !closed);
        if (!closed) {
            EXPECT_EQ(o.ack, c.ack);
        }
    }
}

TEST(RemoteSessionTest, RepliesSplitAcrossReadsAreJoined) {
    // The reload text ends with an empty line; it arrives here in odd-sized pieces.
    const std::string text = "FORMATVERSION=1\nold,1,A\n\n";
    Bytes wide;
    for (char ch : text) {
        wide.push_back(static_cast<std::uint8_t>(ch));
        wide.push_back(0);
    }
    std::deque<Bytes> replies{{0}, {1}};
    // Pieces of 3 bytes split the 2-byte characters: the first holds 'F', 0 and 'O', and the zero
    // byte of 'O' starts the second. The session therefore has to join bytes before it decodes
    // them or looks for the closing empty line.
    for (std::size_t i = 0; i < wide.size(); i += 3)
        replies.emplace_back(wide.begin() + static_cast<std::ptrdiff_t>(i),
                             wide.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, wide.size())));
    ScriptedChannel channel(replies);
    RemoteSession session(channel);
    ASSERT_TRUE(session.Open().ok);
    std::string got;
    ASSERT_TRUE(session.Reload(2, got).ok);
    EXPECT_EQ(got, text);
    ASSERT_EQ(channel.sent.size(), 1u);
    EXPECT_EQ(channel.sent[0][32], 2);  // the flags word

    // Acknowledgement and status reply in one piece.
    Bytes status{1, 14, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // The first byte acknowledges the header and the 14 bytes behind it are the status record.
    // Whatever is received beyond the acknowledgement must be kept for the next step, since the
    // script has nothing more to give.
    ScriptedChannel statusChannel({{0}, status});
    RemoteSession statusSession(statusChannel);
    ASSERT_TRUE(statusSession.Open().ok);
    PrinterStatus s;
    ASSERT_TRUE(statusSession.Status("3", s).ok);
    EXPECT_EQ(s.low, 0x10u);
}

TEST(RemoteSessionTest, VersionOneHeaderRefusalNamesTheNeededVersion) {
    // The second 0 answers the command header, so here it is a refusal and not a greeting.
    ScriptedChannel channel({{0}, {0}});
    SessionOptions options;
    options.protocolVersion = 1;
    RemoteSession session(channel, options);
    ASSERT_TRUE(session.Open().ok);
    PrinterList list;
    const Outcome o = session.ListPrinters(false, list);
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(channel.sent.at(0)[20], 1);  // version field of the header
    EXPECT_NE(o.message.find("protocol version 2"), std::string::npos) << o.message;
}

TEST(RemoteSessionTest, MessageWaitsForTheUsersConfirmation) {
    // After the greeting there are two answers, one to the header and one that confirms the
    // message. A session that waited for a separate acknowledgement of the text would meet the end
    // of the stream.
    ScriptedChannel channel({{0}, {1}, {1}});
    RemoteSession session(channel);
    ASSERT_TRUE(session.Open().ok);
    // Starts as false so that the check below proves that Message() set it.
    bool confirmed = false;
    ASSERT_TRUE(session.Message("Hi", 1, true, confirmed).ok);
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(channel.sent.size(), 2u);
    EXPECT_EQ(channel.sent[0][28], 3);  // length: "Hi" and its NUL
    EXPECT_EQ(channel.sent[0][32], 1);  // the message type
    EXPECT_EQ(channel.sent[1], (Bytes{'H', 'i', 0}));
}

}  // namespace
