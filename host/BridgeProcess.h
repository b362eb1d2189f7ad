#pragma once
// The launcher of the external bridge tool, a separate program of the product: its command line
// from the client's settings and lists of printer names grouped by kind, long lists in a parameter
// file that the command line names, and the tool's start as a process without a window. Nothing
// in the module starts the tool yet.
//
// The command line follows the Windows rules that the tool's own parser applies: the tool path
// and every printer name are quoted with their quotes and the backslashes before them escaped, so
// that no name can end its argument early and add an option of its own.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

class IRegistry;

namespace kv::host {

// The bridge tool's fixed texts. Constants of the program image: they exist before any start-up
// code of the module runs and after all of it.
inline constexpr WCHAR kBridgeToolValue[] = u"BrivelTool";
inline constexpr WCHAR kBridgeDefaultTool[] = u"bv.clientwin.bridge.exe";
inline constexpr WCHAR kBridgePortValue[] = u"Port";
inline constexpr WCHAR kBridgeRegistryArgument[] = u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client";
inline constexpr WCHAR kBridgeClientType[] = u"UserClient";

constexpr DWORD kBridgeDefaultPort = 4000;
// A list of more names than this goes into a parameter file.
constexpr std::size_t kBridgeNamesOnCommandLine = 50;
// How long StartProcess waits for the tool to end when asked to wait.
constexpr DWORD kBridgeDefaultWaitLimitMs = 600000;

// Which hive answers first: the user's settings win over the machine's, except where a user could
// otherwise choose the program that the module starts.
enum class ClientValueOrder { UserFirst, MachineFirst };

// A string or 32-bit value under "SOFTWARE\Kelvane\Client" of both hives in that order; the
// first present value wins, else the fallback.
std::u16string ReadClientString(IRegistry& registry, const std::u16string& name, const std::u16string& fallback,
                                ClientValueOrder order = ClientValueOrder::UserFirst);
DWORD ReadClientDword(IRegistry& registry, const std::u16string& name, DWORD fallback,
                      ClientValueOrder order = ClientValueOrder::UserFirst);

// Printer names by kind of change, walked in ascending order of kind: 1 added ("--add "), 2
// removed ("--remove "), 3 updated ("--update "), 4 the plain list ("--printers "); any other kind
// writes its names without an option.
using BridgePrinterChanges = std::map<DWORD, std::vector<std::u16string>>;

// The tool (the machine's "BrivelTool", else the user's, else the default) with the client port
// ("Port", user first, default 4000), the client type, the registry argument and the names.
std::u16string BuildBridgeCommandLine(const BridgePrinterChanges& changes);
std::u16string BuildBridgeCommandLine(const BridgePrinterChanges& changes, IRegistry& registry);

// One argument in the form that CommandLineToArgvW reads back unchanged: in double quotes, each
// quote escaped with a backslash and the backslashes before a quote (or the closing one) doubled.
std::u16string QuoteCommandLineArgument(std::u16string_view argument);

// The path of a new, empty, uniquely named file ("bv_" prefix) in the temporary folder.
std::optional<std::u16string> generate_temp_file_name();
// Writes the names into a new temporary file (UTF-8 without byte-order mark, one name a line,
// each line ended by CR LF), marks it for deletion at the next restart and returns its path.
std::optional<std::u16string> generate_file_parameter(const std::vector<std::u16string>& names);

// Starts the command line (empty afterwards) as a process without a window. Without waiting: 259
// (STILL_ACTIVE) with the process ID set. Waiting: the exit code with the process ID 0, or 259
// when the process still runs after waitLimitMs (it is left running). 123 for an empty command
// line; the system's error (2 for a missing program) when it cannot start.
DWORD StartProcess(std::u16string& commandLine, DWORD& processId, bool wait,
                   DWORD waitLimitMs = kBridgeDefaultWaitLimitMs);

// The full path of the process's main program; empty when it cannot be opened or read.
std::u16string GetProcessImagePath(DWORD processId);

}  // namespace kv::host
