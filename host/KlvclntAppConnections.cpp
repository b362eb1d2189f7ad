// The connection table of the application implementation: IDs, open, close, feeding, routing.
#include "foundation/DebugLog.h"
#include "host/KlvclntAppImp.h"

#include <vector>

#include "protocol/KvView.h"
#include "protocol/AsyncPropertyRequest.h"
#include "protocol/Proto.h"
#include "protocol/VCConn.h"

#include <algorithm>
#include <new>

ConnectionId CKlvclntAppImp::AllocateConnectionId() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    const DWORD size = m_connectionIds.GetSize();
    DWORD bit = size;
    // The search starts above the IDs known to be taken, so that opening many connections does not
    // walk all the open ones each time.
    for (DWORD i = std::min(m_noFreeIdBelow, size); i < size; ++i) {
        if (!m_connectionIds.IsSet(i)) {
            bit = i;
            break;
        }
    }
    // IDs are 32-bit numbers; the set grows by one bit at a time.
    if (bit == size && (size == 0xFFFFFFFFu || !m_connectionIds.SetSize(size + 1))) return 0;
    const ConnectionId id = static_cast<ConnectionId>(bit) + 1;
    // The object exists before the host can send: a send then always finds the connection that
    // keeps its bytes in order (see CVCConn).
    if (m_connections.find(id) == m_connections.end()) {
        try {
            auto connection = std::make_shared<CVCConn>();
            std::unique_lock<std::shared_mutex> table(m_tableLock);
            m_connections.emplace(id, std::move(connection));
        } catch (...) {
            return 0;
        }
    }
    m_connectionIds.Set(bit);
    m_noFreeIdBelow = bit + 1;  // the bits from the old bound up to this one were all set
    return id;
}

std::shared_ptr<CVCConn> CKlvclntAppImp::FindConnection(ConnectionId id) {
    std::shared_lock<std::shared_mutex> table(m_tableLock);
    const auto it = m_connections.find(id);
    return it == m_connections.end() ? nullptr : it->second;
}

LONG CKlvclntAppImp::OpenConnection(ConnectionId id) {
    std::shared_ptr<CVCConn> connection;
    {
        std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
        auto it = m_connections.find(id);
        if (it == m_connections.end()) {
            try {
                auto made = std::make_shared<CVCConn>();
                std::unique_lock<std::shared_mutex> table(m_tableLock);
                it = m_connections.emplace(id, std::move(made)).first;
            } catch (...) {
                return -1;
            }
        }
        connection = it->second;
    }
    // The engine is made outside the table lock, so that the host's threads looking up their own
    // connections meanwhile do not wait for it (open and close both run on this thread).
    return static_cast<LONG>(connection->Connect());
}

void CKlvclntAppImp::CloseConnection(ConnectionId id) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    const auto it = m_connections.find(id);
    if (it != m_connections.end()) it->second->Disconnect();
    if (id != 0 && id - 1 < m_connectionIds.GetSize()) {
        m_connectionIds.Clear(static_cast<DWORD>(id - 1));
        m_noFreeIdBelow = std::min(m_noFreeIdBelow, static_cast<DWORD>(id - 1));
    }
}

void CKlvclntAppImp::FeedConnection(ConnectionId id, std::unique_ptr<CInboundChunk> chunk) {
    if (!chunk || chunk->data == nullptr || chunk->length == 0) return;
    std::shared_ptr<CVCConn> connection = FindConnection(id);
    if (!connection) return;  // bytes for an ID without an object are dropped
    connection->OnPostedData(std::move(chunk));
}

void CKlvclntAppImp::SendTempRejects() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    for (const auto& [id, connection] : m_connections) {
        if (id == 0 || id - 1 >= m_connectionIds.GetSize() || !m_connectionIds.IsSet(static_cast<DWORD>(id - 1)))
            continue;
        connection->SendTempRejectsIfRequired();
    }
}

void CKlvclntAppImp::RoutePropertyRequestFinished(ULONG_PTR requestId) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    for (const auto& [id, connection] : m_connections) {
        CVCConnGuard engineGuard(connection.get());
        CProto* engine = connection->GetEngine();
        if (engine != nullptr && engine->GetPropertyRequestId() == requestId) {
            engine->NotifyPropertyRequestFinished();
            return;
        }
    }
    // The engine went away while its worker ran: the late result has no one to go to.
    KV_LOG(KV_LOG_INFO, u"..\\KlvclntAppConnections:68 [CKlvclntAppImp::RoutePropertyRequestFinished] ",
           u"no connection waits for property request %I64u", static_cast<ULONGLONG>(requestId));
}

BOOL CKlvclntAppImp::RoutePropertyRequestTimeout(UINT_PTR timerId) {
    if (timerId < kFirstPropertyRequestId || timerId > kLastPropertyRequestId) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    for (const auto& [id, connection] : m_connections) {
        CVCConnGuard engineGuard(connection.get());
        CProto* engine = connection->GetEngine();
        if (engine != nullptr && engine->GetPropertyRequestId() == timerId) {
            engine->NotifyPropertyRequestTimeout();
            return TRUE;
        }
    }
    // Still TRUE, so the window kills a timer whose engine is gone instead of letting it repeat.
    KV_LOG(KV_LOG_WARNING, u"..\\KlvclntAppConnections:92 [CKlvclntAppImp::RoutePropertyRequestTimeout] ",
           u"Got orphan property request timeout notification. (timer %I64u)", static_cast<ULONGLONG>(timerId));
    return TRUE;
}

BOOL CKlvclntAppImp::DispatchViewerEvent(WPARAM eventCode, LPARAM viewerJob) {
    // The connection-table lock keeps every holder alive while the event looks for the job's engine.
    std::lock_guard<std::recursive_mutex> guard(m_connectionLock);
    std::vector<CVCConn*> connections;
    connections.reserve(m_connections.size());
    for (const auto& entry : m_connections) connections.push_back(entry.second.get());
    return kv::proto::DispatchViewerJobEvent(connections.data(), connections.size(), eventCode, viewerJob) ? TRUE
                                                                                                           : FALSE;
}
