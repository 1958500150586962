// The tarrow command end to end on the virtual drive: write, info, read back,
// and the driver's messages in English and Japanese for a failure.
#include <gtest/gtest.h>

#include <string>

#include "testing/testing.h"

namespace {

using testing_support::runCommand;

const std::string kTarrow = std::string(BUILD_ROOT) + "/tools/tarrow/tarrow";

TEST(TarrowCli, WriteInfoAndRipBackBitIdentical) {
    testing_support::TempDir dir;
    std::vector<std::int16_t> samples(44100 * 2 * 5);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::int16_t((i * 37) % 20000 - 10000);
    testing_support::writeWav16(dir.file("a.wav"), 2, 44100, samples);
    testing_support::writeFile(dir.file("data.iso"), std::vector<std::uint8_t>(300000, 0x5A));
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " write --dao --image " + dir.file("disc.cue") + " " + dir.file("a.wav") + " " +
                             dir.file("data.iso") + " 2>&1",
                         &out),
              0)
        << out;
    ASSERT_EQ(runCommand(kTarrow + " info --image " + dir.file("disc.cue") + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("closed"), std::string::npos) << out;
    EXPECT_NE(out.find("    1        1  0        525      00:07:00  audio"), std::string::npos) << out;
    EXPECT_NE(out.find("mode 1"), std::string::npos) << out;
    ASSERT_EQ(runCommand(kTarrow + " read --image " + dir.file("disc.cue") + " --track 1 " + dir.file("r.wav") + " 2>&1",
                         &out),
              0)
        << out;
    const auto ripped = testing_support::readWav(dir.file("r.wav"));
    ASSERT_GE(ripped.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), ripped.samples.begin()));
}

TEST(TarrowCli, FailuresShowTheDriversMessageInEitherLanguage) {
    std::string out;
    EXPECT_NE(runCommand(kTarrow + " info --no-disc 2>&1", &out), 0);
    EXPECT_NE(out.find("A SCSI error occurred.\nThere is no disc in the drive.\nPlease insert a disc into the drive."),
              std::string::npos)
        << out;
    EXPECT_NE(runCommand(kTarrow + " info --no-disc --lang ja 2>&1", &out), 0);
    EXPECT_NE(out.find("SCSIのｴﾗｰが発生しました。\nﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱがｾｯﾄされていません。\nﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱをｾｯﾄしてください。"),
              std::string::npos)
        << out;
    EXPECT_EQ(runCommand(kTarrow + " selftest 2>&1", &out), 0);
    EXPECT_NE(out.find("self test passed"), std::string::npos);
}

TEST(TarrowCli, ScsiGenericArguments) {
    std::string out;
    EXPECT_NE(runCommand(kTarrow + " info --sg /nonexistent/sg9 2>&1", &out), 0);
    EXPECT_NE(out.find("cannot open /nonexistent/sg9"), std::string::npos) << out;
    EXPECT_NE(runCommand(kTarrow + " info --sg /dev/sg0 --image x.cue 2>&1", &out), 0);
    EXPECT_NE(out.find("excludes"), std::string::npos) << out;
}

}  // namespace
