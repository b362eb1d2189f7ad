// Compressed print jobs: the job-info record, packets across chunks, inflation bounded by the
// packet head, and every refusal ending the connection with nothing written.
#include <random>

#include <zlib.h>

#include "ProtoTestSupport.h"

namespace kv::test {
namespace {

using namespace kv::remote;

Bytes Pattern(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    // Half random, half repeated text: compresses, but not to nothing.
    for (size_t i = 0; i < size; ++i) bytes[i] = i % 2 ? static_cast<BYTE>(random()) : static_cast<BYTE>('a' + i % 7);
    return bytes;
}

Bytes Record(std::initializer_list<BYTE> bytes) { return Bytes(bytes); }

class ProtoPrintDataTest : public ProtoTestBase {
protected:
    // A connection that has sent CMD_SEND_PRINT_DATA_COMPREX and had it accepted.
    std::unique_ptr<HostConnection> OpenJob(const char* printerId = "3") {
        auto host = std::make_unique<HostConnection>();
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
    const std::vector<Bytes> parts = {Pattern(3000, 1), Pattern(70000, 2), Pattern(1, 3)};
    EXPECT_EQ(Bytes(4, 1), SendJob(*host, EncodeJobInfo(info), parts));
    EXPECT_EQ(PROTO_GOTDATA, host->State());
    const auto streams = services.outputs.Streams();
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ(3, streams[0].printerId);
    EXPECT_EQ(u"ansi user", streams[0].userName);
    EXPECT_EQ(u"report.pdf", streams[0].documentName);
    EXPECT_EQ(PRINTOBJ_KIND_SPOOLER, streams[0].jobType);
    EXPECT_EQ(Join(parts), streams[0].data);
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
        info.withUtf8Names = false;
        SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)});
    }
    {
        // With the UTF-8 fields present, those are taken.
        auto host = OpenJob();
        JobInfo info;
        info.userName = "M\xC3\xBCller";
        info.documentName = "\xE6\x97\xA5\xE6\x9C\xAC";
        SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)});
    }
    {
        auto host = OpenJob();
        SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)});
    }
    const auto streams = services.outputs.Streams();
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
    const Bytes packet = EncodePacket(0, data);
    host->Send(Bytes(packet.begin(), packet.begin() + 4));
    host->Send(Bytes(packet.begin() + 4, packet.begin() + 10));
    host->Send(Bytes(packet.begin() + 10, packet.end()), 100);
    EXPECT_EQ(Ack(1), host->Receive());
    ASSERT_EQ(1u, services.outputs.Streams().size());
    EXPECT_EQ(data, services.outputs.Streams()[0].data);
}

TEST_F(ProtoPrintDataTest, CommandSevenPrintsWithoutJobInfo) {
    HostConnection host;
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
    const Case cases[] = {
        {0, ACK_ACCEPTED, PRINTOBJ_KIND_SPOOLER},  {2, ACK_ACCEPTED, PRINTOBJ_KIND_SPOOLER},
        {32, ACK_ACCEPTED, PRINTOBJ_KIND_POSTSCRIPT}, {34, ACK_ACCEPTED, PRINTOBJ_KIND_POSTSCRIPT},
        {5, ACK_REFUSED, 0}, {17, ACK_REFUSED, 0}, {19, ACK_REFUSED, 0}, {64, ACK_REFUSED, 0},
    };
    for (const Case& c : cases) {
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
        Bytes record(length, 0);
        record[0] = length;
        if (length >= 6) record[4] = length - 1;  // a user name position at the last byte
        host->Send(record);
        EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive()) << int(length);
        ASSERT_EQ(PROTO_WAITPACKETHEADER, host->State()) << int(length);
        host->Send(EncodePacket(0, Pattern(10, 1)));
        EXPECT_EQ(Ack(ACK_ACCEPTED), host->Receive()) << int(length);
        ASSERT_EQ(1u, services.outputs.Streams().size());
        EXPECT_EQ(u"Kelvane Job", services.outputs.Streams()[0].documentName);
    }
}

TEST_F(ProtoPrintDataTest, RecordFollowedByExtraBytesIsRefused) {
    auto host = OpenJob();
    Bytes chunk = EncodeJobInfo(JobInfo{});
    chunk.push_back(0);
    host->Send(chunk);
    EXPECT_EQ(Ack(ACK_REFUSED), host->Receive());
    EXPECT_EQ(PROTO_CMDERR, host->State());
}

// A packet with its head fields rewritten.
Bytes WithHead(Bytes packet, std::optional<DWORD> compressed, std::optional<DWORD> uncompressed) {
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
    const DWORD compressed = static_cast<DWORD>(good.size() - 10);
    Bytes truncated = WithHead(Bytes(good.begin(), good.end() - 20), compressed - 20, std::nullopt);
    Bytes corrupt = good;
    corrupt[10] ^= 0xFF;  // the zlib header
    corrupt[30] ^= 0x55;
    Bytes bomb = EncodePacket(0, Bytes(1024 * 1024, 0));
    bomb = WithHead(bomb, std::nullopt, 1024);  // inflates far past what its head announces
    struct Case {
        const char* name;
        Bytes packet;
        const char16_t* logged;
    };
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
        for (const auto& stream : services.outputs.Streams()) EXPECT_TRUE(stream.data.empty()) << c.name;
        EXPECT_FALSE(LogLinesWith(c.logged).empty()) << c.name;
    }
}

TEST_F(ProtoPrintDataTest, PacketDataSharingAChunkWithTheNextHeaderIsRefused) {
    auto host = OpenJob();
    host->Send(EncodeJobInfo(JobInfo{}));
    host->Receive();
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
    for (const Case c : {Case{0xFFFFFFFFu, 0, ACK_NEGATIVE}, Case{0, 63, ACK_CANCELLED}, Case{0, 5, ACK_NEGATIVE}}) {
        services.outputs.Reset();
        services.outputs.SetOpenResult(c.openResult);
        if (c.writeResult) services.outputs.SetWriteFailure(1, c.writeResult);
        auto host = OpenJob();
        EXPECT_EQ(Concat({Ack(1), Ack(c.ack)}), SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)}));
        EXPECT_EQ(PROTO_CMDERR, host->State());
    }
}

TEST_F(ProtoPrintDataTest, SpoolerNotReadyRefusesPackets) {
    services.spoolerReady = 0;
    auto host = OpenJob();
    EXPECT_EQ(Concat({Ack(1), Ack(ACK_NEGATIVE)}), SendJob(*host, EncodeJobInfo(JobInfo{}), {Pattern(10, 1)}));
    EXPECT_TRUE(services.outputs.Streams().empty());
}

TEST_F(ProtoPrintDataTest, ViewerJobsAreRefusedWhileNoViewerLibraryExists) {
    auto host = OpenJob("-1");
    JobInfo info;
    info.flags = JOB_TO_VIEWER;
    EXPECT_EQ(Concat({Ack(1), Ack(ACK_NEGATIVE)}), SendJob(*host, EncodeJobInfo(info), {Pattern(10, 1)}));
    EXPECT_EQ(PROTO_CMDERR, host->State());
    EXPECT_TRUE(services.outputs.Streams().empty());
}

}  // namespace
}  // namespace kv::test
