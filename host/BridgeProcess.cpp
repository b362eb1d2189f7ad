/*
 * Builds the bridge tool's command line from registry settings and printer names, and starts a
 * command line as a process without a window. Settings are looked up in two registry hives, in an
 * order the caller chooses, before a fallback applies. Names are quoted one by one, or written to
 * a temporary file whose path goes on the line after an "@". Building and starting are separate
 * steps: the caller passes the finished text to StartProcess, which empties it once a start has
 * been tried. Failures are logged and returned as empty results or error codes.
 */
#include "host/BridgeProcess.h"

#include "foundation/DebugLog.h"
#include "foundation/WinHandle.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/psapi.h"
#include "platform/session.h"
#include "platform/tempfiles.h"
#include "platform/text.h"
#include "signin/token_cache.h"

namespace kv::host {

namespace {

constexpr const WCHAR* kClientKey = u"SOFTWARE\\Kelvane\\Client";
constexpr DWORD kWaitSliceMs = 200;

const WCHAR* OptionOf(DWORD kind) {
    switch (kind) {
    case 1: return u"--add ";
    case 2: return u"--remove ";
    case 3: return u"--update ";
    case 4: return u"--printers ";
    default: return u"";
    }
}

// An empty argument needs quotes too, because without them it would vanish when the line is split.
bool NeedsQuotes(std::u16string_view argument) {
    return argument.empty() || argument.find_first_of(u" \t\n\v\"") != std::u16string_view::npos;
}

HKEY First(ClientValueOrder order) { return order == ClientValueOrder::UserFirst ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
HKEY Second(ClientValueOrder order) { return order == ClientValueOrder::UserFirst ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

using ProcessHandle = Z::CWinHandle<HANDLE, &CloseHandle>;

}  // namespace

// Presence decides, not content: a value found in the first hive wins even if it is an empty
// string, and the second hive is then not read.
std::u16string ReadClientString(IRegistry& registry, const std::u16string& name, const std::u16string& fallback,
                                ClientValueOrder order) {
    if (auto value = registry.ReadString(First(order), kClientKey, name)) return *value;
    if (auto value = registry.ReadString(Second(order), kClientKey, name)) return *value;
    return fallback;
}

DWORD ReadClientDword(IRegistry& registry, const std::u16string& name, DWORD fallback, ClientValueOrder order) {
    if (auto value = registry.ReadDword(First(order), kClientKey, name)) return *value;
    if (auto value = registry.ReadDword(Second(order), kClientKey, name)) return *value;
    return fallback;
}

std::u16string QuoteCommandLineArgument(std::u16string_view argument) {
    std::u16string quoted = u"\"";
    std::size_t backslashes = 0;
    for (WCHAR c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') quoted.append(2 * backslashes + 1, u'\\');  // each backslash doubled, the quote escaped
        else quoted.append(backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, u'\\');  // before the closing quote they would escape it
    quoted += u'"';
    return quoted;
}

std::u16string BuildBridgeCommandLine(const BridgePrinterChanges& changes) {
    RegistryTokenCache registry;  // the current user's reader, used only for its registry side
    return BuildBridgeCommandLine(changes, registry);
}

std::u16string BuildBridgeCommandLine(const BridgePrinterChanges& changes, IRegistry& registry) {
    // A user must not point the module at a program of their choosing where the machine names one.
    const std::u16string tool =
        ReadClientString(registry, kBridgeToolValue, kBridgeDefaultTool, ClientValueOrder::MachineFirst);
    // The port keeps the default order, user before machine, since it does not choose which
    // program runs.
    const DWORD port = ReadClientDword(registry, kBridgePortValue, kBridgeDefaultPort);
    std::u16string line = QuoteCommandLineArgument(tool);
    line += kv::fmt::FormatW(u" --clientport %lu ", port);
    line += u" --client-type ";
    line += kBridgeClientType;
    line += u" ";
    line += u" --registry ";
    line += kBridgeRegistryArgument;  // a fixed text without blanks or quotes
    line += u" ";
    // The map yields the kinds in ascending order. A kind with an empty list still writes its
    // option, with no names after it.
    for (const auto& [kind, names] : changes) {
        line += OptionOf(kind);
        // 50 names still go on the command line; 51 go into a file.
        if (names.size() > kBridgeNamesOnCommandLine) {
            // If no file can be made, control falls through to the loop below and the names go on
            // the command line after all.
            if (const auto file = generate_file_parameter(names)) {
                const std::u16string argument = u"@" + *file;
                // The quotes enclose the "@" as well, so a path with a blank remains one argument,
                // as in "@C:\My Temp\bv_1.tmp".
                line += NeedsQuotes(argument) ? QuoteCommandLineArgument(argument) : argument;
                line += u" ";
                continue;
            }
        }
        for (const std::u16string& name : names) {
            line += QuoteCommandLineArgument(name);
            line += u" ";
        }
    }
    return line;
}

std::optional<std::u16string> generate_temp_file_name() {
    WCHAR folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
    // length above MAX_PATH means that the folder was not written.
    if (length == 0 || length > MAX_PATH) {
        // Read before logging, because later calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        KV_LOG(1, u"..\\BridgeProcess:112 [generate_temp_file_name] ",
               u"Failed to get temp-file-path (%lu). last error: 0x%08X", length, error);
        return std::nullopt;
    }
    WCHAR name[MAX_PATH + 1] = {};
    // With 0 as the unique number the system picks a free one and also creates the empty file,
    // which reserves the name.
    if (GetTempFileNameW(folder, u"bv_", 0, name) == 0) {
        const DWORD error = GetLastError();
        KV_LOG(1, u"..\\BridgeProcess:119 [generate_temp_file_name] ",
               u"Failed to get temp-file-name (%lu). last error: 0x%08X", DWORD{0}, error);
        return std::nullopt;
    }
    return std::u16string(name);
}

std::optional<std::u16string> generate_file_parameter(const std::vector<std::u16string>& names) {
    const auto path = generate_temp_file_name();
    if (!path) return std::nullopt;
    {
        // TRUNCATE_EXISTING relies on the file that generate_temp_file_name has just created; it
        // fails if the file is gone. The enclosing block closes the handle before the path is
        // marked for deletion and returned.
        ProcessHandle file(CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            const DWORD error = GetLastError();
            KV_LOG(1, u"..\\BridgeProcess:134 [generate_file_parameter] ",
                   u"Failed to open temp file '%s'. last error: 0x%08X", *path, error);
            return std::nullopt;
        }
        bool failed = false;
        for (const std::u16string& name : names) {
            const std::string line = kv::text::ToUtf8(name) + "\r\n";
            DWORD written = 0;
            // A name counts as written only if the call succeeds, all its bytes are taken and the
            // flush succeeds. One failure sets the flag, but the remaining names are still tried.
            if (!WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
                written != line.size() || !FlushFileBuffers(file.Get()))
                failed = true;
        }
        if (failed)
            KV_LOG(2, u"..\\BridgeProcess:146 [generate_file_parameter] ", u"Temp file '%s' is in error state.", *path);
    }
    // A null target with this flag means deletion at the next restart. The tool can thus read the
    // file at any time until then. A refusal is only logged, and the path is still returned.
    if (MoveFileExW(path->c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        KV_LOG(4, u"..\\BridgeProcess:150 [generate_file_parameter] ",
               u"File '%s' marked for automatic remove during reboot.", *path);
    } else {
        const DWORD error = GetLastError();
        KV_LOG(2, u"..\\BridgeProcess:154 [generate_file_parameter] ",
               u"Marking file '%s' for automatic delete failed with error 0x%08X.", *path, error);
    }
    Sleep(10);
    KV_LOG(4, u"..\\BridgeProcess:158 [generate_file_parameter] ", u"Successfully created file parameter '%s'.", *path);
    return path;
}

// Returns either the process's exit code or a system error through the same value, so a caller
// needs processId to help tell them apart: it stays 0 when the process could not be created.
DWORD StartProcess(std::u16string& commandLine, DWORD& processId, bool wait, DWORD waitLimitMs) {
    if (commandLine.empty()) return ERROR_INVALID_NAME;
    processId = 0;
    DWORD result = 1;
    // Nonzero marks a failed call; it keeps the timeout branch from replacing the result and
    // triggers the closing log entry.
    int errorLine = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    KV_LOG(4, u"..\\BridgeProcess:170 [StartProcess] ", u"Starting external tool: %s", commandLine);
    PROCESS_INFORMATION process{};
    std::u16string buffer = commandLine;  // the system may write into the command line
    // With no separate program name, the system takes the program from the first part of the
    // command line, which is why the tool's path is quoted there.
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        result = GetLastError();
        KV_LOG(1, u"..\\BridgeProcess:176 [StartProcess] ", u"CreateProcess failed. last error: %d", result);
        errorLine = 1950;
    } else {
        // Both handles are closed on every way out, including the return without waiting. Closing
        // them does not end the process.
        ProcessHandle processHandle(process.hProcess);
        ProcessHandle threadHandle(process.hThread);
        processId = process.dwProcessId;
        KV_LOG(4, u"..\\BridgeProcess:182 [StartProcess] ", u"process started.. waiting for its termination... (pid: %d)",
               processId);
        if (!wait) {
            KV_LOG(4, u"..\\BridgeProcess:185 [StartProcess] ", u"Running process is %p. Not waiting for process exit...",
                   process.hProcess);
            commandLine.clear();
            return STILL_ACTIVE;
        }
        const ULONGLONG start = GetTickCount64();
        bool finished = false;
        while (!finished && GetTickCount64() - start < waitLimitMs) {
            const ULONGLONG left = waitLimitMs - (GetTickCount64() - start);
            // Waits in slices of at most 200 ms, the last one cut to the time left: a limit of 500
            // gives about 200, 200 and 100. The exit code is checked after each slice.
            WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::min<ULONGLONG>(kWaitSliceMs, left)));
            if (!GetExitCodeProcess(process.hProcess, &result)) {
                KV_LOG(1, u"..\\BridgeProcess:196 [StartProcess] ", u"GetExitCodeProcess failed for process handle %p",
                       process.hProcess);
                errorLine = 2002;
                break;
            }
            if (result != STILL_ACTIVE) {
                KV_LOG(4, u"..\\BridgeProcess:202 [StartProcess] ", u"process finished with exit code %d", result);
                // The process has ended and its ID may be reused, so the caller gets 0 instead.
                processId = 0;
                finished = true;
            }
        }
        if (!finished && errorLine == 0) {
            // Also reached with a limit of 0, when the loop never runs. processId stays set, so
            // the caller can still find the running process.
            result = STILL_ACTIVE;
            // The line names the wait that was really made.
            if (waitLimitMs % 1000 == 0)
                KV_LOG(4, u"..\\BridgeProcess:211 [StartProcess] ", u"process did not finish within timeout limit %d seconds",
                       waitLimitMs / 1000);
            else
                KV_LOG(4, u"..\\BridgeProcess:214 [StartProcess] ",
                       u"process did not finish within timeout limit %d milliseconds", waitLimitMs);
        }
    }
    if (errorLine != 0) {
        KV_LOG(1, u"..\\BridgeProcess:219 [StartProcess] ", u"Exception occurred while CreateProcess '%s', line %d",
               commandLine, errorLine);
        // A failure must not come back as 0, which would read as a successful exit.
        if (result == 0) result = 1;
    }
    commandLine.clear();
    return result;
}

std::u16string GetProcessImagePath(DWORD processId) {
    ProcessHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    // OpenProcess reports failure with null, whereas CreateFileW uses INVALID_HANDLE_VALUE.
    if (process.Get() == nullptr) return {};
    WCHAR path[MAX_PATH] = {};
    // A null module selects the process's main program. The returned length excludes the
    // terminator, so it can size the string directly.
    const DWORD length = GetModuleFileNameExW(process.Get(), nullptr, path, MAX_PATH);
    return length == 0 ? std::u16string() : std::u16string(path, length);
}

}  // namespace kv::host
