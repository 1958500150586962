// The cue sheet reader: the layouts rippers write, read into tracks, indexes,
// gaps, flags, codes and texts; and one bad line per case, refused with the
// line named.
#include <gtest/gtest.h>

#include <string>

#include "emulator/virtual_drive.h"
#include "testing/testing.h"
#include "tools/tarrow/cue_sheet.h"

namespace {

using tarrow_cli::CueFile;
using tarrow_cli::CueSheet;
using tarrow_cli::CueTrack;

// Parses under the name "dir/disc.cue", so relative FILE paths come out under "dir/" and error
// messages start with that name; a refusal fails the calling test but still returns the partly
// filled sheet.
CueSheet parsed(const std::string& text) {
    CueSheet sheet;
    std::string error;
    EXPECT_TRUE(tarrow_cli::parseCueSheet("dir/disc.cue", text, &sheet, &error)) << error;
    return sheet;
}

// One FILE per track, each track's INDEX 00 pregap at the end of the file
// before it; CD-TEXT, ISRC, MCN, flags; CRLF line ends and a byte order mark.
TEST(CueSheet, FilePerTrackWithPregapsInThePreviousFile) {
    // The sheet begins with a UTF-8 byte order mark and uses CRLF line ends; neither may reach a
    // command name or a text.
    const CueSheet s = parsed(
        "\xEF\xBB\xBFREM GENRE Rock\r\n"
        "CATALOG 0123456789012\r\n"
        "PERFORMER \"The Band\"\r\n"
        "TITLE \"Album\"\r\n"
        "FILE \"01 - One.wav\" WAVE\r\n"
        "  TRACK 01 AUDIO\r\n"
        "    TITLE \"One\"\r\n"
        "    PERFORMER \"Singer\"\r\n"
        "    ISRC USABC2600001\r\n"
        "    FLAGS DCP PRE\r\n"
        "    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n"
        "    TITLE Two\r\n"
        "    INDEX 00 03:59:70\r\n"
        "FILE \"/abs/02.wav\" WAVE\r\n"
        "    INDEX 01 00:00:00\r\n"
        "    INDEX 02 01:00:00\r\n"
        "    POSTGAP 00:02:00\r\n");
    EXPECT_EQ(s.catalog, "0123456789012");
    EXPECT_EQ(s.catalogLine, 2);
    EXPECT_EQ(s.texts.text[tarrow_cli::kPerformer], "The Band");
    EXPECT_EQ(s.texts.text[tarrow_cli::kTitle], "Album");
    ASSERT_EQ(s.files.size(), 2u);
    // A relative FILE name is joined to the sheet's folder, while the absolute one below is kept
    // as written.
    EXPECT_EQ(s.files[0].path, "dir/01 - One.wav");
    EXPECT_EQ(s.files[1].path, "/abs/02.wav");
    ASSERT_EQ(s.tracks.size(), 2u);
    const CueTrack& t1 = s.tracks[0];
    EXPECT_EQ(t1.texts.text[tarrow_cli::kTitle], "One");
    EXPECT_EQ(t1.texts.text[tarrow_cli::kPerformer], "Singer");
    // The TITLE "One" line is the seventh line of the sheet, so each text remembers its own line
    // for later messages.
    EXPECT_EQ(t1.texts.line[tarrow_cli::kTitle], 7);
    EXPECT_EQ(t1.isrc, "USABC2600001");
    EXPECT_TRUE(t1.copyPermitted && t1.preEmphasis && !t1.fourChannel);
    const CueTrack& t2 = s.tracks[1];
    EXPECT_EQ(t2.texts.text[tarrow_cli::kTitle], "Two");
    // Each track's texts start empty; a PERFORMER given on one track is not carried over to the
    // next.
    EXPECT_TRUE(t2.texts.text[tarrow_cli::kPerformer].empty());  // not inherited from track 1
    ASSERT_EQ(t2.indexes.size(), 3u);
    // INDEX 00 comes before the second FILE line, so the pregap lies in file 0, while its INDEX 01
    // and INDEX 02 lie in file 1.
    EXPECT_EQ(t2.indexes[0].file, 0);  // the pregap lies in the first file
    // 03:59:70 in frames: (3 × 60 + 59) seconds × 75 + 70 = 239 × 75 + 70 = 17995.
    EXPECT_EQ(t2.indexes[0].frames, (3 * 60 + 59) * 75 + 70);
    EXPECT_EQ(t2.indexes[1].file, 1);
    // index(2) looks up by index number, not position; the time is taken from the start of its own
    // file: 01:00:00 = 60 × 75 = 4500.
    EXPECT_EQ(t2.index(2)->frames, 60 * 75);
    // POSTGAP 00:02:00 is 2 × 75 = 150 frames.
    EXPECT_EQ(t2.postgap, 150);
}

// One FILE for the whole disc (image layout), data and audio tracks from a
// BINARY file, a PREGAP not held in the file, lowercase commands.
TEST(CueSheet, OneFileForTheWholeDisc) {
    // Commands are matched without regard to case, as the lowercase "track", "pregap" and "index"
    // lines show.
    const CueSheet s = parsed(
        "FILE disc.bin BINARY\n"
        "TRACK 01 MODE1/2352\n"
        "INDEX 01 00:00:00\n"
        "track 02 audio\n"
        "pregap 00:02:00\n"
        "index 01 10:00:00\n"
        "TRACK 03 AUDIO\n"
        "INDEX 00 12:00:00\n"
        "INDEX 01 12:02:00\n"
        "FLAGS 4CH\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].type, CueFile::Binary);
    ASSERT_EQ(s.tracks.size(), 3u);
    EXPECT_EQ(s.tracks[0].mode, CueTrack::Mode1_2352);
    // PREGAP 00:02:00 is not held in the file and is stored as 150 frames on the track.
    EXPECT_EQ(s.tracks[1].pregap, 150);
    // Times in a single-file layout run from the start of the whole image: 10:00:00 = 10 × 60 × 75
    // = 45000.
    EXPECT_EQ(s.tracks[1].index(1)->frames, 10 * 60 * 75);
    EXPECT_EQ(s.tracks[2].index(0)->frames, 12 * 60 * 75);
    EXPECT_TRUE(s.tracks[2].fourChannel);
    // A sheet without TITLE or PERFORMER lines leaves the disc texts empty.
    EXPECT_TRUE(s.texts.empty());
}

// The first track may carry any number; only the numbers that follow must go up one at a time.
TEST(CueSheet, ATrackMayStartAfterTrackOne) {
    const CueSheet s =
        parsed("FILE a.wav WAVE\nTRACK 05 AUDIO\nINDEX 01 00:00:00\nTRACK 06 AUDIO\nINDEX 01 01:00:00\n");
    ASSERT_EQ(s.tracks.size(), 2u);
    // The track keeps the number written in the sheet (5) and is not renumbered from 1.
    EXPECT_EQ(s.tracks[0].number, 5);
}

// Each sheet holds one fault; the message names the sheet and the line.
TEST(CueSheet, RefusalsNameTheLine) {
    const std::string head = "FILE a.wav WAVE\nTRACK 01 AUDIO\n";  // lines 1-2
    const std::string ok = "INDEX 01 00:00:00\n";                  // line 3
    struct Case {
        std::string sheet, message;
    } cases[] = {
        {"", "dir/disc.cue: no TRACK in the cue sheet"},
        {"REM only\n", "dir/disc.cue: no TRACK in the cue sheet"},
        {"FILE \"a.wav WAVE\n", "dir/disc.cue:1: a quoted text is not closed"},
        {"FILE a.mp3 MP3\n", "dir/disc.cue:1: file type MP3 is not supported (WAVE or BINARY)"},
        {"FILE a.raw MOTOROLA\n", "dir/disc.cue:1: MOTOROLA (big-endian) files are not supported: use WAVE or BINARY"},
        {"FILE a.wav\n", "dir/disc.cue:1: FILE: missing argument (FILE \"name\" WAVE|BINARY)"},
        {"TRACK 01 AUDIO\n", "dir/disc.cue:1: TRACK before the first FILE"},
        {"FILE a.wav WAVE\nTRACK 00 AUDIO\n", "dir/disc.cue:2: track number \"00\" is not between 1 and 99"},
        {"FILE a.wav WAVE\nTRACK 100 AUDIO\n", "dir/disc.cue:2: track number \"100\" is not between 1 and 99"},
        {"FILE a.bin BINARY\nTRACK 01 MODE2/2352\n",
         "dir/disc.cue:2: track type MODE2/2352 is not supported (AUDIO, MODE1/2048 or MODE1/2352)"},
        {"FILE a.wav WAVE\nTRACK 01 MODE1/2048\n", "dir/disc.cue:2: a MODE1/2048 track cannot come from a WAVE file"},
        {head + ok + "TRACK 03 AUDIO\n",
         "dir/disc.cue:4: track 3 follows track 1: tracks must be numbered one after another"},
        {head + "INDEX 01 00:60:00\n",
         "dir/disc.cue:3: \"00:60:00\" is not a time mm:ss:ff (seconds below 60, frames below 75)"},
        {head + "INDEX 01 00:00:75\n",
         "dir/disc.cue:3: \"00:00:75\" is not a time mm:ss:ff (seconds below 60, frames below 75)"},
        {head + "INDEX 01 0:00\n",
         "dir/disc.cue:3: \"0:00\" is not a time mm:ss:ff (seconds below 60, frames below 75)"},
        {head + "INDEX 02 00:00:00\n", "dir/disc.cue:3: the first index of a track must be INDEX 00 or 01"},
        {head + ok + "INDEX 03 00:01:00\n",
         "dir/disc.cue:4: INDEX 03 follows INDEX 1: indexes must be numbered one after another"},
        {head + "INDEX 01 01:00:00\nTRACK 02 AUDIO\nINDEX 01 00:30:00\n",
         "dir/disc.cue:5: INDEX 01 at 00:30:00 lies before the previous index (01:00:00, line 3)"},
        {head + "INDEX 00 00:00:00\n", "dir/disc.cue:2: track 1 has no INDEX 01"},
        {"FILE a.wav WAVE\nINDEX 01 00:00:00\n", "dir/disc.cue:2: INDEX before the first TRACK"},
        {head + ok + "PREGAP 00:02:00\n", "dir/disc.cue:4: PREGAP must come before the track's INDEX lines"},
        {head + "POSTGAP 00:02:00\n", "dir/disc.cue:3: POSTGAP must come after the track's INDEX 01"},
        {head + ok + "POSTGAP 00:02:00\nINDEX 02 00:03:00\n", "dir/disc.cue:5: INDEX after POSTGAP"},
        {head + "PREGAP 00:02:00\nPREGAP 00:02:00\n", "dir/disc.cue:4: a second PREGAP for track 1"},
        {head + "FLAGS DCP XYZ\n", "dir/disc.cue:3: unknown flag XYZ (DCP, PRE or 4CH)"},
        {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\nFLAGS PRE\n",
         "dir/disc.cue:3: PRE and 4CH are flags of audio tracks only"},
        {head + "ISRC US-AB-26-00001\n",
         "dir/disc.cue:3: ISRC \"US-AB-26-00001\" is not 12 characters CCOOOYYSSSSS (5 capital letters or digits, 7 digits)"},
        {head + "ISRC USABC26000X1\n",
         "dir/disc.cue:3: ISRC \"USABC26000X1\" is not 12 characters CCOOOYYSSSSS (5 capital letters or digits, 7 digits)"},
        {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nISRC USABC2600001\n", "dir/disc.cue:3: ISRC on a data track"},
        {"ISRC USABC2600001\n", "dir/disc.cue:1: ISRC before the first TRACK"},
        {"CATALOG 123\n", "dir/disc.cue:1: CATALOG \"123\": the catalogue number must be 13 digits"},
        {"CATALOG 0123456789012\nCATALOG 0123456789012\n", "dir/disc.cue:2: a second CATALOG (the first is on line 1)"},
        {head + "CATALOG 0123456789012\n", "dir/disc.cue:3: CATALOG must come before the first TRACK"},
        {"TITLE A\nTITLE B\n", "dir/disc.cue:2: a second TITLE for the disc (the first is on line 1)"},
        {head + "PERFORMER A\nPERFORMER B\n",
         "dir/disc.cue:4: a second PERFORMER for track 1 (the first is on line 3)"},
        {"TITLE Two Words\n", "dir/disc.cue:1: TITLE: too many arguments (TITLE \"text\")"},
        {"CDTEXTFILE \"a.cdt\"\n",
         "dir/disc.cue:1: CDTEXTFILE is not supported: give the texts as TITLE, PERFORMER, ... lines"},
        {"WIBBLE 1\n", "dir/disc.cue:1: unknown command WIBBLE"},
        {"FILE a.wav WAVE\nFILE b.wav WAVE\nTRACK 01 AUDIO\n" + ok, "dir/disc.cue:1: FILE \"a.wav\" holds no INDEX"},
        {std::string("FILE a.wav WAVE\n\0", 17), "dir/disc.cue: not a cue sheet (binary data)"},
    };
    // Every case in the table must be refused, with exactly the error text given; none of them has
    // an empty message.
    for (const auto& c : cases) {
        CueSheet sheet;
        std::string error;
        const bool accepted = tarrow_cli::parseCueSheet("dir/disc.cue", c.sheet, &sheet, &error);
        // A case is expected to be accepted only if its message is empty, so the check also holds
        // if a passing sheet is added.
        EXPECT_EQ(accepted, c.message.empty()) << c.sheet;
        EXPECT_EQ(error, c.message) << c.sheet;
    }
}

// readCueSheet checks the path and size before it parses: a folder, a missing file and an
// oversized file are refused each with the path named.
TEST(CueSheet, ReadingAFileRefusesWhatIsNoSheet) {
    testing_support::TempDir dir;
    std::string error;
    CueSheet sheet;
    EXPECT_FALSE(tarrow_cli::readCueSheet(dir.path(), &sheet, &error));
    EXPECT_EQ(error, dir.path() + ": is a directory");
    EXPECT_FALSE(tarrow_cli::readCueSheet(dir.file("missing.cue"), &sheet, &error));
    // Only the leading "path: " is checked, since the text after it comes from the system error.
    EXPECT_EQ(error.rfind(dir.file("missing.cue") + ": ", 0), 0u) << error;
    // The file is 1048577 bytes, one byte over 1 << 20.
    testing_support::writeFile(dir.file("big.cue"), std::vector<std::uint8_t>((1 << 20) + 1, ' '));
    EXPECT_FALSE(tarrow_cli::readCueSheet(dir.file("big.cue"), &sheet, &error));
    EXPECT_NE(error.find("too large for a cue sheet"), std::string::npos) << error;
    const std::string text = "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    testing_support::writeFile(dir.file("ok.cue"), std::vector<std::uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(tarrow_cli::readCueSheet(dir.file("ok.cue"), &sheet, &error)) << error;
    // A relative FILE name is resolved against the folder of the sheet file that was read.
    EXPECT_EQ(sheet.files[0].path, dir.file("a.wav"));
}

// Turns a CD-TEXT pack into lowercase hex so it can be compared with the strings in the golden
// table.
std::string hex(const emulator::CdTextPack& p) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two digits, high nibble first: 0x5A gives "5a".
    for (std::uint8_t b : p) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// The texts of a sheet as the packs of block 0, byte for byte with their CRC:
// UTF-8 converted to ISO 8859-1, a track without a PERFORMER gets an empty one
// of its own (not its neighbour's), and the size information counts the packs.
TEST(CueCdText, PacksGoldenBytes) {
    // A two-track album whose disc title holds é in UTF-8, a disc performer, and track titles but
    // no track performers.
    const CueSheet s = parsed(
        "TITLE \"Caf\xC3\xA9\"\nPERFORMER Band\nFILE a.wav WAVE\n"
        "TRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\nTITLE Two\nINDEX 01 00:10:00\n");
    std::vector<emulator::CdTextEntry> entries;
    std::string error;
    // The entries come out disc first, then one per track, which is why the sheet's two tracks
    // give 3 entries.
    ASSERT_TRUE(tarrow_cli::cueCdTextEntries(s, &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    // The UTF-8 pair C3 A9 becomes the single ISO 8859-1 byte E9.
    EXPECT_EQ(entries[0].title, "Caf\xE9");
    EXPECT_EQ(entries[2].performer, "");
    const char* golden[] = {
        "80000000436166e9004f6e650054776f98e8",  // titles: disc, track 1, start of track 2
        "800201030000000000000000000000000e93",  // the end of track 2's title
        "8100020042616e640000000000000000520d",  // performers: the disc's, two empty ones
        "8f0003000001020002010000000000003233",  // size information: ISO 8859-1, tracks 1-2, pack counts
        "8f0104000000000000000003050000008f5a",
        "8f0205000000000009000000000000001c80",  // English
    };
    const auto packs = emulator::buildCdTextPacks(entries, 1);
    ASSERT_EQ(packs.size(), std::size(golden));
    // Each pack is compared on its own, so a failure names the pack by its index.
    for (std::size_t i = 0; i < packs.size(); ++i) EXPECT_EQ(hex(packs[i]), golden[i]) << "pack " << i;
}

TEST(CueCdText, RefusalsNameTheLine) {
    const std::string head = "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";  // lines 1-3
    std::string manyTracks = "FILE a.wav WAVE\n";
    // Builds 99 tracks with 40-character titles so that the packs needed run past what one block
    // holds.
    for (int t = 1; t <= 99; ++t) {
        char line[64];
        std::snprintf(line, sizeof line, "TRACK %02d AUDIO\nINDEX 01 %02d:00:00\n", t, t - 1);
        manyTracks += line + std::string("TITLE \"") + std::string(40, 'x') + "\"\n";
    }
    struct Case {
        std::string sheet, message;
    } cases[] = {
        {head + "TITLE \"\xE6\x97\xA5\"\n",
         "dir/disc.cue:4: TITLE: the character \xE6\x97\xA5 (U+65E5) has no ISO 8859-1 form, the character set of CD-TEXT"},
        {"PERFORMER \"a\tb\"\n" + head, "dir/disc.cue:1: PERFORMER: a control character cannot be carried in CD-TEXT"},
        {head + "MESSAGE \"" + std::string(161, 'm') + "\"\n",
         "dir/disc.cue:4: MESSAGE: 161 bytes, longer than the 160 CD-TEXT carries"},
        // Titles of 41 bytes: track 75's (line 226) takes the packs past 253.
        {manyTracks,
         "dir/disc.cue:226: the texts up to this TITLE need 257 CD-TEXT packs, more than the 253 a block holds"},
    };
    // Each sheet parses without error; these limits are found only when the texts are turned into
    // CD-TEXT entries.
    for (const auto& c : cases) {
        CueSheet sheet;
        std::string error;
        ASSERT_TRUE(tarrow_cli::parseCueSheet("dir/disc.cue", c.sheet, &sheet, &error)) << error;
        std::vector<emulator::CdTextEntry> entries;
        EXPECT_FALSE(tarrow_cli::cueCdTextEntries(sheet, &entries, &error));
        EXPECT_EQ(error, c.message);
    }
    // A sheet in ISO 8859-1 already (not UTF-8) is taken as it is.
    const CueSheet latin = parsed(head + "TITLE \"Caf\xE9\"\n");
    std::vector<emulator::CdTextEntry> entries;
    std::string error;
    ASSERT_TRUE(tarrow_cli::cueCdTextEntries(latin, &entries, &error)) << error;
    // entries[1] is track 1, since entries[0] holds the disc texts.
    EXPECT_EQ(entries[1].title, "Caf\xE9");
}

}  // namespace
