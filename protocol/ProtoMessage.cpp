// User messages (CMD_SEND_MESSAGE): the body is collected, then shown in a top-most box on a
// thread of its own so that the UI thread and the other connections go on; OK on the box is
// acknowledged once more.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "foundation/DebugLog.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/window.h"
#include "protocol/AppServices.h"
#include "protocol/Proto.h"

namespace {

// What the box thread gets. It reaches its engine only through the link, which the engine's
// destructor cuts.
struct CMessageRecord {
    std::u16string text;
    DWORD type = 0;
    std::shared_ptr<CMessageBoxLink> link;
};

// Running box threads of the process, so that shut-down can wait for them.
std::mutex g_threadsLock;  // guards g_runningThreads
std::condition_variable g_threadsChanged;
unsigned g_runningThreads = 0;

UINT StyleOfMessageType(DWORD type) {
    if (type == 0) return MB_TOPMOST | MB_ICONEXCLAMATION;
    if (type == 1) return MB_TOPMOST | MB_ICONSTOP;
    return MB_TOPMOST | MB_ICONINFORMATION;
}

}  // namespace

bool CProto::WaitForMessageBoxThreads(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(g_threadsLock);
    return g_threadsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_runningThreads == 0; });
}

void CProto::CMD_SendMessage(const BYTE* data, DWORD length) {
    const DWORD total = static_cast<DWORD>(m_message.size());
    if (m_messageByteCount < total) {
        // Bytes beyond the announced length are neither stored nor shown.
        const DWORD take = std::min(length, total - m_messageByteCount);
        std::memcpy(m_message.data() + m_messageByteCount, data, take);
        m_messageByteCount += take;
    }
    if (m_messageByteCount < total)
        return;

    // The body is 8-bit text up to its first NUL; it is shown as text, never used as a format.
    // An announced length of 0 leaves no buffer at all: the box then shows an empty text.
    const BYTE* nul = total != 0 ? static_cast<const BYTE*>(std::memchr(m_message.data(), 0, total)) : nullptr;
    const int bytes = static_cast<int>(nul != nullptr ? nul - m_message.data() : total);
    auto record = std::make_unique<CMessageRecord>();
    if (bytes > 0) {
        record->text.resize(static_cast<size_t>(bytes));
        const int converted = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(m_message.data()), bytes,
                                                  record->text.data(), bytes);
        if (converted <= 0) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoMessage:64 [CProto::CMD_SendMessage] ",
                   u"Error converting from m_Message.pszMessage (Error: %d, converted characters: %d) (Proto 0x%x)",
                   static_cast<int>(GetLastError()), converted, m_engineId);
            record->text.clear();
        } else {
            record->text.resize(static_cast<size_t>(converted));
        }
    }
    record->type = m_messageType;
    record->link = m_messageLink;
    m_message.clear();
    m_message.shrink_to_fit();
    m_messagePending = 1;
    m_state = PROTO_GOTDATA;

    {
        std::lock_guard<std::mutex> guard(g_threadsLock);
        ++g_runningThreads;
    }
    CMessageRecord* raw = record.release();
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &CProto::MessageBoxThread, raw, 0, &threadId);
    if (thread == nullptr) {
        KV_LOG(KV_LOG_ERROR, u"..\\ProtoMessage:87 [CProto::CMD_SendMessage] ",
               u"message thread could not be started, error %d (Proto 0x%x)", static_cast<int>(GetLastError()), m_engineId);
        delete raw;
        m_messagePending = 0;
        std::lock_guard<std::mutex> guard(g_threadsLock);
        --g_runningThreads;
        g_threadsChanged.notify_all();
        return;
    }
    CloseHandle(thread);
}

DWORD CProto::MessageBoxThread(LPVOID param) {
    std::unique_ptr<CMessageRecord> record(static_cast<CMessageRecord*>(param));
    auto* services = kv::proto::GetProtoAppServices();
    int answer = 0;
    if (services != nullptr) {
        if (HWND window = services->GetMainWindow())
            SetForegroundWindow(window);
        answer = services->KVMessageBox(record->text.c_str(), nullptr, StyleOfMessageType(record->type));
    } else {
        answer = MessageBoxW(nullptr, record->text.c_str(), nullptr, StyleOfMessageType(record->type));
    }
    {
        std::lock_guard<std::mutex> guard(record->link->m_lock);
        if (CProto* engine = record->link->m_engine) {
            if (answer == IDOK)
                engine->__SendAck(ACK_ACCEPTED, __FILE__, __LINE__);
            engine->m_messagePending = 0;
            engine->m_closed = 1;
        }
    }
    record.reset();
    std::lock_guard<std::mutex> guard(g_threadsLock);
    --g_runningThreads;
    g_threadsChanged.notify_all();
    return 0;
}
