/*
 * Reads the event log file back into entries and switches the log's failures on or off. The file
 * is read whole under a shared lock, then parsed one line at a time. Each line is cut into fields
 * with the escapes kept, and the source and strings are unescaped afterwards, so an escaped
 * separator is never taken for a real one.
 */
#include "tests/interface/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/EventLogInternal.h"
#include "platform/text.h"

namespace kv::platform {
namespace {

// Splits one field at unescaped `separator` and undoes the escapes.
std::vector<std::string> SplitUnescaped(const std::string& text, char separator) {
    // Starting with one empty part means the result is never empty, even for empty text.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            // With '|' as separator, a\|b|c gives "a|b" and "c"; an escaped character other than
            // t, n or r stands for itself.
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
            // Both characters of the escape are kept, because SplitUnescaped still has to tell an
            // escaped separator from a real one.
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

}  // namespace

std::vector<EventLogEntry> ReadEventLogForTesting() {
    std::vector<EventLogEntry> entries;
    const int descriptor = open(detail::EventLogPath().c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return entries;
    // Waits while another holder has an exclusive flock on the file.
    flock(descriptor, LOCK_SH);
    std::string content;
    char buffer[4096];
    for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
    flock(descriptor, LOCK_UN);
    close(descriptor);

    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        // A last line without a newline is still parsed; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = content.size();
        const std::vector<std::string> fields = SplitFields(content.substr(start, end - start));
        start = end + 1;
        // Lines with fewer than seven fields are skipped, which keeps the indexes up to 6 valid.
        if (fields.size() < 7) continue;
        EventLogEntry entry;
        // Splitting at NUL leaves ordinary text in one piece, so only the escapes are undone.
        entry.source = kv::text::FromUtf8(SplitUnescaped(fields[0], '\0').front());
        entry.type = static_cast<WORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
        entry.category = static_cast<WORD>(std::strtoul(fields[2].c_str(), nullptr, 10));
        entry.eventId = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
        const unsigned long count = std::strtoul(fields[4].c_str(), nullptr, 10);
        // An empty field could mean no strings or one empty string; the count tells them apart.
        if (count > 0) {
            for (const std::string& text : SplitUnescaped(fields[5], '|')) entry.strings.push_back(kv::text::FromUtf8(text));
        }
        // Two hex digits make one byte: "0AFF" gives 0x0A and 0xFF. An odd last digit is ignored.
        for (size_t i = 0; i + 1 < fields[6].size(); i += 2) {
            entry.data.push_back(static_cast<BYTE>(std::strtoul(fields[6].substr(i, 2).c_str(), nullptr, 16)));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void FailEventLogForTesting(bool registerFails, bool reportFails) {
    detail::EventLogFaults().registerFails = registerFails;
    detail::EventLogFaults().reportFails = reportFails;
}

}  // namespace kv::platform
