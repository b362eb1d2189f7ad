#pragma once
// The UI driver's requests, how a process runs them for itself or for another process, and the text form in
// which descriptions cross a process boundary. Not for the system's code.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/uidriver.h"

namespace kv::platform::detail::automation {

enum class Kind : std::uint32_t {
    Describe = 1,
    Pending = 2,
    Driven = 3,
    Mouse = 4,          // a: button (0 left, 1 right) | clicks << 8 | has point << 16; c: the point
    Keys = 5,           // a: virtual key; b: modifiers
    Chars = 6,          // text
    Wheel = 7,          // c: wheel delta
    AnswerBox = 8,      // c: the answer
    ChooseMenu = 9,     // a: the command
    AnswerBrowser = 10, // text, or none to cancel
};

struct Request {
    Kind kind = Kind::Describe;
    HWND window = nullptr;
    std::uint32_t a = 0;
    std::uint64_t b = 0;
    std::int64_t c = 0;
    bool hasText = false;
    std::u16string text;  // at most kMaxTypedChars (a folder path at most MAX_PATH) characters
};

// Runs a request in this process. done gets the result and, for Describe and Pending, the reply text; it may
// run later and on another thread (a description is made on the window's thread).
void Execute(const Request& request, std::function<void(bool ok, std::string reply)> done);
// Sends a request to another process and waits up to timeoutMs for its reply.
bool SendRequest(DWORD processId, const Request& request, std::string* reply, DWORD timeoutMs);
// The window receiver's entry for a datagram of the automation form; replyFd (owned, may be -1) gets the
// reply and is closed.
bool IsAutomationDatagram(const void* data, size_t size);
void HandleDatagram(const void* data, size_t size, int replyFd);

// The description of a window of this thread.
ui::WindowView DescribeLocal(HWND window);
ui::PendingView PendingLocal();

std::string Serialize(const ui::WindowView& view);
bool Parse(const std::string& text, ui::WindowView* view);
std::string Serialize(const ui::PendingView& view);
bool Parse(const std::string& text, ui::PendingView* view);

}  // namespace kv::platform::detail::automation
