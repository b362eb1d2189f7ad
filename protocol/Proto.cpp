// The engine frame: construction and destruction, the receive dispatch, the TLS hook, the send
// path, acknowledgements and temporary rejects.
#include "protocol/Proto.h"

#include <atomic>

#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "protocol/AppServices.h"
#include "protocol/KvView.h"

namespace {
std::atomic<DWORD> g_engineCounter{0};
}  // namespace

CProto::CProto(LONG kind, std::shared_ptr<COutgoingQueue> queue)
    : m_engineId(++g_engineCounter),
      m_queue(std::move(queue)),
      m_messageLink(std::make_shared<CMessageBoxLink>()) {
    m_messageLink->m_engine = this;
    if (kind == PROTO_CONN_VIRTUAL_CHANNEL) {
        m_connectionKind = PROTO_CONN_VIRTUAL_CHANNEL;
        KV_LOG(KV_LOG_INFO, u"..\\Proto:120 [CProto::CProto] ", u"Initialized by virtual driver (Proto 0x%x)", m_engineId);
    }
    // The TLS object is made only when a TLS layer is installed; it checks the server against the
    // configured certificate name and store.
    if (kv::proto::IsTlsSupportedOnOS()) {
        std::u16string certName;
        DWORD certStore = 0;
        if (auto* services = kv::proto::GetProtoAppServices()) {
            if (CFullConfiguration* config = services->GetConfiguration()) {
                certName = config->Get(&ConfigurationValues::CertName);
                certStore = config->Get(&ConfigurationValues::CertStore);
            }
        }
        m_ssl = kv::proto::CreateTlsSession(certName, certStore);
    }
    KV_LOG(KV_LOG_INFO, u"..\\Proto:135 [CProto::CProto] ", u"Created (Proto 0x%x)", m_engineId);
}

CProto::~CProto() {
    KV_LOG(KV_LOG_INFO, u"..\\Proto:139 [CProto::~CProto] ", u"Destructor called (Proto 0x%x)", m_engineId);
    // A message box still open keeps its thread; cut its way to this engine first, so its late
    // acknowledgement is dropped instead of reaching a freed engine or a queue nobody reads.
    {
        std::lock_guard<std::mutex> guard(m_messageLink->m_lock);
        m_messageLink->m_engine = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_queue->m_lock);
        m_queue->m_entries.clear();
        m_queue->m_count.store(0, std::memory_order_release);
    }
    CloseSpoolFile();
    if (!m_spoolFileName.empty() && GetFileAttributesW(m_spoolFileName.c_str()) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(m_spoolFileName.c_str());
    // An open viewer job is not closed here: the viewer reports its end itself.
}

DWORD CProto::InitPeerConn() {
    m_state = PROTO_WAITFIRSTHEADER;
    BYTE first = 0;
    if (auto* services = kv::proto::GetProtoAppServices()) {
        kv::proto::CProtoConfigLock lock;
        if (CFullConfiguration* config = services->GetConfiguration())
            first = static_cast<BYTE>(config->UpdateClientFlags());
    }
    __SendAck(first, __FILE__, __LINE__);
    KV_LOG(KV_LOG_INFO, u"..\\Proto:165 [CProto::InitPeerConn] ", u"InitPeerConn: Ack0 replied (Proto 0x%x)", m_engineId);
    return 0;
}

double CProto::GetTimeMs() {
    // The stand-in's tick count is monotonic and can be driven by tests; it serves here as the
    // performance counter does on Windows (milliseconds are all the callers need).
    return static_cast<double>(GetTickCount64());
}

DWORD CProto::GetBufferData(const BYTE* data, DWORD length, std::vector<BYTE>& out, BOOL decrypt) {
    out.clear();
    if (m_ssl && m_ssl->GetState() == 2) {
        const LONG result =
            decrypt ? m_ssl->DecryptBuffer(data, length, out) : m_ssl->EncryptBuffer(data, length, out);
        if (result == 0)
            return static_cast<DWORD>(out.size());
        if (result == -1) {
            if (decrypt)
                KV_LOG(KV_LOG_ERROR, u"..\\Proto:184 [CProto::GetBufferData] ", u"decrypting failed (Proto 0x%x)", m_engineId);
            else
                KV_LOG(KV_LOG_ERROR, u"..\\Proto:186 [CProto::GetBufferData] ", u"encrypting failed (Proto 0x%x)", m_engineId);
        }
        out.clear();
        return 0;
    }
    if (length == 0 || data == nullptr)
        return 0;
    out.assign(data, data + length);
    return length;
}

void CProto::GetReceivedData(DWORD length, const BYTE* data) {
    if (!m_firstDataFlag) {
        m_firstDataTick = GetTickCount();
        m_firstDataFlag = 1;
    }
    // The TLS lock is held for each decryption only: dispatching the bytes sends replies, which
    // take it again for their encryption.
    const auto decrypt = [this](const BYTE* bytes, DWORD count, std::vector<BYTE>& out) {
        std::lock_guard<std::mutex> tls(m_tlsLock);
        return GetBufferData(bytes, count, out, TRUE);
    };
    const auto established = [this] {
        std::lock_guard<std::mutex> tls(m_tlsLock);
        return m_ssl && m_ssl->GetState() == 2;
    };
    // Plain bytes are dispatched where they lie (the engine copies only what it keeps); decrypted
    // ones come from the TLS layer's buffer.
    std::vector<BYTE> yielded;
    const BYTE* bytes = data;
    DWORD count = length;
    if (established()) {
        if (decrypt(data, length, yielded) == 0)
            return;
        bytes = yielded.data();
        count = static_cast<DWORD>(yielded.size());
    } else if (length == 0 || data == nullptr) {
        return;
    }
    for (;;) {
        DispatchByState(bytes, count);
        if (m_state == PROTO_CMDERR) {
            if (m_closed.load() != 0)
                _SendAck(ACK_NEGATIVE);
            OnConnClose();
        }
        if (decrypt(nullptr, 0, yielded) == 0)
            break;
        bytes = yielded.data();
        count = static_cast<DWORD>(yielded.size());
    }
}

void CProto::DispatchByState(const BYTE* data, DWORD length) {
    switch (m_state) {
    case PROTO_WAITFIRSTHEADER:
    case PROTO_WAITSSLHEADER:
    case PROTO_WAITFORHEADER:
        WaitHeader(data, length);
        break;
    case PROTO_GETFILE:
        GetFile(data, length);
        break;
    case PROTO_WAITJOBHEADER:
        GetJobHeader(data, length);
        break;
    case PROTO_WAITPACKETHEADER:
        CMD_SendPrintDataCompr(data, length);
        break;
    case PROTO_GETDATA:
        if (m_command == CMD_SEND_MESSAGE) {
            CMD_SendMessage(data, length);
        } else if (m_command == CMD_SEND_PRINT_DATA_COMPR) {
            CMD_SendPrintDataCompr(data, length);
        } else {
            KV_LOG(KV_LOG_ERROR, u"..\\Proto:238 [CProto::GetReceivedData] ", u"Unknown Command(%d) (Proto 0x%x)",
                   m_command, m_engineId);
            m_state = PROTO_CMDERR;
        }
        break;
    case PROTO_SSLHANDSHAKE: {
        // The handshake moves what it did not consume to the front of its input.
        std::vector<BYTE> input(data, data + length);
        DWORD count = length;
        SSLHandshake(input.data(), count);
        if (count != 0 && count <= length && m_state != PROTO_CMDERR)
            GetReceivedData(count, input.data());
        break;
    }
    default:
        break;  // GOTDATA, GOTFILE, CMDERR: further bytes are ignored
    }
}

void CProto::SSLHandshake(BYTE* data, DWORD& length) {
    if (!m_ssl) {
        // Only reachable with a TLS layer; without one the state is never entered.
        m_state = PROTO_CMDERR;
        length = 0;
        return;
    }
    std::vector<BYTE> output;
    bool established = false;
    {
        std::lock_guard<std::mutex> tls(m_tlsLock);
        if (!m_ssl->Handshake(data, length, output)) {
            KV_LOG(KV_LOG_ERROR, u"..\\Proto:262 [CProto::SSLHandshake] ", u"SSLHandshake: error occured (Proto 0x%x)",
                   m_engineId);
            m_state = PROTO_CMDERR;
            return;
        }
        established = m_ssl->GetState() == 2;
    }
    if (established) {
        m_state = PROTO_WAITSSLHEADER;
        m_headerByteCount = 0;
        return;
    }
    if (!output.empty() && SendToPeer(output.data(), static_cast<DWORD>(output.size())) != 0)
        KV_LOG(KV_LOG_ERROR, u"..\\Proto:272 [CProto::SSLHandshake] ", u"Error %d while sending data to server (Proto 0x%x)",
               GetLastError(), m_engineId);
}

DWORD CProto::SendToPeer(const BYTE* data, DWORD length) {
    // Held from the encryption to the enqueue: the message-box thread's acknowledgement and the UI
    // thread's replies and decryption never use the TLS session at once, and records reach the
    // queue in the order of their sequence numbers.
    std::lock_guard<std::mutex> tls(m_tlsLock);
    std::vector<BYTE> yielded;
    if (GetBufferData(data, length, yielded, FALSE) == 0)
        return 0xFFFFFFFFu;
    KV_LOG(KV_LOG_INFO, u"..\\Proto:280 [CProto::SendToPeer] ", u"sending %lu bytes (Proto 0x%x)",
           static_cast<DWORD>(yielded.size()), m_engineId);
    if (m_connectionKind != PROTO_CONN_VIRTUAL_CHANNEL)
        return 0xFFFFFFFFu;
    auto entry = std::make_unique<CQueueEntry>(yielded.data(), static_cast<DWORD>(yielded.size()));
    // A chunk whose copy could not be made is not queued, and the caller hears of it: a reply the
    // host will never read must not count as sent.
    if (entry->GetLength() != yielded.size()) {
        KV_LOG(KV_LOG_ERROR, u"..\\Proto:288 [CProto::SendToPeer] ", u"could not queue %lu bytes (Proto 0x%x)",
               static_cast<DWORD>(yielded.size()), m_engineId);
        return 0xFFFFFFFFu;
    }
    std::lock_guard<std::mutex> guard(m_queue->m_lock);
    m_queue->m_entries.push_back(std::move(entry));
    m_queue->m_count.store(m_queue->m_entries.size(), std::memory_order_release);
    return 0;
}

BOOL CProto::__SendAck(BYTE ack, const char* file, int line) {
    KV_LOG(KV_LOG_DETAIL, u"..\\Proto:298 [CProto::__SendAck] ", u"SendAck aufgerufen von %S Zeile %d mit ack = %d",
           file, line, static_cast<int>(ack));
    return _SendAck(ack);
}

BOOL CProto::_SendAck(BYTE ack) {
    BYTE sent = ack;
    if (m_cancelCode != 0) {
        sent = ACK_CANCELLED;
        KV_LOG(KV_LOG_WARNING, u"..\\Proto:307 [CProto::_SendAck] ", u"canceled print job detected. sending Ack: %d instead of %d",
               static_cast<int>(sent), static_cast<int>(ack));
    } else if (m_stopPrint != 0) {
        sent = ACK_NEGATIVE;
        KV_LOG(KV_LOG_WARNING, u"..\\Proto:311 [CProto::_SendAck] ", u"StopPrint detected. sending Ack: %d instead of %d",
               static_cast<int>(sent), static_cast<int>(ack));
    }
    if (SendToPeer(&sent, 1) != 0) {
        KV_LOG(KV_LOG_ERROR, u"..\\Proto:315 [CProto::_SendAck] ", u"Ack %d could not be sent (Proto 0x%x)",
               static_cast<int>(sent), m_engineId);
        return FALSE;
    }
    if (m_firstDataFlag)
        KV_LOG(KV_LOG_INFO, u"..\\Proto:320 [CProto::_SendAck] ", u"Ack sent: %d (Proto 0x%x, Delay %lu)",
               static_cast<int>(sent), m_engineId, static_cast<DWORD>(GetTickCount() - m_firstDataTick));
    else
        KV_LOG(KV_LOG_INFO, u"..\\Proto:323 [CProto::_SendAck] ", u"Ack sent: %d (Proto 0x%x)", static_cast<int>(sent), m_engineId);
    m_firstDataFlag = 0;
    return TRUE;
}

void CProto::SendTempRejectsIfRequired() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (ViewerRingEmpty())
        return;
    if (!ViewerRingFull() && m_viewerBytesQueued < kViewerRingByteLimit && m_packetSequence != 0)
        return;  // that packet was already acknowledged
    const double now = GetTimeMs();
    if (now - m_lastViewerActivityMs < 60000.0)
        return;
    if (m_viewerJob != nullptr && m_kvView != nullptr && m_kvView->OffersIsJobActive() &&
        m_kvView->KVEMFIsJobActive(m_viewerJob) == 0) {
        KV_LOG(KV_LOG_WARNING, u"..\\Proto:339 [CProto::SendTempRejectsIfRequired] ",
               u"KVView job has become inactive -> cancel printjob. (Proto 0x%x)", m_engineId);
        m_lastViewerActivityMs = now;
        const BYTE abort = ACK_NEGATIVE;
        SendToPeer(&abort, 1);
        m_state = PROTO_CMDERR;
        CloseViewerJob();
        return;
    }
    KV_LOG(KV_LOG_INFO, u"..\\Proto:350 [CProto::SendTempRejectsIfRequired] ", u"Sending packet temp reject ... (Proto 0x%x)",
           m_engineId);
    m_lastViewerActivityMs = now;
    const BYTE reject = ACK_TEMP_REJECT;
    SendToPeer(&reject, 1);
}
