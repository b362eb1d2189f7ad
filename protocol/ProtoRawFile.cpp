// The raw transfer of CMD_SEND_DRUCKDATA into a temporary spool file, and the engine's closing
// step after an error.
#include <atomic>

#include "foundation/DebugLog.h"
#include "foundation/ModuleResources.h"
#include "platform/files.h"
#include "platform/format.h"
#include "protocol/AppServices.h"
#include "protocol/Proto.h"

namespace {
constexpr int kSpoolFileAttempts = 1000;
constexpr UINT kCannotOpenTempFileText = 34;
// Added to the tick count, so that calls within the same tick try different names.
std::atomic<unsigned> g_uniqueCounter{0};
}  // namespace

// Returns 1 with the file open for writing and its name kept, or 0 after telling the user.
// m_spoolFileOpen carries the same answer to GetFile and CloseSpoolFile.
DWORD CProto::CreateSpoolFile() {
    WCHAR folder[261] = {};
    const DWORD folderLength = GetTempPathW(260, folder);
    // On success the length leaves out the NUL and the path ends in a backslash, so the file name
    // can follow directly. A larger result is the buffer size needed, with no usable path in
    // folder.
    if (folderLength != 0 && folderLength <= 260) {
        for (int attempt = 0; attempt < kSpoolFileAttempts; ++attempt) {
            // A unique name in the temporary folder, "klv" and four hex digits as the system makes
            // them; CREATE_NEW makes sure no existing file is taken over.
            const unsigned unique = (GetTickCount() + ++g_uniqueCounter) & 0xFFFF;
            // A sum of 0x12346 is cut to 0x2346 and gives "klv2346.tmp".
            m_spoolFileName = std::u16string(folder, folderLength) + kv::fmt::FormatW(u"klv%X.tmp", unique);
            HANDLE file = CreateFileW(m_spoolFileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            // Whatever made the call fail, a taken name or something else, the loop goes on to the
            // next name.
            if (file != INVALID_HANDLE_VALUE) {
                m_spoolFile = file;
                m_spoolFileOpen = 1;
                return 1;
            }
        }
    }
    // The last name tried may belong to a file of another program; if it were kept, OnConnClose
    // could delete that file.
    m_spoolFileName.clear();
    const std::u16string text = kv::foundation::LoadModuleString(kCannotOpenTempFileText);
    if (auto* services = kv::proto::GetProtoAppServices())
        services->KVMessageBox(text.c_str(), nullptr, 0);
    m_spoolFileOpen = 0;
    return 0;
}

void CProto::GetFile(const BYTE* data, DWORD length) {
    // Only the announced bytes are written: more could never complete the transfer and would
    // let the remote side fill the disk.
    if (length > m_expectedByteCount - m_receivedByteCount) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoRawFile:47 [CProto::GetFile] ",
               u"GETFILE: %lu bytes more than the announced %lu refused (Proto 0x%x)",
               length - (m_expectedByteCount - m_receivedByteCount), m_expectedByteCount, m_engineId);
        m_state = PROTO_CMDERR;
        return;
    }
    DWORD written = 0;
    // A short write counts as an error, and the byte count grows only after a full one.
    if (!m_spoolFileOpen || !WriteFile(m_spoolFile, data, length, &written, nullptr) || written != length) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoRawFile:55 [CProto::GetFile] ", u"File exception in State GETFILE (Proto 0x%x)", m_engineId);
        m_state = PROTO_CMDERR;
        return;
    }
    m_receivedByteCount += length;
    // The acknowledgement goes out with the block that completes the transfer; earlier blocks get
    // none here.
    if (m_receivedByteCount == m_expectedByteCount) {
        m_state = PROTO_GOTFILE;
        _SendAck(ACK_ACCEPTED);
    }
}

// Can be called again without effect. It keeps m_spoolFileName, which OnConnClose still needs to
// delete the file.
void CProto::CloseSpoolFile() {
    if (m_spoolFileOpen) {
        CloseHandle(m_spoolFile);
        m_spoolFile = nullptr;
        m_spoolFileOpen = 0;
    }
}

DWORD CProto::OnConnClose() {
    KV_LOG(KV_LOG_INFO, u"..\\ProtoRawFile:75 [CProto::OnConnClose] ", u"OnConnClose called (Proto 0x%x)", m_engineId);
    // While a message is pending, nothing is closed or deleted and m_closed stays as it was,
    // although the return value is the same 0.
    if (m_messagePending.load() != 0) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoRawFile:77 [CProto::OnConnClose] ",
               u"Canceled socket closing, socket marked as wait_for_user (Proto 0x%x)", m_engineId);
        return 0;
    }
    if (m_command != CMD_SEND_DRUCKDATA) {
        // The handle must go first: the file was opened without sharing, so DeleteFileW would fail
        // while it is open.
        CloseSpoolFile();
        if (!m_spoolFileName.empty() && GetFileAttributesW(m_spoolFileName.c_str()) != INVALID_FILE_ATTRIBUTES) {
            if (!DeleteFileW(m_spoolFileName.c_str())) {
                if (auto* services = kv::proto::GetProtoAppServices())
                    services->AddPendingDeletion(m_spoolFileName);
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoRawFile:86 [CProto::OnConnClose] ", u"Cant't delete file: %s (Proto 0x%x)",
                       m_spoolFileName.c_str(), m_engineId);
            }
        }
    }
    KV_LOG(KV_LOG_INFO, u"..\\ProtoRawFile:91 [CProto::OnConnClose] ",
           u"OnClose(): closed with a total of (%lu) received bytes (header not included) (Proto 0x%x)", m_receivedByteCount,
           m_engineId);
    // The property request notifications read this flag and then send nothing to the peer.
    m_closed = 1;
    return 0;
}
