// Compressed print jobs: the job-info record, packets across chunks, inflation bounded by the
// packet head, and every refusal ending the connection with nothing written.
#include <random>

#include <zlib.h>

#include "ProtoTestSupport.h"
#include "protocol/PacketMemory.h"

namespace kv::test {
namespace {

using namespace kv::remote;

// Builds test data that depends only on size and seed, so a failing case repeats exactly. Even
// places hold letters picked by index: 0, 2, 4, 6 and 8 give a, c, e, g and b. Odd places hold
// random bytes, which keeps the compressed packet large enough to be cut into chunks.
Bytes Pattern(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    // Half random, half repeated text: compresses, but not to nothing.
    for (size_t i = 0; i < size; ++i) bytes[i] = i % 2 ? static_cast<BYTE>(random()) : static_cast<BYTE>('a' + i % 7);
    return bytes;
}

// Spells a job-info record out byte by byte, for lengths too short for EncodeJobInfo's full
// layout.
Bytes Record(std::initializer_list<BYTE> bytes) { return Bytes(bytes); }

class ProtoPrintDataTest : public ProtoTestBase {
protected:
    // A connection that has sent CMD_SEND_PRINT_DATA_COMPREX and had it accepted.
    std::unique_ptr<HostConnection> OpenJob(const char* printerId = "3") {
        auto host = std::make_unique<HostConnection>();
        // The zero queued on connecting has not been read yet, so it comes out together with the
        // answer to this command.
        host->Send(EncodeHeader(printerId, CMD_SEND_PRINT_DATA_COMPREX));
        EXPECT_EQ(Concat({Ack(0), Ack(1)}), host->Receive());
        return host;
    }
    // Sends a whole job (record, then packets, each after its acknowledgement) and returns every
    // byte the engine answered.
    Bytes SendJob(HostConnection& host, const Bytes& record, const std::vector<Bytes>& parts) {
        Bytes replies;
        host.Send(record);
        Bytes r = host.Receive();
        replies.insert(replies.end(), r.begin(), r.end());
        // Packets go out only while the engine waits for one. A refused record or packet therefore
        // ends the loop, and the replies end with that refusal. An accepted job of n packets
        // returns n + 1 ones.
        for (size_t i = 0; i < parts.size() && host.State() == PROTO_WAITPACKETHEADER; ++i) {
            host.Send(EncodePacket(PacketSequence(i, parts.size()), parts[i]));
            r = host.Receive();
            replies.insert(replies.end(), r.begin(), r.end());
        }
        return replies;
    }
    static Bytes Join(const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};

TEST_F(ProtoPrintDataTest, JobOfSeveralPacketsArrivesWhole) {
    auto host = OpenJob();
    JobInfo info;
    info.userName = "ansi user";
    info.documentName = "report.pdf";
    // The sizes cover a block too large for 16 bits (70000) and the smallest possible one (1).
    const std::vector<Bytes> parts = {Pattern(3000, 1), Pattern(70000, 2), Pattern(1, 3)};
    // Four ones: the record's acknowledgement and one for each of the three packets.
    EXPECT_EQ(Bytes(4, 1), SendJob(*host, EncodeJobInfo(info), parts));
    EXPECT_EQ(PROTO_GOTDATA, host->State());
    const auto streams = services.outputs.Streams();
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ(3, streams[0].printerId);
    EXPECT_EQ(u"ansi user", streams[0].userName);
    EXPECT_EQ(u"report.pdf", streams[0].documentName);
    EXPECT_EQ(PRINTOBJ_KIND_SPOOLER, streams[0].jobType);
    EXPECT_EQ(Join(parts), streams[0].data);
    // Each packet reaches the output as a single block of its inflated size, however it was cut on
    // the way.
    EXPECT_EQ((std::vector<DWORD>{3000, 70000, 1}), streams[0].blockSizes);
    EXPECT_TRUE(streams[0].firstWriteChecked);
    EXPECT_TRUE(streams[0].ended);
    EXPECT_TRUE(streams[0].closed);
}

TEST_F(ProtoPrintDataTest, NamesPreferUtf8AndDefaultWhenAbsent) {
    {
        // 8-bit names only (Windows-1252 bytes): converted from the 8-bit encoding.
        auto host = OpenJob();
        JobInfo info;
        info.userName = "M\xFCller";
        info.documentName = "Caf\xE9";
        // Leaves the UTF-8 fields out of the record, so the engine has to fall back to the 8-bit
        // names.
        info.withUtf8Names = false;
        SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)});
    }
    {
        // With the UTF-8 fields present, those are taken.
        auto host = OpenJob();
        JobInfo info;
        // C3 BC is one character in UTF-8, U+00FC. Read as 8-bit text it would turn into two, so
        // the check below catches a wrong choice of encoding.
        info.userName = "M\xC3\xBCller";
        info.documentName = "\xE6\x97\xA5\xE6\x9C\xAC";
        SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)});
    }
    {
        auto host = OpenJob();
        // A record without names still prints, under the default user and job names.
        SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)});
    }
    const auto streams = services.outputs.Streams();
    // The outputs are not reset between the three jobs, so the index of a stream is the order in
    // which its job was sent.
    ASSERT_EQ(3u, streams.size());
    EXPECT_EQ(u"M\u00fcller", streams[0].userName);
    EXPECT_EQ(u"Caf\u00e9", streams[0].documentName);
    EXPECT_EQ(u"M\u00fcller", streams[1].userName);
    EXPECT_EQ(u"\u65e5\u672c", streams[1].documentName);
    EXPECT_EQ(u"Kelvane User", streams[2].userName);
    EXPECT_EQ(u"Kelvane Job", streams[2].documentName);
}

TEST_F(ProtoPrintDataTest, PacketHeaderSplitFourAndSixAndChunksOfAnySize) {
    auto host = OpenJob();
    host->Send(EncodeJobInfo(JobInfo{}));
    EXPECT_EQ(Ack(1), host->Receive());
    const Bytes data = Pattern(5000, 9);
    // Sequence number 0 marks the last packet of a job, so this one is the whole job.
    const Bytes packet = EncodePacket(0, data);
    // The 10-byte head is a 2-byte sequence number, then the compressed and the uncompressed size
    // with 4 bytes each. A cut after 4 bytes falls in the middle of the compressed size, so the
    // engine has to keep a half-read field between chunks.
    host->Send(Bytes(packet.begin(), packet.begin() + 4));
    host->Send(Bytes(packet.begin() + 4, packet.begin() + 10));
    // The compressed data comes in pieces of 100 bytes. Only the piece that completes the packet
    // is acknowledged, hence the single 1 below.
    host->Send(Bytes(packet.begin() + 10, packet.end()), 100);
    EXPECT_EQ(Ack(1), host->Receive());
    ASSERT_EQ(1u, services.outputs.Streams().size());
    EXPECT_EQ(data, services.outputs.Streams()[0].data);
}

TEST_F(ProtoPrintDataTest, CommandSevenPrintsWithoutJobInfo) {
    HostConnection host;
    // This command skips the job-info record: the engine waits for a packet head at once, and the
    // printer ID -1 reaches the output unchanged.
    host.Send(EncodeHeader("-1", CMD_SEND_PRINT_DATA_COMPR));
    const Bytes data = Pattern(800, 4);
    host.Send(EncodePacket(0, data));
    EXPECT_EQ(Concat({Ack(0), Ack(1), Ack(1)}), host.Receive());
    ASSERT_EQ(1u, services.outputs.Streams().size());
    EXPECT_EQ(-1, services.outputs.Streams()[0].printerId);
    EXPECT_EQ(data, services.outputs.Streams()[0].data);
}

TEST_F(ProtoPrintDataTest, JobInfoFlagsAreNormalisedAndChecked) {
    struct Case {
        WORD flags;
        BYTE ack;
        DWORD jobType;  // of the opened stream, when accepted
    };
    // Flag 2 makes no difference to the result: 0 and 2 both open a spooler stream, 32 and 34 both
    // a PostScript one. The combinations 5, 17 and 19 and the single flag 64 are turned down with
    // the record itself.
    const Case cases[] = {
        {0, ACK_ACCEPTED, PRINTOBJ_KIND_SPOOLER},  {2, ACK_ACCEPTED, PRINTOBJ_KIND_SPOOLER},
        {32, ACK_ACCEPTED, PRINTOBJ_KIND_POSTSCRIPT}, {34, ACK_ACCEPTED, PRINTOBJ_KIND_POSTSCRIPT},
        {5, ACK_REFUSED, 0}, {17, ACK_REFUSED, 0}, {19, ACK_REFUSED, 0}, {64, ACK_REFUSED, 0},
    };
    for (const Case& c : cases) {
        // Streams pile up from case to case, so they are cleared for the count of one, or of none,
        // to belong to this case.
        services.outputs.Reset();
        auto host = OpenJob();
        JobInfo info;
        info.flags = c.flags;
        const Bytes replies = SendJob(*host, EncodeJobInfo(info), {Pattern(100, 1)});
        if (c.ack == ACK_ACCEPTED) {
            EXPECT_EQ(Bytes(2, 1), replies) << c.flags;
            ASSERT_EQ(1u, services.outputs.Streams().size()) << c.flags;
            EXPECT_EQ(c.jobType, services.outputs.Streams()[0].jobType) << c.flags;
        } else {
            // One byte only: after the refused record SendJob finds the state changed and sends no
            // packet.
            EXPECT_EQ(Ack(c.ack), replies) << c.flags;
            EXPECT_EQ(PROTO_CMDERR, host->State()) << c.flags;
            EXPECT_TRUE(services.outputs.Streams().empty()) << c.flags;
        }
    }
}

TEST_F(ProtoPrintDataTest, ShortJobInfoRecordsNeverReadPastTheirEnd) {
    // Lengths 0 and 1 cannot hold their own length field: refused. 2 to 15 lack some fields,
    // which then count as absent.
    for (const Bytes& record : {Record({0, 0}), Record({1, 0})}) {
        auto host = OpenJob();
        host->Send(record);
        EXPECT_EQ(Ack(ACK_REFUSED), host->Receive());
        EXPECT_EQ(PROTO_CMDERR, host->State());
    }
    for (BYTE length = 2; length < 16; ++length) {
        services.outputs.Reset();
        auto host = OpenJob();
        // The zeroed record has no name positions. Its length sits in the first two bytes, low
        // byte first, so one byte is enough for values below 16.
        Bytes record(length, 0);
        record[0] = length;
        // Records of six bytes and more have room for this position. With length 6 it is 5, the
        // index of the record's last byte; that byte is zero, so reading the name must stop there
        // and not run on behind the record.
        if (length >= 6) record[4] = length - 1;  // a user name position at the last byte
        host->Send(record);
        EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive()) << int(length);
        ASSERT_EQ(PROTO_WAITPACKETHEADER, host->State()) << int(length);
        // A full packet after the short record shows that the job works, with the default document
        // name in place of the absent one.
        host->Send(EncodePacket(0, Pattern(10, 1)));
        EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive()) << int(length);
        ASSERT_EQ(1u, services.outputs.Streams().size());
        EXPECT_EQ(u"Kelvane Job", services.outputs.Streams()[0].documentName);
    }
}

TEST_F(ProtoPrintDataTest, RecordFollowedByExtraBytesIsRefused) {
    auto host = OpenJob();
    Bytes chunk = EncodeJobInfo(JobInfo{});
    // The record's own length field does not cover this byte. The record is valid without it, so
    // the refusal comes from the extra byte alone.
    chunk.push_back(0);
    host->Send(chunk);
    EXPECT_EQ(Ack(ACK_REFUSED), host->Receive());
    EXPECT_EQ(PROTO_CMDERR, host->State());
}

// A packet with its head fields rewritten.
Bytes WithHead(Bytes packet, std::optional<DWORD> compressed, std::optional<DWORD> uncompressed) {
    // Overwrites four bytes of the head, least significant first: offset 2 is the compressed size,
    // offset 6 the uncompressed one. A size given as nullopt keeps its old value.
    auto put = [&](size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) packet[at + i] = static_cast<BYTE>(v >> (8 * i));
    };
    if (compressed) put(2, *compressed);
    if (uncompressed) put(6, *uncompressed);
    return packet;
}

TEST_F(ProtoPrintDataTest, BadPacketsEndTheJobWithZeroAndNothingWritten) {
    const Bytes data = Pattern(4000, 5);
    const Bytes good = EncodePacket(0, data);
    // What is left after the 10-byte head is the zlib data.
    const DWORD compressed = static_cast<DWORD>(good.size() - 10);
    // Drops the last 20 bytes and lowers the announced size by the same 20. With the old size the
    // engine would just wait for more data; this way the packet counts as complete and inflating
    // it runs out of input.
    Bytes truncated = WithHead(Bytes(good.begin(), good.end() - 20), compressed - 20, std::nullopt);
    Bytes corrupt = good;
    corrupt[10] ^= 0xFF;  // the zlib header
    corrupt[30] ^= 0x55;
    // One mebibyte of zeros packs down to about a thousandth, so a small packet produces 1048576
    // bytes where the changed head allows 1024. Inflation has to stop at the announced size.
    Bytes bomb = EncodePacket(0, Bytes(1024 * 1024, 0));
    bomb = WithHead(bomb, std::nullopt, 1024);  // inflates far past what its head announces
    struct Case {
        const char* name;
        Bytes packet;
        const char16_t* logged;
    };
    // The row "past its size" announces 3999 for 4000 bytes, the smallest possible excess. Both
    // "huge" rows send a bare 10-byte head, so they must be refused on the announced sizes, before
    // any data arrives.
    const Case cases[] = {
        {"truncated", truncated, u"Input data error in uncompress"},
        {"past its size", WithHead(good, std::nullopt, 3999), u"Buffer error in uncompress"},
        {"bomb", bomb, u"Buffer error in uncompress"},
        {"corrupt", corrupt, u"Input data error in uncompress"},
        {"huge compressed", WithHead(Bytes(good.begin(), good.begin() + 10), kMaxCompressedPacketSize + 1, std::nullopt),
         u"exceed the limits"},
        {"huge uncompressed", WithHead(Bytes(good.begin(), good.begin() + 10), std::nullopt, kMaxUncompressedPacketSize + 1),
         u"exceed the limits"},
    };
    for (const Case& c : cases) {
        services.outputs.Reset();
        auto host = OpenJob();
        host->Send(EncodeJobInfo(JobInfo{}));
        host->Receive();
        host->Send(c.packet);
        EXPECT_EQ(Ack(ACK_NEGATIVE), host->Receive()) << c.name;
        EXPECT_EQ(PROTO_CMDERR, host->State()) << c.name;
        // The output may have been opened by the time a packet fails, so streams are allowed here,
        // but none may hold data.
        for (const auto& stream : services.outputs.Streams()) EXPECT_TRUE(stream.data.empty()) << c.name;
        EXPECT_FALSE(LogLinesWith(c.logged).empty()) << c.name;
    }
}

TEST_F(ProtoPrintDataTest, PacketDataSharingAChunkWithTheNextHeaderIsRefused) {
    auto host = OpenJob();
    host->Send(EncodeJobInfo(JobInfo{}));
    host->Receive();
    // The first packet is good and not the last one. It is refused because the chunk goes on after
    // its end: a host has to wait for the acknowledgement before it sends the next head. One 0
    // answers both packets.
    host->Send(Concat({EncodePacket(1, Pattern(50, 1)), EncodePacket(0, Pattern(50, 2))}));
    EXPECT_EQ(Ack(ACK_NEGATIVE), host->Receive());
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_FALSE(LogLinesWith(u"packet extra bytes received").empty());
}

TEST_F(ProtoPrintDataTest, OutputFailuresChooseTheAcknowledgement) {
    struct Case {
        DWORD openResult;
        DWORD writeResult;
        BYTE ack;
    };
    // A failed open and write error 5 both give ACK_NEGATIVE. Write error 63 is the one that
    // reaches the host as ACK_CANCELLED.
    for (const Case c : {Case{0xFFFFFFFFu, 0, ACK_NEGATIVE}, Case{0, 63, ACK_CANCELLED}, Case{0, 5, ACK_NEGATIVE}}) {
        services.outputs.Reset();
        services.outputs.SetOpenResult(c.openResult);
        if (c.writeResult) services.outputs.SetWriteFailure(1, c.writeResult);
        auto host = OpenJob();
        // The record is accepted with 1 in all three cases, so the host learns of an output
        // failure only from the packet's acknowledgement.
        EXPECT_EQ(Concat({Ack(1), Ack(c.ack)}), SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)}));
        EXPECT_EQ(PROTO_CMDERR, host->State());
    }
}

TEST_F(ProtoPrintDataTest, SpoolerNotReadyRefusesPackets) {
    services.spoolerReady = 0;
    auto host = OpenJob();
    // The record does not depend on the spooler being ready; the first packet does, and it is
    // refused before a stream is opened.
    EXPECT_EQ(Concat({Ack(1), Ack(ACK_NEGATIVE)}), SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)}));
    EXPECT_TRUE(services.outputs.Streams().empty());
}

TEST_F(ProtoPrintDataTest, ViewerJobsAreRefusedWhileNoViewerLibraryExists) {
    auto host = OpenJob("-1");
    JobInfo info;
    info.flags = JOB_TO_VIEWER;
    // The viewer flag passes the check of the record, and the job is turned down only when its
    // first packet is complete.
    EXPECT_EQ(Concat({Ack(1), Ack(ACK_NEGATIVE)}), SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)}));
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_TRUE(services.outputs.Streams().empty());
}

// A packet head (not the last packet) announcing `compressed` bytes.
Bytes AnnouncingHead(DWORD compressed, DWORD uncompressed) {
    Bytes head(10, 0);
    // Sequence number 1, low byte first, which keeps the job open for further packets.
    head[0] = 1;
    for (int i = 0; i < 4; ++i) head[2 + i] = static_cast<BYTE>(compressed >> (8 * i));
    for (int i = 0; i < 4; ++i) head[6 + i] = static_cast<BYTE>(uncompressed >> (8 * i));
    return head;
}

TEST_F(ProtoPrintDataTest, PacketBuffersHoldWhatArrivedWithinOneBudget) {
    using kv::proto::CPacketMemoryBudget;
    // The budget counts the buffers of the whole process, so the checks compare with this starting
    // value instead of zero.
    const std::uint64_t before = CPacketMemoryBudget::InUse();
    auto first = OpenJob();
    first->Send(EncodeJobInfo(JobInfo{}));
    first->Receive();
    // Both jobs have to be started before the limit is lowered, since a starting job sets the
    // limit anew.
    auto second = OpenJob();
    second->Send(EncodeJobInfo(JobInfo{}));
    second->Receive();
    // A job takes the limit from the machine value when it starts; here 1 MiB.
    CPacketMemoryBudget::SetLimit(1u << 20);
    // 16 MiB announced, 600 KiB sent: only what came is held.
    first->Send(Concat({AnnouncingHead(16u << 20, 64u << 20), Pattern(600 * 1024, 1)}), 64 * 1024);
    // No reply yet: the packet is still far short of its announced 16 MiB.
    EXPECT_EQ(Bytes{}, first->Receive());
    EXPECT_LE(CPacketMemoryBudget::InUse() - before, 1u << 20);
    // At least the 600 KiB that arrived must be held. The upper bound of 1 MiB above leaves room
    // for a buffer larger than its content, but not for the announced size.
    EXPECT_GE(CPacketMemoryBudget::InUse() - before, 600u * 1024);

    // A second connection's packet does not fit beside it: refused as a packet that cannot be taken,
    // logged once, while the first one goes on holding its part.
    second->Send(Concat({AnnouncingHead(16u << 20, 64u << 20), Pattern(600 * 1024, 2)}), 64 * 1024);
    // The first connection holds 600 KiB or more, so at most 424 KiB of the 1 MiB is free. The
    // second packet runs out of budget partway through its 64 KiB chunks.
    const Bytes refused = second->Receive();  // one 0 for the refusal, one more per chunk after it
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(Bytes(refused.size(), ACK_NEGATIVE), refused);
    EXPECT_EQ(PROTO_CMDERR, second->State());
    // One more chunk after the refusal must not add a log line, which the two counts below check.
    second->Send(Pattern(64 * 1024, 3), 64 * 1024);
    EXPECT_EQ(1u, LogLinesWith(u"Can't allocate memory for memory file").size());
    EXPECT_EQ(1u, LogLinesWith(u"packet refused: the packets of all connections hold").size());
    // The first connection is still collecting its packet, so the refusal touched only the
    // connection that asked for too much.
    EXPECT_EQ(PROTO_GETDATA, first->State());

    // The memory goes back with the connection.
    first.reset();
    second.reset();
    EXPECT_EQ(before, CPacketMemoryBudget::InUse());
    // The limit holds for the whole process, so the default is put back for the tests that follow.
    // The value is widened to 64 bits before the shift turns mebibytes into bytes, which keeps a
    // large default from overflowing.
    CPacketMemoryBudget::SetLimit(static_cast<std::uint64_t>(kv::proto::kDefaultPacketMemoryLimitMiB) << 20);
}

TEST_F(ProtoPrintDataTest, JobBuffersStayFromPacketToPacketAndGoWithTheJob) {
    using kv::proto::CPacketMemoryBudget;
    const std::uint64_t before = CPacketMemoryBudget::InUse();
    auto host = OpenJob();
    host->Send(EncodeJobInfo(JobInfo{}));
    host->Receive();
    std::uint64_t held = 0;
    for (int i = 0; i < 5; ++i) {
        // The numbers run from 1 to 5. None is 0, so the job stays open through the loop, and with
        // 4096-byte chunks every packet is collected in several steps.
        host->Send(EncodePacket(static_cast<std::uint16_t>(i + 1), Pattern(30000, i)), 4096);
        EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive());
        // The first packet sets the measure. The later ones have the same inflated size and must
        // get by with the buffers already there.
        if (i == 0) held = CPacketMemoryBudget::InUse() - before;
        EXPECT_EQ(held, CPacketMemoryBudget::InUse() - before) << "packet " << i;  // no new buffer
    }
    EXPECT_GT(held, 0u);
    // Number 0 ends the job. The buffers must go back at that moment, while the connection is
    // still open, and not only when `host` is destroyed.
    host->Send(EncodePacket(0, Pattern(100, 9)));
    EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive());
    EXPECT_EQ(before, CPacketMemoryBudget::InUse());
    ASSERT_EQ(1u, services.outputs.Streams().size());
    // Five packets of 30000 bytes and one of 100 make 150100 bytes in one stream, so reusing the
    // buffers lost or repeated nothing.
    EXPECT_EQ(5u * 30000 + 100, services.outputs.Streams()[0].data.size());
}

TEST_F(ProtoPrintDataTest, AChunkFedAtOnceAnswersAsItsPiecesOf512Bytes) {
    // Three packets; the chunkings cut them at random places, at 512-byte places and across packet
    // boundaries (refused where a packet's end shares a piece with the next head), and the damaged
    // streams end in refusals, which the pieces after them answer too.
    const std::vector<Bytes> packets = {EncodePacket(2, Pattern(9000, 1)), EncodePacket(1, Pattern(2000, 2)),
                                        EncodePacket(0, Pattern(700, 3))};
    const Bytes stream = Concat({EncodeJobInfo(JobInfo{}), packets[0], packets[1], packets[2]});
    // Offset of the first packet head. The lists below all cut here, because a record sharing its
    // chunk with further bytes is refused and the packets would never be tried.
    const size_t record = EncodeJobInfo(JobInfo{}).size();
    // After the first good packet, bytes of value 7 stand where the next head should be.
    Bytes overlong = Concat({EncodeJobInfo(JobInfo{}), packets[0], Bytes(3000, 7)});
    Bytes corrupt = stream;
    // Flips one bit 200 bytes into the first packet. The head takes up the first 10, so the damage
    // lies in the compressed data.
    corrupt[record + 200] ^= 0x40;
    // The fixed seed gives the same cuts on every run, so a case number in a failure message can
    // be looked up again.
    std::mt19937 random(4);
    auto cutsAt = [](std::initializer_list<size_t> cuts) { return std::vector<size_t>(cuts); };
    std::vector<std::pair<Bytes, std::vector<size_t>>> cases = {
        {stream, cutsAt({record, record + packets[0].size(), record + packets[0].size() + packets[1].size()})},
        {stream, cutsAt({record, record + 4096})},
        {stream, cutsAt({record, record + 1024, record + packets[0].size() + 512})},
        {stream, cutsAt({record})},  // all packets in one chunk
        {overlong, cutsAt({record})},
        {corrupt, cutsAt({record, record + packets[0].size() + 1500})},
    };
    for (int i = 0; i < 20; ++i) {
        std::vector<size_t> cuts{record};
        // Each step moves on by 1 to 6000 bytes and stores the new place. The last stored cut
        // therefore lies at or behind the end of the stream, and the loop that builds the chunks
        // has to drop it.
        for (size_t at = record; at < stream.size();) cuts.push_back(at += 1 + random() % 6000);
        cases.push_back({stream, cuts});
    }
    for (size_t c = 0; c < cases.size(); ++c) {
        const auto& [bytes, cuts] = cases[c];
        std::vector<Bytes> chunks;
        size_t from = 0;
        for (size_t cut : cuts) {
            // Stops at a cut on or behind the end. Using it would read past the bytes or leave an
            // empty last chunk, so the remainder added after the loop has at least one byte.
            if (cut >= bytes.size()) break;
            chunks.emplace_back(bytes.begin() + from, bytes.begin() + cut);
            from = cut;
        }
        chunks.emplace_back(bytes.begin() + from, bytes.end());
        // Sends the same chunks over a fresh connection in one of two ways: whole through
        // FeedChunk, or through Send in pieces of 512 bytes. The second way is the reference that
        // FeedChunk has to match.
        auto run = [&](bool atOnce) {
            services.outputs.Reset();
            auto host = OpenJob();
            Bytes replies;
            for (const Bytes& chunk : chunks) {
                if (atOnce)
                    host->conn.FeedChunk(static_cast<DWORD>(chunk.size()), chunk.data());
                else
                    host->Send(chunk, 512);
                const Bytes r = host->Receive();
                replies.insert(replies.end(), r.begin(), r.end());
                // The mark ties replies to their chunk. Without it an acknowledgement given one
                // chunk early or late would leave the same byte sequence.
                replies.push_back(0xEE);  // chunk boundary
            }
            Bytes written;
            for (const auto& s : services.outputs.Streams()) written.insert(written.end(), s.data.begin(), s.data.end());
            return std::make_tuple(replies, host->State(), written);
        };
        // Replies, final state and written data must all agree. Each run clears the outputs and
        // opens its own connection, so it does not matter which of the two is evaluated first.
        EXPECT_EQ(run(false), run(true)) << "case " << c;
    }
}

}  // namespace
}  // namespace kv::test
