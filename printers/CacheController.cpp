#include "printers/CacheController.h"

#include <algorithm>

#include "foundation/DebugLog.h"
#include "printers/CacheWorker.h"
#include "printers/PrinterProperty.h"

std::shared_ptr<CCacheController> CCacheController::Create() {
    return std::shared_ptr<CCacheController>(new CCacheController());
}

CCacheController::CCacheController() = default;

CCacheController::~CCacheController() {
    KV_LOG(4, u"..\\CacheController:15 [CCacheController::~CCacheController] ", u"Destroying CacheController...");
    // No worker is left: each held a share until it had reported.
    Cancel();
}

void CCacheController::SetMaxWorkers(DWORD maxWorkers) {
    std::lock_guard hold(m_lock);
    m_maxWorkers = maxWorkers == 0 ? kDefaultMaxWorkers : maxWorkers;
}

DWORD CCacheController::GetMaxWorkers() {
    std::lock_guard hold(m_lock);
    return m_maxWorkers;
}

CCacheController::Counts CCacheController::GetCounts() {
    std::lock_guard hold(m_lock);
    return Counts{m_active.size(), m_canceled.size(), m_pending.size()};
}

CCacheWorker* CCacheController::StartWorker(const CPrinterInfo& record) {
    CCacheWorker* worker = CCacheWorker::RequestProps(&record, shared_from_this());
    if (worker == nullptr) {
        KV_LOG(1, u"..\\CacheController:37 [CCacheController::StartWorker] ", u"Requesting properties via worker failed.");
        return nullptr;
    }
    m_active[record.m_printerId] = worker;
    KV_LOG(4, u"..\\CacheController:41 [CCacheController::StartWorker] ", u"Worker for printer '%s' created...",
           record.m_name);
    return worker;
}

bool CCacheController::RequestProperties(const CPrinterInfo* record, CCacheEventListener* listener) {
    if (record == nullptr || listener == nullptr) return false;
    if (record->m_propertiesBlocked) {
        KV_LOG(4, u"..\\CacheController:49 [CCacheController::RequestProperties] ",
               u"Skipping request for printer properties because of block list (Id=%i Printer='%s') ...",
               record->m_printerId, record->m_name);
        return true;
    }
    KV_LOG(4, u"..\\CacheController:54 [CCacheController::RequestProperties] ",
           u"Requesting printer properties (Id=%i Printer='%s') ...", record->m_printerId, record->m_name);
    std::lock_guard hold(m_lock);
    m_listener = listener;
    if (auto running = m_active.find(record->m_printerId); running != m_active.end()) {
        // Superseded: it runs to its end, and only the newer request's block reaches the listener.
        running->second->MarkCanceled();
        m_canceled.push_back(running->second);
        m_active.erase(running);
    }
    if (!BudgetLeft()) {
        m_pending.push_back(*record);
        KV_LOG(4, u"..\\CacheController:65 [CCacheController::RequestProperties] ", u"Worker job for printer '%s' queued...",
               record->m_name);
    } else if (StartWorker(*record) == nullptr) {
        return false;
    }
    KV_LOG(4, u"..\\CacheController:70 [CCacheController::RequestProperties] ",
           u"Property request successfully started (active worker=%d/canceled worker=%d/pending jobs=%d)",
           static_cast<int>(m_active.size()), static_cast<int>(m_canceled.size()), static_cast<int>(m_pending.size()));
    return true;
}

bool CCacheController::RequestProperties(const std::vector<const CPrinterInfo*>& records, CCacheEventListener* listener,
                                         bool keepRunning) {
    KV_LOG(4, u"..\\CacheController:77 [CCacheController::RequestProperties] ", u"Requesting %d printer properties ...",
           static_cast<int>(records.size()));
    if (listener == nullptr || records.empty()) return false;
    if (!keepRunning) Cancel();
    std::lock_guard hold(m_lock);
    m_listener = listener;
    for (const CPrinterInfo* record : records) {
        if (record == nullptr || record->m_propertiesBlocked || record->m_propertiesCached) continue;
        if (BudgetLeft()) {
            if (m_active.count(record->m_printerId) != 0) continue;  // its running worker delivers it
            if (StartWorker(*record) == nullptr) return false;
        } else {
            m_pending.push_back(*record);
            KV_LOG(4, u"..\\CacheController:90 [CCacheController::RequestProperties] ",
                   u"Worker job for printer '%s' queued...", record->m_name);
        }
    }
    KV_LOG(4, u"..\\CacheController:94 [CCacheController::RequestProperties] ",
           u"Property requests successfully started (active worker=%d/canceled worker=%d/pending jobs=%d)",
           static_cast<int>(m_active.size()), static_cast<int>(m_canceled.size()), static_cast<int>(m_pending.size()));
    return true;
}

void CCacheController::StartNextWorker() {
    KV_LOG(8, u"..\\CacheController:101 [CCacheController::StartNextWorker] ", u"Starting next worker.");
    while (!m_pending.empty()) {
        if (!BudgetLeft()) {
            KV_LOG(8, u"..\\CacheController:104 [CCacheController::StartNextWorker] ",
                   u"Cannot process all pending request now (active worker=%d/canceled worker=%d/pending jobs=%d).",
                   static_cast<int>(m_active.size()), static_cast<int>(m_canceled.size()),
                   static_cast<int>(m_pending.size()));
            return;
        }
        const CPrinterInfo& job = m_pending.front();
        // A job whose printer already has a running worker is dropped: that worker delivers the printer.
        if (m_active.count(job.m_printerId) == 0 && StartWorker(job) == nullptr) return;  // the job stays queued
        m_pending.pop_front();
    }
    KV_LOG(8, u"..\\CacheController:114 [CCacheController::StartNextWorker] ", u"No pending requests left.");
}

void CCacheController::Cancel() {
    KV_LOG(4, u"..\\CacheController:118 [CCacheController::Cancel] ", u"Cancel running property requests...");
    std::lock_guard hold(m_lock);
    for (auto& [id, worker] : m_active) {
        worker->MarkCanceled();
        m_canceled.push_back(worker);
    }
    m_active.clear();
    KV_LOG(4, u"..\\CacheController:125 [CCacheController::Cancel] ", u"Worker cancelation finished (canceled worker=%d).",
           static_cast<int>(m_canceled.size()));
    m_pending.clear();
    m_listener = nullptr;
}

void CCacheController::Shutdown() {
    Cancel();
    std::unique_lock hold(m_lock);
    m_listenerIdle.wait(hold, [this] { return m_listenerCalls == 0; });
}

void CCacheController::RemoveCanceled(CCacheWorker* worker) {
    auto it = std::find(m_canceled.begin(), m_canceled.end(), worker);
    if (it != m_canceled.end()) m_canceled.erase(it);
}

void CCacheController::CacheWorkerFinished(CCacheWorker* worker, LONG printerId, LPCWSTR printerName,
                                           CPrinterProperty* property) {
    KV_LOG(8, u"..\\CacheController:143 [CCacheController::CacheWorkerFinished] ", u"Worker has notified completion.");
    if (worker == nullptr) return;
    std::unique_lock hold(m_lock);
    if (worker->IsCanceled()) {
        RemoveCanceled(worker);
        StartNextWorker();
        return;
    }
    m_active.erase(printerId);
    CCacheEventListener* listener = m_listener;
    if (listener == nullptr || property == nullptr) {
        StartNextWorker();
        return;
    }
    // Counted, so that Shutdown knows when the listener is no longer in use.
    ++m_listenerCalls;
    hold.unlock();
    listener->UpdateCacheEntry(printerId, printerName, property->GetFile());
    hold.lock();
    if (--m_listenerCalls == 0) m_listenerIdle.notify_all();
    StartNextWorker();
}

void CCacheController::CacheWorkerFailed(CCacheWorker* worker, LONG printerId) {
    KV_LOG(8, u"..\\CacheController:166 [CCacheController::CacheWorkerFailed] ", u"Worker has notified failure.");
    if (worker == nullptr) return;
    std::lock_guard hold(m_lock);
    if (worker->IsCanceled())
        RemoveCanceled(worker);
    else
        m_active.erase(printerId);
    StartNextWorker();
}
