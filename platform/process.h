#pragma once
// Processes of the stand-in, with Win32 names and semantics. A process is started from an argument
// vector with posix_spawn, never through a shell: the command line is split by the Windows rules
// (CommandLineToArgvW) and each argument reaches the program unchanged. A process handle is
// waitable (signalled when the process ends) and closed with CloseHandle.
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/window.h"

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;  // no console window: nothing to do here
// The show commands (SW_HIDE, SW_SHOWNORMAL, SW_SHOW, ...) are those of window.h.

// applicationName null: the first argument of the command line names the program. A program name
// without a slash is looked up in PATH. bInheritHandles FALSE: the new process gets no descriptor
// but standard input, output and error. CREATE_SUSPENDED is not supported (ERROR_NOT_SUPPORTED).
// A program that cannot be started gives ERROR_FILE_NOT_FOUND (or ERROR_ACCESS_DENIED).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// There is no message queue in another process to watch: a running process counts as idle at once
// (0); a process that has ended gives WAIT_FAILED as on Windows. Not a process handle: WAIT_FAILED.
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
DWORD GetProcessId(HANDLE process);

namespace kv::platform {

// The Windows rules of CommandLineToArgvW: blanks separate, double quotes group, 2n backslashes
// before a quote give n and the quote counts, 2n+1 give n and a literal quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// What the stand-in records of a process this process started.
struct StartedProcess {
    DWORD pid = 0;
    std::vector<std::string> argv;  // as handed to the program
    bool inheritHandles = false;
    WORD showWindow = SW_SHOWNORMAL;
    bool terminated = false;        // ended by TerminateProcess
};

namespace detail {
// Starts argv[0] with argv; the handle of a waitable process object, null with the last error set.
HANDLE SpawnProcess(const std::vector<std::string>& argv, bool inheritHandles, const std::string& directory,
                    WORD showWindow, DWORD* pid);
}  // namespace detail

}  // namespace kv::platform
