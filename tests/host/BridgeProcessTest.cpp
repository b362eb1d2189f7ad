// The bridge tool's launcher: the command line as the tool's parser reads it back, the parameter
// file of long name lists, the settings it reads, and starting and waiting for the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/RegistryTestSupport.h"
#include "host/BridgeProcess.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/interface/registry.h"

namespace {

using kv::host::BridgePrinterChanges;

// The same path is used under both the user's and the machine's hive, so a test can give each its
// own value and see which one wins.
constexpr const char16_t* kClientKey = u"SOFTWARE\\Kelvane\\Client";

// Splits a built line the way the started tool would, so the tests compare arguments and not
// quoting.
std::vector<std::u16string> Arguments(const std::u16string& line) { return kv::platform::SplitCommandLine(line); }

// Names(3) gives "Printer 0" to "Printer 2". Each holds a space, so it stays one argument only if
// the builder quotes it.
std::vector<std::u16string> Names(int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) names.push_back(u"Printer " + kv::text::FromUtf8(std::to_string(i)));
    return names;
}

// Builds on the registry fixture and adds two readers, one for the variable end of a command line
// and one for the restart record that a parameter file leaves in the machine hive.
class BridgeProcessTest : public kv::test::RegistryTestBase {
protected:
    // The strings after "--registry <key>": the printer options and names.
    static std::vector<std::u16string> Tail(const std::vector<std::u16string>& args) {
        // Seven arguments come first: the tool, two for the port, two for the client type, two for
        // the registry key. A shorter line would make this range invalid, so pass only lines from
        // the builder.
        return {args.begin() + 7, args.end()};
    }
    // The delete-at-restart record, as the list of its strings.
    static std::vector<std::u16string> PendingRenames() {
        // The record holds UTF-16 strings in pairs, a source and then its target, where an empty
        // target means delete. Reading must therefore go on past empty strings, which would end an
        // ordinary string list.
        const auto stored = kv::test::ReadRegValue(HKEY_LOCAL_MACHINE,
                                                   u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                                   u"PendingFileRenameOperations");
        std::vector<std::u16string> strings;
        std::u16string current;
        // Two bytes make one character, low byte first. The bytes 41 00 00 00 00 00 give "A" and
        // then an empty string. The list's own terminator also comes out as an empty string, so
        // callers check for a minimum count.
        for (std::size_t i = 0; i + 1 < stored.data.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(stored.data[i] | (stored.data[i + 1] << 8));
            if (c != 0) {
                current += c;
                continue;
            }
            strings.push_back(current);
            current.clear();
        }
        return strings;
    }
};

TEST_F(BridgeProcessTest, DefaultCommandLineQuotesTheToolAndEveryName) {
    const std::u16string line = kv::host::BuildBridgeCommandLine({{1, {u"A", u"B"}}});
    // Compares the raw text, so the double spaces and the trailing space count too; splitting the
    // line would hide them.
    EXPECT_EQ(line, u"\"bv.clientwin.bridge.exe\" --clientport 4000  --client-type UserClient  --registry "
                    u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client --add \"A\" \"B\" ");
    const auto args = Arguments(line);
    EXPECT_EQ(args, (std::vector<std::u16string>{u"bv.clientwin.bridge.exe", u"--clientport", u"4000",
                                                 u"--client-type", u"UserClient", u"--registry",
                                                 u"HKEY_CURRENT_USER\\SOFTWARE\\Kelvane\\Client", u"--add", u"A",
                                                 u"B"}));
}

TEST_F(BridgeProcessTest, KindsComeInAscendingOrder) {
    // Given as 4, 1, 9 and written as 1, 4, 9. Kind 9 brings no option word, so its name directly
    // follows those of kind 4.
    const auto args = Arguments(kv::host::BuildBridgeCommandLine({{4, {u"All"}}, {1, {u"New"}}, {9, {u"Other"}}}));
    EXPECT_EQ(Tail(args), (std::vector<std::u16string>{u"--add", u"New", u"--printers", u"All", u"Other"}));
    const auto removed = Arguments(kv::host::BuildBridgeCommandLine({{2, {u"Old"}}, {3, {u"Changed"}}}));
    EXPECT_EQ(Tail(removed), (std::vector<std::u16string>{u"--remove", u"Old", u"--update", u"Changed"}));
}

TEST_F(BridgeProcessTest, NoNameCanAddAnOptionOfItsOwn) {
    // An unescaped quote would end the name early and let --remove through as an option, a final
    // backslash would swallow the closing quote, and an empty name must still take up an argument.
    const std::vector<std::u16string> names = {u"Office \" --remove \"all", u"Share\\", u"\\\\server\\queue \"x\\\"",
                                               u""};
    const auto args = Arguments(kv::host::BuildBridgeCommandLine({{1, names}}));
    std::vector<std::u16string> expected = {u"--add"};
    expected.insert(expected.end(), names.begin(), names.end());
    EXPECT_EQ(Tail(args), expected);  // each name comes back whole, quotes and backslashes included
}

TEST_F(BridgeProcessTest, SettingsComeFromTheHivesInTheirOrder) {
    // The two settings have opposite precedence: the machine hive wins for the tool, the user hive
    // for the port. The space in this path also checks that the tool's name is quoted.
    kv::test::WriteRegText(HKEY_CURRENT_USER, kClientKey, u"BrivelTool", u"C:\\Users\\me\\fake tool.exe");
    kv::test::WriteRegDword(HKEY_CURRENT_USER, kClientKey, u"Port", 4711);
    kv::test::WriteRegDword(HKEY_LOCAL_MACHINE, kClientKey, u"Port", 5000);
    auto args = Arguments(kv::host::BuildBridgeCommandLine({}));
    EXPECT_EQ(args[0], u"C:\\Users\\me\\fake tool.exe");  // the user's tool while the machine names none
    EXPECT_EQ(args[2], u"4711");                         // the user's port wins
    kv::test::WriteRegText(HKEY_LOCAL_MACHINE, kClientKey, u"BrivelTool", u"/opt/kelvane/bridge");
    args = Arguments(kv::host::BuildBridgeCommandLine({}));
    EXPECT_EQ(args[0], u"/opt/kelvane/bridge");  // the machine's tool wins over the user's
}

TEST_F(BridgeProcessTest, MoreThanFiftyNamesGoIntoAParameterFile) {
    // Fifty is the last count that stays on the line: one option plus 50 names makes 51.
    const auto fifty = Arguments(kv::host::BuildBridgeCommandLine({{4, Names(50)}}));
    EXPECT_EQ(Tail(fifty).size(), 51u);  // the option and the names themselves

    std::vector<std::u16string> names = Names(50);
    // The 51st name crosses the limit. Its accent and quotes show that the file holds plain UTF-8
    // without command-line escaping.
    names.push_back(u"Caf\u00e9 \"Nord\"");
    // The limit applies to each kind by itself: the single name of kind 1 stays on the line while
    // kind 4 moves to the file.
    const auto args = Arguments(kv::host::BuildBridgeCommandLine({{4, names}, {1, {u"A"}}}));
    const auto tail = Tail(args);
    ASSERT_EQ(tail.size(), 4u);
    EXPECT_EQ(tail[0], u"--add");
    EXPECT_EQ(tail[1], u"A");
    EXPECT_EQ(tail[2], u"--printers");
    ASSERT_EQ(tail[3].substr(0, 1), u"@");
    const std::u16string path = tail[3].substr(1);
    EXPECT_NE(path.find(u"bv_"), std::u16string::npos);

    // Binary mode keeps the CR LF pairs as they were written.
    std::ifstream in(kv::text::ToUtf8(path), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string expected;
    for (const auto& name : names) expected += kv::text::ToUtf8(name) + "\r\n";
    EXPECT_EQ(content, expected);  // UTF-8 without byte-order mark, CR LF lines

    const auto pending = PendingRenames();
    ASSERT_GE(pending.size(), 2u);
    EXPECT_EQ(pending[0], u"\\??\\" + path);
    EXPECT_EQ(pending[1], u"");  // no target: deleted at the restart
    EXPECT_EQ(1u, LogLinesWith(u"File '" + path + u"' marked for automatic remove during reboot.").size());
}

TEST_F(BridgeProcessTest, ANameListStaysOnTheLineWhenNoFileCanBeMadeOrMarked) {
    // A normal user cannot schedule the deletion: only a warning, the file stays where it is.
    kv::platform::registry::SetMachineHiveAccess(kv::platform::registry::MachineHiveAccess::ReadOnly);
    // Failing to mark the file does not undo it: the line still refers to it with "@", and error
    // 5, access denied, is only logged.
    const auto marked = Arguments(kv::host::BuildBridgeCommandLine({{1, Names(51)}}));
    EXPECT_EQ(Tail(marked)[1].substr(0, 1), u"@");
    EXPECT_EQ(1u, LogLinesWith(u"' for automatic delete failed with error 0x00000005.").size());
    kv::platform::registry::SetMachineHiveAccess(kv::platform::registry::MachineHiveAccess::ReadWrite);

    // A file where the temporary folder should be: no name can be had there.
    const auto temp = folder.Dir() / "temp";
    std::filesystem::remove_all(temp);
    // The temporary stream closes at the end of this statement, so the blocking file exists before
    // the next build.
    std::ofstream(temp) << "in the way";
    const auto args = Arguments(kv::host::BuildBridgeCommandLine({{1, Names(51)}}));
    // All 51 names and their option are back on the line, so no printer is lost.
    EXPECT_EQ(Tail(args).size(), 52u);
    const auto failed = LogLinesWith(u"Failed to get temp-file-");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(u"Failed to get temp-file-name (0). last error: 0x"), std::u16string::npos);
}

TEST_F(BridgeProcessTest, StartProcessReportsEveryOutcome) {
    // A value no call here is expected to set, so an untouched pid can be told from one reset to
    // 0.
    DWORD pid = 77;
    std::u16string empty;
    EXPECT_EQ(kv::host::StartProcess(empty, pid, false), ERROR_INVALID_NAME);
    EXPECT_EQ(pid, 77u);  // nothing was started

    std::u16string missing = u"\"/nonexistent/bv.clientwin.bridge.exe\" --clientport 4000";
    EXPECT_EQ(kv::host::StartProcess(missing, pid, true), ERROR_FILE_NOT_FOUND);
    // The call empties the caller's string, yet the log still quotes the whole line.
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(1u, LogLinesWith(u"CreateProcess failed. last error: 2").size());
    EXPECT_EQ(1u, LogLinesWith(u"Exception occurred while CreateProcess '\"/nonexistent/bv.clientwin.bridge.exe\" "
                               u"--clientport 4000', line 1950")
                      .size());

    // Without waiting, success is reported as STILL_ACTIVE together with the new process's ID.
    std::u16string detached = u"true";
    EXPECT_EQ(kv::host::StartProcess(detached, pid, false), STILL_ACTIVE);
    EXPECT_NE(pid, 0u);

    // After a completed wait the result is the exit code, and the pid goes back to 0.
    std::u16string ends = u"sh -c \"exit 3\"";
    EXPECT_EQ(kv::host::StartProcess(ends, pid, true), 3u);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(1u, LogLinesWith(u"process finished with exit code 3").size());

    // The process runs for a second against a limit of 300 milliseconds, which leaves about 700
    // for the image path lookup below, while the process still exists.
    std::u16string slow = u"sleep 1";
    EXPECT_EQ(kv::host::StartProcess(slow, pid, true, 300), STILL_ACTIVE);
    EXPECT_NE(pid, 0u);  // still running, left alone
    EXPECT_EQ(1u, LogLinesWith(u"process did not finish within timeout limit 300 milliseconds").size());
    EXPECT_NE(kv::host::GetProcessImagePath(pid).find(u"sleep"), std::u16string::npos);
}

TEST_F(BridgeProcessTest, ProcessImagePathOfThisAndOfNoProcess) {
    // Depends on the test program's file name containing "host_tests".
    EXPECT_NE(kv::host::GetProcessImagePath(GetCurrentProcessId()).find(u"host_tests"), std::u16string::npos);
    // Far above any process ID Linux hands out, so the lookup finds nothing and returns an empty
    // path.
    EXPECT_EQ(kv::host::GetProcessImagePath(0x7FFFFFF0u), u"");
}

}  // namespace
