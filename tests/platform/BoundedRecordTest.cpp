/*
 * Appends more than three times the limit to a record, then checks that at least half the limit
 * remains, as an unbroken run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/BoundedRecord.h"

namespace {

TEST(BoundedRecordTest, AHostThatRunsForWeeksKeepsOnlyTheNewestCalls) {
    std::vector<int> record;
    const int appended = static_cast<int>(kv::platform::kCallRecordLimit) * 3 + 7;
    for (int i = 0; i < appended; ++i) kv::platform::AppendToRecord(record, i);
    ASSERT_LE(record.size(), kv::platform::kCallRecordLimit);
    ASSERT_GE(record.size(), kv::platform::kCallRecordLimit / 2);
    // Values count up from 0, so the last one appended is appended - 1.
    EXPECT_EQ(record.back(), appended - 1);
    for (size_t i = 1; i < record.size(); ++i) ASSERT_EQ(record[i], record[i - 1] + 1) << "oldest first, none lost inside";
}

}  // namespace
