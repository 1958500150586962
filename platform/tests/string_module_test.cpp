// String-table modules: tables, views with shifted ids, host-installed texts,
// and LoadStringA's truncation and empty results.
#include <gtest/gtest.h>

#include "platform/string_module.h"

namespace {

// The table holds ids 1, 5 and 10001, so a view shifted by 10000 turns a request for 1 into 10001
// ("uno") and a request for 5 into 10005, which the table lacks.
const platform::StringEntry kTable[] = {{1, "one"}, {10001, "uno"}, {5, "five"}};

TEST(StringModule, TablesViewsAndInstalledTexts) {
    platform::StringModule table(kTable, 3);
    platform::StringModule english(&table, 10000);
    char buf[16];
    EXPECT_EQ(platform::LoadString(&table, 1, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "one");
    EXPECT_EQ(platform::LoadString(&english, 1, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "uno");
    EXPECT_EQ(platform::LoadString(&english, 5, buf, sizeof buf), 0);  // no 10005
    EXPECT_STREQ(buf, "");
    // The installed text answers id 5 on the view even though the shifted lookup found nothing for
    // it.
    english.install(5, "cinco");
    EXPECT_EQ(platform::LoadString(&english, 5, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "cinco");
}

TEST(StringModule, TruncationAndNullHandles) {
    platform::StringModule table(kTable, 3);
    char buf[3] = {'x', 'x', 'x'};
    // A three-byte buffer keeps two characters plus the terminator, so "five" comes back as "fi"
    // with a count of 2.
    EXPECT_EQ(platform::LoadString(&table, 5, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "fi");
    buf[0] = 'x';
    // A null module still writes an empty string into the buffer it was given.
    EXPECT_EQ(platform::LoadString(nullptr, 1, buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 0);
    // A zero size and a null buffer are both answered with 0.
    EXPECT_EQ(platform::LoadString(&table, 1, buf, 0), 0);
    EXPECT_EQ(platform::LoadString(&table, 1, nullptr, 5), 0);
}

}  // namespace
