// The event-log stand-in: a text file in the state folder that processes append to under a flock.
#include "platform/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/FileWrites.h"
#include "platform/HandleTable.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

constexpr WORD kMostStrings = 256;
constexpr size_t kLongestString = 31839;
constexpr DWORD kMostDataBytes = 61440;

std::atomic<bool> g_registerFails{false};
std::atomic<bool> g_reportFails{false};

class EventSource : public KernelObject {
public:
    explicit EventSource(std::u16string name) : name(std::move(name)) {}
    const std::u16string name;
};

std::string LogPath() { return StateDir() + "/eventlog.txt"; }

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

// Splits one field at unescaped `separator` and undoes the escapes.
std::vector<std::string> SplitUnescaped(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            parts.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Fields are split on raw tabs: a tab inside a text is always escaped.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            fields.back() += line[i];
            fields.back() += line[++i];
        } else if (line[i] == '\t') {
            fields.emplace_back();
        } else {
            fields.back() += line[i];
        }
    }
    return fields;
}

bool WriteAll(int descriptor, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::vector<EventLogEntry> ReadEventLogForTesting() {
    std::vector<EventLogEntry> entries;
    const int descriptor = open(LogPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return entries;
    flock(descriptor, LOCK_SH);
    std::string content;
    char buffer[4096];
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
    flock(descriptor, LOCK_UN);
    close(descriptor);

    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const std::vector<std::string> fields = SplitFields(content.substr(start, end - start));
        start = end + 1;
        if (fields.size() < 7) continue;
        EventLogEntry entry;
        entry.source = kv::text::FromUtf8(SplitUnescaped(fields[0], '\0').front());
        entry.type = static_cast<WORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
        entry.category = static_cast<WORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
        entry.eventId = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
        const unsigned long count = std::strtoul(fields[4].c_str(), nullptr, 10);
        if (count > 0) {
            for (const std::string& text : SplitUnescaped(fields[5], '|')) entry.strings.push_back(kv::text::FromUtf8(text));
        }
        for (size_t i = 0; i + 1 < fields[6].size(); i += 2) {
            entry.data.push_back(static_cast<BYTE>(std::strtoul(fields[6].substr(i, 2).c_str(), nullptr, 16)));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void FailEventLogForTesting(bool registerFails, bool reportFails) {
    g_registerFails = registerFails;
    g_reportFails = reportFails;
}

}  // namespace kv::platform

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
    if (sourceName == nullptr || *sourceName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (serverName != nullptr && *serverName != 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (kv::platform::g_registerFails) {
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
    if (kv::platform::g_reportFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string line;
    kv::platform::AppendEscaped(line, source->name);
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
    const int descriptor = open(kv::platform::LogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        kv::platform::detail::ReportStateFolderFault(kv::platform::LogPath(), "write", errno);
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT);
        return FALSE;
    }
    // The lock keeps lines of processes that report at the same time whole.
    flock(descriptor, LOCK_EX);
    const bool written = kv::platform::WriteAll(descriptor, line);
    flock(descriptor, LOCK_UN);
    close(descriptor);
    if (!written) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return TRUE;
}
