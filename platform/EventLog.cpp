// The event-log stand-in: a text file in the state folder that processes append to under a flock.
#include "platform/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/EventLogInternal.h"
#include "platform/FileWrites.h"
#include "platform/HandleTable.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

constexpr WORD kMostStrings = 256;
constexpr size_t kLongestString = 31839;
constexpr DWORD kMostDataBytes = 61440;

// The handle's object holds the source name alone, no open file: ReportEventW opens the log anew
// for each report, so closing the handle has nothing to flush.
class EventSource : public KernelObject {
public:
    explicit EventSource(std::u16string name) : name(std::move(name)) {}
    const std::u16string name;
};

// Keeps one event on one line and its separators unambiguous: a name "a|b" becomes "a\|b". Working
// byte by byte is sound because the bytes of multi-byte UTF-8 characters are 0x80 or above and
// match no case.
void AppendEscaped(std::string& line, std::u16string_view text) {
    for (char c : kv::text::ToUtf8(text)) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '|': line += "\\|"; break;
            default: line += c;
        }
    }
}

bool WriteAll(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as failure, since retrying without progress could loop forever. A short
        // write goes on from done: 30 of 100 bytes taken leaves 70 for the next turn.
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

namespace detail {

std::string EventLogPath() { return StateDir() + "/eventlog.txt"; }

EventLogFailures& EventLogFaults() {
    static EventLogFailures failures;
    return failures;
}

}  // namespace detail

}  // namespace kv::platform

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (sourceName == nullptr || *sourceName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null or empty server means this machine; a named one is answered like a server that cannot
    // be reached, as only the local log exists.
    if (serverName != nullptr && *serverName != 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    // Comes after the argument checks, so the test switch affects only calls that would otherwise
    // go on to register.
    if (kv::platform::detail::EventLogFaults().registerFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE handle = kv::platform::RegisterHandle(std::make_shared<kv::platform::EventSource>(sourceName));
    if (handle) SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    if (!kv::platform::LookupHandleAs<kv::platform::EventSource>(eventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return kv::platform::CloseRegisteredHandle(eventLog) ? TRUE : FALSE;
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* /*userSid*/, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, void* rawData) {
    auto source = kv::platform::LookupHandleAs<kv::platform::EventSource>(eventLog);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null array or data pointer is accepted only with a count of zero, so the loops below never
    // index through null.
    if (numStrings > kv::platform::kMostStrings || (numStrings > 0 && strings == nullptr) ||
        dataSize > kv::platform::kMostDataBytes || (dataSize > 0 && rawData == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (WORD i = 0; i < numStrings; ++i) {
        if (kv::text::Length(strings[i]) > kv::platform::kLongestString) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    if (kv::platform::detail::EventLogFaults().reportFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string line;
    kv::platform::AppendEscaped(line, source->name);
    // For source Kv, type 4, category 0, id 100, strings a and b and bytes 0a ff the line is Kv,
    // 4, 0, 100, 2, a|b and 0aff, parted by tabs. The count tells no strings from one empty
    // string.
    line += "\t" + std::to_string(type) + "\t" + std::to_string(category) + "\t" + std::to_string(eventId) + "\t" +
            std::to_string(numStrings) + "\t";
    for (WORD i = 0; i < numStrings; ++i) {
        if (i > 0) line += '|';
        if (strings[i]) kv::platform::AppendEscaped(line, strings[i]);
    }
    line += '\t';
    const auto* bytes = static_cast<const BYTE*>(rawData);
    for (DWORD i = 0; i < dataSize; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        line += hex;
    }
    line += '\n';

    kv::platform::detail::KeepFileSizeLimitFromKilling();
    // O_APPEND puts each write at the file's current end, wherever other processes have moved it.
    // Mode 0600 lets only the owner read a newly made log.
    const int descriptor = open(kv::platform::detail::EventLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        kv::platform::detail::ReportStateFolderFault(kv::platform::detail::EventLogPath(), "write", errno);
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT);
        return FALSE;
    }
    // The lock keeps lines of processes that report at the same time whole.
    flock(descriptor, LOCK_EX);
    // The result is kept until the lock and the descriptor are released, so a failed write gives
    // up both too.
    const bool written = kv::platform::WriteAll(descriptor, line);
    flock(descriptor, LOCK_UN);
    close(descriptor);
    if (!written) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}
