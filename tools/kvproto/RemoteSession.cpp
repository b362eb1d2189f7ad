/*
 * Runs command exchanges with the module over a byte channel and reports in an Outcome how each
 * one ended. The command methods share one path: SendCommand writes the header and waits for
 * acknowledgement 1, then the method reads its reply or sends its data, leaving the byte layouts
 * to the RemoteProtocol functions. Input goes through ReadExact, which keeps surplus bytes in
 * m_pending for the next read, so reading the channel around it would lose data. Open has to take
 * the greeting off the stream before a command is sent. A failed step ends the method at once and
 * leaves the rest of the exchange unread.
 */
#include "tools/kvproto/RemoteSession.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/ByteReader.h"

namespace kv::remote {

// The texts are spelled out because an enumerator has no name at run time. A number without an
// enumerator still gets a readable label: 10 gives "command 10".
std::string CommandName(std::uint32_t command) {
    switch (command) {
        case CMD_SEND_DRUCKDATA: return "CMD_SEND_DRUCKDATA";
        case CMD_GET_PRINTER_ID_LIST: return "CMD_GET_PRINTER_ID_LIST";
        case CMD_SEND_MESSAGE: return "CMD_SEND_MESSAGE";
        case CMD_SEND_FONT: return "CMD_SEND_FONT";
        case CMD_QUERY_FONT: return "CMD_QUERY_FONT";
        case CMD_QUERY_SPL_MEM: return "CMD_QUERY_SPL_MEM";
        case CMD_SEND_PRINT_DATA_COMPR: return "CMD_SEND_PRINT_DATA_COMPR";
        case CMD_QUERY_PK_SIZE: return "CMD_QUERY_PK_SIZE";
        case CMD_QUERY_BAND_WIDTH: return "CMD_QUERY_BAND_WIDTH";
        case CMD_GET_BILLING_ID: return "CMD_GET_BILLING_ID";
        case CMD_SEND_PRINT_DATA_COMPREX: return "CMD_SEND_PRINT_DATA_COMPREX";
        case CMD_GET_PRINTER_ID_LISTW: return "CMD_GET_PRINTER_ID_LISTW";
        case CMD_START_ENCRYPTION: return "CMD_START_ENCRYPTION";
        case CMD_GET_PRINTER_PROPS: return "CMD_GET_PRINTER_PROPS";
        case CMD_SEND_PRINT_DATA_COMPRECONN: return "CMD_SEND_PRINT_DATA_COMPRECONN";
        case CMD_GET_CONF_CHANGES_NOTIFY: return "CMD_GET_CONF_CHANGES_NOTIFY";
        case CMD_GET_PRINTER_STATUS: return "CMD_GET_PRINTER_STATUS";
        case CMD_REREADPRINTERCONF: return "CMD_REREADPRINTERCONF";
        default: return "command " + std::to_string(command);
    }
}

namespace {

// For failures without a refusing acknowledgement: a lost connection, a time-out, a malformed
// reply or bad local input. refused stays false and ack stays 0, which is also ACK_NEGATIVE, so
// check refused before reading anything into ack.
Outcome Broken(const std::string& step, const std::string& why) {
    Outcome o;
    o.ok = false;
    o.step = step;
    o.message = step + ": " + why;
    return o;
}

std::string HeaderStep(std::uint32_t command) { return "command header (" + CommandName(command) + ")"; }

}  // namespace

// The channel is held by reference, so it has to outlive the session.
RemoteSession::RemoteSession(ByteChannel& channel, SessionOptions options) : m_channel(channel), m_options(options) {}

// Counterpart of Broken for an answer that did arrive: refused is set and ack keeps the byte. With
// an empty why, the message ends after the acknowledgement name.
Outcome RemoteSession::Refusal(const std::string& step, std::uint8_t ack, const std::string& why) {
    Outcome o;
    o.ok = false;
    o.refused = true;
    o.ack = ack;
    o.step = step;
    o.message = "refused at " + step + ": acknowledgement " + AckName(ack);
    if (!why.empty()) o.message += " - " + why;
    return o;
}

Outcome RemoteSession::SendBytes(const Bytes& bytes, const std::string& step) {
    std::string error;
    if (!m_channel.Send(bytes, error)) return Broken(step, "connection lost while sending (" + error + ")");
    return Outcome::Success();
}

// Serves the read from m_pending first and goes to the channel only when that is used up. If an
// acknowledgement and a 14-byte status reply arrive as one 15-byte piece, ReadAck takes the first
// byte and the reply read gets the other 14 without touching the channel. A count of 0 succeeds at
// once. The time limit applies to each receive, not to the whole count.
Outcome RemoteSession::ReadExact(std::uint8_t* out, std::size_t count, const std::string& step) {
    std::size_t done = 0;
    while (done < count) {
        if (m_pendingPos < m_pending.size()) {
            const std::size_t n = std::min(count - done, m_pending.size() - m_pendingPos);
            std::copy_n(m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingPos), n, out + done);
            m_pendingPos += n;
            done += n;
            continue;
        }
        // All buffered bytes are used up here, so the buffer may be overwritten. It is widened to
        // give the receive room and cut to n afterwards, so that size() again marks the end of the
        // received data.
        m_pending.resize(64 * 1024);
        m_pendingPos = 0;
        std::string error;
        const long n = m_channel.ReceiveSome(m_pending.data(), m_pending.size(), m_options.timeoutMs, error);
        if (n <= 0) {
            // Without this the buffer would still hold 64 KiB of filler with m_pendingPos at 0,
            // and a later read would hand it out as received data.
            m_pending.clear();
            return Broken(step, n == 0 ? "the host closed the connection" : "no answer (" + error + ")");
        }
        m_pending.resize(static_cast<std::size_t>(n));
    }
    return Outcome::Success();
}

Outcome RemoteSession::ReadAck(const std::string& step, std::uint8_t& ack) {
    return ReadExact(&ack, 1, step);
}

Outcome RemoteSession::Open() {
    const std::string step = "first acknowledgement";
    Outcome o = ReadAck(step, m_firstAck);
    if (!o.ok) return o;
    // Here 0 is a greeting, while after a header it is a refusal. A greeting left unread would be
    // taken by SendCommand as the answer to its header.
    if (m_firstAck != ACK_NEGATIVE && m_firstAck != ACK_MOBILE_CLIENT)
        return Refusal(step, m_firstAck, "expected 0 or 128 as the greeting of a new connection");
    return o;
}

Outcome RemoteSession::SendCommand(const std::string& printerId, std::uint32_t command, std::uint32_t length,
                                   std::uint32_t flags) {
    const std::string step = HeaderStep(command);
    // Both encoders place length and flags in the last two header words; the raw one is needed to
    // send another version number.
    const Bytes header = m_options.protocolVersion == 2
                             ? EncodeHeader(printerId, command, length, flags)
                             : EncodeHeaderRaw(printerId, m_options.protocolVersion, command, length, flags);
    if (Outcome o = SendBytes(header, step); !o.ok) return o;
    std::uint8_t ack = 0;
    if (Outcome o = ReadAck(step, ack); !o.ok) return o;
    if (ack == ACK_ACCEPTED) return Outcome::Success();
    std::string why;
    // The first matching branch wins, so the specific causes stand before the general one for the
    // same acknowledgement. A code without a branch, such as ACK_CANCELLED, leaves why empty.
    if (ack == ACK_NEGATIVE && m_options.protocolVersion < 2)
        why = "the module needs protocol version 2 for this command (sent version " +
              std::to_string(m_options.protocolVersion) + ")";
    else if (ack == ACK_NEGATIVE)
        why = "the module rejected the header";
    else if (ack == ACK_PROPS_FAILED && command == CMD_GET_PRINTER_PROPS)
        why = "no properties for printer " + printerId + " (unknown printer ID, or the request failed or timed out)";
    else if (ack == ACK_REFUSED && command == CMD_GET_PRINTER_PROPS)
        why = "the module does not send printer properties (SendProperties is off)";
    else if (ack == ACK_REFUSED && command == CMD_GET_PRINTER_STATUS)
        why = "the status of printer " + printerId + " is not available (unknown printer ID?)";
    else if (ack == ACK_REFUSED)
        why = "the module does not accept this command";
    return Refusal(step, ack, why);
}

Outcome RemoteSession::ListPrinters(bool wide, PrinterList& out) {
    const std::uint32_t command = wide ? CMD_GET_PRINTER_ID_LISTW : CMD_GET_PRINTER_ID_LIST;
    if (Outcome o = SendCommand("0", command, 0, 0); !o.ok) return o;
    const std::string step = "printer-ID list reply";
    Bytes reply(4);
    if (Outcome o = ReadExact(reply.data(), 4, step); !o.ok) return o;
    ByteReader r(reply);
    std::uint32_t length = 0;
    r.ReadU32(length);
    // Checked before the resize, so a wrong length word cannot make the session allocate up to 4
    // GiB. The limit counts the bytes after the prefix.
    if (length > kMaxReplyBytes) return Broken(step, "announced length " + std::to_string(length) + " is too large");
    // The prefix stays in front because ParsePrinterList expects the whole reply. With length 0
    // the next read returns without waiting.
    reply.resize(4 + static_cast<std::size_t>(length));
    if (Outcome o = ReadExact(reply.data() + 4, length, step); !o.ok) return o;
    std::string error;
    if (!ParsePrinterList(reply, wide, out, error)) return Broken(step, "malformed (" + error + ")");
    return Outcome::Success();
}

Outcome RemoteSession::Status(const std::string& printerId, PrinterStatus& out) {
    if (Outcome o = SendCommand(printerId, CMD_GET_PRINTER_STATUS, 0, 0); !o.ok) return o;
    const std::string step = "printer status reply";
    // This reply has a fixed size and no length word to read first.
    Bytes reply(kStatusReplySize);
    if (Outcome o = ReadExact(reply.data(), reply.size(), step); !o.ok) return o;
    std::string error;
    if (!ParsePrinterStatus(reply, out, error)) return Broken(step, "malformed (" + error + ")");
    return Outcome::Success();
}

Outcome RemoteSession::Properties(const std::string& printerId, std::uint32_t flags, PropertyBlock& out) {
    if (Outcome o = SendCommand(printerId, CMD_GET_PRINTER_PROPS, 0, flags); !o.ok) return o;
    const std::string step = "property block";
    Bytes block(4);
    if (Outcome o = ReadExact(block.data(), 4, step); !o.ok) return o;
    std::uint32_t length = 0;
    ByteReader(block).ReadU32(length);
    // As in ListPrinters, the limit is applied before the block grows, and the length word stays
    // part of what the parser gets.
    if (length > kMaxReplyBytes) return Broken(step, "announced length " + std::to_string(length) + " is too large");
    block.resize(4 + static_cast<std::size_t>(length));
    if (Outcome o = ReadExact(block.data() + 4, length, step); !o.ok) return o;
    std::string error;
    if (!ParsePropertyBlock(block, out, error)) return Broken(step, "malformed (" + error + ")");
    return Outcome::Success();
}

Outcome RemoteSession::Revision(std::uint32_t& out) {
    if (Outcome o = SendCommand("0", CMD_GET_CONF_CHANGES_NOTIFY, 0, 0); !o.ok) return o;
    // The reply is a bare 32-bit number with no length in front.
    Bytes reply(4);
    if (Outcome o = ReadExact(reply.data(), 4, "revision reply"); !o.ok) return o;
    ByteReader(reply).ReadU32(out);
    return Outcome::Success();
}

Outcome RemoteSession::Reload(std::uint32_t flags, std::string& text) {
    if (Outcome o = SendCommand("0", CMD_REREADPRINTERCONF, 0, flags); !o.ok) return o;
    // The text has no length field: it ends with an empty line (or is the single line feed of flags
    // bit 0). Read it two bytes at a time until it is complete.
    const std::string step = "reload reply";
    Bytes bytes;
    while (!ReloadTextComplete(bytes)) {
        // Tested before two more bytes are added. The limit is even, so the text never grows past
        // it, and one that does not end stops with an error.
        if (bytes.size() >= kMaxReplyBytes) return Broken(step, "text longer than the reply limit");
        // Two bytes are one UTF-16 code unit, so the completeness test never sees half a unit.
        // Reads this small cost little because ReadExact serves them from m_pending.
        std::uint8_t unit[2];
        if (Outcome o = ReadExact(unit, 2, step); !o.ok) return o;
        bytes.insert(bytes.end(), unit, unit + 2);
    }
    text = DecodeUtf16Le(bytes);
    return Outcome::Success();
}

Outcome RemoteSession::Message(const std::string& text, std::uint32_t type, bool waitForConfirmation,
                               bool& confirmed) {
    confirmed = false;
    Bytes body(text.begin(), text.end());
    // The terminating NUL counts in the announced length: "Hi" goes out as 3 bytes, an empty text
    // as 1.
    body.push_back(0);
    if (body.size() > 0xFFFFFFFFu) return Broken("message body", "text too long");
    // The message type travels in the flags word of the header. The body follows only once the
    // header is accepted.
    if (Outcome o = SendCommand("0", CMD_SEND_MESSAGE, static_cast<std::uint32_t>(body.size()), type); !o.ok)
        return o;
    if (Outcome o = SendBytes(body, "message body"); !o.ok) return o;
    if (!waitForConfirmation) return Outcome::Success();
    std::uint8_t ack = 0;
    const std::string step = "message confirmation";
    Outcome o = ReadAck(step, ack);
    if (!o.ok) return o;  // no confirmation in time: the caller reports it
    // A time-out leaves refused false, another acknowledgement sets it; confirmed stays false in
    // both cases.
    if (ack != ACK_ACCEPTED) return Refusal(step, ack, "");
    confirmed = true;
    return o;
}

Outcome RemoteSession::Print(const PrintRequest& request, PrintResult& result) {
    // Cleared first, so after a failure partway the counts show how far this job got.
    result = {};
    // A size of 0 would divide by zero in the packet count. The upper bound limits the buffer,
    // which is allocated at full packet size even for a small document.
    if (request.packetBytes == 0 || request.packetBytes > (64u << 20))
        return Broken("print", "packet size must be 1 byte to 64 MiB");
    Bytes record;
    // Encoded before the header is sent, so names that do not fit fail while nothing has gone to
    // the module.
    try {
        record = EncodeJobInfo(request.jobInfo);
    } catch (const std::length_error&) {
        return Broken("job-info record", "user and document names do not fit into the record");
    }
    if (Outcome o = SendCommand(request.printerId, CMD_SEND_PRINT_DATA_COMPREX, 0, 0); !o.ok) return o;

    std::uint8_t ack = 0;
    if (Outcome o = SendBytes(record, "job-info record"); !o.ok) return o;
    if (Outcome o = ReadAck("job-info record", ack); !o.ok) return o;
    if (ack != ACK_ACCEPTED)
        return Refusal("job-info record", ack,
                       ack == ACK_REFUSED ? "the record or its flags " + std::to_string(request.jobInfo.flags) +
                                                " are not accepted"
                                          : "");

    // One packet in flight: the next is sent only after the acknowledgement of the previous one, and
    // only one packet of the document is ever held here.
    const std::uint64_t count =
        request.totalBytes == 0 ? 1 : (request.totalBytes + request.packetBytes - 1) / request.packetBytes;
    std::vector<std::uint8_t> plain(request.packetBytes);
    std::uint64_t done = 0;
    // The count is rounded up: 150000 bytes in packets of 65536 make 3 packets of 65536, 65536 and
    // 18928 bytes, with sequence numbers 1, 2 and 0. An empty document still takes one packet,
    // without data and with sequence number 0, so the module sees an end.
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(request.packetBytes, request.totalBytes - done));
        std::size_t have = 0;
        // read may return less than asked, so the packet is filled up here; the count relies on
        // all packets but the last being full. For an empty document read is not called.
        while (have < want) {
            const long n = request.read(plain.data() + have, want - have);
            if (n <= 0) return Broken("print", n == 0 ? "the document ended early" : "cannot read the document");
            have += static_cast<std::size_t>(n);
        }
        const std::string step = "packet " + std::to_string(index + 1) + " of " + std::to_string(count);
        Bytes packet;
        try {
            packet = EncodePacket(PacketSequence(index, count), {plain.data(), have}, request.compressionLevel);
        } catch (const std::exception& e) {
            return Broken(step, e.what());
        }
        if (Outcome o = SendBytes(packet, step); !o.ok) return o;
        // Added once the packet is sent, before its answer, so a refused packet is included.
        result.compressedBytes += packet.size();
        ++result.packets;
        // Acknowledgement 2 is not the final answer: the packet is not sent again, the loop just
        // reads on, and each wait gets the full time limit.
        for (;;) {
            if (Outcome o = ReadAck(step, ack); !o.ok) return o;
            if (ack != ACK_TEMP_REJECT) break;
            ++result.tempRejects;  // held back by a busy viewer; the final answer follows later
        }
        if (ack != ACK_ACCEPTED) {
            std::string why;
            if (ack == ACK_CANCELLED)
                why = "the job was cancelled on the printer";
            else if (ack == ACK_NEGATIVE && index == 0)
                why = "the module could not open printer " + request.printerId +
                      " (unknown printer ID?) or could not print the first packet";
            else if (ack == ACK_NEGATIVE)
                why = "the module could not decompress or print the packet";
            return Refusal(step, ack, why);
        }
        // Moves on only after acceptance. In the example above, progress reports 65536, 131072 and
        // 150000.
        done += have;
        if (request.progress) request.progress(done, request.totalBytes);
    }
    return Outcome::Success();
}

}  // namespace kv::remote
