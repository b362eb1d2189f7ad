// The raw transfer of CMD_SEND_DRUCKDATA into a spool file, and its limits.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ProtoTestSupport.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kv::test {
namespace {

using namespace kv::remote;

// Sends raw print data in chunks and compares the spool file on disk with what was sent. The
// announced byte count drives the transfer: reaching it completes the file, exceeding it is an
// error, and too large a count is refused at once. The helper reads the whole file; one that can't
// be opened gives an empty result.
Bytes FileBytes(const std::u16string& path) {
    std::ifstream in(kv::platform::NativePath(path.c_str()), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProtoRawFileTest : public ProtoTestBase {};

TEST_F(ProtoRawFileTest, RawTransferLandsInASpoolFileDeletedAtClose) {
    HostConnection host;
    host.Send(EncodeHeader("0", CMD_SEND_DRUCKDATA, 1000));
    EXPECT_EQ(Concat({Ack(0), Ack(1)}), host.Receive());
    Bytes data(1000);
    // Values wrap at 256: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
    host.Send(Bytes(data.begin(), data.begin() + 512));
    // No acknowledgement comes until the announced 1000 bytes are complete.
    EXPECT_TRUE(host.Receive().empty());
    host.Send(Bytes(data.begin() + 512, data.end()));
    EXPECT_EQ(Ack(1), host.Receive());
    EXPECT_EQ(PROTO_GOTFILE, host.State());

    const std::u16string path = host.Engine().GetSpoolFileName();
    const std::string native = kv::platform::NativePath(path.c_str());
    EXPECT_EQ(0u, std::filesystem::path(native).filename().string().rfind("klv", 0));
    EXPECT_EQ(data, FileBytes(path));
    host.Send(Bytes{1, 2, 3});  // ignored in GOTFILE
    EXPECT_EQ(data, FileBytes(path));
    // The path was copied beforehand, so the check below does not need the engine.
    host.conn.Disconnect();
    EXPECT_FALSE(std::filesystem::exists(native));
}

TEST_F(ProtoRawFileTest, BytesPastTheAnnouncedCountAreNotWritten) {
    HostConnection host;
    host.Send(EncodeHeader("0", CMD_SEND_DRUCKDATA, 10));
    host.Receive();
    host.Send(Bytes(8, 'a'));
    host.Send(Bytes(5, 'b'));
    EXPECT_TRUE(host.Receive().empty());
    EXPECT_EQ(PROTO_CMDERR, host.State());
    // 8 + 5 exceeds the announced 10, and the second chunk is dropped whole; the two bytes that
    // would still fit are not written either.
    EXPECT_EQ(Bytes(8, 'a'), FileBytes(host.Engine().GetSpoolFileName()));
}

TEST_F(ProtoRawFileTest, OversizedTransferIsRefusedBeforeAnyFileExists) {
    HostConnection host;
    // One byte above the limit, the smallest count that is refused.
    host.Send(EncodeHeader("0", CMD_SEND_DRUCKDATA, kMaxRawTransferSize + 1));
    EXPECT_EQ(Concat({Ack(0), Ack(ACK_REFUSED)}), host.Receive());
    EXPECT_EQ(PROTO_CMDERR, host.State());
    EXPECT_TRUE(host.Engine().GetSpoolFileName().empty());
}

}  // namespace
}  // namespace kv::test
