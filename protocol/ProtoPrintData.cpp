// Compressed print data: the job-info record of CMD_SEND_PRINT_DATA_COMPREX and the packets of
// both compressed commands, inflated and handed to the printer output (or the viewer).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "config/Config.h"
#include "foundation/ByteReader.h"
#include "foundation/DebugLog.h"
#include "platform/text.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"
#include "protocol/KvView.h"
#include "protocol/PacketInflate.h"
#include "protocol/Proto.h"

namespace {

// Collects a length-prefixed job-info record across received pieces, then a run of packets, each a
// small head followed by compressed bytes, and passes the inflated data to the printer output or
// to the viewer's stream parser. GetJobHeader checks the record and calls StartPackets; from then
// on CMD_SendPrintDataCompr switches between PROTO_WAITPACKETHEADER and PROTO_GETDATA and calls
// ProcessPacket once per complete packet. The record's flags choose the destination, and sequence
// number 0 marks the last packet. Progress lives in members, so input may be split at arbitrary
// points. A refusal sets PROTO_CMDERR, which stops the loop. Viewer state is changed under
// m_viewerLock.
constexpr DWORD kPrintCancelledError = 63;  // the spooler's "print cancelled"
// This and the next constant are masks for the flags word at record offset 2. Both can be tested
// on one job, and the PostScript bit then wins over the viewer bit.
constexpr WORD kJobToViewer = 1;
constexpr WORD kJobToPostScriptFile = 32;
}  // namespace

// Offsets count from the record's start, length field included: 2 holds the flags, 4, 6, 8 and 10
// the positions of the 8-bit user, document, client and domain names, 12 and 14 those of the UTF-8
// user and document names.
WORD CProto::JobInfoField(DWORD offset) const {
    // Records shorter than the fixed part (2 to 15 bytes) lack some fields: those read as 0,
    // which means absent.
    kv::ByteReader reader(m_jobInfo.data(), m_jobInfo.size());
    std::uint16_t value = 0;
    if (!reader.Seek(offset) || !reader.ReadU16(value))
        return 0;
    return value;
}

// Can be called again with each further piece: m_jobHeaderByteCount counts the bytes taken so far,
// the two length bytes included, and must be 0 when a record starts. An incomplete record returns
// without an acknowledgement; exactly one is sent when the record is complete or refused.
void CProto::GetJobHeader(const BYTE* data, DWORD length) {
    KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:108 [CProto::GetJobHeader] ", u"extracting JOBHEADER (%d) (Proto 0x%x)",
           static_cast<int>(length), m_engineId);
    kv::ByteReader chunk(data, length);
    // The two length bytes may arrive in different pieces, so they are gathered singly; the
    // record's buffer can be sized only once both are there.
    while (m_jobHeaderByteCount < 2 && !chunk.AtEnd()) {
        chunk.ReadU8(m_jobHeaderLengthBytes[m_jobHeaderByteCount]);
        ++m_jobHeaderByteCount;
        if (m_jobHeaderByteCount == 2) {
            // Low byte first: the bytes 0x2C 0x01 give 0x012C, a record of 300 bytes.
            m_jobHeaderLength = static_cast<WORD>(m_jobHeaderLengthBytes[0] | (m_jobHeaderLengthBytes[1] << 8));
            // The record's own 16-bit length bounds it at 65535 bytes; below 2 it cannot even hold
            // that field and is refused before anything is allocated.
            if (m_jobHeaderLength < 2) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:119 [CProto::GetJobHeader] ",
                       u"OnReceive: WAITJOBHEADER received illegal header, len=%d (Proto 0x%x)",
                       static_cast<int>(m_jobHeaderLength), m_engineId);
                _SendAck(ACK_REFUSED);
                m_state = PROTO_CMDERR;
                return;
            }
            KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:126 [CProto::AllocateJobInfo] ", u"len: %d (Proto 0x%x)",
                   static_cast<int>(m_jobHeaderLength), m_engineId);
            m_jobInfo.assign(m_jobHeaderLength, 0);
            // The length bytes are put back at the front so that the field offsets and name
            // positions, which count from the record's start, index m_jobInfo directly.
            m_jobInfo[0] = m_jobHeaderLengthBytes[0];
            m_jobInfo[1] = m_jobHeaderLengthBytes[1];
        }
    }
    if (m_jobHeaderByteCount < 2)
        return;
    // For a record of 40 bytes arriving in a first piece of 50, 2 bytes are counted, 38 are
    // missing and 48 remain: 38 are taken and the 10 left over lead to the refusal below. A record
    // of length 2 misses nothing and is complete at once.
    const DWORD missing = m_jobHeaderLength - m_jobHeaderByteCount;
    const DWORD take = std::min<DWORD>(missing, static_cast<DWORD>(chunk.Remaining()));
    chunk.ReadBytes(m_jobInfo.data() + m_jobHeaderByteCount, take);
    m_jobHeaderByteCount += take;
    // A piece has to end with the record at the latest; packet data cannot share a piece with it.
    if (!chunk.AtEnd()) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:139 [CProto::GetJobHeader] ",
               u"OnReceive: WAITJOBHEADER received (%d) extra Bytes (Proto 0x%x)", static_cast<int>(chunk.Remaining()),
               m_engineId);
        _SendAck(ACK_REFUSED);
        m_state = PROTO_CMDERR;
        return;
    }
    if (m_jobHeaderByteCount < m_jobHeaderLength)
        return;

    ConvertJobInfoStringsIntoUnicode();
    // This may also rewrite the flags inside the record, so it has to run before anything that
    // picks the job's destination from them.
    if (!CheckJobInfoFlags()) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:151 [CProto::GetJobHeader] ",
               u"OnReceive: unknown CMD_SEND_PRINT_DATA_COMPREX flags received (%d) (Proto 0x%x)",
               static_cast<int>(JobInfoField(2)), m_engineId);
        _SendAck(ACK_REFUSED);
        m_state = PROTO_CMDERR;
        return;
    }
    FillViewJobDescription();
    // The state is set up for packets before the acknowledgement tells the sender to go on.
    StartPackets();
    _SendAck(ACK_ACCEPTED);
}

namespace {
// An 8-bit name at pos inside the record, up to its NUL or the record's end.
std::string RecordText(const std::vector<BYTE>& record, WORD pos) {
    // The result of Seek is not tested here, so pos must lie inside the record; convertAnsi checks
    // that before it calls.
    kv::ByteReader reader(record.data(), record.size());
    reader.Seek(pos);
    return reader.ReadCString();
}
}  // namespace

// Fills the 8-bit names for each record and the UTF-8 names only when the record has fields for
// them. A bad position does not refuse the job: it is logged, and that name falls back to a
// default or to its 8-bit form.
void CProto::ConvertJobInfoStringsIntoUnicode() {
    const DWORD length = static_cast<DWORD>(m_jobInfo.size());
    const WORD flags = JobInfoField(2);
    const WORD userPos = JobInfoField(4);
    const WORD docPos = JobInfoField(6);
    const WORD clientPos = JobInfoField(8);
    const WORD domainPos = JobInfoField(10);
    if (flags >= length || userPos >= length || docPos >= length || clientPos >= length || domainPos >= length)
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:178 [CProto::ConvertJobInfoStringsIntoUnicode] ",
               u"Error converting jobinfo (len: %d, flags: %d, username: %d, documentname: %d, clientidname: %d, domainname: %d)!",
               static_cast<int>(length), static_cast<int>(flags), static_cast<int>(userPos), static_cast<int>(docPos),
               static_cast<int>(clientPos), static_cast<int>(domainPos));

    auto convertAnsi = [&](WORD pos, const char16_t* fallback, LPCWSTR errorFormat) {
        // Position 0 means the name is absent, and it gets the fallback just as a position beyond
        // the record does. A valid position with an empty text gives an empty name instead, as
        // does a failed conversion.
        if (pos == 0 || pos >= length)
            return std::make_unique<std::u16string>(fallback);
        const std::string text = RecordText(m_jobInfo, pos);
        auto wide = std::make_unique<std::u16string>();
        if (!text.empty()) {
            wide->resize(text.size());
            const int converted = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                      wide->data(), static_cast<int>(wide->size()));
            if (converted <= 0) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:193 [CProto::ConvertJobInfoStringsIntoUnicode] ", errorFormat,
                       static_cast<int>(GetLastError()), converted, m_engineId);
                wide->clear();
            } else {
                // The buffer was sized by bytes, but a multibyte code page gives fewer UTF-16
                // units: 4 bytes that hold two double-byte characters convert to 2 units, and the
                // unused tail has to go.
                wide->resize(static_cast<size_t>(converted));
            }
        }
        return wide;
    };
    m_userNameAnsi = convertAnsi(userPos, u"Kelvane User",
                                 u"Error converting to m_JobInfo.pwcsUserName (Error: %d, converted characters: %d) (Proto 0x%x)");
    m_documentNameAnsi = convertAnsi(docPos, u"Kelvane Job",
                                     u"Error converting to m_JobInfo.pwcsDocumentName (Error: %d, converted characters: %d) (Proto 0x%x)");
    // JobUserName and JobDocumentName prefer the UTF-8 names, so ones left from an earlier record
    // would hide the names just converted.
    m_userNameUtf8.reset();
    m_documentNameUtf8.reset();
    // The UTF-8 positions occupy offsets 12 to 15. A user name that starts at 12 or before leaves
    // no place for them, and reading them would take name text for positions; a user name at 16
    // passes. Position 0, no user name, ends here too.
    if (userPos <= 12)
        return;

    // UTF-8 names: the text up to its NUL inside the record; one that runs to the record's end
    // loses its last byte, as the sender meant the last byte to be the NUL.
    auto convertUtf8 = [&](WORD pos, LPCWSTR beyondFormat, LPCWSTR exceedsFormat) -> std::unique_ptr<std::u16string> {
        if (pos == 0 || pos >= length) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:214 [CProto::ConvertJobInfoStringsIntoUnicode] ", beyondFormat,
                   static_cast<int>(length), static_cast<int>(pos));
            return nullptr;
        }
        const BYTE* start = m_jobInfo.data() + pos;
        const DWORD room = length - pos;
        const void* nul = std::memchr(start, 0, room);
        // With length 40 and pos 30 there is room for 10 bytes. A NUL at offset 35 gives a text of
        // 5 bytes; without a NUL the length becomes 40 - 30 - 1 = 9.
        DWORD textLength = nul != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(nul) - start) : room;
        if (nul == nullptr) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:223 [CProto::ConvertJobInfoStringsIntoUnicode] ", exceedsFormat,
                   static_cast<int>(length), static_cast<int>(pos), static_cast<int>(textLength));
            textLength = length - pos - 1;
        }
        // An empty text makes MultiByteToWideChar fail on the length 0, so the result is null and
        // the 8-bit name is used instead.
        return MakeWCHARFromUTF8(reinterpret_cast<const char*>(start), static_cast<int>(textLength));
    };
    m_documentNameUtf8 = convertUtf8(JobInfoField(14),
                                     u"Wrong JOBINFO_V2! UTF8-document name is beyond struct (struct size: %d, doc pos: %d)",
                                     u"Wrong JOBINFO_V2! UTF8-document name exceeds struct (struct size: %d, doc pos: %d, doc len: %d)");
    m_userNameUtf8 = convertUtf8(JobInfoField(12),
                                 u"Wrong JOBINFO_V2! UTF8-user name is beyond struct (struct size: %d, user pos: %d)",
                                 u"Wrong JOBINFO_V2! UTF8-user name exceeds struct (struct size: %d, doc pos: %d, doc len: %d)");
}

// Null means that the text could not be converted or was empty; the caller stores that null, which
// makes the name getters choose the 8-bit name. length counts bytes without a NUL.
std::unique_ptr<std::u16string> CProto::MakeWCHARFromUTF8(const char* text, int length) {
    // The first call has no output buffer and returns the number of UTF-16 units needed. As the
    // length is explicit, no terminator is counted; the string object keeps its own.
    const int characters = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    if (characters <= 0) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoPrintData:240 [CProto::MakeWCHARFromUTF8] ",
               u"MakeWCHARFromUTF8 (1) failed with %d. Input string: %S", static_cast<int>(GetLastError()),
               std::string(text, static_cast<size_t>(std::max(length, 0))).c_str());
        return nullptr;
    }
    auto wide = std::make_unique<std::u16string>(static_cast<size_t>(characters), u'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, text, length, wide->data(), characters) <= 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:247 [CProto::MakeWCHARFromUTF8] ",
               u"MakeWCHARFromUTF8 (2) failed with %d. Input string: %S", static_cast<int>(GetLastError()),
               std::string(text, static_cast<size_t>(length)).c_str());
        return nullptr;
    }
    return wide;
}

// Returns 1 for the flag values that can be served and 0 for others, or when the state is already
// PROTO_CMDERR. It is more than a test: one form of the flags is rewritten in the record.
DWORD CProto::CheckJobInfoFlags() {
    if (m_state == PROTO_CMDERR)
        return 0;
    WORD flags = JobInfoField(2);
    if ((flags & 1) == 0 && (flags & 2) != 0) {
        // When bit 1 is set without bit 0, bits 2 and 3 hold the low two bits in their place: they
        // move down and the rest of the low four bits is cleared. So 6 becomes 1, 14 becomes 3, 34
        // becomes 32 and 42 becomes 34.
        flags = static_cast<WORD>((flags & 0xFFF0) | ((flags >> 2) & 3));
        if (m_jobInfo.size() >= 4) {
            // Stored back low byte first, because JobInfoField(2) is read again for every later
            // decision about the job.
            m_jobInfo[2] = static_cast<BYTE>(flags);
            m_jobInfo[3] = static_cast<BYTE>(flags >> 8);
        }
    }
    switch (flags) {
    case 0:
    case 1:
    case 3:
    case 32:
    case 34:
        return 1;
    case 17:
    case 19: {
        // The values 17 and 19 need a viewer library of version 3 or later, so it is loaded now
        // and the job refused before data flows. The plain viewer values 1 and 3 pass here; their
        // library is checked at the first packet.
        CKvView* view = ViewerLibrary();
        if (view == nullptr || !view->LoadIfNeeded(kv::proto::kViewerLibraryName))
            return 0;
        return view->GetVersion() >= 3 ? 1 : 0;
    }
    default:
        return 0;
    }
}

// Brings the packet counters, the state and the viewer ring to their starting values for a new
// job. m_firstPacket stays set until a packet has been written successfully, and makes
// ProcessPacket open the output or check the printer.
void CProto::StartPackets() {
    m_packetByteCount = 0;
    m_packetHeaderCount = 0;
    std::memset(m_packetHeader, 0, sizeof m_packetHeader);
    m_state = PROTO_WAITPACKETHEADER;
    m_command = CMD_SEND_PRINT_DATA_COMPR;
    m_firstPacket = 1;
    if (auto* services = kv::proto::GetProtoAppServices()) {
        // The setting is shifted by 20 bits, from mebibytes to bytes: 64 becomes 67108864. It is
        // widened to 64 bits first, since 4096 would already overflow 32 bits. Without services or
        // a configuration the limit in force stays.
        if (CFullConfiguration* config = services->GetConfiguration())
            kv::proto::CPacketMemoryBudget::SetLimit(
                static_cast<std::uint64_t>(config->GetFull(&FullConfigurationOnlyValues::PacketMemoryLimit)) << 20);
    }
    // The ring's indices and byte count belong together, so they are reset under the lock that
    // ProcessPacket holds when it tests them.
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    m_viewerWriteIndex = 0;
    m_viewerReadIndex = 0;
    m_viewerBytesQueued = 0;
}

// Of the accepted flag values, 1, 3, 17 and 19 go to the viewer and 0, 32 and 34 to the printer
// object. An empty record also means the printer object, as JobGoesToPrinterObject is the exact
// opposite.
bool CProto::JobGoesToViewer() const {
    if (m_jobInfo.empty())
        return false;
    const WORD flags = JobInfoField(2);
    return (flags & kJobToViewer) != 0 && (flags & kJobToPostScriptFile) == 0;
}

bool CProto::JobGoesToPrinterObject() const { return !JobGoesToViewer(); }

// The pointer belongs to this object and becomes invalid when the next record's names are
// converted. It is null as long as neither form has been set, so callers test it.
const std::u16string* CProto::JobUserName() const {
    if (m_userNameUtf8) return m_userNameUtf8.get();
    return m_userNameAnsi.get();
}

// Chosen independently of the user name: if only one UTF-8 name could be converted, the other
// still comes from its 8-bit text.
const std::u16string* CProto::JobDocumentName() const {
    if (m_documentNameUtf8) return m_documentNameUtf8.get();
    return m_documentNameAnsi.get();
}

// OpenViewerJob uses this to store its decision on bit 1, which ProcessPacket reads after the last
// packet to decide whether to close the viewer job. A record too short to hold flags is left
// alone.
void CProto::SetJobInfoFlags(WORD flags) {
    if (m_jobInfo.size() < 4)
        return;
    m_jobInfo[2] = static_cast<BYTE>(flags);
    m_jobInfo[3] = static_cast<BYTE>(flags >> 8);
}

// Goes further than FreeJobBuffers by closing an open viewer job. The lock is held for that close
// alone; it is recursive, so a caller may already own it.
void CProto::AbortPackets() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
        if (m_viewerJob != nullptr) CloseViewerJob();
    }
    FreeJobBuffers();
}

// m_packetInChunk points into the receiver's buffer and is not owned, so it is only forgotten,
// never freed.
void CProto::FreeJobBuffers() {
    m_compressedPacket.Free();
    m_inflatedPacket.Free();
    m_hasCompressedPacket = false;
    m_packetInChunk = nullptr;
}

// The chunk is borrowed, not copied: it must stay valid while its pieces are fed to
// CMD_SendPrintDataCompr. Null data also zeroes the length, which leaves the in-chunk test with
// nothing to match.
void CProto::SetReceivedChunk(const BYTE* data, DWORD length) {
    m_receivedChunk = data;
    m_receivedChunkLength = data != nullptr ? length : 0;
    // A packet that lay in the chunk was complete before the chunk's last piece was fed, or was
    // given up (FreeJobBuffers).
    m_packetInChunk = nullptr;
}

// Heads and bodies may be split anywhere, and a head may share a piece with its body. A body may
// not share one with the next head, because the rest of a piece is counted entirely to the current
// packet. Every failure inside the loop ends in the cleanup at the bottom.
void CProto::CMD_SendPrintDataCompr(const BYTE* data, DWORD length) {
    if (m_state != PROTO_WAITPACKETHEADER && m_state != PROTO_GETDATA) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:327 [CProto::CMD_SendPrintDataCompr] ",
               u"unknown state (%d) in CMD_Send_Data_Compr (Proto 0x%x)", static_cast<int>(m_state), m_engineId);
        m_state = PROTO_CMDERR;
        return;
    }
    kv::ByteReader chunk(data, length);
    // ProcessPacket sets PROTO_GOTDATA after the last packet, so the state test ends the loop then
    // as well as after an error.
    while (!chunk.AtEnd() && (m_state == PROTO_WAITPACKETHEADER || m_state == PROTO_GETDATA)) {
        if (m_state == PROTO_WAITPACKETHEADER) {
            // Keeps the unsigned subtraction below from wrapping round. The count goes back to 0
            // after each packet that is not the last.
            if (m_packetHeaderCount >= kProtoPacketHeaderSize) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:336 [CProto::CMD_SendPrintDataCompr] ",
                       u"CMD_Send_Data_Compr: WAITPACKETHEADER not enough bytes (Proto 0x%x)", m_engineId);
                m_state = PROTO_CMDERR;
                break;
            }
            const DWORD take = std::min<DWORD>(kProtoPacketHeaderSize - m_packetHeaderCount, static_cast<DWORD>(chunk.Remaining()));
            chunk.ReadBytes(m_packetHeader + m_packetHeaderCount, take);
            m_packetHeaderCount += take;
            if (m_packetHeaderCount < kProtoPacketHeaderSize)
                break;
            // The head is a 2-byte sequence number, then the 4-byte compressed size and the 4-byte
            // uncompressed size; the order of the reads is the layout.
            kv::ByteReader head(m_packetHeader, kProtoPacketHeaderSize);
            std::uint16_t sequence = 0;
            head.ReadU16(sequence);
            head.ReadU32(m_packetCompressedSize);
            head.ReadU32(m_packetUncompressedSize);
            m_packetSequence = sequence;
            m_state = PROTO_GETDATA;
            m_packetByteCount = 0;
            KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:354 [CProto::CMD_SendPrintDataCompr] ",
                   u"CMD_Send_Data_Compr: PacketHeader >> OrignalPacketSize(%lu) >> CompressedPacketSize(%lu) >> SequenceNumber(%u) (Proto 0x%x)",
                   m_packetUncompressedSize, m_packetCompressedSize, static_cast<unsigned>(sequence), m_engineId);
            // The announced sizes drive the allocations below; past these caps the packet is refused.
            if (m_packetCompressedSize > kMaxCompressedPacketSize || m_packetUncompressedSize > kMaxUncompressedPacketSize) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:359 [CProto::CMD_SendPrintDataCompr] ",
                       u"CMD_Send_Data_Compr: packet sizes %lu/%lu exceed the limits %lu/%lu (Proto 0x%x)",
                       m_packetCompressedSize, m_packetUncompressedSize, kMaxCompressedPacketSize,
                       kMaxUncompressedPacketSize, m_engineId);
                _SendAck(ACK_NEGATIVE);
                m_state = PROTO_CMDERR;
                break;
            }
            auto* services = kv::proto::GetProtoAppServices();
            // Asked for every packet, so a spooler that stops being ready in the middle of a job
            // ends that job. Without services the check is left out.
            if (services != nullptr && services->IsSpoolerReady() == 0) {
                _SendAck(ACK_NEGATIVE);
                m_state = PROTO_CMDERR;
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:371 [CProto::CMD_SendPrintDataCompr] ",
                       u"Packet not accepted(Spooler not ready) (Proto 0x%x)", m_engineId);
                break;
            }
            // The buffer of the job grows with the bytes that arrive (GETDATA), never to a size that
            // was only announced.
            m_hasCompressedPacket = true;
            // Without this case the state would stay at PROTO_GETDATA, and the next head would be
            // refused as extra bytes of an empty packet.
            if (m_packetCompressedSize == 0) {
                // Nothing will follow for this packet: it is complete now (and cannot inflate).
                if (!ProcessPacket(m_compressedPacket.Data())) break;
            }
            continue;
        }
        // GETDATA: the whole rest of the chunk belongs to the current packet.
        const DWORD count = static_cast<DWORD>(chunk.Remaining());
        // The byte count never exceeds the compressed size, so the subtraction cannot wrap. With
        // 1000 bytes announced and 900 received, a piece of 150 is refused since only 100 are
        // missing.
        if (count > m_packetCompressedSize - m_packetByteCount) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:396 [CProto::CMD_SendPrintDataCompr] ",
                   u"CMD_Send_Data_Compr (GETDATA): packet extra bytes received (Proto 0x%x)", m_engineId);
            _SendAck(ACK_NEGATIVE);
            m_state = PROTO_CMDERR;
            break;
        }
        const BYTE* at = data + (length - count);
        // Decided once, at the first body byte. In a received chunk of 4096 bytes with the body at
        // offset 100, 3996 bytes remain: a packet of 3000 is used in place, one of 4000 is
        // gathered by copying. Addresses are compared as integers because the piece need not lie
        // in that chunk at all.
        if (m_packetByteCount == 0) {
            const auto start = reinterpret_cast<std::uintptr_t>(at);
            const auto chunkStart = reinterpret_cast<std::uintptr_t>(m_receivedChunk);
            const bool inChunk = m_receivedChunk != nullptr && start >= chunkStart &&
                                 start - chunkStart <= m_receivedChunkLength &&
                                 m_receivedChunkLength - (start - chunkStart) >= m_packetCompressedSize;
            if (count == m_packetCompressedSize || inChunk) m_packetInChunk = at;
        }
        if (m_packetInChunk != nullptr) {
            // The whole packet lies in this piece or in the received chunk, whose pieces follow one
            // another: counted here and inflated from where it lies, nothing is copied.
            chunk.Skip(count);
            m_packetByteCount += count;
            if (m_packetByteCount == m_packetCompressedSize) {
                KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:405 [CProto::CMD_SendPrintDataCompr] ",
                       u"packet complete (Proto 0x%x)", m_engineId);
                const BYTE* whole = m_packetInChunk;
                // Cleared before the call, so that the next packet makes its own choice between
                // using the chunk and copying.
                m_packetInChunk = nullptr;
                if (!ProcessPacket(whole)) break;
            }
            continue;
        }
        // Growth may run ahead of the bytes (doubling, within the largest packet), so that the
        // packets of a job, which differ a little in size, settle in one buffer.
        if (!m_compressedPacket.Reserve(m_packetByteCount + count, m_packetByteCount, kMaxCompressedPacketSize)) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:380 [CProto::CMD_SendPrintDataCompr] ",
                   u"CMD_Send_Data_Compr: Can't allocate memory for memory file (Proto 0x%x)", m_engineId);
            LogPacketMemoryRefused();
            _SendAck(ACK_NEGATIVE);
            m_state = PROTO_CMDERR;
            break;
        }
        // Data() is asked for only after Reserve, as growing may move the buffer.
        chunk.ReadBytes(m_compressedPacket.Data() + m_packetByteCount, count);
        m_packetByteCount += count;
        if (m_packetByteCount == m_packetCompressedSize) {
            KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:405 [CProto::CMD_SendPrintDataCompr] ", u"packet complete (Proto 0x%x)",
                   m_engineId);
            if (!ProcessPacket(m_compressedPacket.Data())) break;
        }
    }
    // The one cleanup for all refusals in the loop. m_hasCompressedPacket is set once a head has
    // passed its checks and cleared after each packet handled, so a refused head only frees the
    // buffers, while a failed body also closes the viewer job.
    if (m_state == PROTO_CMDERR) {
        if (m_hasCompressedPacket)
            AbortPackets();
        else
            FreeJobBuffers();
    }
}

// Created on first use and kept, so that later packets write to the output the first one opened.
// Null when there are no services or none could be created.
IPrintOutput* CProto::PrintOutput() {
    if (!m_printOutput) {
        if (auto* services = kv::proto::GetProtoAppServices()) m_printOutput = services->CreatePrintOutput();
    }
    return m_printOutput.get();
}

// One complete packet (its m_packetCompressedSize bytes at compressed): open the output on the
// first one, inflate, hand on, acknowledge. False when the packet was refused (the state is CMDERR).
bool CProto::ProcessPacket(const BYTE* compressed) {
    // Worked out anew for each packet but constant within a job: opening the viewer job changes
    // only bit 1 of the flags, which plays no part in the choice.
    const bool toPrinterObject = JobGoesToPrinterObject();
    IPrintOutput* output = toPrinterObject ? PrintOutput() : nullptr;
    const std::u16string* userName = JobUserName();
    const std::u16string* documentName = JobDocumentName();
    if (m_firstPacket && toPrinterObject) {
        const DWORD jobType = (JobInfoField(2) & kJobToPostScriptFile) != 0 ? PRINTOBJ_KIND_POSTSCRIPT : PRINTOBJ_KIND_SPOOLER;
        if (output == nullptr || output->OpenPrintStream(m_printerId, userName ? userName->c_str() : nullptr,
                                                         documentName ? documentName->c_str() : nullptr, jobType) != 0) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:424 [CProto::ProcessPacket] ",
                   u"CMD_Send_Data_Compr GETDATA: Error in OpenPrintStream() (Proto 0x%x)", m_engineId);
            _SendAck(ACK_NEGATIVE);
            m_state = PROTO_CMDERR;
            return false;
        }
    }
    // Only the existence of the printer is checked; the record read is not used further. A
    // negative id means that no printer was named, and the check is left out.
    if (m_firstPacket && !toPrinterObject && m_printerId >= 0) {
        auto* services = kv::proto::GetProtoAppServices();
        CPrinterList* list = services != nullptr ? services->GetPrinterList() : nullptr;
        CPrinterInfo record;
        if (list == nullptr || !list->GetPrinterInfo(m_printerId, &record)) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:435 [CProto::ProcessPacket] ",
                   u"CMD_Send_Data_Compr GETDATA: Invalid printer id specified! (Proto 0x%x)", m_engineId);
            _SendAck(ACK_NEGATIVE);
            m_state = PROTO_CMDERR;
            return false;
        }
    }

    // The output buffer lives for the job; no packet needs more than its head announces or than its
    // compressed bytes can yield.
    const size_t room = std::min<size_t>(m_packetUncompressedSize, kv::proto::MaxInflatedSize(m_packetCompressedSize));
    if (!m_inflatedPacket.Reserve(room, 0, kMaxUncompressedPacketSize)) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:440 [CProto::ProcessPacket] ",
               u"CMD_Send_Data_Compr (GETDATA): Can't allocate memory for data (Proto 0x%x)", m_engineId);
        LogPacketMemoryRefused();
        _SendAck(ACK_NEGATIVE);
        m_state = PROTO_CMDERR;
        return false;
    }
    size_t inflatedSize = 0;
    // inflatedSize receives the number of bytes really produced. That number, not the announced
    // size, is what goes on to the viewer or the printer.
    const kv::proto::InflateResult result = kv::proto::InflatePacket(
        compressed, m_packetCompressedSize, m_inflatedPacket.Data(), room, &inflatedSize);
    if (result != kv::proto::InflateResult::Ok) {
        if (result == kv::proto::InflateResult::BufferError)
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:447 [CProto::ProcessPacket] ", u"Buffer error in uncompress");
        else
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:451 [CProto::ProcessPacket] ", u"Input data error in uncompress");
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:452 [CProto::ProcessPacket] ",
               u"CMD_Send_Data_Compr (GETDATA): uncompress failed (Proto 0x%x)", m_engineId);
        _SendAck(ACK_NEGATIVE);
        m_state = PROTO_CMDERR;
        return false;
    }
    const BYTE* inflated = m_inflatedPacket.Data();

    // Held to the end of the method, so that the write, the look at the ring and the choice to
    // acknowledge now or later form one step. ProcessPrintStream takes the same lock again, which
    // the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    DWORD writeResult = 0;
    const bool last = m_packetSequence == 0;
    if (!toPrinterObject) {
        const BYTE* stream = inflated;
        DWORD streamLength = static_cast<DWORD>(inflatedSize);
        bool handOn = true;
        if (m_firstPacket) {
            // The block parser keeps its place across packets, so only a job's first packet sets
            // it back to the start of a block head.
            m_streamSubState = 0;
            m_streamHeadCount = 0;
            if (streamLength <= kStreamBlockHeadSize) {
                handOn = false;  // only the leading bytes the engine skips: counts as written
            } else {
                KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:475 [CProto::ProcessPacket] ", u"Using EMF-KVView... (Proto 0x%x)",
                       m_engineId);
                CKvView* view = ViewerLibrary();
                // Without a usable library the job would be acknowledged with nothing printed.
                if (view == nullptr || !view->LoadIfNeeded(kv::proto::kViewerLibraryName)) {
                    KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:480 [CProto::ProcessPacket] ",
                           u"viewer job refused: the viewer library is not available (Proto 0x%x)", m_engineId);
                    handOn = false;
                    writeResult = ERROR_NOT_SUPPORTED;
                }
                // Only the first packet carries these leading bytes: if it inflates to 105 bytes
                // and the head size is 5, the parser gets 100. Later packets are passed on whole.
                stream += kStreamBlockHeadSize;
                streamLength -= kStreamBlockHeadSize;
            }
        }
        // ProcessPrintStream returns 0 once the state is PROTO_CMDERR. The code set here differs
        // from kPrintCancelledError, so a viewer failure is answered with ACK_NEGATIVE; only the
        // printer output can report a cancelled job.
        if (handOn && ProcessPrintStream(stream, streamLength) == 0)
            writeResult = ERROR_WRITE_FAULT;
    } else {
        writeResult = output != nullptr ? output->WritePrintStream(inflated, static_cast<DWORD>(inflatedSize),
                                                                   last ? 1 : 0, m_firstPacket)
                                        : PRINTOBJ_NOT_OPEN;
    }
    if (writeResult != 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:473 [CProto::ProcessPacket] ",
               u"CMD_Send_Data_Compr (GETDATA): Error in writing the PrintStream (Proto 0x%x)", m_engineId);
        _SendAck(writeResult == kPrintCancelledError ? ACK_CANCELLED : ACK_NEGATIVE);
        m_state = PROTO_CMDERR;
        if (last && output != nullptr)
            output->ClosePrintStream();
        return false;
    }
    m_firstPacket = 0;
    m_lastViewerActivityMs = GetTimeMs();
    bool acknowledged = false;
    if (!last) {
        // Holding back the acknowledgement is the flow control: a sender that waits for it pauses
        // while the viewer's ring is full or holds too many bytes. A printer job queues nothing in
        // the ring and is answered at once.
        if (!ViewerRingFull() && m_viewerBytesQueued < kViewerRingByteLimit) {
            KV_LOG(KV_LOG_DETAIL, u"..\\ProtoPrintData:486 [CProto::ProcessPacket] ",
                   u"KVView-Queue has still space left, sending ACK right away..");
            _SendAck(ACK_ACCEPTED);
            acknowledged = true;
        }
        m_packetByteCount = 0;
        m_packetHeaderCount = 0;
        m_state = PROTO_WAITPACKETHEADER;
    } else {
        // The last packet is acknowledged here only when the viewer has nothing left in the ring;
        // otherwise the answer stays open and the state still moves to PROTO_GOTDATA.
        if (ViewerRingEmpty()) {
            _SendAck(ACK_ACCEPTED);
            acknowledged = true;
        }
        m_state = PROTO_GOTDATA;
    }
    if (!acknowledged)
        KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintData:502 [CProto::ProcessPacket] ",
               u"we did not acknowledge a packet.. this should be done later then");
    if (last && output != nullptr)
        output->ClosePrintStream();
    // The flags are read again because opening the viewer job may have changed bit 1 since the
    // record arrived. If the ring still holds data or the bit is clear, the viewer job stays open
    // here.
    if (last && !toPrinterObject && ViewerRingEmpty() && (JobInfoField(2) & 2) != 0 && m_viewerJob != nullptr)
        CloseViewerJob();
    // The buffers stay for the next packet of the job and go with its last one.
    if (last)
        FreeJobBuffers();
    else
        m_hasCompressedPacket = false;
    return true;
}

// Writes the log entry only; the caller sends the refusal and sets the state. The figures cover
// all connections and are read after the failed request, so they may have moved since.
void CProto::LogPacketMemoryRefused() {
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintData:540 [CProto::LogPacketMemoryRefused] ",
           u"packet refused: the packets of all connections hold %I64u of %I64u bytes (Proto 0x%x)",
           static_cast<ULONGLONG>(kv::proto::CPacketMemoryBudget::InUse()),
           static_cast<ULONGLONG>(kv::proto::CPacketMemoryBudget::Limit()), m_engineId);
}
