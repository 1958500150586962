// CUE sheets as burn input: commands, their arguments and their order are
// checked line by line; each refusal names the line.
#include "tools/tarrow/cue_sheet.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "emulator/virtual_drive.h"
#include "platform/files.h"

namespace tarrow_cli {

namespace {

// readCueSheet refuses a larger file by its stat size before reading, and reads at most this many
// bytes.
constexpr std::size_t kMaxCueBytes = 1 << 20;

// Ordered like CueTextField, so index f is field f for line's dispatch, the text errors and
// cueTextKeyword.
const char* const kTextKeywords[kTextFields] = {"TITLE", "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER", "MESSAGE"};

std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Frames run 75 to the second and 4500 to the minute: 4577 frames give 01:01:02.
std::string msf(std::int32_t frames) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", frames / 4500, (frames / 75) % 60, frames % 75);
    return buf;
}

// mm:ss:ff with seconds below 60 and frames below 75.
bool parseMsf(const std::string& s, std::int32_t* frames) {
    // Each part takes at most three digits, so minutes go up to 999; a fourth digit stops the scan
    // and the next ':' test fails. "74:59:74" gives (74·60 + 59)·75 + 74 = 337499 frames.
    int part[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != ':') return false;
            ++i;
        }
        const std::size_t begin = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - begin < 3)
            part[k] = part[k] * 10 + (s[i++] - '0');
        if (i == begin) return false;
    }
    if (i != s.size() || part[1] > 59 || part[2] > 74) return false;
    *frames = (part[0] * 60 + part[1]) * 75 + part[2];
    return true;
}

// A number of one to three digits.
bool parseNumber(const std::string& s, int* n) {
    // Leading zeros are allowed ("01" is 1); a sign or any other character refuses the number.
    if (s.empty() || s.size() > 3) return false;
    *n = 0;
    for (char ch : s) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
        *n = *n * 10 + (ch - '0');
    }
    return true;
}

// CCOOOYYSSSSS: country and owner letters or digits, year and serial digits.
bool validIsrc(const std::string& s) {
    if (s.size() != 12) return false;
    for (std::size_t i = 0; i < 12; ++i) {
        const unsigned char ch = static_cast<unsigned char>(s[i]);
        // The ch < 0x80 test keeps the first five characters to ASCII capitals even where the
        // locale's isupper accepts more.
        const bool ok = i < 5 ? (std::isdigit(ch) || (std::isupper(ch) && ch < 0x80)) : std::isdigit(ch) != 0;
        if (!ok) return false;
    }
    return true;
}

// The slash is kept so a file name can be appended directly: "cd/disc.cue" gives "cd/". A bare
// name gives an empty string, leaving FILE names relative to the current folder.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The words of a line; a quoted string is one word (quotes removed). False
// for a quote that is not closed.
bool splitWords(const std::string& line, std::vector<std::string>* out) {
    // A quote opens a word only at its start; inside an unquoted word it is an ordinary character.
    // `"a"b` gives two words, a and b, and `""` gives one empty word.
    out->clear();
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return true;
        std::string w;
        if (line[i] == '"') {
            const auto close = line.find('"', i + 1);
            if (close == std::string::npos) return false;
            w = line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        out->push_back(w);
    }
}

// Writes straight into the caller's sheet and error through references. The constructor resets the
// sheet, line takes each line in order, and finish runs once at the end. FILE, INDEX and the track
// commands always apply to the last FILE and the last TRACK seen so far, so order in the sheet
// decides what each line belongs to. A refusal leaves the sheet filled up to the failing line.
class Parser {
public:
    Parser(const std::string& name, CueSheet* sheet, std::string* error) : sheet_(*sheet), error_(*error) {
        sheet_ = CueSheet{};
        sheet_.name = name;
    }

    bool line(int number, const std::string& content) {
        line_ = number;
        // Blank and whitespace-only lines give no words and are accepted.
        if (!splitWords(content, &w_)) return fail("a quoted text is not closed");
        if (w_.empty()) return true;
        // Commands are matched case-insensitively; arguments keep their case except where a method
        // converts them.
        const std::string key = upper(w_[0]);
        // Everything after REM is ignored, quoted or not.
        if (key == "REM") return true;  // comments, genre, date, ripper notes
        if (key == "CATALOG") return catalog();
        if (key == "FILE") return file();
        if (key == "TRACK") return track();
        if (key == "INDEX") return index();
        if (key == "PREGAP" || key == "POSTGAP") return gap(key == "PREGAP");
        if (key == "FLAGS") return flags();
        if (key == "ISRC") return isrc();
        for (int f = 0; f < kTextFields; ++f)
            if (key == kTextKeywords[f]) return text(f);
        if (key == "CDTEXTFILE")
            return fail("CDTEXTFILE is not supported: give the texts as TITLE, PERFORMER, ... lines");
        return fail("unknown command " + w_[0]);
    }

    bool finish() {
        // No line can be named for a missing track, so only the sheet name prefixes this message.
        if (sheet_.tracks.empty()) return fail0(sheet_.name + ": no TRACK in the cue sheet");
        for (const auto& t : sheet_.tracks)
            if (!t.index(1)) return failAt(t.line, "track " + std::to_string(t.number) + " has no INDEX 01");
        // Every FILE must be used by some INDEX: in FILE a, FILE b, TRACK 01 ..., file a holds
        // none and is refused at its own line. A FILE after the last INDEX fails here too.
        for (std::size_t f = 0; f < sheet_.files.size(); ++f) {
            bool used = false;
            for (const auto& t : sheet_.tracks)
                for (const auto& x : t.indexes) used = used || x.file == static_cast<int>(f);
            if (!used) return failAt(sheet_.files[f].line, "FILE \"" + sheet_.files[f].name + "\" holds no INDEX");
        }
        return true;
    }

private:
    bool failAt(int line, const std::string& text) {
        error_ = sheet_.at(line, text);
        return false;
    }
    bool fail(const std::string& text) { return failAt(line_, text); }
    bool fail0(const std::string& text) {
        error_ = text;
        return false;
    }
    // w_ holds the keyword as well, so n arguments means n + 1 words. "INDEX 01" with n = 2
    // reports a missing argument.
    bool arguments(std::size_t n, const char* usage) {
        if (w_.size() == n + 1) return true;
        return fail(upper(w_[0]) + (w_.size() <= n ? ": missing argument" : ": too many arguments") + " (" + usage +
                    ")");
    }
    // INDEX, PREGAP, POSTGAP, FLAGS and ISRC all apply to the last TRACK; before the first one
    // they are refused.
    CueTrack* current(const char* what) {
        if (!sheet_.tracks.empty()) return &sheet_.tracks.back();
        fail(std::string(what) + " before the first TRACK");
        return nullptr;
    }

    bool catalog() {
        if (!arguments(1, "CATALOG 13 digits")) return false;
        if (!sheet_.tracks.empty()) return fail("CATALOG must come before the first TRACK");
        // catalogLine doubles as the "already given" mark, since line numbers start at 1.
        if (sheet_.catalogLine)
            return fail("a second CATALOG (the first is on line " + std::to_string(sheet_.catalogLine) + ")");
        const std::string& mcn = w_[1];
        bool digits = mcn.size() == 13;
        for (char ch : mcn) digits = digits && std::isdigit(static_cast<unsigned char>(ch));
        if (!digits) return fail("CATALOG \"" + mcn + "\": the catalogue number must be 13 digits");
        sheet_.catalog = mcn;
        sheet_.catalogLine = line_;
        return true;
    }

    bool file() {
        // The type is checked before the name, so an unknown type is reported even for an empty
        // name.
        if (!arguments(2, "FILE \"name\" WAVE|BINARY")) return false;
        const std::string type = upper(w_[2]);
        CueFile f;
        if (type == "WAVE")
            f.type = CueFile::Wave;
        else if (type == "BINARY")
            f.type = CueFile::Binary;
        else if (type == "MOTOROLA")
            return fail("MOTOROLA (big-endian) files are not supported: use WAVE or BINARY");
        else
            return fail("file type " + w_[2] + " is not supported (WAVE or BINARY)");
        if (w_[1].empty()) return fail("FILE without a name");
        f.name = w_[1];
        // The empty name was refused above, so f.name[0] exists. Absolute names are kept as they
        // are; others are joined to the sheet's folder.
        f.path = f.name[0] == '/' ? f.name : directoryOf(sheet_.name) + f.name;
        f.line = line_;
        sheet_.files.push_back(f);
        return true;
    }

    bool track() {
        if (!arguments(2, "TRACK nn AUDIO|MODE1/2048|MODE1/2352")) return false;
        // The track starts in the last FILE, so at least one must precede it.
        if (sheet_.files.empty()) return fail("TRACK before the first FILE");
        CueTrack t;
        if (!parseNumber(w_[1], &t.number) || t.number < 1 || t.number > 99)
            return fail("track number \"" + w_[1] + "\" is not between 1 and 99");
        // The first track may carry any number from 1 to 99; each later one must be exactly one
        // more than the last.
        if (!sheet_.tracks.empty() && t.number != sheet_.tracks.back().number + 1)
            return fail("track " + std::to_string(t.number) + " follows track " +
                        std::to_string(sheet_.tracks.back().number) + ": tracks must be numbered one after another");
        const std::string type = upper(w_[2]);
        if (type == "AUDIO")
            t.mode = CueTrack::Audio;
        else if (type == "MODE1/2048")
            t.mode = CueTrack::Mode1_2048;
        else if (type == "MODE1/2352")
            t.mode = CueTrack::Mode1_2352;
        else
            return fail("track type " + w_[2] + " is not supported (AUDIO, MODE1/2048 or MODE1/2352)");
        // A data track needs raw sectors, so it may start only in a BINARY file.
        if (t.mode != CueTrack::Audio && sheet_.files.back().type == CueFile::Wave)
            return fail("a " + type + " track cannot come from a WAVE file");
        t.line = line_;
        sheet_.tracks.push_back(t);
        return true;
    }

    bool index() {
        if (!arguments(2, "INDEX nn mm:ss:ff")) return false;
        CueTrack* t = current("INDEX");
        if (!t) return false;
        CueIndex x;
        if (!parseNumber(w_[1], &x.number) || x.number > 99)
            return fail("index number \"" + w_[1] + "\" is not between 0 and 99");
        if (!parseMsf(w_[2], &x.frames))
            return fail("\"" + w_[2] + "\" is not a time mm:ss:ff (seconds below 60, frames below 75)");
        // The first index must be 00 or 01, and each later one exactly one more: 00, 01, 02 is
        // accepted, while 01, 03 is refused.
        if (!t->indexes.empty() && x.number != t->indexes.back().number + 1)
            return fail("INDEX " + w_[1] + " follows INDEX " + std::to_string(t->indexes.back().number) +
                        ": indexes must be numbered one after another");
        if (t->indexes.empty() && x.number > 1) return fail("the first index of a track must be INDEX 00 or 01");
        // The index belongs to the last FILE. A FILE line between a track's indexes moves the rest
        // of that track into the new file, which the next check keeps to BINARY for data tracks.
        x.file = static_cast<int>(sheet_.files.size()) - 1;
        if (sheet_.files[static_cast<std::size_t>(x.file)].type == CueFile::Wave && t->mode != CueTrack::Audio)
            return fail("a data track cannot continue in a WAVE file");
        // The previous position in the same file, of this or an earlier track.
        for (auto tr = sheet_.tracks.rbegin(); tr != sheet_.tracks.rend(); ++tr) {
            if (tr->indexes.empty()) continue;
            const CueIndex& prev = tr->indexes.back();
            if (prev.file == x.file && x.frames < prev.frames)
                return fail("INDEX " + w_[1] + " at " + msf(x.frames) + " lies before the previous index (" +
                            msf(prev.frames) + ", line " + std::to_string(prev.line) + ")");
            break;
        }
        // A POSTGAP needs INDEX 01 first, so any INDEX after it would fall past the track's end.
        if (t->postgapLine) return fail("INDEX after POSTGAP");
        x.line = line_;
        t->indexes.push_back(x);
        return true;
    }

    bool gap(bool pre) {
        if (!arguments(1, pre ? "PREGAP mm:ss:ff" : "POSTGAP mm:ss:ff")) return false;
        CueTrack* t = current(pre ? "PREGAP" : "POSTGAP");
        if (!t) return false;
        std::int32_t frames = 0;
        if (!parseMsf(w_[1], &frames))
            return fail("\"" + w_[1] + "\" is not a time mm:ss:ff (seconds below 60, frames below 75)");
        // The line field, bound by reference, both detects a second gap and records this one.
        int& line = pre ? t->pregapLine : t->postgapLine;
        if (line)
            return fail(std::string("a second ") + (pre ? "PREGAP" : "POSTGAP") + " for track " +
                        std::to_string(t->number));
        if (pre && !t->indexes.empty()) return fail("PREGAP must come before the track's INDEX lines");
        // The gap lengths are silence kept beside the indexes and are not positions in any file.
        if (!pre && !t->index(1)) return fail("POSTGAP must come after the track's INDEX 01");
        (pre ? t->pregap : t->postgap) = frames;
        line = line_;
        return true;
    }

    bool flags() {
        CueTrack* t = current("FLAGS");
        if (!t) return false;
        // Any number of flags may follow, in any case; a flag repeated on one line is accepted.
        if (w_.size() < 2) return fail("FLAGS: missing argument (FLAGS DCP PRE 4CH)");
        if (t->flagsLine) return fail("a second FLAGS for track " + std::to_string(t->number));
        for (std::size_t i = 1; i < w_.size(); ++i) {
            const std::string f = upper(w_[i]);
            if (f == "DCP")
                t->copyPermitted = true;
            else if (f == "PRE")
                t->preEmphasis = true;
            else if (f == "4CH")
                t->fourChannel = true;
            else if (f == "SCMS")
                return fail("flag SCMS is not supported (DCP, PRE or 4CH)");
            else
                return fail("unknown flag " + w_[i] + " (DCP, PRE or 4CH)");
        }
        // DCP is allowed on any track; PRE and 4CH only on audio tracks.
        if (t->mode != CueTrack::Audio && (t->preEmphasis || t->fourChannel))
            return fail("PRE and 4CH are flags of audio tracks only");
        t->flagsLine = line_;
        return true;
    }

    bool isrc() {
        if (!arguments(1, "ISRC CCOOOYYSSSSS")) return false;
        CueTrack* t = current("ISRC");
        if (!t) return false;
        if (t->isrcLine) return fail("a second ISRC for track " + std::to_string(t->number));
        // An ISRC is accepted only on audio tracks, after a TRACK line, and once per track.
        if (t->mode != CueTrack::Audio) return fail("ISRC on a data track");
        if (!validIsrc(w_[1]))
            return fail("ISRC \"" + w_[1] +
                        "\" is not 12 characters CCOOOYYSSSSS (5 capital letters or digits, 7 digits)");
        t->isrc = w_[1];
        t->isrcLine = line_;
        return true;
    }

    bool text(int field) {
        if (!arguments(1, "TITLE \"text\"")) return false;
        // Before the first TRACK the text belongs to the disc, afterwards to the last track. A
        // repeated keyword for the same owner is refused by the line already stored.
        CueTexts& texts = sheet_.tracks.empty() ? sheet_.texts : sheet_.tracks.back().texts;
        const std::string owner =
            sheet_.tracks.empty() ? "the disc" : "track " + std::to_string(sheet_.tracks.back().number);
        if (texts.line[field])
            return fail(std::string("a second ") + kTextKeywords[field] + " for " + owner + " (the first is on line " +
                        std::to_string(texts.line[field]) + ")");
        texts.text[field] = w_[1];
        texts.line[field] = line_;
        return true;
    }

    CueSheet& sheet_;
    std::string& error_;
    std::vector<std::string> w_;
    int line_ = 0;
};

}  // namespace

// A field outside 0 to kTextFields - 1 gives "?" in place of a keyword.
const char* cueTextKeyword(int field) { return field >= 0 && field < kTextFields ? kTextKeywords[field] : "?"; }

// Linear search; null when the track has no index with that number, which finish uses to require
// INDEX 01.
const CueIndex* CueTrack::index(int number) const {
    for (const auto& x : indexes)
        if (x.number == number) return &x;
    return nullptr;
}

std::string CueSheet::at(int line, const std::string& text) const {
    return name + ":" + std::to_string(line) + ": " + text;
}

// A NUL byte anywhere marks the input as binary, and it is refused before any line is parsed.
bool parseCueSheet(const std::string& name, const std::string& content, CueSheet* sheet, std::string* error) {
    if (content.find('\0') != std::string::npos) {
        *error = name + ": not a cue sheet (binary data)";
        return false;
    }
    Parser parser(name, sheet, error);
    std::size_t pos = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // UTF-8 byte order mark
    int number = 0;
    // Lines split on '\n' with a trailing '\r' dropped, so CRLF sheets work. Numbering counts
    // blank lines from 1, a last line without a newline is still parsed, and a final newline adds
    // no empty line.
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!parser.line(++number, line)) return false;
        pos = end + 1;
    }
    return parser.finish();
}

bool readCueSheet(const std::string& path, CueSheet* sheet, std::string* error) {
    struct stat st;
    // stat comes before reading so a directory, a device or an oversized file is refused with its
    // own message; errno is turned into the platform's error code for the text.
    if (::stat(path.c_str(), &st) != 0) {
        *error = path + ": " + platform::fileErrorText(path.c_str(), platform::win32ErrorFromErrno(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCueBytes) {
        *error = path + ": " + std::to_string(st.st_size) + " bytes, too large for a cue sheet (at most " +
                 std::to_string(kMaxCueBytes) + ")";
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!platform::readFileBytes(path.c_str(), kMaxCueBytes, bytes)) {
        *error = path + ": " + platform::fileErrorText(path.c_str(), platform::GetLastError());
        return false;
    }
    return parseCueSheet(path, std::string(bytes.begin(), bytes.end()), sheet, error);
}

}  // namespace tarrow_cli

namespace tarrow_cli {

namespace {

// text in ISO 8859-1 by the image loader's rule (emulator::cueTextToLatin1).
// False with the character that has no ISO 8859-1 form, or a control character.
bool toLatin1(const std::string& text, std::string* out, std::string* why) {
    std::uint32_t cp = 0;
    std::string character;
    // On failure cp and character describe the first character that cannot be converted, shown as,
    // for instance, U+20AC.
    if (!emulator::cueTextToLatin1(text, out, &cp, &character)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
        *why = "the character " + character + " (" + buf + ") has no ISO 8859-1 form, the character set of CD-TEXT";
        return false;
    }
    for (char ch : *out) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The C0 controls (tab included), DEL and the C1 range 0x80 to 0x9F are all refused once
        // the text is in ISO 8859-1.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            *why = "a control character cannot be carried in CD-TEXT";
            return false;
        }
    }
    return true;
}

}  // namespace

bool cueCdTextEntries(const CueSheet& sheet, std::vector<emulator::CdTextEntry>* entries, std::string* error) {
    entries->clear();
    // Without a single text anywhere the entries stay empty and no pack count is made.
    bool any = !sheet.texts.empty();
    for (const auto& t : sheet.tracks) any = any || !t.texts.empty();
    if (!any) return true;
    // Entry 0 is the disc and entry i + 1 is the i-th track, so every track keeps a slot even when
    // it has no texts.
    std::vector<const CueTexts*> owners{&sheet.texts};
    for (const auto& t : sheet.tracks) owners.push_back(&t.texts);
    std::vector<emulator::CdTextEntry> out(owners.size());
    int packs = 0;  // of the fields before this one
    // Each field that any owner gives takes whole packs of 12 bytes. Every owner's text counts
    // plus a terminating byte, empty texts included, and packs holds the total for the earlier
    // fields.
    for (int f = 0; f < kTextFields; ++f) {
        bool used = false;
        for (const auto* t : owners) used = used || t->line[f] != 0;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < owners.size(); ++i) {
            const CueTexts& t = *owners[i];
            std::string latin, why;
            // Conversion and the 160-byte limit are checked for every owner's text, even in fields
            // no owner uses.
            if (!toLatin1(t.text[f], &latin, &why)) {
                *error = sheet.at(t.line[f], std::string(kTextKeywords[f]) + ": " + why);
                return false;
            }
            if (latin.size() > kMaxCdTextBytes) {
                *error = sheet.at(t.line[f], std::string(kTextKeywords[f]) + ": " + std::to_string(latin.size()) +
                                                 " bytes, longer than the " + std::to_string(kMaxCdTextBytes) +
                                                 " CD-TEXT carries");
                return false;
            }
            std::string* dest[kTextFields] = {&out[i].title,    &out[i].performer, &out[i].songwriter,
                                              &out[i].composer, &out[i].arranger,  &out[i].message};
            *dest[f] = latin;
            // An unused field costs no packs; its entries stay empty.
            if (!used) continue;
            bytes += latin.size() + 1;
            // (bytes + 11) / 12 rounds up to whole packs: a disc TITLE "Abc" and two tracks
            // without one give 4 + 1 + 1 = 6 bytes, so one pack.
            const int need = packs + static_cast<int>((bytes + 11) / 12);
            // The overflow is reported at the first owner past the limit that gave this text on a
            // line of its own; owners without a line are passed over.
            if (need > kMaxCdTextTextPacks && t.line[f]) {
                *error = sheet.at(t.line[f], "the texts up to this " + std::string(kTextKeywords[f]) + " need " +
                                                 std::to_string(need) + " CD-TEXT packs, more than the " +
                                                 std::to_string(kMaxCdTextTextPacks) + " a block holds");
                return false;
            }
        }
        // Each field starts on a fresh pack, so its rounded-up count is added to the running total
        // before the next field.
        packs += static_cast<int>((bytes + 11) / 12);
    }
    *entries = std::move(out);
    return true;
}

}  // namespace tarrow_cli
