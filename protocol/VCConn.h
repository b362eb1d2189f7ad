#pragma once
// The connection holder: one per connection the host opened, kept in the application's connection
// table. It owns the connection's protocol engine and its outgoing queue.
//
// Locks: the engine lock (this object's own) is held around every call into the engine made
// through the holder; the queue lock (COutgoingQueue::m_lock) around every access to the queue.
// The host's receive call takes only the queue lock, so it never waits for the engine. Lock
// order: engine lock before queue lock.
#include <memory>
#include <mutex>

#include "platform/types.h"
#include "protocol/QueueEntry.h"

class CProto;

class CVCConn {
public:
    CVCConn();
    virtual ~CVCConn();
    CVCConn(const CVCConn&) = delete;
    CVCConn& operator=(const CVCConn&) = delete;

    // Replaces any engine by a new one of the virtual-channel kind and sends its first
    // acknowledgement. 0 on success; 0xFFFFFFFF when the engine cannot be made.
    DWORD Connect();
    // Destroys the engine (its destructor empties the outgoing queue).
    void Disconnect();
    // Hands one chunk (the host feeds at most 512 bytes at a time) to the engine. 0, or
    // 0xFFFFFFFF without an engine.
    DWORD OnData(DWORD length, const BYTE* data);
    // Viewer events: forwarded to the engine when one exists.
    void ProcessAsynchronousWrite(DWORD code);
    void StopPrint(DWORD code);
    // Timer 1 of the hidden window: the engine's temporary rejects.
    void SendTempRejectsIfRequired();
    // True when the engine holds this open viewer job (message 0x401 finds its connection so).
    bool HoldsViewerJob(HANDLE job);

    // Copies at most size bytes of the oldest queued chunk into buffer and reports the count in
    // *received (0 for an empty queue). Serves at most one chunk per call; a partly read chunk
    // keeps its rest for the next call. 0xFFFFFFFF for a null buffer or a null count; else 0.
    // Takes only the queue lock (called on the host's threads).
    DWORD Receive(BYTE* buffer, DWORD size, DWORD* received);

    // The engine lock, for CVCConnGuard and the connection table's walks.
    void Lock() { m_engineLock.lock(); }
    void Unlock() { m_engineLock.unlock(); }
    // The engine, null while none exists. Use only with the engine lock held.
    CProto* GetEngine() { return m_engine.get(); }

private:
    std::recursive_mutex m_engineLock;         // the engine lock
    std::unique_ptr<CProto> m_engine;          // guarded by m_engineLock
    std::shared_ptr<COutgoingQueue> m_queue;   // shared with the engine; has its own lock
};

// Holds a holder's engine lock for a scope (the connection table's iterations).
class CVCConnGuard {
public:
    explicit CVCConnGuard(CVCConn* conn) : m_conn(conn) {
        if (m_conn != nullptr) m_conn->Lock();
    }
    ~CVCConnGuard() {
        if (m_conn != nullptr) m_conn->Unlock();
    }
    CVCConnGuard(const CVCConnGuard&) = delete;
    CVCConnGuard& operator=(const CVCConnGuard&) = delete;
    CVCConn* Get() const { return m_conn; }

private:
    CVCConn* m_conn;
};
