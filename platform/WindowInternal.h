#pragma once
// Internal seams between the window table, the message queues and the cross-process window directory.
// Not for the system's code.
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace kv::platform::detail {

// ---- window table (WindowManager.cpp) ----
// A window handle carries the creating process's id in its high bits, so handles are unique across processes.
constexpr int kWindowPidShift = 24;
HWND MakeWindowHandle(DWORD processId, std::uint32_t sequence);
DWORD ProcessOfWindowHandle(HWND window);
bool IsWindowHandleOfThisProcess(HWND window);

struct LocalWindowInfo {
    WNDPROC proc = nullptr;
    DWORD threadId = 0;
    bool messageOnly = false;
    bool child = false;
    bool virtualWindow = false;  // a stand-in window without a thread (the taskbar)
};
// False when the handle is not a live window of this process.
bool GetLocalWindowInfo(HWND window, LocalWindowInfo* info);
// Top-level (not message-only, not child) windows of this process in creation order.
std::vector<HWND> LocalTopLevelWindows();
// Destroys, without calling procedures, the windows a thread leaves behind when it ends.
void ForgetThreadWindows(DWORD threadId);
// A window without thread or procedure that FindWindowW finds and that swallows what is posted to it.
HWND CreateVirtualWindow(const std::u16string& className, const std::u16string& title);
void DestroyVirtualWindow(HWND window);
// The taskbar's window ("Shell_TrayWnd") exists while the taskbar is present (ShellNotifyIcon.cpp); the searches
// call this first so that it is there from the start.
void EnsureTaskbarWindow();

// ---- hooks (Hooks.cpp) ----
// Runs the calling thread's WH_CBT / WH_GETMESSAGE hooks (newest first); 0 without hooks.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam);
void CallGetMessageHooks(MSG* msg, bool removed);

// ---- queues (MessageQueue.cpp) ----
// Creates the calling thread's queue when it has none.
void EnsureThreadQueue();
// Posts to the queue of a thread of this process; false when the thread has no queue.
bool PostToThreadQueue(DWORD threadId, const MSG& msg, DWORD senderProcessId);
// Drops what was posted to the window and kills its timers (the window is being destroyed).
void ForgetWindowMessages(DWORD threadId, HWND window);
// Puts an input message into a thread's input queue; false when the thread has no queue.
bool QueueInputMessage(DWORD threadId, const MSG& msg);
// Runs task on the thread the next time it looks at its queue (as a sent message would); false without queue.
bool PostThreadTask(DWORD threadId, std::function<void()> task);

// ---- input state (Input.cpp) ----
// The window and every ancestor up to its top-level window are shown and enabled.
bool AcceptsMouseInput(HWND window);
// The focus window when it belongs to the thread, else null.
HWND FocusOfThread(DWORD threadId);
// The thread took an input message: its key state and message position follow (only when removed).
void NoteInputRetrieved(MSG& msg, bool removed);
// Any other message: its position is the cursor's.
void NoteMessageRetrieved(MSG& msg);

// Calls the procedure with the message context that IsMessageFromOtherProcess() reads.
LRESULT CallProcedureWithContext(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                 DWORD senderProcessId, bool sent);

// ---- cross-process directory (WindowDirectory.cpp) ----
struct PublishedWindow {
    HWND handle = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
    bool messageOnly = false;
    std::u16string className;
    std::u16string title;
};
// Publishes a top-level or message-only window of this process in the current state folder (and starts the
// receiver that takes its messages from other processes). Failures are not fatal: the window stays local.
void PublishWindow(const PublishedWindow& window);
void UpdatePublishedTitle(HWND window, const std::u16string& title);
void UnpublishWindow(HWND window);
// Live windows of other processes in the current state folder (stale entries of ended processes are removed).
std::vector<PublishedWindow> OtherProcessWindows();
bool FindOtherProcessWindow(HWND window, PublishedWindow* found);
// Sends a datagram (with a descriptor to pass, or -1) to the window receiver of a process of the state folder.
bool SendToWindowReceiver(DWORD processId, const void* data, size_t size, int passFd);
// Sends the four integers to the window's process; false (ERROR_INVALID_WINDOW_HANDLE) when it is gone.
bool PostToOtherProcess(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Case-insensitive class/title match where a null pattern matches any; an atom class matches by atom.
bool NameMatches(LPCWSTR pattern, const std::u16string& name);
// The class name given as text or as an atom (resolved through the class table); false for an unknown atom.
bool ClassNameFromArgument(LPCWSTR className, std::u16string* name);

}  // namespace kv::platform::detail

#include <functional>

namespace kv::platform::detail {

// ---- state-folder files shared by the processes (WindowStateFiles.cpp) ----
// <StateDir>/windows of the current state folder.
std::string CurrentWindowsDir();
// Runs fn with the folder created and its cross-process lock held; false (nothing run) when the folder or its
// lock cannot be had.
bool WithWindowStateLock(const std::string& windowsDir, const std::function<void()>& fn);
// Reads at most maxBytes; a missing file reads as empty. False when the file is larger or unreadable.
bool ReadStateFile(const std::string& path, size_t maxBytes, std::string* content);
// Writes through a temporary file and a rename, so a reader never sees half a file.
bool WriteStateFile(const std::string& path, const std::string& content);
std::string ToHex(const std::u16string& text);       // UTF-8 bytes as hex; "-" for empty
bool FromHex(const std::string& hex, std::u16string* text);  // false for anything that is not such a field

}  // namespace kv::platform::detail
