// CMD_GET_PRINTER_PROPS: the asynchronous property request of one engine. Everything here runs on
// the UI thread; the worker talks back only through message 0x954.
#include "config/Config.h"
#include "foundation/DebugLog.h"
#include "platform/messages.h"
#include "protocol/AppServices.h"
#include "protocol/AsyncPropertyRequest.h"
#include "protocol/Proto.h"

// When the start succeeds, this returns without an acknowledgement; one of the two notification
// methods below sends it later. Refusals and start failures are acknowledged here at once.
void CProto::CMD_SendPrinterProps(LONG printerId) {
    kv::proto::IProtoAppServices* services = kv::proto::GetProtoAppServices();
    DWORD timeoutMs = 0;
    bool send = false;
    HWND window = nullptr;
    {
        // The settings are copied under the lock, which is released before the thread, the timer
        // and the peer are dealt with. Missing services or a missing configuration leave send
        // false and so end in the refusal below.
        kv::proto::CProtoConfigLock hold;
        CFullConfiguration* config = services != nullptr ? services->GetConfiguration() : nullptr;
        if (config != nullptr) {
            send = config->Get(&ConfigurationValues::SendProperties) != 0;
            // The setting is in seconds and SetTimer takes milliseconds: 30 becomes 30000.
            timeoutMs = config->GetFull(&FullConfigurationOnlyValues::PropertyRequestTimeout) * 1000;
        }
    }
    if (!send) {
        _SendAck(ACK_REFUSED);
        return;
    }
    // services cannot be null here, since send becomes true only after it has delivered a
    // configuration.
    window = services->GetMainWindow();
    // One request per engine at a time: a new one replaces (and abandons) the old.
    m_propertyRequest.Release();
    auto* request = new (std::nothrow) CAsyncPropertyRequest;
    // Created suspended, so that the worker cannot run before its fields are filled in; Start()
    // below lets it go.
    if (request == nullptr || !request->CreateThread(CREATE_SUSPENDED)) {
        delete request;
        KV_LOG(1, u"..\\ProtoProperties:33 [CProto::CMD_SendPrinterProps] ",
               u"Creating request thread for printer %i failed. (Proto 0x%x)", printerId, m_engineId);
        _SendAck(ACK_REFUSED);
        return;
    }
    // One number ties the parts together: it is the timer's ID, the worker's lParam and the ID
    // kept in m_propertyRequest.
    const UINT_PTR id = CAsyncPropertyRequest::NextRequestId();
    // The object must outlive its thread, because its result is read after the worker has
    // finished.
    request->m_bAutoDelete = FALSE;
    request->m_printerId = printerId;
    request->m_options = PropertyOptionsFromFlags(m_flags);
    request->m_notifyWindow = window;
    request->m_printerList = services->GetPrinterList();
    request->m_wParam = 0;
    request->m_lParam = static_cast<LPARAM>(id);
    m_propertyRequest.request = request;
    m_propertyRequest.requestId = id;
    m_propertyRequest.window = window;
    request->Start();
    // With no callback given, the timeout reaches the window as a WM_TIMER message.
    if (SetTimer(window, id, timeoutMs, nullptr) == 0) {
        KV_LOG(1, u"..\\ProtoProperties:50 [CProto::CMD_SendPrinterProps] ", u"SetTimer failed with error %u. (Proto 0x%x)",
               GetLastError(), m_engineId);
        _SendAck(ACK_PROPS_FAILED);
        return;
    }
    // Armed means that the peer is still owed an answer. Whichever notification comes first clears
    // the flag, and the other then returns without a second acknowledgement.
    m_propertyRequest.timerArmed = TRUE;
    KV_LOG(4, u"..\\ProtoProperties:56 [CProto::CMD_SendPrinterProps] ",
           u"Request for properties of printer %i started. (Proto 0x%x)", printerId, m_engineId);
    if (request->m_options.ZippedPPD == 1)
        KV_LOG(4, u"..\\ProtoProperties:59 [CProto::CMD_SendPrinterProps] ", u"Zipped PPD File format requested");
}

// The request object is kept after this, so a repeated notification is turned away by timerArmed
// and not by the null test.
void CProto::NotifyPropertyRequestFinished() {
    KV_LOG(4, u"..\\ProtoProperties:63 [CProto::NotifyPropertyRequestFinished] ",
           u"Asynchronous property request finished. (Proto 0x%x)", m_engineId);
    CAsyncPropertyRequest* request = m_propertyRequest.request;
    if (request == nullptr) {
        KV_LOG(2, u"..\\ProtoProperties:67 [CProto::NotifyPropertyRequestFinished] ",
               u"Got orphan property request notification. (Proto 0x%x)", m_engineId);
        return;
    }
    if (!m_propertyRequest.timerArmed) return;  // timed out: the late result is dropped
    m_propertyRequest.timerArmed = FALSE;
    KillTimer(m_propertyRequest.window, m_propertyRequest.requestId);
    // Tested after the timer has been stopped, so a closed connection does not leave it running.
    if (m_closed.load() != 0) {
        KV_LOG(4, u"..\\ProtoProperties:75 [CProto::NotifyPropertyRequestFinished] ",
               u"Connection already closed. (Proto 0x%x)", m_engineId);
        return;
    }
    const CAdvMemFile& result = request->m_result;
    // An empty result is the sign of failure here; no separate error code is read.
    if (result.GetLength() == 0) {
        _SendAck(ACK_PROPS_FAILED);
        return;
    }
    _SendAck(ACK_ACCEPTED);
    if (IsTraceLevelEnabled(8))
        DebugTraceData(8, u"..\\ProtoProperties:86 [CProto::NotifyPropertyRequestFinished] ",
                       static_cast<LONG>(result.GetLength()), result.GetBuffer());
    SendToPeer(result.GetBuffer(), static_cast<DWORD>(result.GetLength()));
}

// The worker is not stopped here. It may still finish, and NotifyPropertyRequestFinished then
// drops its result because timerArmed is clear.
void CProto::NotifyPropertyRequestTimeout() {
    KV_LOG(2, u"..\\ProtoProperties:92 [CProto::NotifyPropertyRequestTimeout] ",
           u"Asynchronous property request timed out. (Proto 0x%x)", m_engineId);
    if (m_propertyRequest.request == nullptr) {
        KV_LOG(2, u"..\\ProtoProperties:95 [CProto::NotifyPropertyRequestTimeout] ",
               u"Got orphan property request timeout notification. (Proto 0x%x)", m_engineId);
        return;
    }
    if (!m_propertyRequest.timerArmed) return;
    // The window kills the timer after this call.
    m_propertyRequest.timerArmed = FALSE;
    if (m_closed.load() != 0) {
        KV_LOG(4, u"..\\ProtoProperties:103 [CProto::NotifyPropertyRequestTimeout] ",
               u"Connection already closed. (Proto 0x%x)", m_engineId);
        return;
    }
    _SendAck(ACK_PROPS_FAILED);
}
