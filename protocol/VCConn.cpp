#include "protocol/VCConn.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "foundation/SpinPause.h"
#include "protocol/Proto.h"

namespace {
// After a chunk the worker watches for the next one this long before it sleeps: the remote side
// answers an acknowledgement within microseconds, and a wake-up from sleep costs more than that.
constexpr auto kWorkerSpin = std::chrono::microseconds(100);
// A remote side that waits for its acknowledgements has at most one packet on its way; this many
// bytes queued for the worker mean one that does not, and its host hears "out of memory".
constexpr size_t kMaxQueuedBytes = 2 * static_cast<size_t>(kMaxCompressedPacketSize) + 1024 * 1024;
// A consumed chunk up to this size is kept for the next one (until the worker stops): a host's usual
// reads and the usual packets fit, and a rare huge chunk is not held on to.
constexpr DWORD kMaxSpareChunkBytes = 2 * 1024 * 1024;
}  // namespace

std::unique_ptr<CInboundChunk> CInboundChunk::Make(DWORD length) {
    std::unique_ptr<CInboundChunk> chunk(new (std::nothrow) CInboundChunk);
    if (!chunk) return nullptr;
    chunk->data.reset(new (std::nothrow) BYTE[length]);
    if (!chunk->data) return nullptr;
    chunk->length = length;
    chunk->capacity = length;
    return chunk;
}

CVCConn::CVCConn() : m_queue(std::make_shared<COutgoingQueue>()) {}

CVCConn::~CVCConn() {
    StopWorker();
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    m_engine.reset();
}

DWORD CVCConn::Connect() {
    StopWorker();
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    m_engine.reset();
    m_engine.reset(new (std::nothrow) CProto(PROTO_CONN_VIRTUAL_CHANNEL, m_queue));
    if (!m_engine)
        return 0xFFFFFFFFu;
    return m_engine->InitPeerConn();
}

void CVCConn::Disconnect() {
    StopWorker();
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

void CVCConn::FeedChunk(DWORD length, const BYTE* data) {
    std::lock_guard<std::recursive_mutex> guard(m_engineLock);
    if (m_engine) m_engine->SetReceivedChunk(data, length);
    // The pieces keep their places (multiples of 512 from the chunk's start): where the packet's
    // data ends inside a piece, and how many refusals follow an error, stay as with single pieces.
    for (DWORD offset = 0; offset < length && m_engine;) {
        const DWORD piece = NextFeedPiece(length - offset, m_engine->PacketBytesStillExpected());
        m_engine->GetReceivedData(piece, data + offset);
        offset += piece;
    }
    if (m_engine) m_engine->SetReceivedChunk(nullptr, 0);
}

DWORD CVCConn::NextFeedPiece(DWORD remaining, DWORD packetBytes) {
    const DWORD whole = std::min(packetBytes, remaining) / kFeedPieceBytes * kFeedPieceBytes;
    return std::max(std::min(kFeedPieceBytes, remaining), whole);
}

std::unique_ptr<CInboundChunk> CVCConn::TakeChunk(DWORD length) {
    {
        std::lock_guard<std::mutex> guard(m_inboundLock);
        if (m_spareChunk && m_spareChunk->capacity >= length) {
            std::unique_ptr<CInboundChunk> chunk = std::move(m_spareChunk);
            chunk->length = length;
            return chunk;
        }
    }
    return CInboundChunk::Make(length);
}

CVCConn::Route CVCConn::QueueForWorker(std::unique_ptr<CInboundChunk>& chunk) {
    std::lock_guard<std::mutex> guard(m_inboundLock);
    if (!m_toWorker || m_postedInFlight != 0) {
        ++m_postedInFlight;
        chunk->counted = true;
        return Route::Post;
    }
    if (m_inboundBytes + chunk->length > kMaxQueuedBytes) return Route::Refused;
    m_inboundBytes += chunk->length;
    m_inbound.push_back(std::move(chunk));
    m_inboundQueued.store(m_inbound.size(), std::memory_order_release);
    if (m_workerWaiting) m_chunkQueued.notify_all();
    return Route::Queued;
}

bool CVCConn::FeedOnCaller(DWORD length, const BYTE* data) {
    {
        std::lock_guard<std::mutex> guard(m_inboundLock);
        if (!m_toWorker || m_postedInFlight != 0 || !m_inbound.empty() || m_workerBusy || m_callerFeeding) return false;
        m_callerFeeding = true;
    }
    FeedChunk(length, data);
    std::lock_guard<std::mutex> guard(m_inboundLock);
    m_callerFeeding = false;
    m_drained.notify_all();  // a close may wait for this
    return true;
}

void CVCConn::PostFailed() {
    std::lock_guard<std::mutex> guard(m_inboundLock);
    if (m_postedInFlight != 0) --m_postedInFlight;
}

void CVCConn::OnPostedData(std::unique_ptr<CInboundChunk> chunk) {
    {
        std::lock_guard<std::mutex> guard(m_inboundLock);
        if (chunk->counted && m_postedInFlight != 0) --m_postedInFlight;
        if (m_toWorker) {
            // Behind whatever the worker still has: the chunk was sent after those. It exists
            // already, so it is queued even past the limit.
            m_inboundBytes += chunk->length;
            m_inbound.push_back(std::move(chunk));
            m_inboundQueued.store(m_inbound.size(), std::memory_order_release);
            if (m_workerWaiting) m_chunkQueued.notify_all();
            return;
        }
    }
    FeedChunk(chunk->length, chunk->data.get());  // without an engine the bytes are dropped
    // A job started with this chunk: what follows goes to the worker. Only here, between chunks, so
    // that no chunk is ever fed partly on the UI thread and partly on the worker.
    bool runsJob = false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_engineLock);
        runsJob = m_engine && m_engine->RunsPrintJob();
    }
    if (runsJob) {
        std::lock_guard<std::mutex> guard(m_inboundLock);
        m_toWorker = true;
        StartWorkerLocked();
    }
}

void CVCConn::StartWorkerLocked() {
    if (m_worker.joinable()) return;
    m_stopWorker = false;
    try {
        m_worker = std::thread(&CVCConn::WorkerLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: the UI thread goes on feeding this connection itself.
        m_toWorker = false;
    }
}

void CVCConn::StopWorker() {
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(m_inboundLock);
        // Everything queued before the close is consumed first.
        m_drained.wait(lock, [&] {
            return !m_callerFeeding && (!m_worker.joinable() || (m_inbound.empty() && !m_workerBusy));
        });
        m_stopWorker = true;
        m_toWorker = false;
        m_spareChunk.reset();
        worker = std::move(m_worker);
        m_chunkQueued.notify_all();
    }
    if (worker.joinable()) worker.join();
}

void CVCConn::WorkerLoop() {
    std::unique_lock<std::mutex> lock(m_inboundLock);
    for (;;) {
        if (m_inbound.empty() && !m_stopWorker) {
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kWorkerSpin;
            for (unsigned look = 1;
                 m_inboundQueued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until; ++look)
                kv::PauseBetweenLooks(look);  // gives way to a job that needs this core now and then
            lock.lock();
            m_workerWaiting = true;
            m_chunkQueued.wait(lock, [&] { return !m_inbound.empty() || m_stopWorker; });
            m_workerWaiting = false;
        }
        if (m_inbound.empty()) return;  // told to stop, nothing left
        std::unique_ptr<CInboundChunk> chunk = std::move(m_inbound.front());
        m_inbound.pop_front();
        m_inboundBytes -= chunk->length;
        m_inboundQueued.store(m_inbound.size(), std::memory_order_release);
        m_workerBusy = true;
        lock.unlock();
        FeedChunk(chunk->length, chunk->data.get());
        lock.lock();
        if (chunk->capacity <= kMaxSpareChunkBytes && (!m_spareChunk || m_spareChunk->capacity < chunk->capacity)) {
            chunk->counted = false;
            std::swap(chunk, m_spareChunk);
        }
        if (chunk) {
            lock.unlock();
            chunk.reset();
            lock.lock();
        }
        m_workerBusy = false;
        if (m_inbound.empty()) m_drained.notify_all();  // a close may wait for this
    }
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
    if (m_queue->m_count.load(std::memory_order_acquire) == 0) {
        *received = 0;
        return 0;
    }
    std::lock_guard<std::mutex> guard(m_queue->m_lock);
    if (m_queue->m_entries.empty()) {
        *received = 0;
        return 0;
    }
    CQueueEntry& head = *m_queue->m_entries.front();
    const DWORD count = std::min(size, head.GetLength());
    if (count != 0) std::memcpy(buffer, head.GetData(), count);
    *received = count;
    if (count == head.GetLength()) {
        m_queue->m_entries.pop_front();
        m_queue->m_count.store(m_queue->m_entries.size(), std::memory_order_release);
    } else {
        head.Consume(count);
    }
    return 0;
}
