#pragma once
// One printer-properties request on its own thread, so that reading a slow driver never blocks the
// UI thread. The worker asks the printer list for the block, then posts message 0x954 (wParam 0,
// lParam the request ID) to the hidden main window, which hands it back to the engine that waits
// for that ID. The ID is also the window timer that limits the wait.
//
// Ownership: the engine owns the object (auto-delete off) and deletes it once the thread ended.
// An engine destroyed while the thread still runs hands the object to a process-wide list of
// abandoned requests, which deletes each one once its thread has ended (checked whenever a request
// starts or ends, and by ReapAbandoned). This replaces the framework's auto-delete switch, which
// loses the object when the switch comes just after the thread passed its auto-delete decision.
#include <atomic>

#include "foundation/AdvancedMemFile.h"
#include "platform/framework/WinThread.h"
#include "platform/types.h"
#include "printers/PropertyRequestOptions.h"

class CPrinterList;

constexpr UINT KV_WM_PROPERTY_REQUEST_FINISHED = 0x954;
constexpr UINT_PTR kFirstPropertyRequestId = 11;
constexpr UINT_PTR kLastPropertyRequestId = 32767;

class CAsyncPropertyRequest : public CWinThread {
public:
    // Created suspended by Start; fields are set before the thread is resumed.
    CAsyncPropertyRequest();
    ~CAsyncPropertyRequest() override = default;

    // Lets the suspended thread run. The request counts as running from here, before its thread has
    // started, until it has posted its result: a wait for running requests that begins at any moment
    // covers every request that can still touch the printer list or the window.
    void Start();
    // The worker's whole work; returns 0, which ends the thread.
    UINT InitInstance();

    // The next request ID: 11, 12, ... 32767, then 11 again. Process-wide, any thread.
    static UINT_PTR NextRequestId();
    // Request threads that are running now (the application waits for 0 at shutdown).
    static LONG RunningCount();
    // Deletes the abandoned requests whose threads have ended; returns how many remain.
    static size_t ReapAbandoned();
    // Takes over a request whose engine is gone (see the file comment).
    static void Abandon(CAsyncPropertyRequest* request);

    // Set by the engine before the resume; read by the worker.
    HWND m_notifyWindow = nullptr;
    WPARAM m_wParam = 0;
    LPARAM m_lParam = 0;  // the request ID
    LONG m_printerId = 0;
    PropertyRequestOptions m_options;
    // Taken from the application's services on the UI thread when the request starts; the
    // application deletes the list only after every request thread ended.
    CPrinterList* m_printerList = nullptr;
    // Written by the worker before it posts; read by the engine after the message arrived.
    CAdvMemFile m_result{1024};

private:
    static UINT ThreadProc(LPVOID self);
    static std::atomic<LONG> s_running;
};

// The ten option bytes from the properties command's flag word.
PropertyRequestOptions PropertyOptionsFromFlags(DWORD flags);

// The engine's side of its property request (UI thread only): the thread object, the timer-armed
// flag and the request ID. Destroying the slot settles the thread object: deleted when its thread
// has ended, else switched to deleting itself; an armed timer is killed, since no engine is left to
// answer it.
struct CPropertyRequestSlot {
    CPropertyRequestSlot() = default;
    CPropertyRequestSlot(const CPropertyRequestSlot&) = delete;
    CPropertyRequestSlot& operator=(const CPropertyRequestSlot&) = delete;
    ~CPropertyRequestSlot() { Release(); }
    void Release();

    CAsyncPropertyRequest* request = nullptr;
    BOOL timerArmed = FALSE;
    UINT_PTR requestId = 0;
    HWND window = nullptr;  // where the timer is armed
};
