#pragma once
// The remote side of the print-job protocol: what a print server sends to the module and how it reads
// the replies. Pure encoding and decoding; the tools and the tests put the bytes on a connection.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::remote {

using Bytes = std::vector<std::uint8_t>;

enum Command : std::uint32_t {
    CMD_SEND_DRUCKDATA = 1,
    CMD_GET_PRINTER_ID_LIST = 2,
    CMD_SEND_MESSAGE = 3,
    CMD_SEND_FONT = 4,
    CMD_QUERY_FONT = 5,
    CMD_QUERY_SPL_MEM = 6,
    CMD_SEND_PRINT_DATA_COMPR = 7,
    CMD_QUERY_PK_SIZE = 8,
    CMD_QUERY_BAND_WIDTH = 9,
    CMD_GET_BILLING_ID = 12,
    CMD_SEND_PRINT_DATA_COMPREX = 13,
    CMD_GET_PRINTER_ID_LISTW = 14,
    CMD_START_ENCRYPTION = 16,
    CMD_GET_PRINTER_PROPS = 17,
    CMD_SEND_PRINT_DATA_COMPRECONN = 18,
    CMD_GET_CONF_CHANGES_NOTIFY = 19,
    CMD_GET_PRINTER_STATUS = 20,
    CMD_REREADPRINTERCONF = 242,
};

// One-byte acknowledgements of the module.
enum Ack : std::uint8_t {
    ACK_NEGATIVE = 0,
    ACK_ACCEPTED = 1,
    ACK_TEMP_REJECT = 2,
    ACK_REFUSED = 3,
    ACK_CANCELLED = 4,
    ACK_PROPS_FAILED = 5,
    ACK_MOBILE_CLIENT = 128,
};
std::string AckName(std::uint8_t ack);

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kPacketHeaderSize = 10;
constexpr std::size_t kPrinterIdTextSize = 20;

// Version 2 header: length at bytes 28-31, flags at 32-35. The printer ID is decimal text, NUL-padded;
// text longer than 19 bytes is cut so that the field stays terminated.
Bytes EncodeHeader(std::string_view printerId, std::uint32_t command, std::uint32_t length = 0,
                   std::uint32_t flags = 0);
// Version 1 header: uncompressed length at 28-31, compressed (raw transfer) length at 32-35.
Bytes EncodeHeaderV1(std::string_view printerId, std::uint32_t command, std::uint32_t uncompressedLength,
                     std::uint32_t compressedLength);
// Any version, for refusal tests.
Bytes EncodeHeaderRaw(std::string_view printerId, std::uint32_t version, std::uint32_t command,
                      std::uint32_t word28, std::uint32_t word32);

// Job-info flags.
constexpr std::uint16_t JOB_TO_VIEWER = 1;
constexpr std::uint16_t JOB_VIEWER_REPORTS_PRINTED = 2;
constexpr std::uint16_t JOB_NEEDS_VIEWER_V3 = 16;
constexpr std::uint16_t JOB_POSTSCRIPT_FILE = 32;

struct JobInfo {
    std::uint16_t flags = 0;
    std::optional<std::string> userName;      // 8-bit names, sent as given
    std::optional<std::string> documentName;
    std::optional<std::string> clientIdName;
    std::optional<std::string> domainName;
    bool withUtf8Names = true;                // adds the UTF-8 name fields (positions 12-15)
};
// The job-info record; throws std::length_error when the names do not fit the 16-bit positions.
Bytes EncodeJobInfo(const JobInfo& info);

// One packet: 10-byte head (sequence, compressed size, uncompressed size) and zlib `compress` data.
Bytes EncodePacket(std::uint16_t sequence, std::span<const std::uint8_t> data, int level = 6);
// Sequence numbers of a job of `count` packets: 1, 2, ... (wrapping past 65535 to 1), the last one 0.
std::uint16_t PacketSequence(std::size_t index, std::size_t count);

struct PrinterEntry {
    std::int32_t id = 0;
    std::string printerClass;  // UTF-8
    std::string name;          // UTF-8
    std::string driver;
    std::string vendor;
    bool hasVendor = false;
};
struct PrinterList {
    std::int16_t defaultId = -1;
    std::vector<PrinterEntry> entries;
};
// The whole reply, including its 4-byte length prefix. False with a reason on any malformed byte.
bool ParsePrinterList(std::span<const std::uint8_t> reply, bool wide, PrinterList& out, std::string& error);

struct PrinterStatus {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};
constexpr std::size_t kStatusReplySize = 14;
bool ParsePrinterStatus(std::span<const std::uint8_t> reply, PrinterStatus& out, std::string& error);

// The property block of CMD_GET_PRINTER_PROPS: six multi-string parts (trays, papers, resolutions,
// comment and location, colour, advanced capabilities) after the duplex word; or, when the zipped PPD
// file was asked for, the "KVPPD" block with its compressed bytes.
struct PropertyBlock {
    std::uint32_t duplex = 0;
    std::vector<std::vector<std::string>> parts;  // UTF-8; empty for the zipped PPD block
    bool zippedPpd = false;
    std::size_t zippedPpdBytes = 0;
};
// The whole block, including its 4-byte length word.
bool ParsePropertyBlock(std::span<const std::uint8_t> block, PropertyBlock& out, std::string& error);

// The reload reply: UTF-16LE text. Complete() tells whether `bytes` already holds the whole text.
bool ReloadTextComplete(std::span<const std::uint8_t> bytes);
std::string DecodeUtf16Le(std::span<const std::uint8_t> bytes);

}  // namespace kv::remote
