// Writes the seed corpus of the protocol fuzzer: one valid session per command, and compressed
// jobs, each as the chunk sequence a remote side sends (a chunk per step, as it would wait for the
// acknowledgement in between).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/ChunkFormat.h"
#include "tools/kvproto/PrintDataGenerator.h"
#include "tools/kvproto/RemoteProtocol.h"

using namespace kv::remote;

namespace {

// Builds a list of named chunk sequences in memory, then writes each to its own file in the
// directory given on the command line. Short sessions are spelled out in a table, print jobs come
// from Job, and two special cases are appended afterwards. Chunks stay separate until the final
// loop, where AppendChunk puts a length before each, so that ForEachChunk can recover the same
// boundaries.
struct Seed {
    // Ends the file name, so it must be unique: a second seed of the same name would overwrite the
    // first.
    std::string name;
    std::vector<Bytes> chunks;
};

// Adds a terminator only when nul is set: "Hello" with it gives 6 bytes, "Hel" without it gives 3.
Bytes Text(const std::string& s, bool nul) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

// Without withJobInfo the flags are ignored. packetBytes is a divisor and must not be 0.
std::vector<Bytes> Job(std::uint16_t flags, std::size_t bytes, std::size_t packetBytes, bool withJobInfo) {
    std::vector<Bytes> chunks;
    chunks.push_back(EncodeHeader("1", withJobInfo ? CMD_SEND_PRINT_DATA_COMPREX : CMD_SEND_PRINT_DATA_COMPR));
    if (withJobInfo) {
        JobInfo info;
        info.flags = flags;
        info.userName = "fuzz";
        info.documentName = "Seed Dokument \xc3\xa4";
        chunks.push_back(EncodeJobInfo(info));
    }
    PrintDataGenerator generator(5);
    // Rounds up so that a partial last packet counts: 5000 bytes in packets of 2048 give 7047 /
    // 2048 = 3.
    const std::size_t count = (bytes + packetBytes - 1) / packetBytes;
    for (std::size_t i = 0; i < count; ++i) {
        // The last packet takes only the rest, such as 5000 - 4096 = 904 bytes. As i stays below
        // count, the subtraction cannot wrap.
        std::vector<std::uint8_t> plain(std::min(packetBytes, bytes - i * packetBytes));
        generator.Fill(plain.data(), plain.size());
        chunks.push_back(EncodePacket(PacketSequence(i, count), plain));
    }
    return chunks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_fuzz_seeds DIR\n");
        return 64;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Keep the numbers in step with the chunks when editing: message has 6 for five letters and
    // the terminator, message-split 10 for pieces of 3, 6 and 1 bytes, raw-v1 1000 for 512 + 488.
    std::vector<Seed> seeds = {
        {"list", {EncodeHeader("0", CMD_GET_PRINTER_ID_LIST)}},
        {"listw", {EncodeHeader("0", CMD_GET_PRINTER_ID_LISTW)}},
        {"status", {EncodeHeader("1", CMD_GET_PRINTER_STATUS)}},
        {"status-current", {EncodeHeader("-1", CMD_GET_PRINTER_STATUS)}},
        {"revision", {EncodeHeader("0", CMD_GET_CONF_CHANGES_NOTIFY)}},
        {"reload", {EncodeHeader("0", CMD_REREADPRINTERCONF, 0, 0)}},
        {"reload-flags1", {EncodeHeader("0", CMD_REREADPRINTERCONF, 0, 1)}},
        {"reload-flags2", {EncodeHeader("0", CMD_REREADPRINTERCONF, 0, 2)}},
        {"packet-size", {EncodeHeader("0", CMD_QUERY_PK_SIZE)}},
        {"bandwidth", {EncodeHeader("0", CMD_QUERY_BAND_WIDTH)}},
        {"billing", {EncodeHeader("0", CMD_GET_BILLING_ID)}},
        {"props", {EncodeHeader("1", CMD_GET_PRINTER_PROPS, 0, 0x3FF)}},
        {"compreconn", {EncodeHeader("1", CMD_SEND_PRINT_DATA_COMPRECONN)}},
        {"encryption", {EncodeHeader("0", CMD_START_ENCRYPTION)}},
        {"font", {EncodeHeader("0", CMD_SEND_FONT)}},
        {"query-font", {EncodeHeader("0", CMD_QUERY_FONT)}},
        {"spl-mem", {EncodeHeader("0", CMD_QUERY_SPL_MEM)}},
        {"unknown-command", {EncodeHeader("0", 99)}},
        {"message", {EncodeHeader("0", CMD_SEND_MESSAGE, 6, 1), Text("Hello", true)}},
        {"message-split", {EncodeHeader("0", CMD_SEND_MESSAGE, 10, 0), Text("Hel", false), Text("lo wor", false), Text("d", false)}},
        {"raw-v1", {EncodeHeaderV1("1", CMD_SEND_DRUCKDATA, 0, 1000), Bytes(512, 'x'), Bytes(488, 'y')}},
        {"raw-v2", {EncodeHeader("1", CMD_SEND_DRUCKDATA, 20), Text("PK\x03\x04 not a zip..", false)}},
        {"v1-list", {EncodeHeaderV1("0", CMD_GET_PRINTER_ID_LIST, 0, 0)}},
        {"v3-header", {EncodeHeaderRaw("0", 3, CMD_GET_PRINTER_ID_LIST, 0, 0)}},
        {"job-compr", Job(0, 5000, 2048, false)},
        {"job-comprex", Job(0, 20000, 4096, true)},
        {"job-postscript", Job(JOB_POSTSCRIPT_FILE, 3000, 1024, true)},
        {"job-viewer", Job(JOB_TO_VIEWER, 3000, 1024, true)},
        {"job-viewer-reports", Job(JOB_TO_VIEWER | JOB_VIEWER_REPORTS_PRINTED, 3000, 1024, true)},
        {"job-flags2", Job(2, 1000, 1000, true)},
    };
    {
        const Bytes header = EncodeHeader("1", CMD_GET_PRINTER_STATUS);
        // Cuts one header into two chunks after byte 20, so the receiver has to join them. The
        // header must have at least 20 bytes for these iterators to be valid.
        seeds.push_back({"split-header", {Bytes(header.begin(), header.begin() + 20), Bytes(header.begin() + 20, header.end())}});
    }
    // A first packet that switches the job to a PDF file through the header lines.
    {
        std::vector<Bytes> chunks{EncodeHeader("1", CMD_SEND_PRINT_DATA_COMPREX)};
        JobInfo info;
        chunks.push_back(EncodeJobInfo(info));
        const std::string data = "#KVOGPS title\n%!KVOGPS options\n%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n";
        // The packet is built from a view of data, whose size leaves out the string's terminator.
        chunks.push_back(EncodePacket(0, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}));
        seeds.push_back({"job-kvogps-pdf", chunks});
    }
    for (const Seed& seed : seeds) {
        Bytes input;
        // A chunk of 1000 bytes is preceded by E8 03; an empty one would add nothing.
        for (const Bytes& chunk : seed.chunks) kv::fuzz::AppendChunk(input, chunk);
        // Binary mode keeps the length bytes and payload unchanged on every platform. The
        // temporary stream closes the file at the end of the statement.
        std::ofstream(dir / ("seed-" + seed.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
    return 0;
}
