// The inner print stream of viewer jobs: setup blocks (among them the job's DEVMODE) parsed
// across packet boundaries, then the viewer job opened with a mode taken from the DEVMODE's
// trailer, then the print data written through unchanged.
//
// Limits: a block's length counts its 5-byte head, so a length below 5 is refused; a DEVMODE
// block is held whole and refused above kMaxDevModeBlockLength; other blocks are skipped without
// being held, whatever their length; block types 128 and above are refused.
#include <algorithm>
#include <cstring>

#include "config/Config.h"
#include "foundation/ByteReader.h"
#include "foundation/DebugLog.h"
#include "printers/PrinterList.h"
#include "protocol/AppServices.h"
#include "protocol/FilePrinter.h"
#include "protocol/KerberosS4U.h"
#include "protocol/KvView.h"
#include "protocol/Proto.h"

namespace {

constexpr BYTE kBlockStartOfData = 0;
constexpr BYTE kBlockDevMode = 2;
constexpr BYTE kFirstRefusedBlockType = 128;
constexpr DWORD kMinDevModeBlockLength = 220;  // shorter blocks carry no usable DEVMODE
constexpr size_t kDmSizeOffset = 68;
constexpr size_t kDmDriverExtraOffset = 70;
constexpr WORD kTrailerSize = 8;
constexpr WORD kWaitForPrintedReport = 2;  // job-info flags bit 1

enum : DWORD { kSubHead = 0, kSubDevMode = 1, kSubPrintData = 2, kSubSkip = 3, kSubFinished = 4 };

// The class part of a printer record's class text ("class,extra").
std::u16string ClassPart(const std::u16string& text) { return text.substr(0, text.find(u',')); }

}  // namespace

DWORD CProto::ProcessPrintStream(const BYTE* data, DWORD length) {
    std::lock_guard<std::recursive_mutex> guard(m_viewerLock);
    if (m_packetSequence == 0 && m_packetUncompressedSize == 0) {
        KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintStream:44 [CProto::ProcessPrintStream] ",
               u"Final KVEMFWriteData{Async, Process} (Proto 0x%x)", m_engineId);
        WRITETOKVVIEW(m_viewerJob, nullptr, 0, 0);
        KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintStream:47 [CProto::ProcessPrintStream] ",
               u"Final KVEMFWriteData{Async, Process} finished (Proto 0x%x)", m_engineId);
        m_streamSubState = kSubFinished;
        return m_state != PROTO_CMDERR ? 1 : 0;
    }

    kv::ByteReader in(data, length);
    while (!in.AtEnd() && m_state != PROTO_CMDERR) {
        switch (m_streamSubState) {
        case kSubHead: {
            if (m_streamHeadCount == 0) {
                if (data[in.Position()] == kBlockStartOfData) {
                    m_streamSubState = kSubPrintData;  // the 0 byte is print data itself
                    break;
                }
                in.ReadU8(m_streamBlockType);
                m_streamBlockLength = 0;
                m_streamHeadCount = 1;
            }
            while (m_streamHeadCount < kStreamBlockHeadSize && !in.AtEnd()) {
                BYTE byte = 0;
                in.ReadU8(byte);
                m_streamBlockLength |= static_cast<DWORD>(byte) << (8 * (m_streamHeadCount - 1));
                ++m_streamHeadCount;
            }
            if (m_streamHeadCount < kStreamBlockHeadSize || in.AtEnd())
                break;  // the head (or the chunk) ends here; the next chunk goes on
            if (m_streamBlockLength < kStreamBlockHeadSize) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:75 [CProto::ProcessPrintStream] ",
                       u"ProcessPrintStream: block length %lu shorter than its head (Proto 0x%x)", m_streamBlockLength,
                       m_engineId);
                m_state = PROTO_CMDERR;
                m_streamSubState = kSubFinished;
                break;
            }
            if (m_streamBlockType != kBlockDevMode) {
                m_streamSubState = kSubSkip;
                break;
            }
            if (m_streamBlockLength > kMaxDevModeBlockLength) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:87 [CProto::ProcessPrintStream] ",
                       u"ProcessPrintStream: devmode block of %lu bytes exceeds %lu (Proto 0x%x)", m_streamBlockLength,
                       kMaxDevModeBlockLength, m_engineId);
                m_state = PROTO_CMDERR;
                m_streamSubState = kSubFinished;
                break;
            }
            try {
                m_devMode.assign(m_streamBlockLength, 0);
            } catch (const std::bad_alloc&) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:97 [CProto::ProcessPrintStream] ",
                       u"ProcessPrintStream : allocating memory for block failed (Proto 0x%x)", m_engineId);
                m_devMode.clear();
                m_state = PROTO_CMDERR;
                m_streamSubState = kSubFinished;
                break;
            }
            m_devModeBlockLength = m_streamBlockLength;
            m_streamSubState = kSubDevMode;
            break;
        }
        case kSubDevMode: {
            const DWORD take = std::min<DWORD>(m_streamBlockLength - m_streamHeadCount, static_cast<DWORD>(in.Remaining()));
            in.ReadBytes(m_devMode.data() + (m_streamHeadCount - kStreamBlockHeadSize), take);
            m_streamHeadCount += take;
            if (m_streamHeadCount == m_streamBlockLength) {
                m_streamSubState = kSubHead;
                m_streamHeadCount = 0;
            }
            break;
        }
        case kSubSkip: {
            if (m_streamBlockType >= kFirstRefusedBlockType) {
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:120 [CProto::ProcessPrintStream] ",
                       u"ProcessPrintStream: ID over 128 (Proto 0x%x)", m_engineId);
                m_state = PROTO_CMDERR;
                break;
            }
            const DWORD take = std::min<DWORD>(m_streamBlockLength - m_streamHeadCount, static_cast<DWORD>(in.Remaining()));
            in.Skip(take);
            m_streamHeadCount += take;
            if (m_streamHeadCount == m_streamBlockLength) {
                m_streamSubState = kSubHead;
                m_streamHeadCount = 0;
            }
            break;
        }
        case kSubPrintData: {
            if (m_viewerJob == nullptr && (m_stopPrint != 0 || m_cancelCode != 0)) {
                // The user stopped the job in the viewer and it was closed: its remaining data must
                // not open a new viewer job. The acknowledgements carry the stop to the sender.
                KV_LOG(KV_LOG_WARNING, u"..\\ProtoPrintStream:137 [CProto::ProcessPrintStream] ",
                       u"ignoring packet for KVView after stop print: size = %d, pkid = %d",
                       static_cast<int>(in.Remaining()), static_cast<int>(m_packetSequence));
                in.Skip(in.Remaining());
                break;
            }
            if (m_viewerJob == nullptr && !OpenViewerJob())
                break;  // CMDERR
            const DWORD rest = static_cast<DWORD>(in.Remaining());
            WRITETOKVVIEW(m_viewerJob, data + in.Position(), rest, m_packetSequence);
            in.Skip(rest);
            if (m_viewerJob != nullptr && m_state != PROTO_CMDERR) {
                if (m_packetSequence == 0 && ViewerRingEmpty()) {
                    WRITETOKVVIEW(m_viewerJob, nullptr, 0, 0);
                    m_streamSubState = kSubFinished;
                }
                break;
            }
            const LONG error = m_kvView != nullptr ? m_kvView->KVEMFGetLastError() : 0;
            if (error != 0)
                KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:148 [CProto::ProcessPrintStream] ",
                       u"Writing data to the KVView failed with error %i. (Proto 0x%x)", -error, m_engineId);
            if (m_viewerJob != nullptr) {
                KV_LOG(KV_LOG_INFO, u"..\\ProtoPrintStream:151 [CProto::ProcessPrintStream] ",
                       u"KVEMFCloseJob (Proto 0x%x)", m_engineId);
                CloseViewerJob();
            }
            m_viewerJob = nullptr;
            m_state = PROTO_CMDERR;
            m_streamSubState = kSubFinished;
            break;
        }
        default:
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:161 [CProto::ProcessPrintStream] ",
                   u"ProcessPrintStream: unexpected state %d (Proto 0x%x)", static_cast<int>(m_streamSubState), m_engineId);
            m_state = PROTO_CMDERR;
            break;
        }
    }
    return m_state != PROTO_CMDERR ? 1 : 0;
}

// Opens the viewer job; false (CMDERR, sub-state 4) when the DEVMODE is corrupt or the thread
// cannot return from the job user's identity. A library that
// gives no job handle leaves it null: the write path then reports the library's error.
bool CProto::OpenViewerJob() {
    WORD flags = JobInfoField(2);
    DWORD mode = 1;
    m_viewJob.devMode = nullptr;
    if (m_devMode.empty() || m_devModeBlockLength < kMinDevModeBlockLength) {
        flags |= kWaitForPrintedReport;
    } else {
        kv::ByteReader devMode(m_devMode.data(), m_devMode.size());
        std::uint16_t dmSize = 0;
        std::uint16_t dmDriverExtra = 0;
        devMode.Seek(kDmSizeOffset);
        devMode.ReadU16(dmSize);
        devMode.Seek(kDmDriverExtraOffset);
        devMode.ReadU16(dmDriverExtra);
        const DWORD end = static_cast<DWORD>(dmSize) + dmDriverExtra;
        if (end > m_devModeBlockLength) {
            KV_LOG(KV_LOG_ERROR, u"..\\ProtoPrintStream:188 [CProto::OpenViewerJob] ",
                   u"ProcessPrintStream : devmode structure corrupt, sizes out of bounds (Proto 0x%x)", m_engineId);
            m_state = PROTO_CMDERR;
            m_streamSubState = kSubFinished;
            return false;
        }
        char marker[4] = {};
        std::uint32_t trailer = 0;
        const bool hasTrailer = dmDriverExtra >= kTrailerSize && devMode.Seek(end - kTrailerSize) &&
                                devMode.ReadBytes(marker, sizeof marker) && devMode.ReadU32(trailer) &&
                                std::memcmp(marker, "KVPD", 4) == 0;
        if (hasTrailer) {
            if ((trailer & 1) == 0) {
                flags |= kWaitForPrintedReport;
                mode = (trailer & 2) != 0 ? 3 : 1;
            } else {
                mode = (flags & kWaitForPrintedReport) != 0 ? 1 : 0;
            }
            if ((trailer & 8) != 0) mode += KVVIEW_MODE_TRAILER_BIT3;
            if ((trailer & 16) != 0) mode += KVVIEW_MODE_TRAILER_BIT4;
        } else {
            flags |= kWaitForPrintedReport;
        }
        m_viewJob.devMode = m_devMode.data();
    }

    auto* services = kv::proto::GetProtoAppServices();
    std::u16string userName;
    bool impersonate = false;
    {
        kv::proto::CProtoConfigLock lock;
        CPrinterList* list = services != nullptr ? services->GetPrinterList() : nullptr;
        CFullConfiguration* config = services != nullptr ? services->GetConfiguration() : nullptr;
        CPrinterInfo record;
        bool found = list != nullptr && m_printerId >= 0 && list->GetPrinterInfo(m_printerId, &record);
        if (!found && list != nullptr && config != nullptr)
            found = list->GetPrinterInfo(config->GetCurrentPrinter().c_str(), &record) != FALSE;
        if (found) {
            m_viewPrinterName = record.m_name;
            m_viewJob.printerName = m_viewPrinterName.c_str();
        }
        // The product's own virtual printer shows the job itself: no printed report to wait for.
        if (CKVFilePrinter::IsMarkerName(m_viewPrinterName.c_str()) ||
            (found && CKVFilePrinter::IsMarkerName(ClassPart(record.m_class).c_str()))) {
            flags &= static_cast<WORD>(~kWaitForPrintedReport);
            mode &= ~3u;
        }
        if (config != nullptr && config->GetFull(&FullConfigurationOnlyValues::TryImpersonification) != 0 &&
            m_viewJob.userName != nullptr && m_viewJob.userName[0] != 0) {
            impersonate = true;
            userName = m_viewJob.userName;
        }
    }
    SetJobInfoFlags(flags);

    CKvView* view = ViewerLibrary();
    CKerberosS4U logon;  // its destruction reverts the thread on every way out
    const bool impersonated = impersonate && logon.ImpersonateAllowedUser(userName) != FALSE;
    m_viewerJob = view->OffersOpenJob() ? view->KVEMFOpenJob(mode, &m_viewJob) : nullptr;
    if (!impersonated)
        return true;
    try {
        logon.Revert();
    } catch (const CKerberosS4UError&) {
        // Going on as the job's user would run the rest of the UI thread under a foreign identity.
        CloseViewerJob();
        m_state = PROTO_CMDERR;
        m_streamSubState = kSubFinished;
        return false;
    }
    return true;
}
