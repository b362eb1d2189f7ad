// The UI driver's requests between processes: a datagram to the window receiver of the target process, with
// one end of a socket pair for the reply. Only integers and a bounded text travel.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/UiAutomationInternal.h"
#include "platform/WindowInternal.h"

namespace kv::platform::detail::automation {
namespace {

constexpr std::uint32_t kMagic = 0x4155564B;  // "KVUA"
constexpr std::uint32_t kVersion = 1;
// ReadReply gives up once the collected reply would exceed this, which bounds the memory that
// another process can make this one use.
constexpr size_t kMaxReplyBytes = 8 * 1024 * 1024;

// Copied byte for byte on both sides, so field order and sizes are the protocol. The fields pack
// without padding: four 32-bit values (16), the window (8), two 32-bit values (8), then b and c
// (16) make 48 bytes.
struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t kind;
    std::uint32_t textLength;  // UTF-16 units following the header
    std::uint64_t window;
    std::uint32_t a;
    std::uint32_t hasText;
    std::uint64_t b;
    std::int64_t c;
};
static_assert(sizeof(Header) == 48, "the datagram layout is fixed");

// Takes ownership of `fd` and closes it; a negative fd means that nobody waits for an answer. The
// close matters as much as the text, because ReadReply takes the end of the stream as the sign
// that the reply is complete.
void Reply(int fd, bool ok, const std::string& text) {
    if (fd < 0) return;
    std::string out = ok ? "OK\n" : "NO\n";
    out += text;
    size_t done = 0;
    while (done < out.size()) {
        // send may accept part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that could end this process.
        const ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the requester gave up
        done += static_cast<size_t>(n);
    }
    close(fd);
}

bool ReadReply(int fd, DWORD timeoutMs, std::string* out) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        // Recomputed from a fixed deadline on each pass, so interrupted calls or a reply arriving
        // in small pieces cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // End of stream is the one successful exit; a timeout, an error or an oversized reply
        // gives false even if some text has arrived.
        if (n == 0) return true;
        if (out->size() + static_cast<size_t>(n) > kMaxReplyBytes) return false;
        out->append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

bool IsAutomationDatagram(const void* data, size_t size) {
    // HandleDatagram relies on this size check: it subtracts sizeof(Header) from the size without
    // testing again.
    if (size < sizeof(Header)) return false;
    Header header;
    std::memcpy(&header, data, sizeof(header));
    return header.magic == kMagic;
}

// Call after IsAutomationDatagram has accepted the data. `replyFd` is handed to Reply on the
// refusing paths and to the callback of Execute otherwise, so the caller must not close it.
void HandleDatagram(const void* data, size_t size, int replyFd) {
    Header header;
    std::memcpy(&header, data, sizeof(header));
    const size_t textBytes = size - sizeof(Header);
    // The text must be exactly what the header announces and within the cap.
    if (header.version != kVersion || header.textLength > ui::kMaxTypedChars ||
        textBytes != header.textLength * sizeof(char16_t) || header.kind < 1 || header.kind > 10) {
        Reply(replyFd, false, {});
        return;
    }
    Request request;
    request.kind = static_cast<Kind>(header.kind);
    request.window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(header.window));
    request.a = header.a;
    request.b = header.b;
    request.c = header.c;
    request.hasText = header.hasText != 0;
    request.text.resize(header.textLength);
    if (textBytes > 0) std::memcpy(request.text.data(), static_cast<const char*>(data) + sizeof(Header), textBytes);
    // A window named by another process must be one of ours.
    if (request.window != nullptr && !IsWindowHandleOfThisProcess(request.window)) {
        Reply(replyFd, false, {});
        return;
    }
    Execute(request, [replyFd](bool ok, std::string text) { Reply(replyFd, ok, text); });
}

// False covers a refusal, a failed delivery and a missed deadline alike, so it does not prove that
// the target did nothing.
bool SendRequest(DWORD processId, const Request& request, std::string* reply, DWORD timeoutMs) {
    if (request.text.size() > ui::kMaxTypedChars) return false;
    Header header{};
    header.magic = kMagic;
    header.version = kVersion;
    header.kind = static_cast<std::uint32_t>(request.kind);
    header.textLength = static_cast<std::uint32_t>(request.text.size());
    header.window = reinterpret_cast<ULONG_PTR>(request.window);
    header.a = request.a;
    header.hasText = request.hasText ? 1 : 0;
    header.b = request.b;
    header.c = request.c;
    std::string datagram(reinterpret_cast<const char*>(&header), sizeof(header));
    datagram.append(reinterpret_cast<const char*>(request.text.data()), request.text.size() * sizeof(char16_t));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const bool sent = SendToWindowReceiver(processId, datagram.data(), datagram.size(), pair[1]);
    // Our copy of the receiver's end must be closed before reading. While it stayed open the
    // stream would not end, and ReadReply would run into its timeout even after a complete answer.
    close(pair[1]);
    std::string text;
    const bool answered = sent && ReadReply(pair[0], timeoutMs, &text);
    close(pair[0]);
    if (!answered || text.size() < 3 || text.compare(0, 3, "OK\n") != 0) return false;
    if (reply) *reply = text.substr(3);
    return true;
}

}  // namespace kv::platform::detail::automation
