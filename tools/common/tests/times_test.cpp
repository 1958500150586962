// Reading and printing times as SoX does.
#include <gtest/gtest.h>

#include "tools/common/times.h"

namespace {

using toolcli::formatTime;
using toolcli::readTime;
using toolcli::TimeValue;

TEST(TimesTest, ReadsTimesAndFrameCounts) {
    struct Row {
        const char* text;
        double frames;  // at 44100 Hz
    } const rows[] = {
        {"90", 90 * 44100.0},  // a plain number is seconds, not frames
        {"0", 0},
        {"2.0", 2 * 44100.0},
        {"0.5", 22050},
        {".5", 22050},
        {"1:30", 90 * 44100.0},
        {"1:02:03.5", 3723.5 * 44100},
        {"0:00.5", 22050},
        {"00:01:00", 60 * 44100.0},
        {"1:90", 150 * 44100.0},  // fields are added up, as SoX does
        {"44100s", 44100},        // N followed by s is N frames
        {"0s", 0},
        {"1s", 1},
        {"4294967295s", 4294967295.0},
        {"0.00001", 0},  // rounded to the nearest frame
        {"0.0000114", 1},
    };
    for (const Row& r : rows) {
        TimeValue v;
        std::string why;
        ASSERT_TRUE(readTime(r.text, &v, &why)) << r.text << ": " << why;
        EXPECT_EQ(v.frames(44100), r.frames) << r.text;
    }
}

TEST(TimesTest, RefusesWhatIsNotATime) {
    for (const char* text : {"",    "s",    "-1",       "+1",     "-0:01", "nan",   "NaN",
                             "inf", "-inf", "infinity", "1e3",    "0x10",  "1.5s",  "1:",
                             ":5",  "1::2", "1:2:3:4",  "1.5:00", "1.2.3", ".",     "1:.",
                             "1 ",  " 1",   "1,5",      "end",    "10 s",  "12abc", "9999999999999999s"}) {
        TimeValue v;
        std::string why;
        EXPECT_FALSE(readTime(text, &v, &why)) << "\"" << text << "\"";
        if (*text != '\0') {
            EXPECT_NE(why.find(text), std::string::npos) << why;
        }
    }
}

TEST(TimesTest, PrintsMinutesSecondsAndMillisecondsNeverSixtySeconds) {
    struct Row {
        std::uint64_t frames;
        double rate;
        const char* text;
    } const rows[] = {
        {0, 44100, "0:00.000"},
        {2645999, 44100, "1:00.000"},  // 59.99998 s rounds up to the next minute
        {2646000, 44100, "1:00.000"},
        {2645977, 44100, "0:59.999"},
        {22050, 44100, "0:00.500"},
        {44100 * 61 + 441, 44100, "1:01.010"},
        {44100ull * 3600, 44100, "60:00.000"},
        {1, 0, "0:00.000"},  // no rate: no length
    };
    for (const Row& r : rows) EXPECT_EQ(formatTime(r.frames, r.rate), r.text) << r.frames << " at " << r.rate;
}

}  // namespace
