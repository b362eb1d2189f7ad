#include <gtest/gtest.h>

#include "platform/eventlog.h"
#include "platform/kernel.h"
#include "tests/interface/eventlog.h"
#include "tests/platform/KernelTestSupport.h"

namespace {

class EventLogTest : public ::testing::Test {
protected:
    void TearDown() override { kv::platform::FailEventLogForTesting(false, false); }
    kv::test::TempStateDir state_;
};

TEST_F(EventLogTest, EntriesReadBackWhole) {
    HANDLE source = RegisterEventSourceW(nullptr, u"Kelvane Client Windows");
    ASSERT_NE(source, nullptr);
    // Line breaks, tabs, bars and backslashes could be mistaken for separators or escapes in a
    // stored log, so they must come back unchanged.
    LPCWSTR tricky[] = {u"line one\r\nline two\tand a | bar \\ end", u"zweite Zeichenkette \u00e9"};
    BYTE data[] = {0x00, 0xAB};
    // The first 2 counts the strings and the second the data bytes. The data begins with a zero
    // byte, so its length must come from the count and not from a terminator.
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 3, 1001, nullptr, 2, 2, tricky, data));
    // One empty string is not the same as no strings: this entry reads back with a single u"", the
    // next one with an empty list.
    LPCWSTR single[] = {u""};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, single, nullptr));
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));

    const auto entries = kv::platform::ReadEventLogForTesting();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].source, u"Kelvane Client Windows");
    EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(entries[0].category, 3);
    EXPECT_EQ(entries[0].eventId, 1001u);
    ASSERT_EQ(entries[0].strings.size(), 2u);
    EXPECT_EQ(entries[0].strings[0], tricky[0]);
    EXPECT_EQ(entries[0].strings[1], tricky[1]);
    EXPECT_EQ(entries[0].data, (std::vector<BYTE>{0x00, 0xAB}));
    EXPECT_EQ(entries[1].strings, std::vector<std::u16string>{u""});
    EXPECT_TRUE(entries[2].strings.empty());
}

TEST_F(EventLogTest, InjectedFailuresAndBadArguments) {
    kv::platform::FailEventLogForTesting(true, false);
    EXPECT_EQ(RegisterEventSourceW(nullptr, u"Source"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    kv::platform::FailEventLogForTesting(false, true);
    HANDLE source = RegisterEventSourceW(nullptr, u"Source");
    ASSERT_NE(source, nullptr);
    LPCWSTR text[] = {u"lost"};
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    kv::platform::FailEventLogForTesting(false, false);

    // A single string of 31840 characters is refused outright, not shortened.
    const std::u16string tooLong(31840, u'x');
    LPCWSTR longText[] = {tooLong.c_str()};
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, longText, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A string count of 1 needs an array; a null array was accepted above only because the count
    // was 0.
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Covers all the refused reports so far: none of them may leave an entry, not even a partial
    // one.
    EXPECT_TRUE(kv::platform::ReadEventLogForTesting().empty());
    DeregisterEventSource(source);

    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegisterEventSourceW(u"\\\\elsewhere", u"Source"), nullptr);
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
