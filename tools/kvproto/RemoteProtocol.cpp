/*
 * Builds the binary records of the print protocol and takes its replies apart. The Encode
 * functions return finished byte strings: a header, a job-info record, or a packet of
 * zlib-compressed data numbered by PacketSequence. The Parse functions walk a reply with a
 * bounds-checked ByteReader and return false with a reason, through Fail, at the first field that
 * is short or inconsistent; the output may be partly filled by then, so use it after a true
 * result. Encoding failures are thrown as exceptions instead. The functions share no state between
 * calls.
 */
#include "tools/kvproto/RemoteProtocol.h"

#include <zlib.h>

#include <stdexcept>

#include "foundation/ByteReader.h"
#include "platform/text.h"

namespace kv::remote {

std::string AckName(std::uint8_t ack) {
    switch (ack) {
        case ACK_NEGATIVE: return "0 (negative/abort)";
        case ACK_ACCEPTED: return "1 (accepted)";
        case ACK_TEMP_REJECT: return "2 (temporary reject)";
        case ACK_REFUSED: return "3 (refused)";
        case ACK_CANCELLED: return "4 (print job cancelled)";
        case ACK_PROPS_FAILED: return "5 (property request failed)";
        case ACK_MOBILE_CLIENT: return "128 (mobile client)";
        default: return std::to_string(ack) + " (unknown)";
    }
}

// The last two words mean different things by version: EncodeHeader (version 2) puts length and
// flags there, EncodeHeaderV1 the uncompressed and the compressed length.
Bytes EncodeHeaderRaw(std::string_view printerId, std::uint32_t version, std::uint32_t command,
                      std::uint32_t word28, std::uint32_t word32) {
    ByteWriter w;
    w.FixedCString(printerId, kPrinterIdTextSize);
    w.U32(version);
    w.U32(command);
    w.U32(word28);
    w.U32(word32);
    return std::move(w.Bytes());
}

Bytes EncodeHeader(std::string_view printerId, std::uint32_t command, std::uint32_t length, std::uint32_t flags) {
    return EncodeHeaderRaw(printerId, 2, command, length, flags);
}

Bytes EncodeHeaderV1(std::string_view printerId, std::uint32_t command, std::uint32_t uncompressedLength,
                     std::uint32_t compressedLength) {
    return EncodeHeaderRaw(printerId, 1, command, uncompressedLength, compressedLength);
}

Bytes EncodeJobInfo(const JobInfo& info) {
    // Size of the eight 16-bit fields written below. Text positions count from the start of the
    // record, so a field added there must be added here too, or the positions point at the wrong
    // bytes.
    constexpr std::size_t kFixed = 16;
    ByteWriter strings;
    // Appends a text and returns its position: the first one present lands at 16, the next right
    // behind it. As no text can start at 0, 0 marks an absent one, while a present but empty text
    // still gets a position.
    auto place = [&](const std::optional<std::string>& text) -> std::size_t {
        if (!text) return 0;
        const std::size_t at = kFixed + strings.Size();
        strings.CString(*text);
        return at;
    };
    const std::size_t user = place(info.userName);
    const std::size_t doc = place(info.documentName);
    const std::size_t client = place(info.clientIdName);
    const std::size_t domain = place(info.domainName);
    // The names are stored a second time for the UTF-8 fields; without the option both positions
    // stay 0.
    std::size_t utf8User = 0, utf8Doc = 0;
    if (info.withUtf8Names) {
        utf8User = place(info.userName);
        utf8Doc = place(info.documentName);
    }
    const std::size_t total = kFixed + strings.Size();
    // Checked before the casts below: the total and the positions, none larger than it, then fit
    // in 16 bits without being cut off.
    if (total > 0xFFFF) throw std::length_error("job-info record longer than 65535 bytes");
    // The module reads the UTF-8 names only when the user name position lies past byte 12.
    ByteWriter w;
    w.U16(static_cast<std::uint16_t>(total));
    w.U16(info.flags);
    w.U16(static_cast<std::uint16_t>(user));
    w.U16(static_cast<std::uint16_t>(doc));
    w.U16(static_cast<std::uint16_t>(client));
    w.U16(static_cast<std::uint16_t>(domain));
    w.U16(static_cast<std::uint16_t>(utf8User));
    w.U16(static_cast<std::uint16_t>(utf8Doc));
    w.Append(strings.Bytes());
    return std::move(w.Bytes());
}

Bytes EncodePacket(std::uint16_t sequence, std::span<const std::uint8_t> data, int level) {
    // The worst-case size, so compress2 has room even for data that does not shrink; the call then
    // replaces it with the real size, to which the buffer is cut.
    uLongf compressedSize = compressBound(static_cast<uLong>(data.size()));
    Bytes out(kPacketHeaderSize + compressedSize);
    const int rc = compress2(out.data() + kPacketHeaderSize, &compressedSize, data.data(),
                             static_cast<uLong>(data.size()), level);
    if (rc != Z_OK) throw std::runtime_error("zlib compress failed");
    out.resize(kPacketHeaderSize + compressedSize);
    // Written last because the compressed size is known only now. The fields take 2 + 4 + 4 = 10
    // bytes, which kPacketHeaderSize must match, or the head overlaps the data or leaves a gap.
    ByteWriter head;
    head.U16(sequence);
    head.U32(static_cast<std::uint32_t>(compressedSize));
    head.U32(static_cast<std::uint32_t>(data.size()));
    std::copy(head.Bytes().begin(), head.Bytes().end(), out.begin());
    return out;
}

// Number 0 is kept for the last packet: three packets get 1, 2, 0. In longer jobs index 65534 gets
// 65535 and index 65535 starts again at 1, so the wrap does not produce a 0 midway.
std::uint16_t PacketSequence(std::size_t index, std::size_t count) {
    if (index + 1 == count) return 0;
    return static_cast<std::uint16_t>(index % 65535 + 1);
}

namespace {

bool Fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

// One variable text of an entry, bounded by the end of the entry's variable part.
bool ReadText(ByteReader& r, bool wide, std::string& out) {
    if (wide) {
        std::u16string s;
        for (;;) {
            std::uint16_t c;
            if (!r.ReadU16(c)) return false;
            if (c == 0) break;
            s.push_back(static_cast<char16_t>(c));
        }
        out = kv::text::ToUtf8(s);
        return true;
    }
    // With 4 bytes left, "abc" and its NUL give 4 > 3 and pass; "abcd" without a NUL gives 4 > 4
    // and fails.
    const std::size_t before = r.Remaining();
    out = r.ReadCString();
    return before > out.size();  // a NUL was found inside the part
}

}  // namespace

bool ParsePrinterList(std::span<const std::uint8_t> reply, bool wide, PrinterList& out, std::string& error) {
    ByteReader r(reply);
    std::uint32_t length = 0;
    std::uint16_t count = 0;
    if (!r.ReadU32(length) || !r.ReadU16(count) || !r.ReadI16(out.defaultId))
        return Fail(error, "printer list shorter than its 8-byte head");
    // The length field does not count itself: a list without printers is 8 bytes long and says 4.
    // The reads above have taken 8 bytes, so the subtraction cannot wrap.
    if (length != reply.size() - 4) return Fail(error, "printer list length field does not match the reply");
    out.entries.clear();
    for (std::uint16_t i = 0; i < count; ++i) {
        PrinterEntry e;
        std::uint16_t varLength = 0;
        if (wide) {
            // The wide head is 2 + 16 + 2 = 20 bytes, with a binary id and a class of up to 8
            // UTF-16 units.
            std::uint16_t id = 0;
            std::span<const std::uint8_t> cls;
            if (!r.ReadU16(id) || !r.ReadSpan(16, cls) || !r.ReadU16(varLength))
                return Fail(error, "printer entry head cut short");
            e.id = id;
            ByteReader c(cls);
            e.printerClass = kv::text::ToUtf8(c.ReadWString(8));
        } else {
            // The narrow head is 12 + 8 + 2 = 22 bytes, and its id is decimal text; text that is
            // no number becomes 0.
            std::span<const std::uint8_t> idText, cls;
            if (!r.ReadSpan(12, idText) || !r.ReadSpan(8, cls) || !r.ReadU16(varLength))
                return Fail(error, "printer entry head cut short");
            ByteReader t(idText), c(cls);
            e.id = static_cast<std::int32_t>(std::strtol(t.ReadCString().c_str(), nullptr, 10));
            e.printerClass = c.ReadCString();
        }
        std::span<const std::uint8_t> var;
        if (!r.ReadSpan(varLength, var)) return Fail(error, "printer entry variable part cut short");
        // The texts get a reader of their own, so one without an end cannot run into the next
        // entry.
        ByteReader v(var);
        // The third text is read to step over it; its content is dropped.
        std::string empty;
        if (!ReadText(v, wide, e.name) || !ReadText(v, wide, e.driver) || !ReadText(v, wide, empty))
            return Fail(error, "printer entry texts malformed");
        const std::size_t closing = wide ? 2 : 1;
        // More than the closing NUL left means a vendor text follows. In a narrow entry, 5 bytes
        // left can be a three-letter vendor, its NUL and the closing one; 1 byte left means no
        // vendor.
        if (v.Remaining() > closing) {
            if (!ReadText(v, wide, e.vendor)) return Fail(error, "printer entry vendor malformed");
            e.hasVendor = true;
        }
        if (v.Remaining() != closing) return Fail(error, "printer entry does not end with one NUL");
        out.entries.push_back(std::move(e));
    }
    if (!r.AtEnd()) return Fail(error, "bytes after the last printer entry");
    return true;
}

bool ParsePrinterStatus(std::span<const std::uint8_t> reply, PrinterStatus& out, std::string& error) {
    ByteReader r(reply);
    std::uint16_t size = 0, zero = 1, tail = 0;
    if (!r.ReadU16(size) || !r.ReadU16(zero) || !r.ReadU32(out.low) || !r.ReadU32(out.high) || !r.ReadU16(tail))
        return Fail(error, "status reply shorter than 14 bytes");
    if (size != kStatusReplySize || zero != 0 || tail != 0xFFFF) return Fail(error, "status reply malformed");
    return true;
}

bool ParsePropertyBlock(std::span<const std::uint8_t> block, PropertyBlock& out, std::string& error) {
    out = PropertyBlock{};
    ByteReader r(block);
    std::uint32_t length = 0, parts = 0;
    if (!r.ReadU32(length) || length != r.Remaining()) return Fail(error, "property block length word disagrees");
    if (!r.ReadU32(parts) || !r.ReadU32(out.duplex)) return Fail(error, "property block head cut short");
    static constexpr std::uint8_t kPpdMark[] = {'K', 'V', 'P', 'P', 'D'};
    std::span<const std::uint8_t> mark;
    // The order of the tests matters: the mark is read only when both words are 0, so a six-part
    // block loses no bytes to it. A zero head without the mark fails the part count below.
    if (parts == 0 && out.duplex == 0 && r.ReadSpan(sizeof kPpdMark, mark) &&
        std::equal(mark.begin(), mark.end(), kPpdMark)) {
        out.zippedPpd = true;
        out.zippedPpdBytes = r.Remaining();
        return true;
    }
    if (parts != 6) return Fail(error, "property block has " + std::to_string(parts) + " parts, not 6");
    for (std::uint32_t i = 0; i < parts; ++i) {
        std::vector<std::string> strings;
        // A part is a run of NUL-terminated UTF-16 strings ended by an empty one: "A" and "B" are
        // stored as A 0 B 0 0.
        for (;;) {
            std::u16string text;
            for (std::uint16_t unit = 0;;) {
                if (!r.ReadU16(unit)) return Fail(error, "part " + std::to_string(i + 1) + " is not terminated");
                if (unit == 0) break;
                text.push_back(static_cast<char16_t>(unit));
            }
            if (text.empty()) {
                // The part's closing NUL; a part without strings is two of them.
                std::uint16_t second = 0;
                if (strings.empty() && (!r.ReadU16(second) || second != 0))
                    return Fail(error, "part " + std::to_string(i + 1) + " starts with an empty string");
                break;
            }
            strings.push_back(kv::text::ToUtf8(text));
        }
        out.parts.push_back(std::move(strings));
    }
    if (!r.AtEnd()) return Fail(error, "bytes after the sixth part");
    return true;
}

// Complete means ending in two line feeds, or being a single line feed and nothing else. An odd
// byte count is a unit cut in half and so not complete. The one-unit case returns first, which
// keeps n - 2 from wrapping.
bool ReloadTextComplete(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes.size() % 2) return false;
    const std::size_t n = bytes.size() / 2;
    auto at = [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    if (n == 1) return at(0) == u'\n';
    return at(n - 1) == u'\n' && at(n - 2) == u'\n';
}

std::string DecodeUtf16Le(std::span<const std::uint8_t> bytes) {
    std::u16string s;
    // Stopping at i + 1 drops an odd last byte: 5 bytes give two units.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return kv::text::ToUtf8(s);
}

}  // namespace kv::remote
