#pragma once
// The protocol engine of one connection. It reads the remote side's 36-byte command header,
// answers with one-byte acknowledgements and the command's reply, and receives print jobs as
// compressed packets. Every byte it sends goes through SendToPeer onto the connection's outgoing
// queue, from which the host pulls it.
//
// Threads: every method runs on the UI thread (through CVCConn, under its engine lock) except the
// user message's box thread, which only queues one acknowledgement and writes the two message
// flags, through a link the destructor cuts (see CMessageBoxLink).
//
// Limits on what the remote side announces (each checked where it is read, refused with the
// command's acknowledgement and CMDERR, and logged):
//   job-info record: 2 to 65535 bytes (its own 16-bit length field);
//   message body: kMaxMessageLength bytes;
//   packet: kMaxCompressedPacketSize compressed, kMaxUncompressedPacketSize uncompressed, and a
//           packet never inflates past the size its head announces; its buffers grow with the bytes
//           that arrive, within the budget of all connections (protocol/PacketMemory.h);
//   raw transfer: kMaxRawTransferSize bytes, and no byte past the announced count is written.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"
#include "protocol/AsyncPropertyRequest.h"
#include "protocol/KvViewApi.h"
#include "protocol/PacketMemory.h"
#include "protocol/PrintOutput.h"
#include "protocol/ProtoTls.h"
#include "protocol/QueueEntry.h"

class CKvView;
class CPrinterInfo;

// Engine states.
constexpr DWORD PROTO_CREATED = 0;
constexpr DWORD PROTO_WAITFIRSTHEADER = 1;
constexpr DWORD PROTO_WAITSSLHEADER = 2;
constexpr DWORD PROTO_WAITFORHEADER = 3;
constexpr DWORD PROTO_CMDERR = 5;
constexpr DWORD PROTO_GETFILE = 6;
constexpr DWORD PROTO_GOTFILE = 7;
constexpr DWORD PROTO_WAITJOBHEADER = 8;
constexpr DWORD PROTO_WAITPACKETHEADER = 9;
constexpr DWORD PROTO_GETDATA = 10;
constexpr DWORD PROTO_GOTDATA = 11;
constexpr DWORD PROTO_SSLHANDSHAKE = 12;

// Command codes of the header.
constexpr DWORD CMD_SEND_DRUCKDATA = 1;
constexpr DWORD CMD_GET_PRINTER_ID_LIST = 2;
constexpr DWORD CMD_SEND_MESSAGE = 3;
constexpr DWORD CMD_SEND_FONT = 4;
constexpr DWORD CMD_QUERY_FONT = 5;
constexpr DWORD CMD_QUERY_SPL_MEM = 6;
constexpr DWORD CMD_SEND_PRINT_DATA_COMPR = 7;
constexpr DWORD CMD_QUERY_PK_SIZE = 8;
constexpr DWORD CMD_QUERY_BAND_WIDTH = 9;
constexpr DWORD CMD_GET_BILLING_ID = 12;
constexpr DWORD CMD_SEND_PRINT_DATA_COMPREX = 13;
constexpr DWORD CMD_GET_PRINTER_ID_LISTW = 14;
constexpr DWORD CMD_START_ENCRYPTION = 16;
constexpr DWORD CMD_GET_PRINTER_PROPS = 17;
constexpr DWORD CMD_SEND_PRINT_DATA_COMPRECONN = 18;
constexpr DWORD CMD_GET_CONF_CHANGES_NOTIFY = 19;
constexpr DWORD CMD_GET_PRINTER_STATUS = 20;
constexpr DWORD CMD_REREADPRINTERCONF = 242;

// Acknowledgement values.
constexpr BYTE ACK_NEGATIVE = 0;
constexpr BYTE ACK_ACCEPTED = 1;
constexpr BYTE ACK_TEMP_REJECT = 2;
constexpr BYTE ACK_REFUSED = 3;
constexpr BYTE ACK_CANCELLED = 4;
constexpr BYTE ACK_PROPS_FAILED = 5;

// Connection kinds.
constexpr LONG PROTO_CONN_UNKNOWN = -1;
constexpr LONG PROTO_CONN_VIRTUAL_CHANNEL = 1;

constexpr DWORD kProtoHeaderSize = 36;
constexpr DWORD kProtoPacketHeaderSize = 10;
constexpr DWORD kViewerRingEntries = 8192;
constexpr DWORD kViewerRingByteLimit = 0x4000000;  // 64 MiB queued at the viewer hold acknowledgements back

// Limits on announced sizes (see the file comment).
constexpr DWORD kMaxMessageLength = 65536;
constexpr DWORD kMaxCompressedPacketSize = 16u * 1024 * 1024;
constexpr DWORD kMaxUncompressedPacketSize = 64u * 1024 * 1024;
constexpr DWORD kMaxRawTransferSize = 256u * 1024 * 1024;
// Inner stream of viewer jobs: the DEVMODE block is held whole, so its announced length is capped
// (a DEVMODE's own sizes are two 16-bit fields); other blocks are skipped, never held.
constexpr DWORD kMaxDevModeBlockLength = 5 + 2 * 0xFFFF;
constexpr DWORD kStreamBlockHeadSize = 5;

class CProto;

// What a user message's box thread shares with its engine. The engine's destructor clears
// m_engine under m_lock, so a box closed after the connection went away touches nothing freed:
// the thread then drops its acknowledgement.
struct CMessageBoxLink {
    std::mutex m_lock;            // guards m_engine
    CProto* m_engine = nullptr;
};

class CProto {
public:
    // kind 1 is the virtual channel (every engine made by CVCConn::Connect). queue is the holder's
    // outgoing queue.
    CProto(LONG kind, std::shared_ptr<COutgoingQueue> queue);
    virtual ~CProto();
    CProto(const CProto&) = delete;
    CProto& operator=(const CProto&) = delete;

    // State WAITFIRSTHEADER and the first acknowledgement (the client flags word). Returns 0.
    DWORD InitPeerConn();
    // The receive dispatch: one chunk from the host.
    void GetReceivedData(DWORD length, const BYTE* data);
    // The received chunk whose pieces GetReceivedData gets next (null: none). A packet whose data
    // lies whole in it is inflated where it lies, however the chunk is cut into pieces; the chunk
    // must stay valid until this is called again.
    void SetReceivedChunk(const BYTE* data, DWORD length);
    // Queues bytes for the host (through TLS once it is established). 0, or 0xFFFFFFFF when
    // nothing could be queued.
    DWORD SendToPeer(const BYTE* data, DWORD length);
    // One-byte acknowledgements; the cancel code and StopPrint override the value. TRUE when the
    // byte was queued.
    BOOL __SendAck(BYTE ack, const char* file, int line);
    BOOL _SendAck(BYTE ack);
    // Timer 1: a temporary reject (or the end of an inactive viewer job) when the viewer has held
    // data back for 60 s.
    void SendTempRejectsIfRequired();
    // Viewer events (message 0x401 through CVCConn): codes 2, 4, 5 and 6 here; StopPrint sets the
    // StopPrint flag and the cancel code (1 user stop, 18 user cancel) before the failed handling.
    void ProcessAsynchronousWriteResult(DWORD code);
    void HandlePrintjobFailedEvent();
    void SetStopPrint(DWORD code);
    // The asynchronous property request (message 0x954 and the window timer whose ID is the
    // request ID, both routed here by the application on the UI thread).
    void NotifyPropertyRequestFinished();
    void NotifyPropertyRequestTimeout();
    // The ID of this engine's property request; 0 when none was started.
    UINT_PTR GetPropertyRequestId() const { return m_propertyRequest.requestId; }
    // The open viewer job, null when none.
    HANDLE GetViewerJob() const { return m_viewerJob; }
    // Tells the viewer library that the open job (if any) is closed and forgets the writes still
    // outstanding; also the application's exit step for every engine.
    void CloseViewerJob();

    // Milliseconds of a monotonic clock (the stand-in's tick count, which tests can drive).
    static double GetTimeMs();
    // Waits until every user-message thread of the process has ended; false when time ran out.
    static bool WaitForMessageBoxThreads(DWORD timeoutMs);

    // True while the engine takes the packets of a print job (its connection's data then goes to
    // the connection's data worker).
    bool RunsPrintJob() const {
        return m_command == CMD_SEND_PRINT_DATA_COMPR && (m_state == PROTO_WAITPACKETHEADER || m_state == PROTO_GETDATA);
    }
    // How many of the next plain bytes the engine takes as data of the packet it is collecting, with
    // nothing else happening in between (0 outside such a packet, or under TLS, where the bytes
    // are records, not data).
    DWORD PacketBytesStillExpected() const {
        if (m_state != PROTO_GETDATA || m_command != CMD_SEND_PRINT_DATA_COMPR || (m_ssl && m_ssl->GetState() == 2))
            return 0;
        return m_packetCompressedSize - m_packetByteCount;
    }
    // Read-only views for the host and tests.
    DWORD GetState() const { return m_state; }
    DWORD GetEngineId() const { return m_engineId; }
    DWORD GetCommand() const { return m_command; }
    LONG GetPrinterId() const { return m_printerId; }
    DWORD GetExpectedByteCount() const { return m_expectedByteCount; }
    DWORD IsClosed() const { return m_closed.load(); }
    DWORD IsMessagePending() const { return m_messagePending.load(); }
    const std::u16string& GetSpoolFileName() const { return m_spoolFileName; }

    // Parses the header's printer ID text like strtol (white space, sign, decimal digits, stop at
    // the first other byte), reading at most `length` bytes and clamping to the 32-bit range.
    static LONG ParsePrinterId(const BYTE* text, DWORD length);

private:
    // Receive side.
    DWORD GetBufferData(const BYTE* data, DWORD length, std::vector<BYTE>& out, BOOL decrypt);
    void DispatchByState(const BYTE* data, DWORD length);
    void SSLHandshake(BYTE* data, DWORD& length);

    // Header and dispatch.
    void WaitHeader(const BYTE* data, DWORD length);
    DWORD CheckVersionNeeded(DWORD needed, LPCWSTR commandName);
    void DispatchCommand();
    void SendConfiguredValue(DWORD value);

    // Print data.
    void GetJobHeader(const BYTE* data, DWORD length);
    void ConvertJobInfoStringsIntoUnicode();
    static std::unique_ptr<std::u16string> MakeWCHARFromUTF8(const char* text, int length);
    DWORD CheckJobInfoFlags();
    WORD JobInfoField(DWORD offset) const;
    void StartPackets();
    void CMD_SendPrintDataCompr(const BYTE* data, DWORD length);
    bool ProcessPacket(const BYTE* compressed);
    bool JobGoesToPrinterObject() const;
    bool JobGoesToViewer() const;
    void AbortPackets();
    void FreeJobBuffers();
    void LogPacketMemoryRefused();
    const std::u16string* JobUserName() const;
    const std::u16string* JobDocumentName() const;
    void SetJobInfoFlags(WORD flags);

    // Viewer hand-off (ProtoViewer.cpp) and the inner print stream (ProtoPrintStream.cpp).
    void FillViewJobDescription();
    CKvView* ViewerLibrary();
    DWORD ProcessPrintStream(const BYTE* data, DWORD length);
    bool OpenViewerJob();
    void WRITETOKVVIEW(HANDLE job, const BYTE* data, DWORD size, DWORD packetId);
    void HandleWriteCompleteEvent();
    void HandleWriteErrorEvent();
    void HandlePrintjobPrintedEvent();
    LONG ViewerJobError();
    // Whether the packet in hand still waits for its acknowledgement because of the viewer.
    bool ViewerHoldsAcknowledgement() const;
    // Closes the job after the library gave it up; a packet it held back is answered with 0.
    void CloseViewerJobAnsweringHeldPacket();

    // The engine's printer output, made on first use; null without application services.
    IPrintOutput* PrintOutput();

    // Printer list, status and changes.
    void CMD_GetPrinterIDList(bool wide);
    void WritePrintIDListEntry(std::vector<BYTE>& file, const CPrinterInfo& record, WORD& entries, bool wide);
    void CMD_SendPrinterStatus(LONG printerId);
    void CMD_SendPrinterProps(LONG printerId);  // ProtoProperties.cpp
    void CMD_GetConfChangesNotification();
    void CMD_ReReadPrinterConf(DWORD flags);

    // Messages.
    void CMD_SendMessage(const BYTE* data, DWORD length);
    static DWORD MessageBoxThread(LPVOID record);

    // Raw transfer and close.
    DWORD CreateSpoolFile();
    void GetFile(const BYTE* data, DWORD length);
    DWORD OnConnClose();
    void CloseSpoolFile();

    bool ViewerRingEmpty() const { return m_viewerBytesQueued == 0 && m_viewerWriteIndex == m_viewerReadIndex; }
    bool ViewerRingFull() const { return m_viewerBytesQueued != 0 && m_viewerWriteIndex == m_viewerReadIndex; }

    // Fields, by purpose.
    DWORD m_engineId = 0;
    std::unique_ptr<IPrintOutput> m_printOutput;  // from the application at the first printer job
    std::shared_ptr<COutgoingQueue> m_queue;
    std::atomic<DWORD> m_closed{0};          // also written by the message-box thread
    std::atomic<DWORD> m_messagePending{0};  // also written by the message-box thread
    std::shared_ptr<CMessageBoxLink> m_messageLink;
    CKvView* m_kvView = nullptr;             // borrowed: the process-wide viewer library, once attached
    HANDLE m_viewerJob = nullptr;            // the viewer job handle; 0 = no job
    // Read by the message-box thread's acknowledgement as well, hence atomic.
    std::atomic<DWORD> m_stopPrint{0};
    std::atomic<DWORD> m_cancelCode{0};

    DWORD m_headerByteCount = 0;
    BYTE m_header[kProtoHeaderSize] = {};
    DWORD m_version = 0;
    DWORD m_command = 0;
    DWORD m_length = 0;
    DWORD m_flags = 0;
    LONG m_printerId = 0;
    LONG m_connectionKind = PROTO_CONN_UNKNOWN;
    std::atomic<BYTE> m_firstDataFlag{0};   // both also used by the message-box thread's acknowledgement
    std::atomic<DWORD> m_firstDataTick{0};

    DWORD m_streamHeadCount = 0;  // inner stream of viewer jobs
    DWORD m_streamBlockLength = 0;
    BYTE m_streamBlockType = 0;

    DWORD m_receivedByteCount = 0;   // raw transfer
    DWORD m_expectedByteCount = 0;
    DWORD m_uncompressedLengthV1 = 0;  // logged only

    DWORD m_state = PROTO_CREATED;
    DWORD m_streamSubState = 0;

    KVVIEW_JOB_DESCRIPTION m_viewJob{};  // names point into m_viewPrinterName and the job's names
    std::u16string m_viewPrinterName;
    std::vector<BYTE> m_devMode;        // the DEVMODE block as received, empty while none
    DWORD m_devModeBlockLength = 0;     // its block length (head included)

    std::u16string m_spoolFileName;
    HANDLE m_spoolFile = nullptr;  // valid only while m_spoolFileOpen is set
    DWORD m_spoolFileOpen = 0;

    DWORD m_packetByteCount = 0;
    BYTE m_packetHeader[kProtoPacketHeaderSize] = {};
    DWORD m_packetHeaderCount = 0;  // header bytes held
    DWORD m_firstPacket = 0;
    // The job's packet buffers: kept from packet to packet, freed with the job's end.
    kv::proto::CPacketBuffer m_compressedPacket;  // holds m_packetByteCount bytes
    kv::proto::CPacketBuffer m_inflatedPacket;
    bool m_hasCompressedPacket = false;  // a packet is being collected
    // The received chunk (SetReceivedChunk) and the packet's data inside it, when all of it lies
    // there: its pieces are then only counted, not copied into m_compressedPacket.
    const BYTE* m_receivedChunk = nullptr;
    DWORD m_receivedChunkLength = 0;
    const BYTE* m_packetInChunk = nullptr;
    WORD m_packetSequence = 0;
    DWORD m_packetCompressedSize = 0;
    DWORD m_packetUncompressedSize = 0;

    struct ViewerRingEntry {
        DWORD size = 0;
        DWORD packetId = 0;
    };
    DWORD m_viewerWriteIndex = 0;  // guarded by m_viewerLock
    DWORD m_viewerReadIndex = 0;
    DWORD m_viewerBytesQueued = 0;
    std::unique_ptr<ViewerRingEntry[]> m_viewerRing;  // made with the first asynchronous viewer write
    std::recursive_mutex m_viewerLock;  // the viewer lock: the ring and the viewer calls
    bool m_lastPacketAnswered = false;  // the failed-job handling answered the last packet; viewer lock

    DWORD m_jobHeaderByteCount = 0;
    WORD m_jobHeaderLength = 0;
    BYTE m_jobHeaderLengthBytes[2] = {};
    std::unique_ptr<std::u16string> m_userNameAnsi;
    std::unique_ptr<std::u16string> m_documentNameAnsi;
    std::unique_ptr<std::u16string> m_userNameUtf8;
    std::unique_ptr<std::u16string> m_documentNameUtf8;
    std::vector<BYTE> m_jobInfo;  // the job-info record, empty while none was received

    DWORD m_messageByteCount = 0;
    DWORD m_messageType = 0;
    std::vector<BYTE> m_message;

    std::unique_ptr<kv::proto::IProtoTlsSession> m_ssl;  // null: no TLS layer in this build
    // Guards every use of m_ssl once the engine runs (the message-box thread's acknowledgement
    // encrypts too) and keeps encryption and enqueue together. Taken before the queue lock.
    std::mutex m_tlsLock;

    double m_lastViewerActivityMs = 0.0;

    // Last member: destroyed first, so an abandoned worker is settled before anything else goes.
    CPropertyRequestSlot m_propertyRequest;  // UI thread only
};
