#pragma once
// One chunk of bytes a connection sends to the host: a private copy, handed out (possibly in
// parts) by CVCConn::Receive. Owned by the connection's outgoing queue.
#include <memory>

#include "platform/types.h"

class CQueueEntry {
public:
    // Copies length bytes. When the copy cannot be allocated the entry holds no data and length 0.
    CQueueEntry(const BYTE* data, DWORD length);
    virtual ~CQueueEntry();
    CQueueEntry(const CQueueEntry&) = delete;
    CQueueEntry& operator=(const CQueueEntry&) = delete;

    const BYTE* GetData() const { return m_data.get(); }
    DWORD GetLength() const { return m_length; }
    // Drops the first count bytes (count <= length); the rest moves to the front.
    void Consume(DWORD count);

private:
    std::unique_ptr<BYTE[]> m_data;
    DWORD m_length = 0;  // bytes still in the chunk
};

#include <atomic>
#include <deque>
#include <mutex>

// A connection's outgoing queue, oldest chunk first, with its lock (the queue lock). The holder
// and its engine share it, so an acknowledgement queued from another thread never touches a queue
// that is gone. Every access takes m_lock; nothing else is called while it is held.
struct COutgoingQueue {
    std::mutex m_lock;                                 // the queue lock
    std::deque<std::unique_ptr<CQueueEntry>> m_entries;  // guarded by m_lock
    // m_entries.size(), changed with it under m_lock: a host that polls an empty queue looks here
    // without taking the lock the engine needs for its next reply.
    std::atomic<size_t> m_count{0};
};
