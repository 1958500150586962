// Images burned from cue sheets, read by other programs: libcdio's cd-info
// (CD-TEXT per track, MCN), cdrdao (ISRC, flags, pregap) and bchunk (the
// tracks, byte for byte the WAVs they came from); and the two layouts rippers
// write (a file per track, one file for the whole disc) burning one disc.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/testing.h"
#include "two_tracks.h"

namespace {

using testing_support::runCommand;

// The tarrow binary built under BUILD_ROOT. Both tests run it as a separate process through the
// shell.
const std::string kTarrow = std::string(BUILD_ROOT) + "/tools/tarrow/tarrow";

// Asks the shell's `command -v` whether the tool is on PATH. Each outside program the first test
// checks is skipped with a printed note when it is missing, so the test still passes on a machine
// without it.
bool have(const char* tool) { return runCommand(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

void writeText(const std::string& path, const std::string& text) {
    testing_support::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The two tracks, also as one WAV of the whole disc.
struct Tracks : TwoTrackWavs {
    // The base has already written 01.wav (5 s) and 02.wav (6 s). Appending b after a gives an 11
    // s all.wav in which track 2 begins at 5 s × 75 = 375 blocks.
    Tracks() {
        std::vector<std::int16_t> all(a);
        all.insert(all.end(), b.begin(), b.end());
        testing_support::writeWav16(dir.file("all.wav"), 2, 44100, all);
    }
    // Any track number other than 1 gets track 2's texts. The ISRCs are what cdrdao must report
    // per track.
    static std::string texts(int track) {
        return track == 1 ? "    TITLE \"First\"\n    PERFORMER \"Singer\"\n    ISRC USABC2600001\n"
                          : "    TITLE \"Second\"\n    PERFORMER \"Other Singer\"\n    ISRC USABC2600002\n";
    }
    // The disc-level MCN and CD-TEXT both sheets share; cd-info and cdrdao check them.
    const std::string head = "CATALOG 0123456789012\nTITLE \"Album\"\nPERFORMER \"The Band\"\n";
    std::string perTrack() const {
        return head + "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n" + texts(1) + "    INDEX 01 00:00:00\n" +
               "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n" + texts(2) + "    INDEX 01 00:00:00\n";
    }
    // INDEX 01 00:05:00 is minute:second:frame, which is 375 blocks. That is exactly where a ends
    // inside all.wav, so this sheet describes the same two tracks as perTrack.
    std::string wholeDisc() const {
        return head + "FILE \"all.wav\" WAVE\n  TRACK 01 AUDIO\n" + texts(1) + "    INDEX 01 00:00:00\n" +
               "  TRACK 02 AUDIO\n" + texts(2) + "    INDEX 01 00:05:00\n";
    }
    // Burns a sheet into folder/disc.cue.
    void burn(const std::string& sheet, const std::string& folder) const {
        // The sheet is written as folder.cue in the same folder as the WAVs, so its bare FILE
        // names resolve there. The image goes to folder/disc.cue.
        writeText(dir.file(folder + ".cue"), sheet);
        // mkdir fails if the folder exists, so each folder name can be burned only once per
        // Tracks. A failed ASSERT returns from burn alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0777), 0);
        std::string out;
        ASSERT_EQ(runCommand(kTarrow + " write --image " + dir.file(folder + "/disc.cue") + " " +
                                 dir.file(folder + ".cue") + " 2>&1",
                             &out),
                  0)
            << out;
    }
};

TEST(TarrowInterop, OtherProgramsReadTheImage) {
    Tracks t;
    ASSERT_NO_FATAL_FAILURE(t.burn(t.perTrack(), "disc"));
    const std::string image = t.dir.file("disc/disc.cue");
    std::string out;
    if (have("cd-info")) {
        ASSERT_EQ(runCommand("cd-info --no-device-info --no-cddb --cue-file " + image + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("Media Catalog Number (MCN): 0123456789012"), std::string::npos) << out;
        EXPECT_NE(out.find("CD-TEXT for Disc:\n\tTITLE: Album\n\tPERFORMER: The Band\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CD-TEXT for Track  1:\n\tTITLE: First\n\tPERFORMER: Singer\n"), std::string::npos) << out;
        EXPECT_NE(out.find("CD-TEXT for Track  2:\n\tTITLE: Second\n\tPERFORMER: Other Singer\n"), std::string::npos)
            << out;
    } else {
        std::printf("cd-info not installed: skipped\n");
    }
    if (have("cdrdao")) {
        // Runs inside disc/, so a relative file name in disc.cue resolves beside it.
        ASSERT_EQ(runCommand("cd " + t.dir.path() + "/disc && cdrdao show-toc disc.cue 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("CATALOG NUMBER: 0123456789012"), std::string::npos) << out;
        EXPECT_NE(out.find("TRACK  1  Mode AUDIO:\n          ISRC US ABC 26 00001\n"), std::string::npos) << out;
        EXPECT_NE(out.find("TRACK  2  Mode AUDIO:\n          ISRC US ABC 26 00002\n"), std::string::npos) << out;
        // Track 2 spans 375 to 375 + 6 × 75 = 825 blocks.
        EXPECT_NE(out.find("START  00:05:00(   375)\n          END    00:11:00(   825)"), std::string::npos) << out;
    } else {
        std::printf("cdrdao not installed: skipped\n");
    }
    if (have("bchunk")) {
        // bchunk -w splits the image into WAV tracks named from the basename x, giving x01.wav and
        // x02.wav.
        ASSERT_EQ(runCommand("bchunk -w " + t.dir.file("disc/disc.bin") + " " + image + " " + t.dir.file("x") + " 2>&1",
                             &out),
                  0)
            << out;
        for (const char* n : {"01", "02"})
            EXPECT_TRUE(testing_support::readFile(t.dir.file(std::string("x") + n + ".wav")) ==
                        testing_support::readFile(t.dir.file(std::string(n) + ".wav")))
                << "track " << n;
    } else {
        std::printf("bchunk not installed: skipped\n");
    }
}

// A file per track and one file for the whole disc with INDEX 01 offsets
// burn the same disc.
TEST(TarrowInterop, RipperLayoutsBurnTheSameDisc) {
    Tracks t;
    ASSERT_NO_FATAL_FAILURE(t.burn(t.perTrack(), "per"));
    ASSERT_NO_FATAL_FAILURE(t.burn(t.wholeDisc(), "whole"));
    EXPECT_TRUE(testing_support::readFile(t.dir.file("per/disc.bin")) ==
                testing_support::readFile(t.dir.file("whole/disc.bin")));
    // The cue sheets must also match byte for byte, although the two images live in different
    // folders. So the written sheet cannot depend on the input layout or on the folder path.
    EXPECT_TRUE(testing_support::readFile(t.dir.file("per/disc.cue")) ==
                testing_support::readFile(t.dir.file("whole/disc.cue")));
}

}  // namespace
