#include "printers/CacheWorker.h"

#include <new>

#include "foundation/DebugLog.h"
#include "platform/kernel.h"

std::atomic<LONG> CCacheWorker::s_pendingWorkers{0};
std::atomic<ULONGLONG> CCacheWorker::s_lastForegroundWork{0};
std::atomic<DWORD> CCacheWorker::s_quietMs{200};
std::atomic<DWORD> CCacheWorker::s_maxDeferralMs{10000};

CCacheWorker::CCacheWorker() : CWinThread(&CCacheWorker::ThreadMain, this) {
    KV_LOG(8, u"..\\CacheWorker:10 [CCacheWorker::CCacheWorker] ", u"CacheWorker %X created",
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(this)));
}

CCacheWorker::~CCacheWorker() {
    KV_LOG(8, u"..\\CacheWorker:15 [CCacheWorker::~CCacheWorker] ", u"Cacheworker %X destroyed",
           static_cast<DWORD>(reinterpret_cast<UINT_PTR>(this)));
    m_property.GetFile().Close();
}

CCacheWorker* CCacheWorker::RequestProps(const CPrinterInfo* record, std::shared_ptr<CCacheWorkerEventListener> listener) {
    if (record == nullptr || !listener) {
        KV_LOG(1, u"..\\CacheWorker:22 [CCacheWorker::RequestProps] ",
               u"RequestProps failed: illegal null pointer among parameters.");
        return nullptr;
    }
    if (record->m_name.empty()) {
        KV_LOG(1, u"..\\CacheWorker:27 [CCacheWorker::RequestProps] ",
               u"RequestProps failed: illegal null pointer or empty printer name.");
        return nullptr;
    }
    KV_LOG(4, u"..\\CacheWorker:31 [CCacheWorker::RequestProps] ", u"Requesting properties for printer Id=%i Printer=%s ...",
           record->m_printerId, record->m_name);
    auto* worker = new (std::nothrow) CCacheWorker();
    if (worker == nullptr || !worker->CreateThread(CREATE_SUSPENDED)) {
        KV_LOG(1, u"..\\CacheWorker:35 [CCacheWorker::RequestProps] ", u"Creating worker thread failed with error %u.",
               GetLastError());
        delete worker;
        return nullptr;
    }
    worker->m_printerId = record->m_printerId;
    worker->m_printerName = record->m_name;
    worker->m_listener = std::move(listener);
    worker->m_bAutoDelete = TRUE;
    // Counted before the thread can run: a wait that starts right after this call already covers it.
    ++s_pendingWorkers;
    worker->ResumeThread();
    return worker;
}

UINT CCacheWorker::ThreadMain(LPVOID self) {
    auto* worker = static_cast<CCacheWorker*>(self);
    worker->InitInstance();
    // Nothing of the controller or the printer list is touched past this point; the object itself is
    // deleted by the thread's end.
    --s_pendingWorkers;
    return 0;
}

void CCacheWorker::InitInstance() {
    // The cache works ahead of time: print jobs and the requests the remote side waits for go first.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
    GiveWayToForegroundWork();
    std::shared_ptr<CCacheWorkerEventListener> listener = std::move(m_listener);
    if (!listener) {
        KV_LOG(1, u"..\\CacheWorker:61 [CCacheWorker::InitInstance] ", u"InitInstance failed: illegal null pointer callback.");
        return;
    }
    // Every part and every advanced group: the cached block answers any later request.
    PropertyRequestOptions options;
    options.Comments = options.Color = options.Capability2 = options.SecurePrint = 1;
    options.Punch = options.Staple = options.Bind = options.NUp = 1;
    // Superseded or canceled while it gave way: its block would be thrown away, so none is computed.
    if (IsCanceled()) {
        listener->CacheWorkerFailed(this, m_printerId);
        return;
    }
    if (m_property.Request(m_printerName.c_str(), 0, &options))
        listener->CacheWorkerFinished(this, m_printerId, m_printerName.c_str(), &m_property);
    else
        listener->CacheWorkerFailed(this, m_printerId);
    // The share goes here, before the counter is lowered: the last share may destroy the controller.
}

bool CCacheWorker::WaitForPendigWorkers(DWORD timeoutMs) {
    KV_LOG(4, u"..\\CacheWorker:76 [CCacheWorker::WaitForPendigWorkers] ", u"Start waiting for pending cache worker...");
    const ULONGLONG start = GetTickCount64();
    while (s_pendingWorkers.load() > 0) {
        if (GetTickCount64() - start >= timeoutMs) {
            KV_LOG(1, u"..\\CacheWorker:80 [CCacheWorker::WaitForPendigWorkers] ",
                   u"Waiting for pending cache worker given up after %u ms (%d still running).", timeoutMs,
                   s_pendingWorkers.load());
            return false;
        }
        Sleep(kWaitPollMs);
    }
    KV_LOG(4, u"..\\CacheWorker:87 [CCacheWorker::WaitForPendigWorkers] ", u"Waiting for pending cache worker finished!");
    return true;
}

void CCacheWorker::NoteForegroundWork() { s_lastForegroundWork.store(GetTickCount64(), std::memory_order_relaxed); }

void CCacheWorker::SetForegroundDeferral(DWORD quietMs, DWORD maxDeferralMs) {
    s_quietMs.store(quietMs);
    s_maxDeferralMs.store(maxDeferralMs);
}

void CCacheWorker::GiveWayToForegroundWork() const {
    // The driver queries of a property block share the spooler with the job's writes; a printer's
    // properties can wait, the remote side's job cannot.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG last = s_lastForegroundWork.load(std::memory_order_relaxed);
        if (IsCanceled() || last == 0 || now - last >= s_quietMs.load() || now - start >= s_maxDeferralMs.load())
            return;
        Sleep(10);
    }
}
