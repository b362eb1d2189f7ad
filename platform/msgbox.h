#pragma once
// Message boxes of the stand-in. Nothing is drawn: every box is written to a log that tests read, and it is
// answered with a button that tests script (or, by default, the box's default button). In blocking mode a box
// stays open until the test answers it, so tests can see a thread sitting in a box while the rest goes on.
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/types.h"

// Button sets (the low four bits of the type).
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002u;
constexpr UINT MB_YESNOCANCEL = 0x00000003u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_RETRYCANCEL = 0x00000005u;
constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006u;
constexpr UINT MB_TYPEMASK = 0x0000000Fu;

// Icons.
constexpr UINT MB_ICONHAND = 0x00000010u;
constexpr UINT MB_ICONSTOP = 0x00000010u;
constexpr UINT MB_ICONERROR = 0x00000010u;
constexpr UINT MB_ICONQUESTION = 0x00000020u;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030u;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONASTERISK = 0x00000040u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr UINT MB_ICONMASK = 0x000000F0u;

// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x00000000u;
constexpr UINT MB_DEFBUTTON2 = 0x00000100u;
constexpr UINT MB_DEFBUTTON3 = 0x00000200u;
constexpr UINT MB_DEFBUTTON4 = 0x00000300u;
constexpr UINT MB_DEFMASK = 0x00000F00u;

// Modality and placement.
constexpr UINT MB_APPLMODAL = 0x00000000u;
constexpr UINT MB_SYSTEMMODAL = 0x00001000u;
constexpr UINT MB_TASKMODAL = 0x00002000u;
constexpr UINT MB_HELP = 0x00004000u;
constexpr UINT MB_NOFOCUS = 0x00008000u;
constexpr UINT MB_SETFOREGROUND = 0x00010000u;
constexpr UINT MB_DEFAULT_DESKTOP_ONLY = 0x00020000u;
constexpr UINT MB_TOPMOST = 0x00040000u;
constexpr UINT MB_RIGHT = 0x00080000u;
constexpr UINT MB_RTLREADING = 0x00100000u;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000u;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDCLOSE = 8;
constexpr int IDHELP = 9;
constexpr int IDTRYAGAIN = 10;
constexpr int IDCONTINUE = 11;

// Shows (records) a box and returns the button pressed. Fails with 0 and ERROR_INVALID_PARAMETER for a button set
// above MB_CANCELTRYCONTINUE, or for MB_SERVICE_NOTIFICATION with an owner (Windows requires no owner there).
// A null caption shows as "Error", as on Windows. Text and caption are recorded whole.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace kv::platform {

// One box as it was shown.
struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;   // as shown: "Error" when the caller gave none
    bool captionGiven = false;
    UINT type = 0;
    HWND owner = nullptr;
    DWORD threadId = 0;       // GetCurrentThreadId() of the thread that showed it
    int answer = 0;           // the button returned; 0 while a blocking box is still open
};

// The button a user pressing Enter would get: the MB_DEFBUTTONn-th button of the set, the first one when the set
// has fewer buttons (as Windows does).
int DefaultMessageBoxAnswer(UINT type);

// A box returns the next scripted answer (the test tree's QueueMessageBoxAnswer), else its default button.
// Blocking mode: boxes stay open until AnswerMessageBox answers them (scripted answers are then not used). While a
// box is open, its thread keeps dispatching the messages sent and posted to it, as the real box's modal loop does;
// a quit request stays queued for the thread's own loop.
void SetMessageBoxBlocking(bool blocking);
// The boxes still open, oldest first.
std::vector<MessageBoxRecord> OpenMessageBoxes();
// Answers the oldest open box; false when none is open.
bool AnswerMessageBox(int answer);

}  // namespace kv::platform
