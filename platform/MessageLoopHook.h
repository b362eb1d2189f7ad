#pragma once
// Internal seam between the headless boxes and dialogs and the message queues: a modal loop that keeps the calling
// thread's messages flowing until its condition holds, and a window check. Not for the system's code.
#include <functional>

#include "platform/types.h"

namespace kv::platform::detail {

// Runs until done() returns true. When the calling thread has a message queue, its sent, posted and input
// messages are dispatched meanwhile, through the thread's message hooks and, for a modal dialog, through
// IsDialogMessageW of that dialog (WM_QUIT is left in the queue for the outer loop, as a real modal loop
// re-posts it).
void RunModalLoop(const std::function<bool()>& done, HWND dialog = nullptr);
// Makes every running modal loop check its condition again.
void WakeModalLoops();
// Whether a driver plays the user of this process (uidriver.h): modal dialogs, popup menus and folder browsers
// then wait for it instead of ending at once.
bool IsUserDriven();

// True for a window of this process or a registered window of another process of the same state folder.
bool IsExistingWindow(HWND window);

}  // namespace kv::platform::detail
