/*
 * Checks the file log and the event log by writing through them and reading back what arrived. A
 * test first stores a level mask and a file path in a registry of its own, then constructs a
 * CDebugLog or reloads the process-wide one, which picks the settings up, so that order has to be
 * kept. The local time is fixed, which lets whole lines be compared including their heads. The
 * later tests cover the call-site macro, the event log and two processes that append to one file.
 */
#include "foundation/DebugLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <thread>

#include "LogTestSupport.h"
#include "platform/errors.h"
#include "platform/eventlog.h"
#include "platform/format.h"
#include "tests/interface/eventlog.h"
#include "tests/interface/kernel.h"
#include "tests/interface/registry.h"

// POSIX leaves this declaration to the program. SpawnChild copies the environment from it.
extern char** environ;

namespace {

using kv::test::Narrow;
using kv::test::ReadBytes;
using kv::test::ReadLogText;
using kv::test::SplitLines;

// The leading "..\\" does not appear in the written lines; the expected texts below begin at
// "DebugLogTest:1".
constexpr const char16_t* kLocation = u"..\\DebugLogTest:1 [DebugLogTest] ";

// The state folder holds both the test's registry and its log file, so tests do not see each
// other's settings or lines.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tick count keeps running on a real clock, so code that measures elapsed time still
        // sees it pass. Only the local time stands still.
        m_clock.ticks = [] {
            return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        };
        m_clock.localTime = [] {
            SYSTEMTIME t{};
            t.wYear = 2026;
            t.wMonth = 12;
            t.wDay = 19;
            t.wHour = 11;
            t.wMinute = 46;
            t.wSecond = 1;
            t.wMilliseconds = 123;
            return t;
        };
        kv::platform::SetClockForTesting(&m_clock);
    }
    // The platform was given a pointer to m_clock, so it must be taken back before the fixture and
    // its clock are destroyed.
    void TearDown() override { kv::platform::SetClockForTesting(nullptr); }

    // The head every line of this thread starts with at the fixed clock.
    static std::u16string Head(const char16_t* tag) {
        // %04d pads to at least four digits and prints longer ids whole. The thread id is that of
        // the caller, so this head matches only lines written by the thread that calls Head.
        return kv::fmt::FormatW(u"12/19 11:46:01:123 %04d %04d %s ", GetCurrentProcessId(), GetCurrentThreadId(), tag);
    }
    // Reads the file anew on every call, so the result reflects what has been written up to that
    // moment.
    std::vector<std::u16string> LogLines() const { return SplitLines(ReadLogText(m_state.LogPath())); }
    bool LogExists() const { return std::filesystem::exists(m_state.LogPath()); }

    kv::test::TestStateFolder m_state;
    kv::platform::Clock m_clock;
};

TEST_F(DebugLogTest, LineIsHeadLocationMessageAndLineEnd) {
    struct Case {
        const char16_t* location;
        std::u16string written;
    };
    // What is written starts after the last backslash, so a relative and a full build path both
    // shrink to the file name. A location without a backslash is kept whole, and a null one adds
    // nothing between head and message.
    const Case cases[] = {
        {u"..\\RegKey:112 [CKvRegKey::DeleteValue] ", u"RegKey:112 [CKvRegKey::DeleteValue] "},
        {u"c:\\build\\src\\include\\KvThread.h:57 [CKvThread::Run] ", u"KvThread.h:57 [CKvThread::Run] "},
        {u"KlvclntApp", u"KlvclntApp"},
        {nullptr, u""},
    };
    m_state.ConfigureLog(7);
    CDebugLog log;
    for (const Case& c : cases)
        EXPECT_EQ(1u, log.Trace(4, c.location, u"value %d of %s", 42, u"text"));

    const auto lines = LogLines();
    ASSERT_EQ(std::size(cases), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(Narrow(Head(u"_INF_") + cases[i].written + u"value 42 of text"), Narrow(lines[i]));
}

// A name from the remote side that holds a line break and a made-up line head must stay inside its
// own line; the line breaks of a message's own format are kept.
TEST_F(DebugLogTest, TextsInALineCannotForgeAnotherLine) {
    // The text after the line break copies a real head, so if it reached the file unescaped, a
    // reader could not tell it from a genuine error line.
    const std::u16string forged = u"Report\r\n12/19 11:46:01:123 1 1 _ERR_ Proto:1 [CProto] forged";
    m_state.ConfigureLog(7);
    CDebugLog log;
    log.Trace(4, kLocation, u"document <%s>", forged);
    log.Trace(4, kLocation, u"user <%S>", std::string("bob\nalice\x1b[2J"));
    log.Trace(4, kLocation, u"cut <%s> tab <%s> separators <%s>", std::u16string(u"Lab\0Annex", 9), u"a\tb",
              u"x\u2028y\u0085z");
    // The line break belongs to the format and is kept, so four calls give five lines. The
    // backslashes of the path are not doubled, which keeps file names readable.
    log.Trace(4, kLocation, u"own break:\r\n<%s>", u"C:\\temp\\x.ps");
    const std::string head = Narrow(Head(u"_INF_")) + "DebugLogTest:1 [DebugLogTest] ";
    const auto lines = LogLines();
    const std::vector<std::string> expected = {
        head + "document <Report\\r\\n12/19 11:46:01:123 1 1 _ERR_ Proto:1 [CProto] forged>",
        head + "user <bob\\nalice\\x1B[2J>",
        head + "cut <Lab\\x00Annex> tab <a\\tb> separators <x\\u2028y\\x85z>",
        head + "own break:",
        "<C:\\temp\\x.ps>",
    };
    ASSERT_EQ(expected.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(expected[i], Narrow(lines[i]));
}

TEST_F(DebugLogTest, LevelMaskSelectsLinesAndTagFollowsExactLevel) {
    struct Case {
        DWORD mask;
        DWORD level;
        const char16_t* tag;  // null: nothing written
    };
    // A line is written when level and mask share a bit, but the tag needs an exact match. Level 3
    // with mask 1 passes, as 3 & 1 is 1, yet 3 is none of the four named levels, so the tag is
    // _N/A_. Level 8 with mask 7 shares no bit and writes nothing.
    const Case cases[] = {
        {7, 1, u"_ERR_"}, {7, 2, u"_WRN_"}, {7, 4, u"_INF_"}, {15, 8, u"_TRC_"},
        {5, 2, nullptr},  {7, 8, nullptr},  {1, 3, u"_N/A_"}, {4, 12, u"_N/A_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " level " << c.level);
        // The cases share one folder, and a line left from the case before would spoil both the
        // count and the check that no file exists.
        std::filesystem::remove(m_state.LogPath());
        m_state.ConfigureLog(c.mask);
        CDebugLog log;
        EXPECT_EQ(c.mask, log.GetLevelMask());
        // A line that the mask filters out also counts as success, so the result does not tell
        // whether anything was written.
        EXPECT_EQ(1u, log.Trace(c.level, kLocation, u"line"));
        if (c.tag == nullptr) {
            EXPECT_FALSE(LogExists());
        } else {
            const auto lines = LogLines();
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(Narrow(Head(c.tag) + u"DebugLogTest:1 [DebugLogTest] line"), Narrow(lines[0]));
        }
    }
}

TEST_F(DebugLogTest, ByteOrderMarkOnlyStartsANewFile) {
    m_state.ConfigureLog(7);
    {
        CDebugLog log;
        log.Trace(1, kLocation, u"first");
    }
    CDebugLog again;  // as a second process would: open, append, close
    again.Trace(1, kLocation, u"second");
    const auto bytes = ReadBytes(m_state.LogPath());
    ASSERT_GE(bytes.size(), 4u);
    // FF FE is the byte-order mark of little-endian UTF-16.
    EXPECT_EQ(0xFF, bytes[0]);
    EXPECT_EQ(0xFE, bytes[1]);
    const auto lines = LogLines();
    ASSERT_EQ(2u, lines.size());
    // A second mark in the middle of the file would stand before this head and make the comparison
    // fail.
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"DebugLogTest:1 [DebugLogTest] second"), Narrow(lines[1]));

    // An existing file that is not empty gets no mark, whatever it holds.
    const auto other = m_state.Dir() / "existing.log";
    { std::ofstream(other, std::ios::binary) << "x\r"; }
    m_state.ConfigureLog(7, other);
    CDebugLog appending;
    appending.Trace(1, nullptr, u"z");
    const auto appended = ReadBytes(other);
    ASSERT_GE(appended.size(), 4u);
    EXPECT_EQ('x', appended[0]);
    EXPECT_EQ('\r', appended[1]);
    // The head begins with "12/19". Its first character is stored as the bytes 0x31 and 0x00,
    // right behind the two bytes that were there before.
    EXPECT_EQ('1', appended[2]);  // the head's month digit follows directly
    EXPECT_EQ(0, appended[3]);
}

TEST_F(DebugLogTest, MessageBufferGrowsInStepsAndLongMessagesAreCut) {
    struct Case {
        std::size_t chars;
        std::size_t written;
        DWORD bufferBytes;
    };
    // Characters take two bytes and the terminator needs room too. 511 + 1 fill 1024 bytes
    // exactly, while 512 + 1 need the next size, 2048. The limit is 51200 bytes, that is 25599
    // characters and the terminator, so a message of 25600 loses its last one.
    const Case cases[] = {
        {511, 511, 1024},     {512, 512, 2048},       {600, 600, 2048},
        {25599, 25599, 51200}, {25600, 25599, 51200}, {30000, 25599, 51200},
    };
    m_state.ConfigureLog(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chars << " characters");
        std::filesystem::remove(m_state.LogPath());
        CDebugLog log;
        EXPECT_EQ(1024u, log.GetMessageBufferSize());
        std::u16string message(c.chars, u'm');
        message.back() = u'e';  // the end shows whether the text was cut
        EXPECT_EQ(1u, log.Trace(4, nullptr, u"%s", message));
        EXPECT_EQ(c.bufferBytes, log.GetMessageBufferSize());
        // A short line after the long one must neither shrink the buffer nor carry over any of the
        // old text.
        log.Trace(4, nullptr, u"short");
        EXPECT_EQ(c.bufferBytes, log.GetMessageBufferSize()) << "the buffer never shrinks";

        const auto lines = LogLines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(Narrow(Head(u"_INF_") + message.substr(0, c.written)), Narrow(lines[0]));
        EXPECT_EQ(Narrow(Head(u"_INF_") + u"short"), Narrow(lines[1]));
    }
}

TEST_F(DebugLogTest, HexDumpRowsAndEmptyData) {
    m_state.ConfigureLog(4);
    CDebugLog log;
    const unsigned char three[] = {0x41, 0x0A, 0xFF};
    unsigned char sixteen[16];
    for (int i = 0; i < 16; ++i)
        sixteen[i] = static_cast<unsigned char>(0x20 + i);
    unsigned char seventeen[17] = {};
    seventeen[16] = 0x7E;
    // A row has space for 16 bytes of three characters each, 48 in all. Three bytes use 9, so 39
    // spaces follow, and the single byte in the second row of the 17-byte dump leaves 45. This
    // keeps the text column aligned. Bytes that are not printable, such as 0x0A and 0xFF, appear
    // there as dots.
    log.TraceData(4, kLocation, 3, three);
    log.TraceData(4, kLocation, 16, sixteen);
    // The pointer is valid and only the length is zero; the dump still writes its header and a row
    // that says so.
    log.TraceData(4, kLocation, 0, three);
    log.TraceData(4, kLocation, 17, seventeen);
    log.TraceData(2, kLocation, 3, three);  // level off

    const std::u16string prefix = Head(u"_INF_") + u"DebugLogTest:1 [DebugLogTest] ";
    const std::u16string expected =
        // Each dump ends with "\r\n" and the writer adds its own: an empty line follows.
        prefix + u"3 bytes of data:\r\n" + u"    41 0a ff " + std::u16string(39, u' ') + u"  :   A..\r\n\r\n" +
        prefix + u"16 bytes of data:\r\n" +
        u"    20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f   :    !\"#$%&'()*+,-./\r\n\r\n" +
        prefix + u"0 bytes of data:\r\n    no data\r\n\r\n" +
        prefix + u"17 bytes of data:\r\n" + u"    00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00   :   ................\r\n" +
        u"    7e " + std::u16string(45, u' ') + u"  :   ~\r\n\r\n";
    EXPECT_EQ(Narrow(expected), Narrow(ReadLogText(m_state.LogPath())));
}

TEST_F(DebugLogTest, LargeHexDumpIsCutAtTheMessageLimit) {
    m_state.ConfigureLog(4);
    CDebugLog log;
    // A full row is 4 + 48 + 6 + 16 characters and a line break, 76 in all. 65536 rows would make
    // almost five million characters, far beyond one message.
    const std::vector<unsigned char> data(1 << 20, 0x55);
    log.TraceData(4, nullptr, static_cast<LONG>(data.size()), data.data());
    const auto text = ReadLogText(m_state.LogPath());
    const std::u16string head = Head(u"_INF_");
    // The last 2 are the line end, which the writer adds after the cut, so even a truncated dump
    // closes its line.
    ASSERT_EQ(head.size() + CDebugLog::kMaxMessageChars + 2, text.size());
    EXPECT_TRUE(text.starts_with(head + u"1048576 bytes of data:\r\n    55 55 "));
}

TEST_F(DebugLogTest, LastErrorIsKeptAlsoWhenTheFileDoesNotOpen) {
    struct Case {
        const char* name;
        std::filesystem::path file;
        bool written;
    };
    const Case cases[] = {
        {"writable file", m_state.LogPath(), true},
        {"missing folder", m_state.Dir() / "missing" / "kvclnt.log", false},
        {"folder as file", m_state.Dir(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_state.ConfigureLog(7, c.file);
        CDebugLog log;
        // Logging often happens between a failing call and the caller's look at GetLastError, so
        // the value must survive both a successful write and a failed open. Trace and TraceData
        // get different values, so a leftover of the first cannot pass for the second.
        SetLastError(0x1234);
        EXPECT_EQ(1u, log.Trace(1, kLocation, u"kept %d", 1));
        EXPECT_EQ(0x1234u, GetLastError());
        SetLastError(0x4321);
        log.TraceData(1, kLocation, 2, "ab");
        EXPECT_EQ(0x4321u, GetLastError());
        // False for a path that does not exist as well as for a folder, so it covers both failing
        // cases.
        EXPECT_EQ(c.written, std::filesystem::is_regular_file(c.file));
    }
    // A line dropped for a missing folder does not stop later lines once the folder exists.
    const auto later = m_state.Dir() / "later";
    m_state.ConfigureLog(7, later / "kvclnt.log");
    // One object is used before and after the folder is created, because the point is that a
    // failed open leaves it able to try again.
    CDebugLog log;
    log.Trace(1, nullptr, u"dropped");
    std::filesystem::create_directory(later);
    log.Trace(1, nullptr, u"kept");
    const auto lines = SplitLines(ReadLogText(later / "kvclnt.log"));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"kept"), Narrow(lines[0]));
}

TEST_F(DebugLogTest, MalformedSettingsLeaveTheLogOff) {
    const std::u16string path = kv::text::FromUtf8(m_state.LogPath().string());
    const DWORD seven = 7;
    struct Case {
        const char* name;
        std::function<void(const kv::test::TestStateFolder&)> configure;
    };
    // Both values must have the right type: a DWORD for the level and a plain, non-empty REG_SZ
    // for the file. Each case breaks just one of these or leaves a value out, so a failure points
    // to a single rule.
    const Case cases[] = {
        {"no key", [](const auto&) {}},
        {"DebugLevel as string", [&](const auto& s) { s.SetString(u"DebugLevel", u"7"); s.SetString(u"DebugFile", path); }},
        {"DebugLevel as binary",
         [&](const auto& s) { s.SetValue(u"DebugLevel", REG_BINARY, &seven, 4); s.SetString(u"DebugFile", path); }},
        {"DebugFile missing", [&](const auto& s) { s.SetDword(u"DebugLevel", 7); }},
        {"DebugFile as REG_EXPAND_SZ",
         [&](const auto& s) { s.SetDword(u"DebugLevel", 7); s.SetString(u"DebugFile", path, REG_EXPAND_SZ); }},
        {"DebugFile empty", [&](const auto& s) { s.SetDword(u"DebugLevel", 7); s.SetValue(u"DebugFile", REG_SZ, u"", 0); }},
        {"DebugFile as number", [&](const auto& s) { s.SetDword(u"DebugLevel", 7); s.SetDword(u"DebugFile", 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the values stored by one case from completing the
        // settings of the next.
        kv::test::TestStateFolder fresh;  // a registry of its own
        c.configure(fresh);
        CDebugLog log;
        EXPECT_EQ(0u, log.GetLevelMask());
        EXPECT_FALSE(log.IsEnabled(1));
        EXPECT_EQ(1u, log.Trace(1, kLocation, u"never"));
        log.TraceData(1, kLocation, 1, "x");
        // Looks in the outer folder, because that is the path the cases store in DebugFile.
        EXPECT_FALSE(LogExists());
    }
    // The outer folder is back in force after the inner ones.
    kv::platform::SetStateDirForTesting(m_state.Dir().string());
    kv::platform::registry::Reset();
}

TEST_F(DebugLogTest, PathStoredWithoutTerminatorIsStillUsedWhole) {
    const std::u16string path = kv::text::FromUtf8(m_state.LogPath().string());
    m_state.SetDword(u"DebugLevel", 1);
    // The size leaves out the terminating NUL, which the registry permits for REG_SZ. A reader
    // that always dropped the last character would open a differently named file, and no line
    // would be found in the expected one.
    m_state.SetValue(u"DebugFile", REG_SZ, path.data(), static_cast<DWORD>(path.size() * sizeof(char16_t)));
    CDebugLog log;
    log.Trace(1, nullptr, u"unterminated");
    EXPECT_EQ(1u, LogLines().size());
}

TEST_F(DebugLogTest, NullFormatGivesZeroOnlyWhenTheLevelIsOn) {
    m_state.ConfigureLog(1);
    CDebugLog log;
    // The level is checked before the format. An enabled level therefore reports the null format
    // with 0, while a disabled one returns 1 without looking at it. Neither creates a file.
    EXPECT_EQ(0u, log.Trace(1, kLocation, nullptr));
    EXPECT_EQ(1u, log.Trace(2, kLocation, nullptr));
    EXPECT_FALSE(LogExists());
}

TEST_F(DebugLogTest, ThreadsWriteWholeLines) {
    m_state.ConfigureLog(4);
    CDebugLog log;
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            // The 700 filler characters exceed the initial 1024-byte buffer, so growing the shared
            // buffer is also exercised while the other threads are logging.
            for (int i = 0; i < kLines; ++i)
                log.Trace(4, u"..\\Worker:9 [Worker] ", u"thread %d line %d %s", t, i, std::u16string(700, u'w'));
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = LogLines();
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
    // Head cannot be used here, because it would give the id of the main thread. The pattern
    // accepts ids of four or more digits and must match the whole line, so a fragment of another
    // line anywhere in it fails.
    const std::regex shape(R"(\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \d{4,} \d{4,} _INF_ Worker:9 \[Worker\] )"
                           R"(thread (\d) line (\d+) w{700})");
    std::map<int, int> next;
    for (const auto& line : lines) {
        const std::string narrow = Narrow(line);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(narrow, match, shape)) << narrow.substr(0, 80);
        const int thread = std::stoi(match[1].str());
        // Each thread's counter starts at 0 and must equal the number in its next line, which
        // catches lost, repeated and reordered lines. The order between threads is left open.
        EXPECT_EQ(next[thread]++, std::stoi(match[2].str()));
    }
}

// ---- the process-wide log and the call-site macro

class ProcessLogTest : public DebugLogTest {
protected:
    void TearDown() override {
        // Leave the process-wide log off for the tests that follow.
        kv::test::TestStateFolder nothingConfigured;
        // The reload reads the settings of the empty folder, which therefore has to exist until
        // this call is done.
        theDebugLog.ReloadForTesting();
        DebugLogTest::TearDown();
    }
};

TEST_F(ProcessLogTest, CallSiteEvaluatesArgumentsOnlyWhenTheLevelIsOn) {
    m_state.ConfigureLog(1);
    theDebugLog.ReloadForTesting();
    int evaluated = 0;
    auto costly = [&evaluated] {
        ++evaluated;
        return std::u16string(u"costly");
    };
    KV_LOG(4, kLocation, u"%s", costly());
    // An ordinary function call would have evaluated costly() before the level could be checked.
    // Skipping that work is what the macro adds.
    EXPECT_EQ(0, evaluated);
    EXPECT_FALSE(IsTraceLevelEnabled(4));
    // One shared bit is enough: the mask is 1, and 1 | 4 contains it.
    EXPECT_TRUE(IsTraceLevelEnabled(1 | 4));
    EXPECT_FALSE(IsTraceLevelEnabled(4, kLocation));  // the caller's place does not change the answer
    EXPECT_TRUE(IsTraceLevelEnabled(1, kLocation));
    KV_LOG(1, kLocation, u"%s %d", costly(), 7);
    // Exactly one, so the macro also does not evaluate its arguments twice when the level is on.
    EXPECT_EQ(1, evaluated);
    EXPECT_EQ(1u, DebugTrace(1, nullptr, u"direct %S", "narrow"));
    EXPECT_EQ(1u, DebugTrace(2, nullptr, u"off"));
    DebugTraceData(1, nullptr, 1, "A");

    const auto lines = LogLines();
    ASSERT_EQ(5u, lines.size());  // the dump takes three: header, row, empty line
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"DebugLogTest:1 [DebugLogTest] costly 7"), Narrow(lines[0]));
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"direct narrow"), Narrow(lines[1]));
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"1 bytes of data:"), Narrow(lines[2]));
}

TEST_F(ProcessLogTest, ReloadKeepsLastErrorAndTurnsTheLogOff) {
    m_state.ConfigureLog(7);
    SetLastError(77);
    theDebugLog.ReloadForTesting();
    EXPECT_EQ(77u, GetLastError());
    EXPECT_TRUE(IsTraceLevelEnabled(2));
    // From here on this folder's empty registry is in force, so the next reload finds no settings
    // and must drop the mask it had before.
    kv::test::TestStateFolder empty;
    theDebugLog.ReloadForTesting();
    EXPECT_FALSE(IsTraceLevelEnabled(1 | 2 | 4 | 8));
    EXPECT_EQ(1u, DebugTrace(1, nullptr, u"nothing"));
}

TEST_F(ProcessLogTest, EventLogEntryIsWrittenWhateverTheLevelAndLongTextsAreMarked) {
    // Needed because the process-wide object lives across tests and could still hold settings
    // loaded earlier.
    theDebugLog.ReloadForTesting();  // nothing configured: the file log is off
    ASSERT_FALSE(IsTraceLevelEnabled(1 | 2 | 4 | 8));
    struct Case {
        std::size_t chars;
        std::size_t kept;
        bool marked;
    };
    // The cut leaves room for the mark: 25595 characters and the four of " ..." make 25599. A text
    // of exactly 25595 is complete and gets no mark.
    const Case cases[] = {{10, 10, false}, {25595, 25595, false}, {25596, 25595, true}, {30000, 25595, true}};
    for (const Case& c : cases)
        CDebugLog::LogEvent(EVENTLOG_WARNING_TYPE, u"%s", std::u16string(c.chars, u'e'));
    CDebugLog::LogEvent(EVENTLOG_INFORMATION_TYPE, u"Job %d of '%s' printed", 7, u"Report");

    const auto entries = kv::platform::ReadEventLogForTesting();
    // One entry for each case, in the order written, and the formatted job message as the last.
    ASSERT_EQ(std::size(cases) + 1, entries.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].chars);
        EXPECT_EQ(u"Kelvane Client Windows", entries[i].source);
        EXPECT_EQ(EVENTLOG_WARNING_TYPE, entries[i].type);
        EXPECT_EQ(0, entries[i].category);
        EXPECT_EQ(0u, entries[i].eventId);
        ASSERT_EQ(1u, entries[i].strings.size());
        EXPECT_EQ(std::u16string(cases[i].kept, u'e') + (cases[i].marked ? u" ..." : u""), entries[i].strings[0]);
        EXPECT_TRUE(entries[i].data.empty());
    }
    EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, entries.back().type);
    EXPECT_EQ(u"Job 7 of 'Report' printed", entries.back().strings.at(0));
}

TEST_F(ProcessLogTest, EventSourceFailureGoesToTheFileLogAtErrorLevel) {
    m_state.ConfigureLog(1);
    theDebugLog.ReloadForTesting();
    kv::platform::FailEventLogForTesting(true, false);
    // The failing path writes to the file log as well, and the caller's error value must survive
    // that too.
    SetLastError(99);
    CDebugLog::LogEvent(EVENTLOG_ERROR_TYPE, u"lost %d", 1);
    EXPECT_EQ(99u, GetLastError());
    // Switched off again before the first fatal check, as a test that stops early would otherwise
    // leave the failure in place for those that follow.
    kv::platform::FailEventLogForTesting(false, false);

    EXPECT_TRUE(kv::platform::ReadEventLogForTesting().empty());
    const auto lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    // The level mask is 1, so the line appears only if the failure is logged as an error. The
    // expected text includes the location of that log call and has to change along with it.
    EXPECT_EQ(Narrow(Head(u"_ERR_") + u"DebugLog:372 [CDebugLog::LogEvent] RegisterEventSource failed for "
                                      u"<Kelvane Client Windows>"),
              Narrow(lines[0]));
}

// ---- two processes sharing one file

constexpr int kLinesPerProcess = 2000;
// Names the environment variable that carries the child's tag. It also serves as the prefix by
// which SpawnChild drops an inherited value.
constexpr const char* kChildTagVariable = "KV_DEBUGLOG_CHILD_TAG";

// Run only as a child of the test below (the variable names its lines).
TEST(DebugLogChild, DISABLED_WritesLinesForParent) {
    const char* tag = std::getenv(kChildTagVariable);
    ASSERT_NE(nullptr, tag);
    CDebugLog log;
    // Proves that the child found the settings stored by the parent through KV_STATE_DIR.
    // Otherwise it would write nothing and the parent would only see lines missing.
    ASSERT_EQ(4u, log.GetLevelMask());
    const std::u16string name = kv::text::FromUtf8(tag);
    for (int i = 0; i < kLinesPerProcess; ++i)
        log.Trace(4, u"..\\Child:1 [Child] ", u"child %s line %d of the shared file", name, i);
}

pid_t SpawnChild(const std::string& stateDir, const std::string& tag) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // Inherited values of the two variables are left out, because a second entry with the same
        // name would make it uncertain which one the child reads.
        if (!entry.starts_with("KV_STATE_DIR=") && !entry.starts_with(kChildTagVariable))
            env.push_back(entry);
    }
    env.push_back("KV_STATE_DIR=" + stateDir);
    env.push_back(std::string(kChildTagVariable) + "=" + tag);
    // The pointers are taken only after env is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // The arguments are kept in std::string objects because argv needs writable char pointers.
    // They stay alive until the spawn call has returned.
    std::string exe = "/proc/self/exe";
    // The DISABLED_ prefix keeps the child's test out of ordinary runs. This switch enables it and
    // the filter below restricts the child to it, so a child does not start children of its own.
    std::string all = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=DebugLogChild.DISABLED_WritesLinesForParent";
    char* argv[] = {exe.data(), all.data(), filter.data(), nullptr};
    // The child's test report would only clutter the parent's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; messages on standard error still reach the parent's
    // console.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno. The caller checks for a
    // positive id, so -1 stops the test before waitpid, where it would mean any child.
    return spawned == 0 ? pid : -1;
}

TEST_F(DebugLogTest, TwoProcessesLeaveWholeLines) {
    m_state.ConfigureLog(4);
    const pid_t first = SpawnChild(m_state.Dir().string(), "A");
    // Started before the first child is waited for, so that both can write at the same time.
    const pid_t second = SpawnChild(m_state.Dir().string(), "B");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        // A failed check in the child makes its exit code nonzero and shows up here. The code is
        // meaningful only after WIFEXITED has confirmed a normal end.
        EXPECT_EQ(0, WEXITSTATUS(status));
    }

    // One byte-order mark, then 4000 whole lines, each process's lines in its own order.
    const auto lines = LogLines();
    ASSERT_EQ(static_cast<std::size_t>(2 * kLinesPerProcess), lines.size());
    const std::regex shape(R"(\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \d{4,} \d{4,} _INF_ Child:1 \[Child\] )"
                           R"(child ([AB]) line (\d+) of the shared file)");
    std::map<std::string, int> next;
    for (const auto& line : lines) {
        const std::string narrow = Narrow(line);
        std::smatch match;
        // The whole line has to match, so a piece of the other process's text or a second
        // byte-order mark within the file would fail here.
        ASSERT_TRUE(std::regex_match(narrow, match, shape)) << narrow.substr(0, 100);
        EXPECT_EQ(next[match[1].str()]++, std::stoi(match[2].str()));
    }
    // The total of 4000 and the running numbers have been checked already. These two confirm that
    // each process contributed its full 2000.
    EXPECT_EQ(kLinesPerProcess, next["A"]);
    EXPECT_EQ(kLinesPerProcess, next["B"]);
}

}  // namespace
