// CUE sheets as burn input: the disc a user asks for, read from a cue sheet
// line by line. Every refusal names the sheet and the line ("disc.cue:12: ...")
// and so does every later check of an entry (its line is kept with it).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarrow_cli {

// The CD-TEXT fields a cue sheet gives, in pack-type order (0x80 to 0x85).
enum CueTextField { kTitle, kPerformer, kSongwriter, kComposer, kArranger, kMessage, kTextFields };
const char* cueTextKeyword(int field);  // "TITLE", "PERFORMER", ...

struct CueTexts {
    std::array<std::string, kTextFields> text;  // as the sheet holds them (no conversion)
    std::array<int, kTextFields> line{};        // 0: not given
    bool empty() const {
        for (const auto& t : text)
            if (!t.empty()) return false;
        return true;
    }
};

struct CueFile {
    enum Type { Wave, Binary };  // BINARY: raw little-endian CD-DA or sectors
    std::string name;            // as written in the sheet
    std::string path;            // relative names resolved against the sheet's folder
    Type type = Wave;
    int line = 0;
};

struct CueIndex {
    int number = 0;           // 0..99
    int file = 0;             // index into CueSheet::files
    std::int32_t frames = 0;  // position in that file, in 1/75 s
    int line = 0;
};

struct CueTrack {
    enum Mode { Audio, Mode1_2048, Mode1_2352 };
    int number = 0;
    Mode mode = Audio;
    int line = 0;
    std::vector<CueIndex> indexes;         // increasing numbers; always holds INDEX 01
    std::int32_t pregap = 0, postgap = 0;  // PREGAP/POSTGAP: silence not in any file
    int pregapLine = 0, postgapLine = 0;
    bool copyPermitted = false, preEmphasis = false, fourChannel = false;  // FLAGS DCP PRE 4CH
    int flagsLine = 0;
    std::string isrc;
    int isrcLine = 0;
    CueTexts texts;

    const CueIndex* index(int number) const;
    int sectorBytes() const { return mode == Mode1_2048 ? 2048 : 2352; }
};

struct CueSheet {
    std::string name;     // the sheet's path as given, used in messages
    std::string catalog;  // CATALOG (MCN), 13 digits
    int catalogLine = 0;
    CueTexts texts;  // disc texts
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;

    // "disc.cue:12: text"
    std::string at(int line, const std::string& text) const;
};

// Parses the text of a sheet; name is used in messages and to resolve file
// names. False with the first fault, naming its line, in *error.
bool parseCueSheet(const std::string& name, const std::string& content, CueSheet* sheet, std::string* error);
// Reads and parses a sheet from a file (at most 1 MiB of text).
bool readCueSheet(const std::string& path, CueSheet* sheet, std::string* error);

}  // namespace tarrow_cli

namespace emulator {
struct CdTextEntry;
}

namespace tarrow_cli {

// The most CD-TEXT packs of one block the texts may take (sequence numbers
// 0 to 255, three of them for the size information).
constexpr int kMaxCdTextTextPacks = 253;
// The longest text of one field.
constexpr std::size_t kMaxCdTextBytes = 160;

// The sheet's texts as the CD-TEXT entries of block 0: entry 0 the disc's,
// then one for every track (an empty text where the sheet gives none, so no
// track takes another's). Texts are converted from UTF-8 to ISO 8859-1 (a
// text that is not UTF-8 is taken as ISO 8859-1 already). Empty when the
// sheet has no texts. False, naming the line, for a character ISO 8859-1
// cannot carry, a control character, a text longer than 160 bytes, or texts
// that need more packs than a block holds.
bool cueCdTextEntries(const CueSheet& sheet, std::vector<emulator::CdTextEntry>* entries, std::string* error);

}  // namespace tarrow_cli
