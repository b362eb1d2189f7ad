// The spooler service observer.
#include "printers/SpoolerObserver.h"

#include "foundation/DebugLog.h"
#include "platform/modules.h"
#include "printers/PrinterList.h"

namespace {
// Stopped and paused are asked for as well as running because the callback drops a report equal to
// the last one: without them a second RUNNING report would look like a repeat and no restart would
// be noticed.
constexpr DWORD kSpoolerNotifyMask = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_PAUSED;
using NotifyServiceStatusChangeProc = DWORD (*)(SC_HANDLE, DWORD, SERVICE_NOTIFYW*);
}  // namespace

CSpoolerObserver::CSpoolerObserver(CPrinterList* list, DWORD passMs, DWORD stopWaitMs)
    : m_list(list), m_passMs(passMs), m_stopWaitMs(stopWaitMs) {}

CSpoolerObserver::~CSpoolerObserver() {
    // Stop blocks for up to m_stopWaitMs before it returns false, so with the default this loop
    // logs about every ten seconds. Each pass repeats the request and queues another wake-up.
    while (!Stop()) {
        KV_LOG(2, u"..\\SpoolerObserver:17 [CSpoolerObserver::~CSpoolerObserver] ",
               u"Still waiting for the spooler observer to end before it is deleted.");
    }
    delete m_thread;
}

// Works once per object: m_thread stays set after Stop, so a later call returns false.
bool CSpoolerObserver::Start() {
    if (m_thread != nullptr) return false;
    m_thread = AfxBeginThread(&ThreadMain, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (m_thread == nullptr) return false;
    // This has to come before the resume. A thread that ends quickly with auto-delete on would
    // free the object whose handle Stop waits on and which the destructor deletes.
    m_thread->m_bAutoDelete = FALSE;
    m_thread->ResumeThread();
    return true;
}

bool CSpoolerObserver::Stop() {
    m_state.store(3);
    if (m_thread == nullptr) return true;
    // The empty APC ends an alertable SleepEx early. If the thread is busy elsewhere the APC stays
    // queued, and its next alertable sleep returns at once.
    QueueUserAPC(&WakeUp, m_thread->m_hThread, 0);
    if (WaitForSingleObject(m_thread->m_hThread, m_stopWaitMs) == WAIT_TIMEOUT) {
        KV_LOG(1, u"..\\SpoolerObserver:36 [CSpoolerObserver::Stop] ", u"Spooler observer did not stop in time.");
        return false;
    }
    return true;
}

UINT CSpoolerObserver::ThreadMain(LPVOID parameter) { return static_cast<CSpoolerObserver*>(parameter)->Run(); }

// Registers for one report at a time and sleeps alertably so that the report can be delivered. The
// service handle, the notify record and the callback all belong to this thread; other threads only
// change m_state.
UINT CSpoolerObserver::Run() {
    // A stop requested before the thread ran is kept.
    DWORD current = m_state.load();
    while (current != 3 && !m_state.compare_exchange_weak(current, 0)) {
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, u"ServicesActive", SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) {
        KV_LOG(1, u"..\\SpoolerObserver:47 [CSpoolerObserver::Run] ", u"OpenSCManager failed with error: %d", GetLastError());
        return 0;
    }
    // SERVICE_QUERY_STATUS is the access right that the status notification needs on the service
    // handle.
    SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
    if (service == nullptr) {
        KV_LOG(1, u"..\\SpoolerObserver:52 [CSpoolerObserver::Run] ", u"OpenService for %s failed with error: %d", u"Spooler",
               GetLastError());
        CloseServiceHandle(manager);
        return 0;
    }
    HMODULE advapi = LoadLibraryW(u"advapi32.dll");
    KV_LOG(8, u"..\\SpoolerObserver:58 [CSpoolerObserver::Run] ", u"LoadLibrary <advapi32.dll>return 0x%x",
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(advapi)));
    if (advapi == nullptr) {
        m_state.store(0);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0;
    }
    auto notifyProc = reinterpret_cast<NotifyServiceStatusChangeProc>(
        reinterpret_cast<void*>(GetProcAddress(advapi, "NotifyServiceStatusChange")));
    // Common exit once everything is open. Closing the service handle also cancels a registration
    // still pending, which must happen before notify, a local of this function, goes out of scope.
    auto finish = [&]() {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        FreeLibrary(advapi);
        return 0u;
    };
    if (notifyProc == nullptr) {
        KV_LOG(1, u"..\\SpoolerObserver:74 [CSpoolerObserver::Run] ",
               u"Could not get proc address from NotifyServiceStatusChange. Error: %d (Hence, no spooler service observation)",
               GetLastError());
        return finish();
    }
    // One record serves every registration, so it lives outside the loop. pContext is how the
    // static callback finds its observer.
    SERVICE_NOTIFYW notify{};
    notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
    notify.pfnNotifyCallback = &ServiceNotifyCallback;
    notify.pContext = this;
    for (;;) {
        // 2 becomes 1; whatever was there is kept in previous (0 stays until the first report).
        DWORD previous = 2;
        m_state.compare_exchange_strong(previous, 1);
        // A registration yields one report, so it is renewed only after the callback has set 2.
        // With 1 the earlier registration is still pending, and with 3 the thread is about to
        // leave. In both cases the pass just sleeps.
        if (previous == 0 || previous == 2) {
            KV_LOG(8, u"..\\SpoolerObserver:89 [CSpoolerObserver::Run] ", u"NotifyServiceStatusChange for Print Spooler is called...");
            const DWORD result = notifyProc(service, kSpoolerNotifyMask, &notify);
            if (result != 0) {
                KV_LOG(1, u"..\\SpoolerObserver:92 [CSpoolerObserver::Run] ",
                       u"NotifyServiceStatusChange for Print Spooler: Failed to listen with error: %d", result);
                return finish();
            }
            KV_LOG(8, u"..\\SpoolerObserver:96 [CSpoolerObserver::Run] ", u"NotifyServiceStatusChange for Print Spooler: Started to listen.");
        }
        // The callback runs inside this call, on this thread, so the sleep must be alertable or no
        // report would arrive. Since it cannot run between the state change and the registration
        // above, it finds the state already updated.
        SleepEx(m_passMs, TRUE);
        // previous holds a stop seen at the top of the pass; the second test catches one requested
        // during the sleep or a printer list rebuild.
        if (previous == 3 || m_state.load() == 3) {
            finish();
            KV_LOG(8, u"..\\SpoolerObserver:101 [CSpoolerObserver::Run] ", u"NotifyServiceStatusChange for Print Spooler: Stopped to listen.");
            m_state.store(0);
            return 0;
        }
    }
}

void CSpoolerObserver::ServiceNotifyCallback(void* parameter) {
    KV_LOG(8, u"..\\SpoolerObserver:109 [CSpoolerObserver::ServiceNotifyCallback] ", u"ServiceNotifyCallback is called for Print Spooler");
    auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
    if (notify == nullptr) return;
    auto* self = static_cast<CSpoolerObserver*>(notify->pContext);
    if (self == nullptr) {
        KV_LOG(1, u"..\\SpoolerObserver:114 [CSpoolerObserver::ServiceNotifyCallback] ",
               u"Service Notify NotificationStatus for Print Spooler: no pointer to observer object");
        return;
    }
    // A stop request (3) is never replaced.
    DWORD previous = self->m_state.load();
    // previous ends up as the state before this report: 0 for the first one, 1 for a report on a
    // renewed registration, 3 when a stop is pending. The new value 2 makes Run register again,
    // even when the report is dropped below.
    while (previous != 3 && !self->m_state.compare_exchange_weak(previous, 2)) {
    }
    if (notify->dwNotificationStatus != 0) {
        KV_LOG(1, u"..\\SpoolerObserver:122 [CSpoolerObserver::ServiceNotifyCallback] ",
               u"Service Notify NotificationStatus for Print Spooler: failed");
        return;
    }
    const DWORD triggered = notify->dwNotificationTriggered;
    // Renewing can report an unchanged state again, which is dropped here. As m_lastStatus starts
    // as STOPPED, a service found stopped at the start is dropped too.
    if ((triggered & self->m_lastStatus) != 0) return;
    KV_LOG(4, u"..\\SpoolerObserver:128 [CSpoolerObserver::ServiceNotifyCallback] ",
           u"Spooler state change detected. New state: 0x%08X", triggered);
    self->m_lastStatus = triggered;
    if ((triggered & SERVICE_NOTIFY_RUNNING) == 0) return;
    KV_LOG(4, u"..\\SpoolerObserver:132 [CSpoolerObserver::ServiceNotifyCallback] ", u"start of Print Spooler Service detected");
    // Service running at the start: the first report has previous 0, so nothing is rebuilt.
    // STOPPED then sets m_lastStatus, and the next RUNNING arrives with previous 1 and rebuilds. A
    // pending stop (3) also prevents the rebuild.
    if (previous == 1 && self->m_list != nullptr) {
        KV_LOG(4, u"..\\SpoolerObserver:134 [CSpoolerObserver::ServiceNotifyCallback] ",
               u"updating printer list because of Print Spooler Service start");
        self->m_list->Initialize(nullptr, 0);
    }
}
