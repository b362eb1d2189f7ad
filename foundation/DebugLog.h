#pragma once
// The diagnostic log: one process-wide object, `theDebugLog`, whose level and file come from the
// machine values DebugLevel (REG_DWORD) and DebugFile (REG_SZ, used exactly as stored) under
// HKEY_LOCAL_MACHINE "SOFTWARE\Kelvane\Client", read once when the log is built.
//
// Lines go to one UTF-16LE file (byte-order mark on a new file) that several processes share; each
// line is appended with an open-append-close under the log's lock and the named mutex "KVCLNTLOG",
// so lines of different threads and processes never interleave. A line reads
//   "12/19 11:46:01:123 1234 5678 _INF_ " + location + message + "\r\n".
//
// Call sites use KV_LOG, which tests the level before it evaluates any argument:
//   KV_LOG(1, u"..\\Proto:751 [CProto::OnConnClose] ", u"close of connection %d failed", id);
// Levels: 1 error "_ERR_", 2 warning "_WRN_", 4 information "_INF_", 8 detailed trace "_TRC_";
// any other value (a combination) is written with the tag "_N/A_".
#include <atomic>
#include <cstddef>

#include "foundation/Buffer.h"
#include "platform/format.h"
#include "platform/kernel.h"

constexpr DWORD KV_LOG_ERROR = 1;
constexpr DWORD KV_LOG_WARNING = 2;
constexpr DWORD KV_LOG_INFO = 4;
constexpr DWORD KV_LOG_DETAIL = 8;

class CDebugLog {
public:
    // Builds a log from the registry as described above. The process-wide log is theDebugLog;
    // tests build their own instances against a test state folder.
    CDebugLog();
    CDebugLog(const CDebugLog&) = delete;
    CDebugLog& operator=(const CDebugLog&) = delete;
    ~CDebugLog();

    DWORD GetLevelMask() const { return m_levelMask.load(std::memory_order_relaxed); }
    bool IsEnabled(DWORD level) const { return (GetLevelMask() & level) != 0; }

    // Formats one message (printf rules of the Windows wide run time, platform/format.h) and writes
    // one line. Control characters in the texts of the arguments (CR, LF, TAB, U+0000, ...) are
    // written escaped ("\r", "\n", "\t", "\x00"), so that a text cannot end its line or forge another. Returns 1 at once when the level is off, 0 for a null format or when the message
    // buffer cannot grow, else 1 (also when the file does not open: the line is dropped).
    // Messages are cut at 25599 characters without a mark. The thread's last error is kept.
    template <class... Ts>
    DWORD Trace(DWORD level, LPCWSTR location, LPCWSTR format, const Ts&... values) {
        if (!IsEnabled(level))
            return 1;
        const kv::fmt::Arg args[sizeof...(Ts) + 1] = {kv::fmt::MakeArg(values)..., kv::fmt::Arg{}};
        return TraceArgs(level, location, format, args, sizeof...(Ts));
    }
    DWORD TraceArgs(DWORD level, LPCWSTR location, LPCWSTR format, const kv::fmt::Arg* args, std::size_t count);

    // Writes "<length> bytes of data:\r\n" and a hex dump, 16 bytes a row. A length below 1 (or no
    // data) gives "    no data\r\n". Only the rows that fit the message limit are built.
    void TraceData(DWORD level, LPCWSTR location, LONG length, const void* data);

    // Writes one entry to the Windows application event log (source: string resource 42), whatever
    // the level. Texts over 25595 characters are cut and end with " ...". Failures go to the file
    // log at level 1 only. type: 1 error, 2 warning, 4 information.
    template <class... Ts>
    static void LogEvent(WORD type, LPCWSTR format, const Ts&... values) {
        const kv::fmt::Arg args[sizeof...(Ts) + 1] = {kv::fmt::MakeArg(values)..., kv::fmt::Arg{}};
        LogEventArgs(type, format, args, sizeof...(Ts));
    }
    static void LogEventArgs(WORD type, LPCWSTR format, const kv::fmt::Arg* args, std::size_t count);

    // Bytes of the message buffer: 1024 at first, grown in steps of 1024 up to 51200, never shrunk.
    DWORD GetMessageBufferSize() const;

    // Reads the registry again (tests point the stand-in at their own state folder first). The
    // level of a loaded module never changes otherwise. Defined by the test tree.
    void ReloadForTesting();

    // The message limit: the buffer's 51200 bytes less the terminator.
    static constexpr DWORD kMaxMessageBufferBytes = 51200;
    static constexpr DWORD kMessageBufferStepBytes = 1024;
    static constexpr std::size_t kMaxMessageChars = kMaxMessageBufferBytes / sizeof(WCHAR) - 1;

private:
    struct ProcessWide {};
    explicit CDebugLog(ProcessWide);
    friend CDebugLog& TheDebugLog();

    void Load();
    void Unload();
    void SetLevelMask(DWORD mask);
    // TraceArgs after the texts of the arguments were escaped; the level is on and format is not null.
    DWORD FormatLine(DWORD level, LPCWSTR location, LPCWSTR format, const kv::fmt::Arg* args, std::size_t count);
    void WriteLine(DWORD level, LPCWSTR location, const WCHAR* message, std::size_t length);

    // Fields in the order the log is built. m_levelMask is read without the lock (written only
    // while the log is built); everything else is guarded by m_lock.
    std::atomic<DWORD> m_levelMask{0};
    Kelvane::System::Types::CBuffer<BYTE> m_pathBuffer;     // DebugFile, NUL-terminated UTF-16
    Kelvane::System::Types::CBuffer<BYTE> m_messageBuffer;  // where a message is formatted
    WCHAR m_lineHead[120] = {};
    HANDLE m_file = INVALID_HANDLE_VALUE;  // open only while one line is written
    HANDLE m_mutex = nullptr;               // "KVCLNTLOG", shared by every process of the module
    mutable CRITICAL_SECTION m_lock;
    bool m_processWide = false;  // mirrors its level mask into the call sites' fast test
};

// The process-wide log, built on first use (so an object that logs from its constructor is built
// after it and destroyed before it). Start-up code may call it to build the log at a fixed point.
CDebugLog& TheDebugLog();
#define theDebugLog (TheDebugLog())

namespace kv::debuglog_detail {
// The process-wide level mask as the call sites test it. Until the log is built it holds
// kNotBuilt, which sends the first enabled-looking test to BuildAndTest; after the log is
// destroyed it is 0, so late calls return at once.
constexpr DWORD kNotBuilt = 0xFFFFFFFFu;
extern constinit std::atomic<DWORD> g_levelMask;
bool BuildAndTest(DWORD level);
}  // namespace kv::debuglog_detail

// True when the process-wide level mask has any bit of level. Reads the mask without locking.
inline bool IsTraceLevelEnabled(DWORD level) {
    const DWORD mask = kv::debuglog_detail::g_levelMask.load(std::memory_order_relaxed);
    if ((mask & level) == 0)
        return false;
    return mask != kv::debuglog_detail::kNotBuilt || kv::debuglog_detail::BuildAndTest(level);
}

// The form that names the asking call site, as callers ask before building a costly line; the
// answer depends on the level only.
inline bool IsTraceLevelEnabled(DWORD level, LPCWSTR /*location*/) { return IsTraceLevelEnabled(level); }

// The log call of the whole system (see CDebugLog::Trace). Prefer KV_LOG at call sites.
template <class... Ts>
DWORD DebugTrace(DWORD level, LPCWSTR location, LPCWSTR format, const Ts&... values) {
    if (!IsTraceLevelEnabled(level))
        return 1;
    return TheDebugLog().Trace(level, location, format, values...);
}

// Hex dump of length bytes at data into the process-wide log (see CDebugLog::TraceData).
void DebugTraceData(DWORD level, LPCWSTR location, LONG length, const void* data);

// Tests the level first; the format's arguments are evaluated only when the line is written.
// `level` is evaluated twice and should be a constant.
#define KV_LOG(level, location, ...)                              \
    do {                                                          \
        if (IsTraceLevelEnabled(level))                           \
            DebugTrace((level), (location), __VA_ARGS__);         \
    } while (0)
