#pragma once
// One exchange of the remote side with the module over a byte channel: the first acknowledgement,
// one command header, its acknowledgement and its reply (the module serves one command per
// connection). Every refusal names the step and the acknowledgement that refused it.
#include <cstdint>
#include <functional>
#include <string>

#include "tools/kvproto/ByteChannel.h"
#include "tools/kvproto/RemoteProtocol.h"

namespace kv::remote {

struct SessionOptions {
    int timeoutMs = 30000;              // longest wait for any acknowledgement or reply byte
    std::uint32_t protocolVersion = 2;  // 1 sends a version-1 header (the module refuses most commands)
};

// How an exchange ended. A refusal is an acknowledgement other than the one the step expects.
struct Outcome {
    bool ok = true;
    bool refused = false;       // the module answered with a refusing acknowledgement
    std::uint8_t ack = 0;       // that acknowledgement
    std::string step;           // where: "command header (CMD_...)", "job-info record", "packet 3 of 9", ...
    std::string message;        // one line for the user

    static Outcome Success() { return {}; }
};

// Largest reply the session accepts from the module (a printer-ID list, a reload text); a longer
// one is reported as malformed instead of being buffered.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct PrintRequest {
    std::string printerId;               // decimal text, as the header carries it
    JobInfo jobInfo;                     // the job-info record sent before the packets
    std::uint64_t totalBytes = 0;        // size of the document
    std::size_t packetBytes = 65536;     // uncompressed bytes per packet (1 to 64 MiB)
    int compressionLevel = 6;
    // Fills up to `max` bytes of the document, in order; returns the count (0 only at the end) or -1
    // on a read error.
    std::function<long(std::uint8_t* buffer, std::size_t max)> read;
    // Called after each acknowledged packet with the bytes acknowledged so far.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct PrintResult {
    std::uint64_t packets = 0;
    std::uint64_t compressedBytes = 0;   // packet data and heads sent
    std::uint32_t tempRejects = 0;       // acknowledgements 2 received while waiting
};

class RemoteSession {
public:
    RemoteSession(ByteChannel& channel, SessionOptions options = {});

    // Reads the first acknowledgement (0, or 128 in mobile-client mode). Must come first.
    Outcome Open();
    std::uint8_t FirstAck() const { return m_firstAck; }

    Outcome ListPrinters(bool wide, PrinterList& out);
    Outcome Status(const std::string& printerId, PrinterStatus& out);
    Outcome Revision(std::uint32_t& out);
    // The reload text, decoded to UTF-8.
    Outcome Reload(std::uint32_t flags, std::string& text);
    // Sends the message; with waitForConfirmation, also waits (up to the time-out) for the second
    // acknowledgement that the user confirmed it, and reports in `confirmed`.
    Outcome Message(const std::string& text, std::uint32_t type, bool waitForConfirmation, bool& confirmed);
    // CMD_GET_PRINTER_PROPS with the request flags of the header; printer ID "-1" is the default printer.
    Outcome Properties(const std::string& printerId, std::uint32_t flags, PropertyBlock& out);
    // CMD_SEND_PRINT_DATA_COMPREX: header, job-info record, then one packet per acknowledgement.
    Outcome Print(const PrintRequest& request, PrintResult& result);

private:
    Outcome SendBytes(const Bytes& bytes, const std::string& step);
    Outcome ReadExact(std::uint8_t* out, std::size_t count, const std::string& step);
    Outcome ReadAck(const std::string& step, std::uint8_t& ack);
    // Sends a header and expects acknowledgement 1.
    Outcome SendCommand(const std::string& printerId, std::uint32_t command, std::uint32_t length,
                        std::uint32_t flags);
    Outcome Refusal(const std::string& step, std::uint8_t ack, const std::string& why);

    ByteChannel& m_channel;
    SessionOptions m_options;
    std::uint8_t m_firstAck = 0;
    // Bytes received beyond what the last read needed (an acknowledgement and its reply may arrive
    // in one piece).
    Bytes m_pending;
    std::size_t m_pendingPos = 0;
};

// The protocol's name of a command ("CMD_GET_PRINTER_STATUS"), or its number.
std::string CommandName(std::uint32_t command);

}  // namespace kv::remote
