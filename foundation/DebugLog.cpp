#include "foundation/DebugLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ModuleResources.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace kv::debuglog_detail {

constinit std::atomic<DWORD> g_levelMask{kNotBuilt};

bool BuildAndTest(DWORD level) {
    return TheDebugLog().IsEnabled(level);
}

}  // namespace kv::debuglog_detail

namespace {

constexpr const WCHAR* kSettingsKey = u"SOFTWARE\\Kelvane\\Client";
constexpr const WCHAR* kMutexName = u"KVCLNTLOG";
constexpr std::size_t kLineHeadChars = 120;
constexpr WCHAR kByteOrderMark = 0xFEFF;  // written as FF FE
constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr std::u16string_view kRelativePrefix = u"..\\";

const WCHAR* TagOf(DWORD level) {
    switch (level) {
    case 1: return u"_ERR_";
    case 2: return u"_WRN_";
    case 4: return u"_INF_";
    case 8: return u"_TRC_";
    default: return u"_N/A_";
    }
}

// The part of a call site's location text that is written: "..\File:1 [C::M] " loses its "..\",
// a full header path keeps what follows its last backslash, a bare tag stays as it is.
std::u16string_view WrittenLocation(LPCWSTR location) {
    if (location == nullptr)
        return {};
    std::u16string_view text(location);
    if (text.starts_with(kRelativePrefix))
        return text.substr(kRelativePrefix.size());
    const auto lastBackslash = text.rfind(u'\\');
    if (lastBackslash != std::u16string_view::npos)
        return text.substr(lastBackslash + 1);
    return text;
}

// Characters that end a line, or that a viewer may take for one or hide, as a reader sees them.
bool NeedsEscape(char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

template <class Char>
void AppendEscape(std::basic_string<Char>& out, char16_t c) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.push_back(static_cast<Char>('\\'));
    switch (c) {
    case u'\r': out.push_back(static_cast<Char>('r')); return;
    case u'\n': out.push_back(static_cast<Char>('n')); return;
    case u'\t': out.push_back(static_cast<Char>('t')); return;
    default: break;
    }
    const bool wide = c > 0xFF;
    out.push_back(static_cast<Char>(wide ? 'u' : 'x'));
    for (int shift = wide ? 12 : 4; shift >= 0; shift -= 4) out.push_back(static_cast<Char>(kDigits[(c >> shift) & 0xF]));
}

// Texts handed to a line (document and user names, messages from the remote side) are written with
// their control characters escaped ("\r", "\n", "\t", "\x1B", "\u2028"), so that no text can end a
// line early or forge the next one. Only the text arguments: the line breaks of the messages' own
// formats stay, and a backslash stays as it is (paths are full of them).
class EscapedArgs {
public:
    EscapedArgs(const kv::fmt::Arg* args, std::size_t count) : m_args(args, args + count) {
        m_args.push_back(kv::fmt::Arg{});
        for (kv::fmt::Arg& arg : m_args) {
            switch (arg.kind) {
            case kv::fmt::Arg::Kind::WideStr: EscapeWide(arg); break;
            case kv::fmt::Arg::Kind::NarrowStr: EscapeNarrow(arg); break;
            default: break;
            }
        }
    }
    const kv::fmt::Arg* Get() const { return m_args.data(); }

private:
    static kv::fmt::Arg PointAt(kv::fmt::Arg::Kind kind, const void* text, std::size_t length) {
        kv::fmt::Arg a{};
        a.kind = kind;
        a.p = text;
        a.length = length;
        return a;
    }
    template <class Char>
    static std::basic_string_view<Char> TextOf(const kv::fmt::Arg& arg) {
        if (arg.p == nullptr) return {};
        const auto* text = static_cast<const Char*>(arg.p);
        return arg.length == SIZE_MAX ? std::basic_string_view<Char>(text) : std::basic_string_view<Char>(text, arg.length);
    }
    void EscapeWide(kv::fmt::Arg& arg) {
        const std::u16string_view text = TextOf<char16_t>(arg);
        if (std::none_of(text.begin(), text.end(), NeedsEscape)) return;
        auto& escaped = m_wide.emplace_back();
        for (char16_t c : text) {
            if (NeedsEscape(c)) AppendEscape(escaped, c);
            else escaped.push_back(c);
        }
        arg = PointAt(arg.kind, escaped.c_str(), escaped.size());
    }
    // Narrow texts are UTF-8 or a code page: only single bytes below 0x80 are characters of their own.
    void EscapeNarrow(kv::fmt::Arg& arg) {
        const std::string_view text = TextOf<char>(arg);
        auto control = [](char c) { return static_cast<unsigned char>(c) < 0x80 && NeedsEscape(static_cast<unsigned char>(c)); };
        if (std::none_of(text.begin(), text.end(), control)) return;
        auto& escaped = m_narrow.emplace_back();
        for (char c : text) {
            if (control(c)) AppendEscape(escaped, static_cast<unsigned char>(c));
            else escaped.push_back(c);
        }
        arg = PointAt(arg.kind, escaped.c_str(), escaped.size());
    }

    std::vector<kv::fmt::Arg> m_args;
    std::deque<std::u16string> m_wide;  // a deque: the texts must not move while args point at them
    std::deque<std::string> m_narrow;
};

BOOL WriteText(HANDLE file, const WCHAR* text, std::size_t chars) {
    if (chars == 0)
        return TRUE;
    DWORD written = 0;
    return WriteFile(file, text, static_cast<DWORD>(chars * sizeof(WCHAR)), &written, nullptr);
}

}  // namespace

// Building reads the registry, which changes the thread's last error; the process-wide log is
// built by whichever call first needs it, and that caller's error must survive.
CDebugLog::CDebugLog() {
    const DWORD savedError = GetLastError();
    InitializeCriticalSection(&m_lock);
    Load();
    SetLastError(savedError);
}

CDebugLog::CDebugLog(ProcessWide) : m_processWide(true) {
    const DWORD savedError = GetLastError();
    InitializeCriticalSection(&m_lock);
    Load();
    SetLastError(savedError);
}

CDebugLog::~CDebugLog() {
    // Late calls (from objects destroyed after the log) must not reach this object any more.
    SetLevelMask(0);
    if (m_processWide)
        kv::debuglog_detail::g_levelMask.store(0, std::memory_order_relaxed);
    Unload();
    m_messageBuffer.Free();
    DeleteCriticalSection(&m_lock);
}

void CDebugLog::SetLevelMask(DWORD mask) {
    m_levelMask.store(mask, std::memory_order_relaxed);
    if (m_processWide)
        kv::debuglog_detail::g_levelMask.store(mask, std::memory_order_relaxed);
}

void CDebugLog::Load() {
    SetLevelMask(0);
    m_file = INVALID_HANDLE_VALUE;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;

    DWORD level = 0;
    DWORD type = 0;
    DWORD size = sizeof(level);
    if (RegQueryValueExW(key, u"DebugLevel", nullptr, &type, reinterpret_cast<LPBYTE>(&level), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        RegCloseKey(key);
        return;
    }

    // The path is used exactly as stored: REG_EXPAND_SZ is refused, not expanded.
    size = 0;
    const LSTATUS sizeQuery = RegQueryValueExW(key, u"DebugFile", nullptr, &type, nullptr, &size);
    if ((sizeQuery != ERROR_SUCCESS && sizeQuery != ERROR_MORE_DATA) || type != REG_SZ || size == 0) {
        RegCloseKey(key);
        return;
    }
    // A stored string need not end in a terminator (nor have an even size): room for one more
    // character keeps the path terminated whatever the registry holds.
    const DWORD roomBytes = size + (size % sizeof(WCHAR)) + sizeof(WCHAR);
    DWORD readSize = size;
    if (roomBytes < size || !m_pathBuffer.Allocate(roomBytes) ||
        RegQueryValueExW(key, u"DebugFile", nullptr, &type, m_pathBuffer.Get(), &readSize) != ERROR_SUCCESS ||
        type != REG_SZ) {
        m_pathBuffer.Free();
        RegCloseKey(key);
        return;
    }
    RegCloseKey(key);

    m_mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    if (m_mutex == nullptr)
        return;
    if (m_messageBuffer.GetCapacity() == 0 && !m_messageBuffer.Allocate(kMessageBufferStepBytes))
        return;
    SetLevelMask(level);
}

void CDebugLog::Unload() {
    SetLevelMask(0);
    if (m_mutex != nullptr) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    m_pathBuffer.Free();
}

DWORD CDebugLog::GetMessageBufferSize() const {
    EnterCriticalSection(&m_lock);
    const DWORD size = m_messageBuffer.GetSize();
    LeaveCriticalSection(&m_lock);
    return size;
}

DWORD CDebugLog::TraceArgs(DWORD level, LPCWSTR location, LPCWSTR format, const kv::fmt::Arg* args,
                           std::size_t count) {
    if (!IsEnabled(level))
        return 1;
    if (format == nullptr)
        return 0;
    const EscapedArgs escaped(args, count);
    return FormatLine(level, location, format, escaped.Get(), count);
}

DWORD CDebugLog::FormatLine(DWORD level, LPCWSTR location, LPCWSTR format, const kv::fmt::Arg* args,
                            std::size_t count) {
    const DWORD savedError = GetLastError();
    const std::u16string_view formatText(format);

    EnterCriticalSection(&m_lock);
    // After a failed growth the buffer is empty; the next call starts again with 1024 bytes.
    DWORD size = m_messageBuffer.GetSize();
    if (size == 0) {
        size = kMessageBufferStepBytes;
        if (!m_messageBuffer.Allocate(size)) {
            LeaveCriticalSection(&m_lock);
            SetLastError(savedError);
            return 0;
        }
    }
    std::memset(m_messageBuffer.Get(), 0, m_messageBuffer.GetCapacity());
    auto* text = reinterpret_cast<WCHAR*>(m_messageBuffer.Get());
    kv::fmt::Bounded result = kv::fmt::FormatArgsW(text, size / sizeof(WCHAR), formatText, args, count);
    while (result.truncated) {
        size += kMessageBufferStepBytes;
        if (size > kMaxMessageBufferBytes)
            break;  // keep the text cut at the largest buffer
        // Allocate keeps and zeroes storage that is already big enough, else replaces it.
        if (!m_messageBuffer.Allocate(size)) {
            m_messageBuffer.Free();
            LeaveCriticalSection(&m_lock);
            SetLastError(savedError);
            return 0;
        }
        text = reinterpret_cast<WCHAR*>(m_messageBuffer.Get());
        result = kv::fmt::FormatArgsW(text, size / sizeof(WCHAR), formatText, args, count);
    }

    WriteLine(level, location, text, result.length);
    LeaveCriticalSection(&m_lock);
    SetLastError(savedError);
    return 1;
}

void CDebugLog::WriteLine(DWORD level, LPCWSTR location, const WCHAR* message, std::size_t length) {
    // An abandoned mutex (a writer died) is taken over like a released one.
    WaitForSingleObject(m_mutex, INFINITE);

    const auto* path = reinterpret_cast<LPCWSTR>(m_pathBuffer.Get());
    m_file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE) {
        ReleaseMutex(m_mutex);
        return;
    }

    // Both halves of the end position are read, so a file of a multiple of 4 GiB is not taken for empty.
    LONG endHigh = 0;
    const DWORD endLow = SetFilePointer(m_file, 0, &endHigh, FILE_END);
    if (endLow == 0 && endHigh == 0)
        WriteText(m_file, &kByteOrderMark, 1);

    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::memset(m_lineHead, 0, sizeof(m_lineHead));
    const kv::fmt::Bounded head = kv::fmt::FormatBoundedW(
        m_lineHead, kLineHeadChars, u"%02d/%02d %02d:%02d:%02d:%03d %04d %04d %s ", now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond, now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId(), TagOf(level));
    WriteText(m_file, m_lineHead, head.length);

    const std::u16string_view where = WrittenLocation(location);
    WriteText(m_file, where.data(), where.size());
    WriteText(m_file, message, length);
    WriteText(m_file, kLineEnd.data(), kLineEnd.size());

    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    ReleaseMutex(m_mutex);
}

void CDebugLog::TraceData(DWORD level, LPCWSTR location, LONG length, const void* data) {
    // The dump is only built when it will be written.
    if (!IsEnabled(level))
        return;
    std::u16string dump = kv::fmt::FormatW(u"%d bytes of data:\r\n", length);
    if (length < 1 || data == nullptr) {
        dump += u"    no data\r\n";
    } else {
        const auto* bytes = static_cast<const BYTE*>(data);
        const auto total = static_cast<std::size_t>(length);
        static constexpr char16_t kHexDigits[] = u"0123456789abcdef";
        // Rows past the message limit would be cut by Trace anyway.
        for (std::size_t row = 0; row < total && dump.size() <= kMaxMessageChars; row += 16) {
            const std::size_t n = total - row < 16 ? total - row : 16;
            dump += u"    ";
            for (std::size_t i = 0; i < n; ++i) {
                const BYTE b = bytes[row + i];
                dump += kHexDigits[b >> 4];
                dump += kHexDigits[b & 0x0F];
                dump += u' ';
            }
            dump.append((16 - n) * 3, u' ');
            dump += u"  :   ";
            for (std::size_t i = 0; i < n; ++i) {
                const BYTE b = bytes[row + i];
                dump += (b >= 0x20 && b <= 0x7E) ? static_cast<char16_t>(b) : u'.';
            }
            dump += u"\r\n";
        }
    }
    // Built here from bytes shown as hex and printable characters: its line breaks are the dump's own.
    const kv::fmt::Arg args[] = {kv::fmt::MakeArg(dump), kv::fmt::Arg{}};
    FormatLine(level, location, u"%s", args, 1);
}

void CDebugLog::LogEventArgs(WORD type, LPCWSTR format, const kv::fmt::Arg* args, std::size_t count) {
    if (format == nullptr)
        return;
    const DWORD savedError = GetLastError();
    const std::u16string_view formatText(format);
    // Four characters stay free behind the text for the " ..." that marks a cut.
    constexpr std::size_t kMarkChars = 4;
    std::u16string text;
    DWORD size = kMessageBufferStepBytes;
    kv::fmt::Bounded result{};
    for (;;) {
        try {
            text.assign(size / sizeof(WCHAR), u'\0');
        } catch (const std::bad_alloc&) {
            if (IsTraceLevelEnabled(KV_LOG_ERROR))
                DebugTrace(KV_LOG_ERROR, u"..\\DebugLog:346 [CDebugLog::LogEvent] ",
                           u"Out of Memory in CDebugLog::LogEvent");
            SetLastError(savedError);
            return;
        }
        result = kv::fmt::FormatArgsW(text.data(), size / sizeof(WCHAR) - kMarkChars, formatText, args, count);
        if (!result.truncated)
            break;
        size += kMessageBufferStepBytes;
        if (size > kMaxMessageBufferBytes) {
            text.resize(result.length);
            text += u" ...";
            break;
        }
    }
    text.resize(result.length + (result.truncated ? kMarkChars : 0));

    const std::u16string sourceName = kv::foundation::LoadModuleString(42);
    HANDLE source = RegisterEventSourceW(nullptr, sourceName.c_str());
    if (source == nullptr) {
        if (IsTraceLevelEnabled(KV_LOG_ERROR))
            DebugTrace(KV_LOG_ERROR, u"..\\DebugLog:372 [CDebugLog::LogEvent] ", u"RegisterEventSource failed for <%s>",
                       sourceName);
        SetLastError(savedError);
        return;
    }
    LPCWSTR strings[1] = {text.c_str()};
    ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
    SetLastError(savedError);
}

CDebugLog& TheDebugLog() {
    static CDebugLog log{CDebugLog::ProcessWide{}};
    return log;
}

void DebugTraceData(DWORD level, LPCWSTR location, LONG length, const void* data) {
    if (!IsTraceLevelEnabled(level))
        return;
    TheDebugLog().TraceData(level, location, length, data);
}
