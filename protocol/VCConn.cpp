#include "protocol/VCConn.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "protocol/Proto.h"

CVCConn::CVCConn() : m_queue(std::make_shared<COutgoingQueue>()) {}

CVCConn::~CVCConn() {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    m_engine.reset();
}

DWORD CVCConn::Connect() {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    m_engine.reset();
    m_engine.reset(new (std::nothrow) CProto(PROTO_CONN_VIRTUAL_CHANNEL, m_queue));
    if (!m_engine)
        return 0xFFFFFFFFu;
    return m_engine->InitPeerConn();
}

void CVCConn::Disconnect() {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    m_engine.reset();
}

DWORD CVCConn::OnData(DWORD length, const BYTE* data) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (!m_engine)
        return 0xFFFFFFFFu;
    m_engine->GetReceivedData(length, data);
    return 0;
}

void CVCConn::ProcessAsynchronousWrite(DWORD code) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_engine) m_engine->ProcessAsynchronousWriteResult(code);
}

void CVCConn::StopPrint(DWORD code) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (!m_engine)
        return;
    m_engine->SetStopPrint(code);
    m_engine->HandlePrintjobFailedEvent();
}

void CVCConn::SendTempRejectsIfRequired() {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_engine) m_engine->SendTempRejectsIfRequired();
}

bool CVCConn::HoldsViewerJob(HANDLE job) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    return job != nullptr && m_engine && m_engine->GetViewerJob() == job;
}

DWORD CVCConn::Receive(BYTE* buffer, DWORD size, DWORD* received) {
    if (buffer == nullptr || received == nullptr)
        return 0xFFFFFFFFu;
    std::lock_guard<std::mutex> guard(m_queue->m_lock);
    if (m_queue->m_entries.empty()) {
        *received = 0;
        return 0;
    }
    CQueueEntry& head = *m_queue->m_entries.front();
    const DWORD count = std::min(size, head.GetLength());
    if (count != 0) std::memcpy(buffer, head.GetData(), count);
    *received = count;
    if (count == head.GetLength())
        m_queue->m_entries.pop_front();
    else
        head.Consume(count);
    return 0;
}
