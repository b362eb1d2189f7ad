/*
 * Checks the client side's encoders and reply parsers byte by byte, with no connection: requests
 * are compared with hand-written byte arrays, and replies are built by hand and given to the
 * parsers. Multi-byte numbers are little-endian throughout. The two small helpers build those
 * arrays, and the tests share no state, so a failure points at one record layout. A changed
 * expectation here means a changed wire format.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "tools/kvproto/RemoteProtocol.h"

using namespace kv::remote;

namespace {
Bytes Hex(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
// Takes a view so that callers can pass an explicit length and keep embedded NULs, which a plain C
// string would cut at the first one.
void Append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
}  // namespace

TEST(RemoteProtocolTest, HeaderBytesFollowTheWireLayout) {
    Bytes h = EncodeHeader("12", CMD_SEND_MESSAGE, 300, 1);
    ASSERT_EQ(h.size(), kHeaderSize);
    // The ID text fills bytes 0-19, then come four 32-bit words: version 2 at 20, command at 24,
    // length at 28 (300 = 0x012C, so 2C 01) and flags at 32.
    Bytes expected = Hex({'1', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                          2, 0, 0, 0, 3, 0, 0, 0, 0x2C, 0x01, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(h, expected);

    Bytes v1 = EncodeHeaderV1("7", CMD_SEND_DRUCKDATA, 5, 1000);
    EXPECT_EQ(v1[20], 1);
    EXPECT_EQ(v1[32] | (v1[33] << 8), 1000);
    // A printer ID text that fills the field is cut so the field stays terminated.
    Bytes longId = EncodeHeader(std::string(30, '9'), CMD_GET_PRINTER_STATUS);
    EXPECT_EQ(longId[18], '9');
    EXPECT_EQ(longId[19], 0);
}

TEST(RemoteProtocolTest, JobInfoPlacesNamesAfterTheFixedPart) {
    JobInfo info;
    info.flags = JOB_POSTSCRIPT_FILE;
    info.userName = "ann";
    info.documentName = "doc";
    Bytes r = EncodeJobInfo(info);
    // Eight 16-bit words: the total size 32 (16 fixed + 16 of text), the flags, then offsets from
    // the record's start. "ann" and "doc" take 4 bytes each with their NUL, giving 16 and 20, and
    // the second pair 24 and 28.
    Bytes expected = Hex({32, 0, 32, 0, 16, 0, 20, 0, 0, 0, 0, 0, 24, 0, 28, 0});
    Append(expected, std::string_view("ann\0doc\0ann\0doc\0", 16));
    EXPECT_EQ(r, expected);

    JobInfo bare;
    bare.withUtf8Names = false;
    // Missing names get offset 0, not an offset to an empty string, so the record is just its
    // fixed 16 bytes.
    EXPECT_EQ(EncodeJobInfo(bare), Hex({16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RemoteProtocolTest, PacketDecompressesToItsData) {
    std::string text(5000, 'x');
    Bytes p = EncodePacket(0, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const std::uint32_t compressed = p[2] | (p[3] << 8) | (p[4] << 16) | (p[5] << 24);
    const std::uint32_t original = p[6] | (p[7] << 8) | (p[8] << 16) | (p[9] << 24);
    ASSERT_EQ(p.size(), kPacketHeaderSize + compressed);
    ASSERT_EQ(original, text.size());
    std::string out(original, '\0');
    uLongf outLen = original;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, p.data() + kPacketHeaderSize, compressed), Z_OK);
    EXPECT_EQ(out, text);

    EXPECT_EQ(PacketSequence(0, 1), 0);
    EXPECT_EQ(PacketSequence(0, 3), 1);
    EXPECT_EQ(PacketSequence(1, 3), 2);
    EXPECT_EQ(PacketSequence(2, 3), 0);
    // Index 65535 would give 65536, which is 0 in 16 bits and would look like the last packet, so
    // the count goes on at 1.
    EXPECT_EQ(PacketSequence(65535, 70000), 1);  // 0 is reserved for the last packet
}

TEST(RemoteProtocolTest, ParsesEightBitAndWidePrinterLists) {
    // 8-bit: one entry "5", class "PS", name "P", driver "D", no vendor.
    Bytes narrow = Hex({0, 0, 0, 0, 1, 0, 5, 0});
    Bytes id(12, 0), cls(8, 0);
    id[0] = '5';
    cls[0] = 'P', cls[1] = 'S';
    narrow.insert(narrow.end(), id.begin(), id.end());
    narrow.insert(narrow.end(), cls.begin(), cls.end());
    narrow.push_back(6), narrow.push_back(0);
    Append(narrow, std::string_view("P\0D\0\0\0", 6));
    // The length word leaves out its own 4 bytes: 36 bytes in all give 32.
    narrow[0] = static_cast<std::uint8_t>(narrow.size() - 4);
    PrinterList list;
    std::string error;
    ASSERT_TRUE(ParsePrinterList(narrow, false, list, error)) << error;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.defaultId, 5);
    EXPECT_EQ(list.entries[0].id, 5);
    EXPECT_EQ(list.entries[0].printerClass, "PS");
    EXPECT_EQ(list.entries[0].name, "P");
    EXPECT_EQ(list.entries[0].driver, "D");
    EXPECT_FALSE(list.entries[0].hasVendor);

    // Wide: ID 7, name "\u00c4" (non-ASCII), driver "D", vendor "V".
    Bytes wide = Hex({0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 7, 0});
    wide.insert(wide.end(), 16, 0);
    // An empty string stands between driver and vendor, so the vendor is the fourth string. The
    // block's size is counted in bytes, 16 here, not in characters.
    Bytes var = Hex({0xC4, 0, 0, 0, 'D', 0, 0, 0, 0, 0, 'V', 0, 0, 0, 0, 0});
    wide.push_back(static_cast<std::uint8_t>(var.size())), wide.push_back(0);
    wide.insert(wide.end(), var.begin(), var.end());
    wide[0] = static_cast<std::uint8_t>(wide.size() - 4);
    ASSERT_TRUE(ParsePrinterList(wide, true, list, error)) << error;
    // 0xFFFF is read as a signed 16-bit value, hence -1.
    EXPECT_EQ(list.defaultId, -1);
    EXPECT_EQ(list.entries[0].name, "\xC3\x84");
    EXPECT_EQ(list.entries[0].vendor, "V");

    // A cut reply is refused, never read past.
    Bytes cut(narrow.begin(), narrow.end() - 3);
    // The outer length is corrected to match the cut, so the refusal has to come from the entry:
    // its text block claims 6 bytes and 3 are left.
    cut[0] = static_cast<std::uint8_t>(cut.size() - 4);
    EXPECT_FALSE(ParsePrinterList(cut, false, list, error));
}

TEST(RemoteProtocolTest, StatusAndReloadReplies) {
    PrinterStatus st;
    std::string error;
    // Unlike the printer list, this length counts its own 4 bytes: 4 + 4 + 4 + 2 = 14.
    ASSERT_TRUE(ParsePrinterStatus(Hex({14, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF}), st, error));
    EXPECT_EQ(st.low, 1u);
    EXPECT_EQ(st.high, 2u);
    EXPECT_FALSE(ParsePrinterStatus(Hex({14, 0, 0, 0}), st, error));

    EXPECT_TRUE(ReloadTextComplete(Hex({'\n', 0})));
    // One line end after text closes that line; the text is complete when an empty line follows,
    // or when it is nothing but a line end.
    EXPECT_FALSE(ReloadTextComplete(Hex({'F', 0, '\n', 0})));
    EXPECT_TRUE(ReloadTextComplete(Hex({'F', 0, '\n', 0, '\n', 0})));
    EXPECT_EQ(DecodeUtf16Le(Hex({'o', 0, 'k', 0})), "ok");
}
