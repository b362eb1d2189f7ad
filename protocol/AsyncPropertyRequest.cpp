/*
 * Runs a printer-properties query on a worker thread and settles who deletes the thread object.
 * The engine fills the fields and calls Start; the worker leaves its block in m_result, posts the
 * message and then counts itself out. A slot released while the worker still runs passes the
 * object to a mutex-guarded list, which later calls empty as threads end.
 */
#include "protocol/AsyncPropertyRequest.h"

#include <mutex>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/messages.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"

std::atomic<LONG> CAsyncPropertyRequest::s_running{0};

CAsyncPropertyRequest::CAsyncPropertyRequest() : CWinThread(&CAsyncPropertyRequest::ThreadProc, this) {}

UINT CAsyncPropertyRequest::ThreadProc(LPVOID self) { return static_cast<CAsyncPropertyRequest*>(self)->InitInstance(); }

void CAsyncPropertyRequest::Start() {
    ++s_running;
    ResumeThread();
}

UINT CAsyncPropertyRequest::InitInstance() {
    KV_LOG(4, u"..\\AsyncPropertyRequest:17 [CAsyncPropertyRequest::InitInstance] ",
           u"Processing printer property request for %i.", m_printerId);
    m_result.SetLength(0);
    CPrinterList* list = m_printerList;
    // Without a list, or when the query fails, anything partly written is replaced by a fresh
    // file. The message is posted either way, so the waiting engine hears of failures too.
    if (list == nullptr || !list->GetPrinterProps(static_cast<DWORD>(m_printerId), &m_result, &m_options))
        m_result = CAdvMemFile();
    PostMessageW(m_notifyWindow, KV_WM_PROPERTY_REQUEST_FINISHED, m_wParam, m_lParam);
    --s_running;
    return 0;
}

UINT_PTR CAsyncPropertyRequest::NextRequestId() {
    static std::mutex lock;  // guards next
    static UINT_PTR next = kFirstPropertyRequestId;
    std::lock_guard guard(lock);
    const UINT_PTR id = next;
    next = next >= kLastPropertyRequestId ? kFirstPropertyRequestId : next + 1;
    return id;
}

LONG CAsyncPropertyRequest::RunningCount() { return s_running.load(); }

namespace {
struct AbandonedRequests {
    std::mutex lock;  // guards requests
    std::vector<CAsyncPropertyRequest*> requests;
};
AbandonedRequests& Abandoned() {
    static AbandonedRequests abandoned;
    return abandoned;
}
}  // namespace

void CAsyncPropertyRequest::Abandon(CAsyncPropertyRequest* request) {
    {
        std::lock_guard guard(Abandoned().lock);
        Abandoned().requests.push_back(request);
    }
    ReapAbandoned();
}

size_t CAsyncPropertyRequest::ReapAbandoned() {
    std::vector<CAsyncPropertyRequest*> ended;
    size_t remaining = 0;
    {
        std::lock_guard guard(Abandoned().lock);
        auto& list = Abandoned().requests;
        for (auto it = list.begin(); it != list.end();) {
            // Signalled only once the thread is gone, so nothing of the object is in use any more.
            if (WaitForSingleObject((*it)->m_hThread, 0) == WAIT_OBJECT_0) {
                ended.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
        remaining = list.size();
    }
    // Deleted after the lock is released, so no destructor runs while other threads wait for the
    // list.
    for (CAsyncPropertyRequest* request : ended) delete request;
    return remaining;
}

PropertyRequestOptions PropertyOptionsFromFlags(DWORD flags) {
    // The bit numbers do not follow the field order. For example, 0x3FA sets every flag except
    // EmptyProps and ZippedPPD, which IsComplete accepts; 0x001 sets ZippedPPD alone, which it
    // accepts as well.
    auto bit = [flags](int n) { return static_cast<BYTE>((flags >> n) & 1); };
    PropertyRequestOptions o;
    o.EmptyProps = bit(2);
    o.Comments = bit(1);
    o.Color = bit(3);
    o.Capability2 = bit(4);
    o.SecurePrint = bit(5);
    o.Punch = bit(6);
    o.Staple = bit(7);
    o.Bind = bit(8);
    o.NUp = bit(9);
    o.ZippedPPD = bit(0);
    return o;
}

// Can be called again without effect on the slot, since the timer flag and the pointer are
// cleared.
void CPropertyRequestSlot::Release() {
    if (timerArmed) KillTimer(window, requestId);
    timerArmed = FALSE;
    if (request == nullptr) return;
    // The zero time-out only polls, so the UI thread never waits for a slow driver. A running
    // worker still uses the object's fields, so deletion is left to the abandoned list.
    if (WaitForSingleObject(request->m_hThread, 0) == WAIT_OBJECT_0)
        delete request;
    else
        CAsyncPropertyRequest::Abandon(request);
    request = nullptr;
    CAsyncPropertyRequest::ReapAbandoned();
}
