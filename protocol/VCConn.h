#pragma once
// The connection holder: one per connection the host opened, kept in the application's connection
// table. It owns the connection's protocol engine and its outgoing queue.
//
// Locks: the engine lock (this object's own) is held around every call into the engine made
// through the holder; the queue lock (COutgoingQueue::m_lock) around every access to the queue.
// The host's receive call takes only the queue lock, so it never waits for the engine. Lock
// order: engine lock before queue lock; the inbound lock is never held while either is taken.
//
// Received bytes. Commands are fed on the UI thread (message 0x443), in pieces of at most 512
// bytes. Once the engine runs a print job, every later chunk of the connection is consumed on the
// connection's own data worker, the pieces of a packet's data in one step (FeedChunk), so that jobs
// on different connections neither wait for one shared thread nor for each other; a host thread
// that serves the connection alone feeds its chunks itself (FeedOnCaller). Order: a chunk goes
// straight to the worker only while no chunk of the connection is still on its way through the UI
// thread's queue (m_postedInFlight), so the engine sees every byte in the order the host sent it;
// the close (CloseDLLEx, 0x442) first waits until everything queued or being fed before it has been
// consumed.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/types.h"
#include "protocol/QueueEntry.h"

class CProto;

// One chunk of received bytes on its way to the engine (SendDLLEx's private copy).
struct CInboundChunk {
    DWORD length = 0;
    DWORD capacity = 0;  // bytes at data; at least length
    std::unique_ptr<BYTE[]> data;
    bool counted = false;  // counted in its connection's m_postedInFlight while posted

    // A chunk with room for length bytes; null when the memory cannot be had.
    static std::unique_ptr<CInboundChunk> Make(DWORD length);
};

class CVCConn {
public:
    CVCConn();
    virtual ~CVCConn();
    CVCConn(const CVCConn&) = delete;
    CVCConn& operator=(const CVCConn&) = delete;

    // Replaces any engine by a new one of the virtual-channel kind and sends its first
    // acknowledgement. 0 on success; 0xFFFFFFFF when the engine cannot be made.
    DWORD Connect();
    // Destroys the engine (its destructor empties the outgoing queue), after the data worker has
    // consumed every chunk queued for it.
    void Disconnect();

    // Host threads (SendDLLEx): hands the chunk to the data worker when the connection's job data
    // goes there and nothing of it is still posted (Queued: the chunk is taken). Past two packets of
    // the largest size waiting for the worker the chunk is Refused (a remote side that does not wait
    // for its acknowledgements cannot pile up memory). Otherwise (Post) the chunk is
    // marked as counted and the caller posts it (message 0x443); a failed post is undone with
    // PostFailed.
    enum class Route { Queued, Post, Refused };
    // Host threads: a chunk to copy `length` received bytes into. While a job runs this is the
    // chunk the worker consumed last, so that a job's packets are neither allocated nor faulted in
    // one by one. Null when the memory cannot be had.
    std::unique_ptr<CInboundChunk> TakeChunk(DWORD length);
    Route QueueForWorker(std::unique_ptr<CInboundChunk>& chunk);
    // Host threads: feeds the chunk on the calling thread, from the caller's own buffer, when the
    // connection's job data goes to the worker and nothing of it is queued, posted or being fed: a
    // host thread that serves this connection alone then needs neither the copy nor the hand-off
    // to another core and back. False when the chunk must take the worker's road.
    bool FeedOnCaller(DWORD length, const BYTE* data);
    void PostFailed();
    // UI thread (message 0x443): a posted chunk. Fed here in pieces of at most 512 bytes while the
    // connection takes commands, queued for the worker once it runs a job.
    void OnPostedData(std::unique_ptr<CInboundChunk> chunk);
    // Hands one chunk (the host feeds at most 512 bytes at a time) to the engine. 0, or
    // 0xFFFFFFFF without an engine.
    DWORD OnData(DWORD length, const BYTE* data);
    // Feeds a received chunk with the results of feeding it in pieces of 512 bytes, but hands the
    // pieces that all go into the packet being collected to the engine at once.
    void FeedChunk(DWORD length, const BYTE* data);
    // The length of the next piece FeedChunk hands on, with `remaining` bytes of the chunk left and
    // `packetBytes` still expected by the packet being collected.
    static constexpr DWORD kFeedPieceBytes = 512;
    static DWORD NextFeedPiece(DWORD remaining, DWORD packetBytes);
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
    void StartWorkerLocked();
    void StopWorker();
    void WorkerLoop();

    std::recursive_mutex m_engineLock;         // the engine lock
    std::unique_ptr<CProto> m_engine;          // guarded by m_engineLock
    std::shared_ptr<COutgoingQueue> m_queue;   // shared with the engine; has its own lock

    std::mutex m_inboundLock;                  // guards the members up to m_worker
    // Two conditions, so that the end of every feed does not wake the worker sleeping on the first.
    std::condition_variable m_chunkQueued;  // chunks queued for the worker, or the worker told to stop
    std::condition_variable m_drained;      // nothing queued, being fed or fed by a host thread
    std::deque<std::unique_ptr<CInboundChunk>> m_inbound;  // for the worker, oldest first
    size_t m_inboundBytes = 0;      // their lengths
    bool m_toWorker = false;        // the engine runs a job: its chunks go to the worker
    DWORD m_postedInFlight = 0;     // counted chunks posted to the UI thread and not yet handled there
    bool m_workerBusy = false;      // the worker is feeding a chunk
    bool m_callerFeeding = false;   // a host thread is feeding a chunk (FeedOnCaller)
    bool m_workerWaiting = false;   // the worker sleeps on m_chunkQueued
    bool m_stopWorker = false;
    std::thread m_worker;
    std::unique_ptr<CInboundChunk> m_spareChunk;  // consumed by the worker, for TakeChunk
    std::atomic<size_t> m_inboundQueued{0};  // m_inbound.size(), read by the worker's short spin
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
