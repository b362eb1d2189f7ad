// The viewer hand-off: the job description, writes to the viewer library with the ring of
// outstanding asynchronous writes, and the library's events, which decide when the remote side
// gets the acknowledgements the packet path held back.
#include <algorithm>
#include <new>

#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"
#include "protocol/KvView.h"
#include "protocol/Proto.h"

namespace {
// Tested against JobInfoField(2). When set, finished writes alone do not complete the job: the
// accepting acknowledgement waits for HandlePrintjobPrintedEvent.
constexpr WORD kWaitForPrintedReport = 2;  // job-info flags bit 1
}  // namespace

// Looks the library up on first use and keeps it; a null result is looked up again on the next
// call. The other methods read m_kvView directly and treat null as "no viewer".
CKvView* CProto::ViewerLibrary() {
    if (m_kvView == nullptr) {
        auto* services = kv::proto::GetProtoAppServices();
        m_kvView = services != nullptr ? services->GetKvView() : kv::proto::DefaultKvView();
    }
    return m_kvView;
}

// m_viewJob only borrows its strings: printerName points into m_viewPrinterName, the other names
// into the strings behind JobUserName and JobDocumentName. Those must stay unchanged for as long
// as the description is in use.
void CProto::FillViewJobDescription() {
    auto* services = kv::proto::GetProtoAppServices();
    m_viewPrinterName.clear();
    {
        kv::proto::CProtoConfigLock lock;
        CPrinterList* list = services != nullptr ? services->GetPrinterList() : nullptr;
        CPrinterInfo record;
        // A negative id or a failed lookup falls back to the configuration. If that is missing
        // too, the printer name stays an empty string, whereas a missing user or document name
        // becomes a null pointer.
        if (m_printerId >= 0 && list != nullptr && list->GetPrinterInfo(m_printerId, &record)) {
            m_viewPrinterName = record.m_name;
        } else if (CFullConfiguration* config = services != nullptr ? services->GetConfiguration() : nullptr) {
            // The current printer's name, at most 255 characters as in its fixed buffer.
            m_viewPrinterName = config->GetCurrentPrinter().substr(0, 255);
        }
    }
    const std::u16string* user = JobUserName();
    const std::u16string* document = JobDocumentName();
    m_viewJob = KVVIEW_JOB_DESCRIPTION{};
    m_viewJob.size = sizeof(KVVIEW_JOB_DESCRIPTION);
    m_viewJob.printerName = m_viewPrinterName.c_str();
    m_viewJob.documentName = document != nullptr ? document->c_str() : nullptr;
    m_viewJob.userName = user != nullptr ? user->c_str() : nullptr;
    m_viewJob.notifyWindow = services != nullptr ? services->GetMainWindow() : nullptr;
    m_devMode.clear();
    m_devModeBlockLength = 0;
    m_viewJob.devMode = nullptr;
}

// Can be called repeatedly: the handle is cleared, so the library is asked to close a job once.
// The event handlers call this with m_viewerLock already held, which works because the mutex is
// recursive.
void CProto::CloseViewerJob() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (m_viewerJob != nullptr && m_kvView != nullptr) m_kvView->KVEMFCloseJob(m_viewerJob);
    m_viewerJob = nullptr;
    // A closed job reports nothing more: writes still outstanding would never complete, and the
    // temporary-reject timer would ask the sender to wait for them for ever.
    m_viewerWriteIndex = 0;
    m_viewerReadIndex = 0;
    m_viewerBytesQueued = 0;
}

// The job's own error comes first, where the library offers one, then the library-wide error if
// that was 0. Call it before CloseViewerJob, which clears the handle passed here.
LONG CProto::ViewerJobError() {
    if (m_kvView == nullptr)
        return 0;
    LONG error = m_kvView->OffersJobGetLastError() ? m_kvView->KVEMFJobGetLastError(m_viewerJob) : 0;
    if (error == 0) error = m_kvView->KVEMFGetLastError();
    return error;
}

// Failures are reported through m_state = PROTO_CMDERR, not by a return value; a null job or
// library leaves the state alone. A packetId of 0 marks the end of the job's data for
// HandleWriteCompleteEvent.
void CProto::WRITETOKVVIEW(HANDLE job, const BYTE* data, DWORD size, DWORD packetId) {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (job == nullptr || m_kvView == nullptr)
        return;
    // Writes with packetId 0 still pass after a stop, so the closing write can reach the viewer.
    if ((m_stopPrint != 0 || m_cancelCode != 0) && packetId != 0) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoViewer:69 [CProto::WRITETOKVVIEW] ",
               u"ignoring packet for KVView after stop print: size = %d, pkid = %d", static_cast<int>(size),
               static_cast<int>(packetId));
        return;
    }
    if (m_kvView->OffersWriteDataAsync()) {
        // The acknowledgements keep a well-behaved sender inside the ring; one that sends on
        // without them must not overwrite a write still outstanding.
        if (ViewerRingFull()) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoViewer:78 [CProto::WRITETOKVVIEW] ",
                   u"KVView queue full: %u writes outstanding (Proto 0x%x)", kViewerRingEntries, m_engineId);
            m_state = PROTO_CMDERR;
            return;
        }
        // Most connections never print through the viewer: the ring's 64 KiB come with its first use.
        if (!m_viewerRing) m_viewerRing.reset(new (std::nothrow) ViewerRingEntry[kViewerRingEntries]);
        // The entry is recorded only once the library has accepted the write. The lock is held
        // across both steps, so a completion handled on another thread cannot look for the entry
        // before it exists.
        if (!m_viewerRing || !m_kvView->KVEMFWriteDataAsync(job, data, size)) {
            m_state = PROTO_CMDERR;
            return;
        }
        m_lastViewerActivityMs = GetTimeMs();
        // Completion events carry no packet id, so they are matched to writes purely by order,
        // oldest first.
        m_viewerRing[m_viewerWriteIndex] = ViewerRingEntry{size, packetId};
        m_viewerBytesQueued += size;
        m_viewerWriteIndex = (m_viewerWriteIndex + 1) % kViewerRingEntries;
        // Equal indexes would give 0 in the modulo, hence the separate case for a full ring. With
        // write index 2 and read index kViewerRingEntries - 3, the result is 5.
        const DWORD outstanding =
            ViewerRingFull() ? kViewerRingEntries
                             : (m_viewerWriteIndex + kViewerRingEntries - m_viewerReadIndex) % kViewerRingEntries;
        KV_LOG(KV_LOG_DETAIL, u"..\\ProtoViewer:94 [CProto::WRITETOKVVIEW] ", u"%u packets enqueued", outstanding);
        return;
    }
    // The synchronous write leaves no ring entry, so there is nothing for a completion event to
    // retire.
    if (!m_kvView->KVEMFWriteData(job, data, size)) m_state = PROTO_CMDERR;
}

// An empty ring drops every kind of event, including printed and failed reports, so a job that
// still expects one needs an entry in the ring.
void CProto::ProcessAsynchronousWriteResult(DWORD code) {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (ViewerRingEmpty()) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoViewer:103 [CProto::ProcessAsynchronousWriteResult] ",
               u"Got asynchronous KVView notification %u. no asynchronous operation pending -> ignore event (Proto 0x%x) ",
               code, m_engineId);
        return;
    }
    KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:108 [CProto::ProcessAsynchronousWriteResult] ",
           u"Got asynchronous KVView notification %u. (Proto 0x%x)", code, m_engineId);
    switch (code) {
    case KVVIEW_EVENT_WRITE_COMPLETE: HandleWriteCompleteEvent(); break;
    case KVVIEW_EVENT_WRITE_ERROR: HandleWriteErrorEvent(); break;
    case KVVIEW_EVENT_JOB_PRINTED: HandlePrintjobPrintedEvent(); break;
    case KVVIEW_EVENT_JOB_FAILED: HandlePrintjobFailedEvent(); break;
    default: break;
    }
}

// Retires the oldest write, then either finishes the job or releases an acknowledgement that was
// held back because the ring was too full.
void CProto::HandleWriteCompleteEvent() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (m_viewerJob == nullptr || ViewerRingEmpty())
        return;
    // Taken before the entry is removed, so only the completion that crosses the limit
    // acknowledges. With 10 bytes over the limit, a 30-byte completion sends the acknowledgement;
    // the next one starts below the limit and sends none, unless the ring was full.
    const bool wasHeldBack = ViewerRingFull() || m_viewerBytesQueued >= kViewerRingByteLimit;
    const ViewerRingEntry entry = m_viewerRing[m_viewerReadIndex];
    m_viewerReadIndex = (m_viewerReadIndex + 1) % kViewerRingEntries;
    // The minimum keeps the unsigned counter from wrapping below zero.
    m_viewerBytesQueued -= std::min(entry.size, m_viewerBytesQueued);

    // The job's data ends with an empty write. If the last write had 900 bytes, its completion
    // queues a zero-length write, sets sub-state 4 and returns unacknowledged; the completion of
    // that empty write comes back here with size 0 and goes on to the answer below.
    if (entry.packetId == 0 && ViewerRingEmpty()) {
        if (m_streamSubState != 4) {
            if (entry.size != 0) {
                KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:131 [CProto::HandleWriteCompleteEvent] ",
                       u"Final KVEMFWriteData{Async} (Proto 0x%x)", m_engineId);
                WRITETOKVVIEW(m_viewerJob, nullptr, 0, 0);
                KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:134 [CProto::HandleWriteCompleteEvent] ",
                       u"Final KVEMFWriteData{Async} finished (Proto 0x%x)", m_engineId);
                m_streamSubState = 4;
                // If the empty write could not be queued, no completion will follow, so the sender
                // is refused now.
                if (m_state == PROTO_CMDERR) _SendAck(ACK_NEGATIVE);
                return;
            }
            KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:140 [CProto::HandleWriteCompleteEvent] ",
                   u"Final KVEMFWriteData{Async} finished (Proto 0x%x)", m_engineId);
            m_streamSubState = 4;
        } else if (entry.size != 0) {
            KV_LOG(KV_LOG_WARNING, u"..\\ProtoViewer:144 [CProto::HandleWriteCompleteEvent] ",
                   u"Final zero-packet for KVView job not detected in queue. (Proto 0x%x)", m_engineId);
        }
        if ((JobInfoField(2) & kWaitForPrintedReport) != 0) {
            // The job stays pending until the printed event; the empty entry keeps events coming in.
            m_viewerRing[m_viewerWriteIndex] = ViewerRingEntry{0, 0};
            m_viewerWriteIndex = (m_viewerWriteIndex + 1) % kViewerRingEntries;
        } else {
            _SendAck(ACK_ACCEPTED);
        }
        return;
    }
    // A sequence of 0 stands for the last packet, which is answered by the branch above instead.
    if (wasHeldBack && m_viewerBytesQueued < kViewerRingByteLimit && m_packetSequence != 0) {
        KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:156 [CProto::HandleWriteCompleteEvent] ",
               u"got asynchronous HandleWriteCompleteEvent from KVView which needs ACK packet...");
        _SendAck(ACK_ACCEPTED);
    }
}

void CProto::HandleWriteErrorEvent() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (m_viewerJob == nullptr)
        return;
    // Set before the error is examined: even when the job is kept open, further numbered packets
    // are dropped.
    m_stopPrint = 1;
    const LONG error = ViewerJobError();
    if (error == KVVIEW_ERROR_KEEP_JOB)
        return;
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoViewer:170 [CProto::HandleWriteErrorEvent] ",
           u"Asynchronous KVView write failed with error %d. (Proto 0x%x)", static_cast<int>(error), m_engineId);
    CloseViewerJobAnsweringHeldPacket();
}

void CProto::HandlePrintjobPrintedEvent() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:177 [CProto::HandlePrintjobPrintedEvent] ",
           u"Entering CProto::HandlePrintjobPrintedEvent");
    if (m_viewerJob == nullptr || (JobInfoField(2) & kWaitForPrintedReport) == 0)
        return;
    // Drops the placeholder entry first, so no write counts as outstanding while the
    // acknowledgement is sent.
    m_viewerWriteIndex = 0;
    m_viewerReadIndex = 0;
    m_viewerBytesQueued = 0;
    _SendAck(ACK_ACCEPTED);
    CloseViewerJob();
}

// Reached through the viewer's event and also directly from CVCConn::StopPrint, which skips the
// empty-ring check and calls SetStopPrint first so that m_cancelCode is current here.
void CProto::HandlePrintjobFailedEvent() {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (m_viewerJob == nullptr)
        return;
    m_stopPrint = 1;
    // The last packet has arrived and still awaits its answer. Marking it answered keeps
    // CloseViewerJobAnsweringHeldPacket from refusing it a second time.
    if (m_packetSequence == 0 && m_state == PROTO_GOTDATA) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoViewer:194 [CProto::HandlePrintjobFailedEvent] ",
               u"Got HandlePrintjobFailedEvent after last incoming packet. sending reject/abort ack");
        _SendAck(ACK_NEGATIVE);
        m_lastPacketAnswered = true;
    }
    if ((JobInfoField(2) & kWaitForPrintedReport) == 0 && m_cancelCode == KVVIEW_EVENT_USER_STOP) {
        KV_LOG(KV_LOG_INFO, u"..\\ProtoViewer:199 [CProto::HandlePrintjobFailedEvent] ",
               u"Got HandlePrintjobFailedEvent for WM_STOP even, keeping job open...");
        return;
    }
    const LONG error = ViewerJobError();
    if (error == KVVIEW_ERROR_KEEP_JOB)
        return;
    KV_LOG(KV_LOG_ERROR, u"..\\ProtoViewer:206 [CProto::HandlePrintjobFailedEvent] ",
           u"Printing document via KVView failed with error %d. (Proto 0x%x)", static_cast<int>(error), m_engineId);
    CloseViewerJobAnsweringHeldPacket();
}

// Between packets, an acknowledgement is held while the ring is at the limits
// HandleWriteCompleteEvent uses; after the last packet, while any write is outstanding and no
// answer has gone out.
bool CProto::ViewerHoldsAcknowledgement() const {
    if (m_packetSequence != 0)
        return m_state == PROTO_WAITPACKETHEADER && (ViewerRingFull() || m_viewerBytesQueued >= kViewerRingByteLimit);
    return m_state == PROTO_GOTDATA && !ViewerRingEmpty() && !m_lastPacketAnswered;
}

// Takes no lock itself: both handlers call it with m_viewerLock held.
void CProto::CloseViewerJobAnsweringHeldPacket() {
    // Must be evaluated first, because CloseViewerJob resets the ring and byte count it depends
    // on.
    const bool held = ViewerHoldsAcknowledgement();
    CloseViewerJob();
    // No completion of the closed job will ever answer that packet: the sender hears the abort
    // now instead of being asked to wait every minute for ever.
    if (held) {
        KV_LOG(KV_LOG_WARNING, u"..\\ProtoViewer:226 [CProto::CloseViewerJobAnsweringHeldPacket] ",
               u"viewer job ended with packet %u unanswered. sending reject/abort ack (Proto 0x%x)",
               static_cast<DWORD>(m_packetSequence), m_engineId);
        _SendAck(ACK_NEGATIVE);
        if (m_packetSequence == 0) m_lastPacketAnswered = true;
    }
}

// Only records the stop; the caller follows with HandlePrintjobFailedEvent to act on it.
void CProto::SetStopPrint(DWORD code) {
    m_stopPrint = 1;
    m_cancelCode = code;
}
