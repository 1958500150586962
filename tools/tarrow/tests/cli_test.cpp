// The tarrow command end to end on the virtual drive: write, info, read back,
// and the driver's messages in English and Japanese for a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "testing/testing.h"
#include "two_tracks.h"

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
    // The same report as JSON, read back by Python's JSON reader.
    const std::string readJson =
        "python3 -c 'import json,sys\n"
        "o = json.load(open(sys.argv[1]))\n"
        "d = o[\"disc\"]\n"
        "print(o[\"drive\"][\"modelDigit\"], d[\"state\"], d[\"sessions\"], d[\"tracks\"], d[\"mcn\"], "
        "d[\"free\"] >= 0, [(t[\"number\"], t[\"start\"], t[\"length\"], t[\"mode\"], t[\"isrc\"]) "
        "for t in o[\"tracks\"]])' ";
    ASSERT_EQ(
        runCommand(kTarrow + " info --json --image " + dir.file("disc.cue") + " > " + dir.file("info.json"), &out), 0)
        << out;
    ASSERT_EQ(runCommand(readJson + dir.file("info.json"), &out), 0) << out;
    // The figures the text form shows above (a length runs to the next track's start).
    EXPECT_EQ(out.substr(1), " closed 1 2 None True [(1, 0, 525, 'audio', None), (2, 525, 300, 'mode 1', None)]\n")
        << out;
    ASSERT_EQ(
        runCommand(kTarrow + " read --image " + dir.file("disc.cue") + " --track 1 " + dir.file("r.wav") + " 2>&1",
                   &out),
        0)
        << out;
    const auto ripped = testing_support::readWav(dir.file("r.wav"));
    ASSERT_GE(ripped.samples.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), ripped.samples.begin()));
    // "-": the same WAV, byte for byte, on standard output.
    ASSERT_EQ(
        runCommand(kTarrow + " read --image " + dir.file("disc.cue") + " --track 1 - > " + dir.file("s.wav"), &out), 0)
        << out;
    EXPECT_EQ(testing_support::readFile(dir.file("s.wav")), testing_support::readFile(dir.file("r.wav")));
    // A track needs its kind and length before writing: a stream is refused.
    EXPECT_EQ(
        runCommand(kTarrow + " write --image " + dir.file("other.cue") + " - < " + dir.file("a.wav") + " 2>&1", &out),
        1);
    EXPECT_NE(out.find("standard input cannot be a track"), std::string::npos) << out;
}

TEST(TarrowCli, FailuresShowTheDriversMessageInEitherLanguage) {
    std::string out;
    EXPECT_NE(runCommand(kTarrow + " info --no-disc 2>&1", &out), 0);
    EXPECT_NE(out.find("A SCSI error occurred.\nThere is no disc in the drive.\nPlease insert a disc into the drive."),
              std::string::npos)
        << out;
    EXPECT_NE(runCommand(kTarrow + " info --no-disc --lang ja 2>&1", &out), 0);
    EXPECT_NE(
        out.find("SCSIのｴﾗｰが発生しました。\nﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱがｾｯﾄされていません。\nﾄﾞﾗｲﾌﾞにﾒﾃﾞｨｱをｾｯﾄしてください。"),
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

namespace {

void writeText(const std::string& path, const std::string& text) {
    testing_support::writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
    const auto bytes = testing_support::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A ripper's layout: one WAV per track, track 2's pregap at the end of the
// first file; disc and track texts, an ISRC and the catalogue number.
struct Album : TwoTrackWavs {
    std::string sheet(const std::string& extraTrack2 = "") const {
        return "REM GENRE Pop\n"
               "CATALOG 0123456789012\n"
               "TITLE \"Caf\xC3\xA9 Album\"\n"
               "PERFORMER \"The Band\"\n"
               "FILE \"01.wav\" WAVE\n"
               "  TRACK 01 AUDIO\n"
               "    TITLE \"First\"\n"
               "    PERFORMER \"Singer\"\n"
               "    ISRC USABC2600001\n"
               "    INDEX 01 00:00:00\n"
               "  TRACK 02 AUDIO\n"
               "    TITLE \"Second\"\n" +
               extraTrack2 +
               "    INDEX 00 00:04:00\n"
               "FILE \"02.wav\" WAVE\n"
               "    INDEX 01 00:00:00\n";
    }
};

TEST(TarrowCueBurn, AlbumWithTextsCodesAndPregaps) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), image = album.dir.file("disc.cue");
    writeText(cue, album.sheet());
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " write --image " + image + " " + cue + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("disc-at-once: 2 track(s)"), std::string::npos) << out;
    // The image's own cue sheet holds what the disc holds: every track its
    // own title, the performer only where one was given, ISRC, MCN, pregap.
    const std::string saved = readText(image);
    EXPECT_NE(saved.find("CATALOG 0123456789012"), std::string::npos) << saved;
    EXPECT_NE(saved.find("TITLE \"Caf\xE9 Album\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("TRACK 01 AUDIO\n    TITLE \"First\"\n    PERFORMER \"Singer\"\n    ISRC USABC2600001\n"
                         "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 00 00:04:00\n"
                         "    INDEX 01 00:05:00\n"),
              std::string::npos)
        << saved;
    ASSERT_EQ(runCommand(kTarrow + " info --image " + image + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("MCN:       0123456789012"), std::string::npos) << out;
    EXPECT_NE(out.find("USABC2600001"), std::string::npos) << out;
    // Track 2 is the second file; track 1 the first file up to the pregap.
    ASSERT_EQ(runCommand(kTarrow + " read --image " + image + " --track 2 " + album.dir.file("r2.wav") + " 2>&1", &out),
              0)
        << out;
    const auto r2 = testing_support::readWav(album.dir.file("r2.wav"));
    ASSERT_GE(r2.samples.size(), album.b.size());
    EXPECT_TRUE(std::equal(album.b.begin(), album.b.end(), r2.samples.begin()));
    ASSERT_EQ(runCommand(kTarrow + " read --image " + image + " --track 1 " + album.dir.file("r1.wav") + " 2>&1", &out),
              0)
        << out;
    const auto r1 = testing_support::readWav(album.dir.file("r1.wav"));
    ASSERT_GE(r1.samples.size(), 44100u * 2 * 4);
    EXPECT_TRUE(std::equal(album.a.begin(), album.a.begin() + 44100 * 2 * 4, r1.samples.begin()));
}

// Refused before the drive is used, naming the sheet's line; no image is made.
TEST(TarrowCueBurn, RefusalsNameTheLine) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), image = album.dir.file("disc.cue");
    struct Case {
        std::string sheet, options;
        int code;
        std::string message;
    } cases[] = {
        {album.sheet("    FLAGS XYZ\n"), "", 1, "album.cue:13: unknown flag XYZ (DCP, PRE or 4CH)"},
        {album.sheet("    PERFORMER \"\xE6\x97\xA5\"\n"), "", 1,
         "album.cue:13: PERFORMER: the character \xE6\x97\xA5 (U+65E5) has no ISO 8859-1 form"},
        {"FILE missing.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "", 1, "album.cue:1: "},
        {"FILE 01.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\n", "", 1,
         "album.cue:3: INDEX 01 at 00:05:00 lies at or beyond the end of 01.wav (00:05:00)"},
        {album.sheet(), "--tao", 2, "a cue sheet is burned disc-at-once"},
    };
    for (const auto& c : cases) {
        writeText(cue, c.sheet);
        std::string out;
        EXPECT_EQ(runCommand(kTarrow + " write " + c.options + " --image " + image + " " + cue + " 2>&1", &out), c.code)
            << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(testing_support::fileExists(image)) << c.sheet;
    }
}

// A drive model whose cue sheet cannot carry the codes: said, and the disc
// is written with its texts but without them.
TEST(TarrowCueBurn, ModelWithoutCodesIsNamed) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), image = album.dir.file("disc.cue");
    writeText(cue, album.sheet());
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " write --model 4 --image " + image + " " + cue + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("cannot carry the catalogue number (CATALOG) and ISRCs"), std::string::npos) << out;
    const std::string saved = readText(image);
    EXPECT_EQ(saved.find("CATALOG"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ISRC"), std::string::npos) << saved;
    EXPECT_NE(saved.find("TITLE \"Second\""), std::string::npos) << saved;
}

}  // namespace

namespace {

// --simulate (and its older name --test) runs the session as a test write
// and reports what would be written; nothing is recorded.
TEST(TarrowCueBurn, SimulationReportsAndRecordsNothing) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), image = album.dir.file("disc.cue");
    writeText(cue, album.sheet());
    for (const char* flag : {"--simulate", "--test"}) {
        std::string out;
        ASSERT_EQ(runCommand(kTarrow + " write " + flag + " --image " + image + " " + cue + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("simulation: disc-at-once, 2 track(s) from track 1, 975 blocks (00:13:00)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("MCN 0123456789012"), std::string::npos) << out;
        EXPECT_NE(out.find("track  1  audio   pregap 150    length 300 "), std::string::npos) << out;
        EXPECT_NE(out.find("ISRC USABC2600001  \"First\""), std::string::npos) << out;
        EXPECT_NE(out.find("track  2  audio   pregap 75     length 450 "), std::string::npos) << out;
        EXPECT_NE(out.find("test write finished: nothing was recorded"), std::string::npos) << out;
        EXPECT_FALSE(testing_support::fileExists(image));
    }
}

// Disc-at-once onto an appendable disc continues its track numbers, in a
// session after the first one's lead-out and its own lead-in.
TEST(TarrowCueBurn, DiscAtOnceAppendContinuesTrackNumbers) {
    Album album;
    const std::string image = album.dir.file("disc.cue");
    std::string out;
    ASSERT_EQ(
        runCommand(kTarrow + " write --multisession --image " + image + " " + album.dir.file("01.wav") + " 2>&1", &out),
        0)
        << out;
    ASSERT_EQ(runCommand(kTarrow + " write --dao --image " + image + " " + album.dir.file("02.wav") + " 2>&1", &out), 0)
        << out;
    ASSERT_EQ(runCommand(kTarrow + " info --image " + image + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("2 session(s), 2 track(s)"), std::string::npos) << out;
    // 375 blocks of session 1, 6750 lead-out, 4500 lead-in, 150 pregap.
    EXPECT_NE(out.find("    2        2  11775    450"), std::string::npos) << out;
    ASSERT_EQ(runCommand(kTarrow + " read --image " + image + " --track 2 " + album.dir.file("r2.wav") + " 2>&1", &out),
              0)
        << out;
    const auto r2 = testing_support::readWav(album.dir.file("r2.wav"));
    ASSERT_GE(r2.samples.size(), album.b.size());
    EXPECT_TRUE(std::equal(album.b.begin(), album.b.end(), r2.samples.begin()));
}

}  // namespace

namespace {

// The table of contents read back through the driver: MCN, ISRCs and the
// CD-TEXT of the disc and of each track (ISO 8859-1 shown as UTF-8).
TEST(TarrowToc, TextAndJson) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), image = album.dir.file("disc.cue");
    writeText(cue, album.sheet());
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " write --image " + image + " " + cue + " 2>&1", &out), 0) << out;
    ASSERT_EQ(runCommand(kTarrow + " toc --image " + image + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out,
              "Tracks 1 to 2, 1 session(s), closed, lead-out at 825 (00:11:00)\n"
              "MCN: 0123456789012\n"
              "title      Caf\xC3\xA9 Album\n"
              "performer  The Band\n"
              "Track  1  session 1  start 0       (00:00:00)  length 375     (00:05:00)  audio   ISRC USABC2600001\n"
              "    title      First\n"
              "    performer  Singer\n"
              "Track  2  session 1  start 375     (00:05:00)  length 450     (00:06:00)  audio   ISRC -\n"
              "    title      Second\n");
    ASSERT_EQ(runCommand(kTarrow + " toc --json --image " + image + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("\"mcn\": \"0123456789012\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"cdText\": {\"title\": \"Caf\xC3\xA9 Album\", \"performer\": \"The Band\"}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("{\"number\": 1, \"session\": 1, \"start\": 0, \"length\": 375, \"mode\": \"audio\", \"isrc\": "
                       "\"USABC2600001\", \"cdText\": {\"title\": \"First\", \"performer\": \"Singer\"}},"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"isrc\": null, \"cdText\": {\"title\": \"Second\"}}\n  ]\n}\n"), std::string::npos) << out;

    // A disc without texts or codes, and an empty drive.
    const std::string plain = album.dir.file("plain.cue");
    ASSERT_EQ(runCommand(kTarrow + " write --image " + plain + " " + album.dir.file("02.wav") + " 2>&1", &out), 0)
        << out;
    ASSERT_EQ(runCommand(kTarrow + " toc --json --image " + plain + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("\"mcn\": null,\n  \"cdText\": null,"), std::string::npos) << out;
    EXPECT_EQ(runCommand(kTarrow + " toc --no-disc --image " + plain + " 2>&1", &out), 1) << out;
}

}  // namespace

namespace {

// write -> rip -> write: the second image is the first, byte for byte (the
// BIN and the image's cue sheet with its texts, ISRC, MCN, flags and pregaps).
TEST(TarrowRip, RoundTripBurnsAnIdenticalDisc) {
    struct Case {
        const char* name;
        const char* track2;       // replaces track 2's INDEX 00 line of the album
        const char* ripped;       // what the ripped sheet holds
        const char* track1 = "";  // goes before track 1's INDEX 01
    };
    const Case cases[] = {
        {"flags, no pregap", "    FLAGS DCP PRE\n", "    FLAGS DCP PRE\n"},
        // The pregap found on the disc is marked at the end of the first file.
        {"INDEX 00 pregap", "    INDEX 00 00:04:00\n", "    INDEX 00 00:04:00\nFILE \"02 - Second.wav\" WAVE\n"},
        {"pregap and flags", "    FLAGS DCP\n    INDEX 00 00:04:50\n", "    FLAGS DCP\n    INDEX 00 00:04:50\n"},
        // A first track with more than 2 seconds before it: no file holds them.
        {"first track's pregap", "", "    PREGAP 00:03:00\n    INDEX 01 00:00:00\n", "    PREGAP 00:03:00\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Album album;
        const std::string cue = album.dir.file("album.cue");
        std::string sheet = album.sheet();
        sheet.replace(sheet.find("    INDEX 00 00:04:00\n"), 22, k.track2);
        sheet.insert(sheet.find("    INDEX 01 00:00:00\n"), k.track1);
        writeText(cue, sheet);
        for (const char* d : {"first", "second"}) ASSERT_EQ(::mkdir(album.dir.file(d).c_str(), 0777), 0);
        const std::string first = album.dir.file("first/disc.cue"), second = album.dir.file("second/disc.cue");
        std::string out;
        ASSERT_EQ(runCommand(kTarrow + " write --image " + first + " " + cue + " 2>&1", &out), 0) << out;
        ASSERT_EQ(runCommand(kTarrow + " rip --image " + first + " " + album.dir.file("ripped") + " 2>&1", &out), 0)
            << out;
        EXPECT_TRUE(testing_support::fileExists(album.dir.file("ripped/01 - First.wav")));
        const auto r2 = testing_support::readWav(album.dir.file("ripped/02 - Second.wav"));
        ASSERT_EQ(r2.samples.size(), album.b.size());
        EXPECT_TRUE(std::equal(album.b.begin(), album.b.end(), r2.samples.begin()));
        const std::string ripped = readText(album.dir.file("ripped/disc.cue"));
        EXPECT_NE(ripped.find(k.ripped), std::string::npos) << ripped;
        ASSERT_EQ(
            runCommand(kTarrow + " write --image " + second + " " + album.dir.file("ripped/disc.cue") + " 2>&1", &out),
            0)
            << out;
        EXPECT_EQ(readText(first), readText(second));
        EXPECT_TRUE(testing_support::readFile(album.dir.file("first/disc.bin")) ==
                    testing_support::readFile(album.dir.file("second/disc.bin")));
    }
}

TEST(TarrowRip, Refusals) {
    Album album;
    const std::string cue = album.dir.file("album.cue"), first = album.dir.file("disc.cue");
    writeText(cue, album.sheet());
    std::string out;
    ASSERT_EQ(runCommand(kTarrow + " write --image " + first + " " + cue + " 2>&1", &out), 0) << out;
    // Refused: an output that is a file, an empty drive.
    EXPECT_EQ(runCommand(kTarrow + " rip --image " + first + " " + cue + " 2>&1", &out), 1);
    EXPECT_NE(out.find(cue + ": not a folder"), std::string::npos) << out;
    EXPECT_EQ(runCommand(kTarrow + " rip --no-disc --image " + first + " " + album.dir.file("none") + " 2>&1", &out),
              1);
    EXPECT_FALSE(testing_support::fileExists(album.dir.file("none")));
}

}  // namespace
