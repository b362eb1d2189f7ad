// Processes from argument vectors, the Windows command-line rules, and temporary file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "foundation/LogTestSupport.h"
#include "platform/process.h"
#include "platform/tempfiles.h"
#include "platform/text.h"

namespace kv::test {
namespace {

// Each line is split whole and compared as a vector, so a missing or extra argument fails too.
// Runs of blanks count as one separator, and backslashes are special just before a quote: three of
// them and a quote become one backslash and a literal quote, while the pair inside back\\slash
// stays as it is. A doubled quote inside quotes gives one quote. Shell characters such as ; and `
// are plain text, and an empty line gives no arguments.
TEST(ShellProcessTest, CommandLinesSplitByTheWindowsRules) {
    struct Case {
        const char16_t* line;
        std::vector<std::u16string> args;
    };
    const Case cases[] = {
        {u"a b  c", {u"a", u"b", u"c"}},
        {u"\"Office Printer\"", {u"Office Printer"}},
        {u"\"a \\\"quoted\\\" word\" x", {u"a \"quoted\" word", u"x"}},
        {u"back\\\\slash \\\\\\\"q", {u"back\\\\slash", u"\\\"q"}},
        {u"\"a\"\"b\"", {u"a\"b"}},
        {u"; rm -rf / `x` $(y)", {u";", u"rm", u"-rf", u"/", u"`x`", u"$(y)"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.args, kv::platform::SplitCommandLine(c.line)) << kv::text::ToUtf8(c.line);
}

TEST(ShellProcessTest, ProcessesAreWaitableAndCanBeEnded) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION pi{};
    // CreateProcessW takes a writable command line, so the text lives in a string of its own
    // rather than a literal.
    std::u16string line = u"false";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 5000));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(1u, code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    std::u16string sleeper = u"sleep 30";
    ASSERT_TRUE(CreateProcessW(nullptr, sleeper.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi));
    // The sleeper has no input queue to wait for, so the call answers 0 at once while the process
    // goes on running.
    EXPECT_EQ(0u, WaitForInputIdle(pi.hProcess, 100));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(pi.hProcess, 0));
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 7));
    // Ending the process also signals its thread handle; the exit code is the 7 given to
    // TerminateProcess.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hThread, 1000));
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(7u, code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    std::u16string missing = u"/nonexistent/program";
    EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(ShellProcessTest, TempFileNamesAreUniqueAndCreated) {
    TestStateFolder folder;
    WCHAR temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    std::set<std::u16string> names;
    for (int i = 0; i < 20; ++i) {
        WCHAR name[MAX_PATH] = {};
        ASSERT_NE(0u, GetTempFileNameW(temp, u"kvprint", 0, name));
        names.insert(name);
        EXPECT_TRUE(std::filesystem::exists(kv::platform::NativePath(name)));
        // Only the first three characters of the prefix count: "kvprint" gives names that begin
        // with "kvp".
        EXPECT_EQ(0u, std::u16string(name).find(std::u16string(temp) + u"kvp"));
    }
    EXPECT_EQ(20u, names.size());
    WCHAR name[MAX_PATH] = {};
    // A number other than 0 is used as given and returned, written in hexadecimal: 0x2A with
    // prefix "x" gives x2A.TMP.
    EXPECT_EQ(0x2Au, GetTempFileNameW(temp, u"x", 0x2A, name));
    EXPECT_EQ(std::u16string(temp) + u"x2A.TMP", name);
    EXPECT_EQ(0u, GetTempFileNameW(u"/nonexistent/folder", u"x", 0, name));
    EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
}

}  // namespace
}  // namespace kv::test
