// The 36-byte command header and the dispatch on its command.
#include <algorithm>
#include <climits>
#include <cstring>

#include "config/Config.h"
#include "foundation/ByteReader.h"
#include "foundation/DebugLog.h"
#include "protocol/AppServices.h"
#include "protocol/Proto.h"

namespace {
// The printer ID text fills bytes 0 to 19 of the header. Four 32-bit words follow at offsets 20,
// 24, 28 and 32, which makes up the 36 bytes.
constexpr DWORD kPrinterIdTextBytes = 20;
}  // namespace

// Text without a digit after the optional white space and sign gives 0, and so does a length of 0.
// For " -12x" the loop skips the space, notes the sign, gathers 1 and then 12, stops at the x and
// returns -12.
LONG CProto::ParsePrinterId(const BYTE* text, DWORD length) {
    DWORD i = 0;
    // The range from tab to carriage return also covers line feed, vertical tab and form feed. The
    // index is tested before the byte in each condition because the field need not end in a NUL.
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so that any number of
    // digits clamps instead of overflowing.
    long long value = 0;
    // Digits past the limit are still stepped over but no longer added. The last step that can run
    // starts from 2147483648 and reaches at most 21474836489, which fits easily in 64 bits.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= static_cast<long long>(INT_MAX) + 1)
            value = value * 10 + (text[i] - '0');
    }
    // The sign goes on before the clamp because the two ends of the range differ: 2147483648
    // becomes 2147483647 as a positive number, but "-2147483648" comes out exactly.
    if (negative) value = -value;
    return static_cast<LONG>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// Gathers the header over as many chunks as it takes, with m_headerByteCount as the position
// between calls. Once 36 bytes are held it decodes them and runs the command in the same call. The
// count is not reset here, so a further header can be read only after it has been set back;
// otherwise the next call ends in CMDERR.
void CProto::WaitHeader(const BYTE* data, DWORD length) {
    // Set first so that the later steps can override it: a partial header stays in this state,
    // while a command or an error replaces it.
    m_state = PROTO_WAITFORHEADER;
    if (m_headerByteCount >= kProtoHeaderSize) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:38 [CProto::WaitHeader] ", u"too many bytes in WAITFORHEADER (Proto 0x%x)", m_engineId);
        m_state = PROTO_CMDERR;
        return;
    }
    // Never copies past the end of m_header. With 30 bytes held and a chunk of 10, 6 are taken and
    // 4 are left as the rest.
    const DWORD take = std::min(kProtoHeaderSize - m_headerByteCount, length);
    std::memcpy(m_header + m_headerByteCount, data, take);
    m_headerByteCount += take;
    const DWORD rest = length - take;
    if (m_headerByteCount < kProtoHeaderSize)
        return;

    KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:49 [CProto::WaitHeader] ", u"header received (Proto 0x%x)", m_engineId);
    kv::ByteReader reader(m_header, kProtoHeaderSize);
    reader.Seek(kPrinterIdTextBytes);
    DWORD word28 = 0;
    DWORD word32 = 0;
    reader.ReadU32(m_version);
    reader.ReadU32(m_command);
    reader.ReadU32(word28);
    reader.ReadU32(word32);
    // The last two words change meaning with the version. In version 1 they are the original and
    // the compressed length; in version 2 they are the length and the flags.
    if (m_version == 1) {
        m_expectedByteCount = word32;
        m_uncompressedLengthV1 = word28;
        KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:61 [CProto::WaitHeader] ",
               u"Header:>> Protocol-Version(%ld) >> Command(%ld) >> CompLength(%ld) >> OrigLength(%ld) (Proto 0x%x)",
               static_cast<LONG>(m_version), static_cast<LONG>(m_command), static_cast<LONG>(word32),
               static_cast<LONG>(word28), m_engineId);
        m_printerId = ParsePrinterId(m_header, kPrinterIdTextBytes);
    } else if (m_version == 2) {
        m_length = word28;
        // Set in both versions because the raw transfer, the one command that version 1 may use,
        // takes its size from this field. Version 1 leaves m_length and m_flags untouched, and the
        // commands that read them require version 2.
        m_expectedByteCount = word28;
        m_flags = word32;
        KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:70 [CProto::WaitHeader] ",
               u"Header:>> Protocol-Version(%ld) >> Command(%ld) >> Length(%ld) (Proto 0x%x)", static_cast<LONG>(m_version),
               static_cast<LONG>(m_command), static_cast<LONG>(m_length), m_engineId);
        m_printerId = ParsePrinterId(m_header, kPrinterIdTextBytes);
    } else {
        _SendAck(ACK_NEGATIVE);
        m_state = PROTO_CMDERR;
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:77 [CProto::WaitHeader] ", u"ERROR: Wrong Version Number (Proto 0x%x)", m_engineId);
    }
    KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:79 [CProto::WaitHeader] ",
           u"WaitHeader : (CommandHeader) Command: %u, PrinterID: %i, (Proto 0x%x)", m_command, m_printerId, m_engineId);
    // Only the wrong version can have set CMDERR by now. Its negative acknowledgement is already
    // out, so the command must not run and send another.
    if (m_state != PROTO_CMDERR) {
        if (auto* services = kv::proto::GetProtoAppServices()) {
            CFullConfiguration* config = services->GetConfiguration();
            if (config != nullptr && config->IsMobileClient()) {
                // Must come before the dispatch, which hands m_printerId to the property and
                // status commands.
                m_printerId = -1;
                KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:86 [CProto::WaitHeader] ", u"MobileClient, ignoring PrinterID (Proto 0x%x)",
                       m_engineId);
            }
        }
        DispatchCommand();
    }
    // Tested after the dispatch so that CMDERR replaces whatever state the command chose. By then
    // the command has already run and given its answer; a first chunk of 40 bytes, for instance,
    // is dispatched and then fails over its 4 extra bytes.
    if (rest != 0) {
        // Data of a command must follow its acknowledgement, never share the header's chunk.
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:94 [CProto::WaitHeader] ", u"received extra bytes in WAITFORHEADER (Proto 0x%x)",
               m_engineId);
        m_state = PROTO_CMDERR;
    }
}

// On 0 the refusal is complete: the acknowledgement is sent and the state is CMDERR. The caller
// must only leave its case, since a second acknowledgement would reach the peer as an unexpected
// byte.
DWORD CProto::CheckVersionNeeded(DWORD needed, LPCWSTR commandName) {
    if (m_version >= needed)
        return 1;
    _SendAck(ACK_NEGATIVE);
    m_state = PROTO_CMDERR;
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:105 [CProto::CheckVersionNeeded] ", u"Error wrong version: %lu, need %lu (Proto 0x%x)",
           m_version, needed, m_engineId);
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:107 [CProto::CheckVersionNeeded] ", u"WaitHeader: Command:%s rejected (Proto 0x%x)",
           commandName, m_engineId);
    return 0;
}

// Writes the lowest byte first whatever the machine's own byte order: 0x00012345 goes out as 45 23
// 01 00. Callers send the acknowledgement beforehand, so the peer reads that byte and then these
// four. A failed send is only logged.
void CProto::SendConfiguredValue(DWORD value) {
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                     static_cast<BYTE>(value >> 24)};
    if (SendToPeer(bytes, sizeof bytes) != 0)
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:116 [CProto::SendConfiguredValue] ", u"reply could not be sent (Proto 0x%x)",
               m_engineId);
}

namespace {
// One of the three configured values of commands 8, 9 and 12, read under the configuration lock.
DWORD ReadConfiguredValue(DWORD ConfigurationValues::*field) {
    auto* services = kv::proto::GetProtoAppServices();
    if (services == nullptr)
        return 0;
    // Held just for the read. The callers get a copy and send it after the lock is released.
    kv::proto::CProtoConfigLock lock;
    CFullConfiguration* config = services->GetConfiguration();
    // Without a configuration the result is 0, which goes to the peer like any configured value.
    return config != nullptr ? config->Get(field) : 0;
}
}  // namespace

// Runs once for a complete header of version 1 or 2. A case that replies queues its
// acknowledgement before the reply, because the peer reads both from one byte stream.
void CProto::DispatchCommand() {
    switch (m_command) {
    case CMD_SEND_DRUCKDATA:
        // A raw transfer announces its size; past the cap nothing is created or written.
        if (m_expectedByteCount > kMaxRawTransferSize) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:136 [CProto::DispatchCommand] ",
                   u"raw transfer of %lu bytes refused, the limit is %lu (Proto 0x%x)", m_expectedByteCount,
                   kMaxRawTransferSize, m_engineId);
            _SendAck(ACK_REFUSED);
            m_state = PROTO_CMDERR;
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:141 [CProto::DispatchCommand] ",
                   u"WaitHeader: Command:CMD_SEND_DRUCKDATA rejected (Proto 0x%x)", m_engineId);
            break;
        }
        // The file must exist before the accepting byte goes out, as that byte invites the peer to
        // send the data.
        if (CreateSpoolFile() != 0) {
            m_receivedByteCount = 0;
            m_state = PROTO_GETFILE;
            _SendAck(ACK_ACCEPTED);
            KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:149 [CProto::DispatchCommand] ",
                   u"WaitHeader: Command:CMD_SEND_DRUCKDATA  accepted (Proto 0x%x)", m_engineId);
        } else {
            _SendAck(ACK_REFUSED);
            m_state = PROTO_CMDERR;
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:154 [CProto::DispatchCommand] ",
                   u"WaitHeader: Command:CMD_SEND_DRUCKDATA rejected (Proto 0x%x)", m_engineId);
        }
        break;
    case CMD_GET_PRINTER_ID_LIST:
        if (!CheckVersionNeeded(2, u"CMD_GET_PRINTER_ID_LIST")) break;
        // These commands have no body to collect, so the state moves straight on before the list
        // is sent.
        m_state = PROTO_GOTDATA;
        _SendAck(ACK_ACCEPTED);
        CMD_GetPrinterIDList(false);
        break;
    case CMD_GET_PRINTER_ID_LISTW:
        if (!CheckVersionNeeded(2, u"CMD_GET_PRINTER_ID_LISTW")) break;
        m_state = PROTO_GOTDATA;
        _SendAck(ACK_ACCEPTED);
        CMD_GetPrinterIDList(true);
        break;
    case CMD_SEND_MESSAGE:
        if (!CheckVersionNeeded(2, u"CMD_SEND_MESSAGE")) break;
        // The body is shown to the user; a longer announcement is refused before anything is kept.
        if (m_length > kMaxMessageLength) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:174 [CProto::DispatchCommand] ",
                   u"message of %lu bytes refused, the limit is %lu (Proto 0x%x)", m_length, kMaxMessageLength, m_engineId);
            _SendAck(ACK_REFUSED);
            m_state = PROTO_CMDERR;
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:178 [CProto::DispatchCommand] ",
                   u"WaitHeader: Command:CMD_SEND_MESSAGE rejected (Proto 0x%x)", m_engineId);
            break;
        }
        m_messageByteCount = 0;
        // For a message the flags word carries the kind of box: 0 shows an exclamation mark, 1 a
        // stop sign and other values the information icon.
        m_messageType = m_flags;
        // The buffer's size doubles as the announced length: CMD_SendMessage collects until
        // m_message.size() bytes are there.
        m_message.assign(m_length, 0);
        // Print packets use this state too; m_command tells the two apart.
        m_state = PROTO_GETDATA;
        _SendAck(ACK_ACCEPTED);
        break;
    case CMD_SEND_FONT:
    case CMD_QUERY_FONT:
    case CMD_QUERY_SPL_MEM: {
        const char16_t* name = m_command == CMD_SEND_FONT   ? u"CMD_SEND_FONT"
                               : m_command == CMD_QUERY_FONT ? u"CMD_QUERY_FONT"
                                                             : u"CMD_QUERY_SPL_MEM";
        // The version is checked first, so version 1 gets a negative acknowledgement and version 2
        // gets the refusal. The name serves only the log.
        if (!CheckVersionNeeded(2, name)) break;
        _SendAck(ACK_REFUSED);
        m_state = PROTO_CMDERR;
        break;
    }
    case CMD_SEND_PRINT_DATA_COMPR:
        if (!CheckVersionNeeded(2, u"CMD_SEND_PRINT_DATA_COMPR")) break;
        // Called before the acknowledgement because packets may follow as soon as the peer has
        // seen it.
        StartPackets();
        _SendAck(ACK_ACCEPTED);
        break;
    case CMD_QUERY_PK_SIZE: {
        if (!CheckVersionNeeded(2, u"CMD_QUERY_PK_SIZE")) break;
        const DWORD value = ReadConfiguredValue(&ConfigurationValues::PacketSize);
        m_receivedByteCount = 0;
        m_state = PROTO_GOTDATA;
        _SendAck(ACK_ACCEPTED);
        SendConfiguredValue(value);
        KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:209 [CProto::DispatchCommand] ",
               u"WaitHeader: Command:CMD_QUERY_PK_SIZE accepted: %u PacketSize (Proto 0x%x)", value, m_engineId);
        break;
    }
    case CMD_QUERY_BAND_WIDTH: {
        if (!CheckVersionNeeded(2, u"CMD_QUERY_BAND_WIDTH")) break;
        const DWORD value = ReadConfiguredValue(&ConfigurationValues::Bandwidth);
        m_state = PROTO_GOTDATA;
        _SendAck(ACK_ACCEPTED);
        SendConfiguredValue(value);
        KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:219 [CProto::DispatchCommand] ",
               u"WaitHeader: Command:CMD_QUERY_BAND_WIDTH accepted: %u BandWidth (Proto 0x%x)", value, m_engineId);
        break;
    }
    case CMD_GET_BILLING_ID: {
        if (!CheckVersionNeeded(2, u"CMD_GET_BILLING_ID")) break;
        const DWORD value = ReadConfiguredValue(&ConfigurationValues::BillingID);
        m_state = PROTO_GOTDATA;
        _SendAck(ACK_ACCEPTED);
        SendConfiguredValue(value);
        KV_LOG(KV_LOG_INFO, u"..\\ProtoHeader:229 [CProto::DispatchCommand] ",
               u"WaitHeader: Command:CMD_GET_BILLING_ID accepted: %u (Proto 0x%x)", value, m_engineId);
        break;
    }
    case CMD_SEND_PRINT_DATA_COMPREX:
        if (!CheckVersionNeeded(2, u"CMD_SEND_PRINT_DATA_COMPREX")) break;
        // The job-info record is counted from its first byte again, so nothing of an earlier
        // record is carried over.
        m_jobHeaderByteCount = 0;
        m_state = PROTO_WAITJOBHEADER;
        _SendAck(ACK_ACCEPTED);
        break;
    case CMD_START_ENCRYPTION:
        if (!CheckVersionNeeded(2, u"CMD_START_ENCRYPTION")) break;
        // The null test has to precede the call on m_ssl, which is null when the build has no TLS
        // layer.
        if (!kv::proto::IsTlsSupportedOnOS() || !m_ssl || m_ssl->IsSupportedOnOS() == 0) {
            KV_LOG(KV_LOG_WARNING, u"..\\ProtoHeader:242 [CProto::DispatchCommand] ",
                   u"WaitHeader: Command:CMD_START_ENCRYPTION rejected, TLS not available (Proto 0x%x)", m_engineId);
            // Unlike the other refusals in this switch, this one does not set CMDERR.
            _SendAck(ACK_REFUSED);
            break;
        }
        // Queued before the handshake starts, so the peer gets this byte in plain form ahead of
        // any handshake data.
        _SendAck(ACK_ACCEPTED);
        m_state = PROTO_SSLHANDSHAKE;
        {
            // There are no peer bytes to process yet. The length is passed by reference, hence a
            // variable rather than a literal 0.
            DWORD none = 0;
            SSLHandshake(nullptr, none);
        }
        break;
    case CMD_GET_PRINTER_PROPS:
        if (!CheckVersionNeeded(2, u"CMD_GET_PRINTER_PROPS")) break;
        // No acknowledgement is sent here or in the status case below; answering is left to the
        // called method.
        CMD_SendPrinterProps(m_printerId);
        break;
    case CMD_SEND_PRINT_DATA_COMPRECONN:
        if (!CheckVersionNeeded(2, u"CMD_SEND_PRINT_DATA_COMPRECONN")) break;
        // Only acknowledges. No state is set, so the one from WaitHeader's entry is left in place.
        _SendAck(ACK_ACCEPTED);
        break;
    case CMD_GET_CONF_CHANGES_NOTIFY:
        if (!CheckVersionNeeded(2, u"CMD_GET_CONF_CHANGES_NOTIFY")) break;
        _SendAck(ACK_ACCEPTED);
        CMD_GetConfChangesNotification();
        break;
    case CMD_GET_PRINTER_STATUS:
        if (!CheckVersionNeeded(2, u"CMD_GET_PRINTER_STATUS")) break;
        CMD_SendPrinterStatus(m_printerId);
        break;
    case CMD_REREADPRINTERCONF:
        if (!CheckVersionNeeded(2, u"CMD_REREADPRINTERCONF")) break;
        _SendAck(ACK_ACCEPTED);
        {
            // Taken after the acknowledgement is queued, so the lock covers the re-read alone.
            kv::proto::CProtoConfigLock lock;
            CMD_ReReadPrinterConf(m_flags);
        }
        break;
    default:
        // An unknown code is refused without a version check, so version 1 gets the same value as
        // version 2.
        _SendAck(ACK_REFUSED);
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoHeader:284 [CProto::DispatchCommand] ", u"Unknown Command(%d) (Proto 0x%x)", m_command,
               m_engineId);
        m_state = PROTO_CMDERR;
        break;
    }
}
