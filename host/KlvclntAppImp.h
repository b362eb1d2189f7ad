#pragma once
// The process-wide implementation object behind the application object: the connection table, the
// configuration record and its lock, the printer list, the files whose deletion is still pending and
// the handle of the hidden main window. Exactly one instance exists (TheAppImp(), ModuleComposition.cpp).
//
// Threads: everything runs on the UI thread except AllocateConnectionId and FindConnection, which the
// host's threads call through the exports.
// Locks, in the order they may be taken: the connection-table lock (m_connectionLock) before a
// connection's engine lock and queue lock; the configuration lock (m_configLock) before the printer
// list's lock; the pending-deletions lock (m_pendingLock) alone; the table-entries lock (m_tableLock)
// last, around nothing but the table's own operations.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/ConfigHost.h"
#include "foundation/Bitfield.h"
#include "platform/types.h"
#include "protocol/AppServices.h"
#include "ui/ConfGuiApplication.h"

class CFullConfiguration;
class CPrinterList;
class CVCConn;
struct CInboundChunk;

// A connection ID: 1 or more; 0 is never valid.
using ConnectionId = ULONG_PTR;

class CKlvclntAppImp : public kv::proto::IProtoAppServices,
                       public kv::config::IApplicationConfiguration,
                       public kv::ui::IConfGuiApplication {
public:
    // Builds the empty object: no configuration record, no printer list, no connection, no window.
    // Reads nothing and logs nothing.
    CKlvclntAppImp();
    ~CKlvclntAppImp() override;
    CKlvclntAppImp(const CKlvclntAppImp&) = delete;
    CKlvclntAppImp& operator=(const CKlvclntAppImp&) = delete;

    // ---- start and exit (UI thread) ----
    // Initialize, then FALSE when the configuration record is missing or its machine key could not be
    // opened; else the record's per-user values are read again and TRUE.
    BOOL InitInstance();
    // The configuration record, the ID set of one clear bit and a prepared connection object for ID 1.
    void Initialize();
    // Every connection deleted (host threads still reading a connection keep it until they return),
    // the ID set emptied. Returns 0.
    int ExitInstance();
    // Retries the pending deletions; gives all up when more than 50 remain. Always FALSE.
    BOOL OnIdle(LONG count);

    // ---- configuration ----
    void EnsureConfiguration();
    // The configuration's RestrictGUI setting (FALSE without a record).
    BOOL IsGuiRestricted();

    // ---- printer list (UI thread) ----
    // TRUE when the list exists or was created and initialised with the configured default printer.
    BOOL CreatePrinterList();
    void DeletePrinterList();

    // ---- connection table ----
    // Host threads: the lowest free ID, marked in use, with its connection object (made here when the
    // ID has none yet, so that the host's sends find it at once). 0 only when the ID set cannot grow.
    ConnectionId AllocateConnectionId();
    // Host threads: the connection object of id, shared so that it outlives a concurrent exit step
    // while the caller still reads from it; null when there is none.
    std::shared_ptr<CVCConn> FindConnection(ConnectionId id);
    // Message 0x441: (re)connects the object of id, creating it when needed; -1 when it cannot be
    // created, else the connect's result.
    LONG OpenConnection(ConnectionId id);
    // Message 0x442: the engine of id is deleted (its object and unread bytes stay), the ID is free.
    void CloseConnection(ConnectionId id);
    // Message 0x443: hands the chunk to the connection of id, which feeds it to its engine in pieces
    // of at most 512 bytes (or, while it runs a print job, queues it for its data worker).
    void FeedConnection(ConnectionId id, std::unique_ptr<CInboundChunk> chunk);
    // Timer 1: every open connection's temporary rejects.
    void SendTempRejects();
    // Property-request results, their time limits and viewer events are routed to the engine that
    // owns them. The engines do not start property requests or viewer jobs yet, so nothing claims
    // them: results are dropped, time-outs are left to the default handling, viewer jobs are closed
    // by the window.
    void RoutePropertyRequestFinished(ULONG_PTR requestId);
    BOOL RoutePropertyRequestTimeout(UINT_PTR timerId);
    // Message 0x401: hands a viewer job event to the connection whose engine holds the job.
    BOOL DispatchViewerEvent(WPARAM eventCode, LPARAM viewerJob);

    // ---- process ----
    // TRUE when the process token holds the local Administrators group (enabled or not).
    BOOL IsAdmin() override;

    // ---- settings of the companion service program ----
    // The target address is empty and the port 4000 in this module; only the configuration's message box
    // marks the target address for a while inside the service program (guarded by m_serviceLock).
    std::u16string GetTargetAddressText() override;
    void SetTargetAddressText(const std::u16string& text) override;
    void SetTcpPort(DWORD port) override;
    DWORD GetTcpPort();

    // ---- the hidden main window ----
    void SetMainWindow(HWND window);

    // ---- kv::proto::IProtoAppServices and kv::config::IApplicationConfiguration ----
    CFullConfiguration* GetConfiguration() override;
    void LockConfiguration() override;
    void UnlockConfiguration() override;
    CPrinterList* GetPrinterList() override;
    DWORD IsSpoolerReady() override;
    void AddPendingDeletion(const std::u16string& path) override;
    HWND GetMainWindow() override;
    int KVMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) override;
    std::unique_ptr<IPrintOutput> CreatePrintOutput() override;

    // Defined by the test tree. Drops the configuration record, so that the next start reads the
    // test's own state folder (only while no UI thread runs); the sizes of two tables.
    void ResetConfigurationForTesting();
    size_t PendingDeletionCount();
    size_t ConnectionObjectCount();

private:
    // Connection-ID set and table; guarded by m_connectionLock.
    std::recursive_mutex m_connectionLock;  // the connection-table lock
    CBitfield m_connectionIds;              // bit i set: ID i+1 in use
    DWORD m_noFreeIdBelow = 0;              // every bit below this one is set
    std::map<ConnectionId, std::shared_ptr<CVCConn>> m_connections;
    // Taken after m_connectionLock, exclusively to add or remove entries of m_connections, shared
    // by FindConnection alone: the host's threads look up their connections on every call, and
    // they neither wait for the UI thread's work under m_connectionLock nor make it wait.
    std::shared_mutex m_tableLock;

    std::mutex m_windowLock;  // guards m_mainWindow (read from engine and message-box threads)
    HWND m_mainWindow = nullptr;

    std::mutex m_pendingLock;  // the pending-deletions lock
    std::vector<std::u16string> m_pendingDeletions;

    DWORD m_spoolerReady = 1;  // nothing in this module changes it
    std::mutex m_serviceLock;  // guards m_targetAddress and m_tcpPort
    std::u16string m_targetAddress;
    DWORD m_tcpPort = 4000;

    std::recursive_mutex m_configLock;  // the configuration lock
    // Created on first need under m_createLock and published through m_configurationView, which is
    // read without a lock: the printer list asks for the record while it holds its own lock, and
    // the configuration lock must never be taken after that one.
    std::mutex m_createLock;
    std::unique_ptr<CFullConfiguration> m_configuration;
    std::atomic<CFullConfiguration*> m_configurationView{nullptr};

    // Created and deleted on the UI thread only; other threads (the spooler observer) read the
    // published pointer.
    std::unique_ptr<CPrinterList> m_printerList;
    std::atomic<CPrinterList*> m_printerListView{nullptr};
};
