// BIN/CUE images: loading a disc from a cue sheet and its binary files, and
// saving the disc in the drive as one .bin file of raw 2352-byte sectors with
// a cue sheet beside it.
#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "emulator/virtual_drive.h"
#include "emulator/writer_state.h"
#include "platform/files.h"
#include "platform/output_file.h"

namespace emulator {

namespace {

// Cue sheets larger than this (1 << 20, i.e. 1,048,576 bytes) are refused before they are read,
// and the same figure caps the read itself.
constexpr std::size_t kMaxCueBytes = 1 << 20;
// Counted per getline, blank lines included, so a sheet of more than 20,000 lines fails even when
// it is under the byte limit.
constexpr std::size_t kMaxCueLines = 20000;
// 100 minutes at 75 blocks a second is 450,000 blocks; loadCue rejects a track whose computed
// length is longer.
constexpr std::int64_t kMaxTrackBlocks = 100 * 60 * 75;  // longer than any disc

// Always returns false, so a caller can fail with one statement, return setError(...); with a null
// error pointer the text is dropped.
bool setError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// The operating system's reason for the last failure of a C library call on
// path, in words.
std::string reason(const std::string& path) {
    // Reads errno, so it has to be called right after the failing call, before anything else can
    // overwrite errno.
    return platform::fileErrorText(path.c_str(), platform::win32ErrorFromErrno(errno));
}

// True for a regular file (its size in *size); otherwise false with the reason
// in words: a directory, a device or a missing file is never read.
bool regularFile(const std::string& path, std::uint64_t* size, std::string* error) {
    struct stat st;
    // stat fails for a missing or unreachable path; the message then carries the system's reason.
    if (::stat(path.c_str(), &st) != 0) return setError(error, path + ": " + reason(path));
    if (S_ISDIR(st.st_mode)) return setError(error, path + ": is a directory");
    if (!S_ISREG(st.st_mode)) return setError(error, path + ": not a regular file");
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// Writes bytes to an open output; false with the reason in words.
bool writeAll(platform::FileHandle h, const void* data, std::size_t bytes, const std::string& name,
              std::string* error) {
    ulong32 written = 0;
    // A short write, where fewer bytes than asked were written, counts as a failure just like a
    // failed call.
    if (platform::WriteFile(h, data, static_cast<ulong32>(bytes), &written) && written == bytes) return true;
    return setError(error,
                    "cannot write " + name + ": " + platform::fileErrorText(name.c_str(), platform::GetLastError()));
}

// Opens an output's temporary for writing; false with the reason in words.
bool openOutput(platform::OutputFile& out, const std::string& name, platform::FileHandle* h, std::string* error) {
    std::string why;
    // The handle is created on out.path(), the temporary's path, while error messages name the
    // final file.
    if (!out.open(name, {}, &why)) return setError(error, why);
    *h = platform::CreateFileA(out.path().c_str(), platform::kGenericWrite, 0, platform::kOpenAlways,
                               platform::kFileAttributeNormal);
    if (*h == platform::kInvalidHandle)
        return setError(
            error, "cannot write " + name + ": " + platform::fileErrorText(name.c_str(), platform::GetLastError()));
    return true;
}

std::string directoryOf(const std::string& path) {
    // The directory keeps its trailing slash so a relative name can be appended directly:
    // "discs/a.cue" gives "discs/". A path with no slash gives "", which leaves relative names as
    // they are.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string baseName(const std::string& path) {
    // E.g. "discs/a.bin" gives "a.bin", the form saveCue writes on its FILE line.
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Splits a cue line into words; a quoted string is one word.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::string w;
        // E.g. FILE "My Disc.bin" BINARY gives FILE, My Disc.bin and BINARY; the quotes are
        // dropped, "" yields an empty word, and a quote left open runs to the end of the line.
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') w += line[i++];
            // Steps past the closing quote; with an unclosed quote i passes the end and the outer
            // loop stops.
            ++i;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
        }
        out.push_back(w);
    }
    return out;
}

bool parseMsf(const std::string& s, std::int32_t* frames) {
    int m, sec, f;
    char c1, c2;
    std::istringstream in(s);
    // Accepts mm:ss:ff with 0-99 minutes, 0-59 seconds and 0-74 frames; anything after the frames
    // is ignored. E.g. "01:02:03" is (1*60+2)*75+3 = 4653 frames.
    if (!(in >> m >> c1 >> sec >> c2 >> f) || c1 != ':' || c2 != ':' || m < 0 || m > 99 || sec < 0 || sec > 59 ||
        f < 0 || f > 74)
        return false;
    *frames = (m * 60 + sec) * 75 + f;
    return true;
}

// The inverse of parseMsf, with no 150-frame offset because these are positions within the .bin.
// For 4653: minutes 4653/4500 = 1, seconds 62 % 60 = 2, frames 3, giving "01:02:03".
std::string msf(std::int64_t frames) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(frames / 4500),
                  static_cast<int>((frames / 75) % 60), static_cast<int>(frames % 75));
    return buf;
}

// Keywords and type names are compared after this, so cue commands are case-insensitive.
std::string upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // A double quote inside the text becomes a single quote, because words() cannot keep a quote
    // inside a quoted word.
    for (char ch : s) out += ch == '"' ? '\'' : ch;
    return out + "\"";
}

// One TRACK of the sheet as parsed. mode is 0 for audio and 1 or 2 for data, and sectorSize is the
// bytes per block in its file. file indexes the FILE list, and index0 and index1 stay -1 until
// their INDEX line is read.
struct CueTrack {
    int number = 0;
    int mode = 0;
    int sectorSize = kRawSector;
    int file = -1;
    std::int32_t index0 = -1, index1 = -1;  // frames in the file
    std::int32_t pregapCommand = 0;         // PREGAP: not in the file
    // Blocks from REM RUNOUT, clamped to 0-1000 when parsed.
    std::int32_t runOut = 0;
    // The REM SESSION number in force when the TRACK line was read.
    int session = 1;
    bool preEmphasis = false, copy = false;
    std::string isrc;
    CdTextEntry text;
};

}  // namespace

// Parses the whole sheet first, then turns INDEX times into byte offsets and lengths, builds a
// Disc and only then inserts it. Any failure therefore returns false and leaves the drive as it
// was.
bool VirtualDrive::loadCue(const std::string& cuePath, std::string* error) {
    std::uint64_t cueSize = 0;
    if (!regularFile(cuePath, &cueSize, error)) return false;
    if (cueSize > kMaxCueBytes)
        return setError(error, cuePath + ": " + std::to_string(cueSize) +
                                   " bytes, too large for a cue sheet (at most " + std::to_string(kMaxCueBytes) + ")");
    std::vector<unsigned char> bytes;
    if (!platform::readFileBytes(cuePath.c_str(), kMaxCueBytes, bytes))
        return setError(error, cuePath + ": " + platform::fileErrorText(cuePath.c_str(), platform::GetLastError()));
    std::string content(bytes.begin(), bytes.end());
    // A NUL byte anywhere makes the file count as binary data rather than text, e.g. a .bin opened
    // in place of its sheet.
    if (content.find('\0') != std::string::npos) return setError(error, cuePath + ": not a cue sheet (binary data)");

    struct CueFile {
        std::string path;
        std::uint64_t size = 0;
    };
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
    CdTextEntry discText;
    // state starts as "CLOSED", so a sheet without REM DISC-STATE loads as a finalized disc.
    std::string mcn, state = "CLOSED";
    // Only ever rises through std::max, so a lower REM SESSION number later in the sheet has no
    // effect.
    int session = 1;
    // Stays 0 unless REM DISC-ID is given; a value that is not hex also gives 0.
    std::uint32_t discId = 0;
    std::istringstream lines(content);
    std::string line;
    std::size_t lineCount = 0;
    while (std::getline(lines, line)) {
        if (++lineCount > kMaxCueLines) return setError(error, "cue sheet too long");
        auto w = words(line);
        if (w.empty()) continue;
        std::string key = upper(w[0]);
        // CD-TEXT lines before the first TRACK describe the disc; later ones describe the most
        // recent track.
        CdTextEntry& text = tracks.empty() ? discText : tracks.back().text;
        // A missing argument reads as an empty word, so atoi on it yields 0 and parseMsf on it
        // fails.
        auto arg = [&](std::size_t i) { return i < w.size() ? w[i] : std::string(); };
        // A text with a character CD-TEXT cannot carry is kept as its bytes.
        auto cdText = [](const std::string& t) {
            std::string latin;
            return cueTextToLatin1(t, &latin) ? latin : t;
        };
        // Keywords this chain does not test, and REM lines with other words, are skipped without
        // error.
        if (key == "REM") {
            std::string what = upper(arg(1));
            if (what == "SESSION")
                session = std::max(session, std::atoi(arg(2).c_str()));
            else if (what == "RUNOUT" && !tracks.empty())
                tracks.back().runOut = std::clamp(std::atoi(arg(2).c_str()), 0, 1000);
            else if (what == "DISC-STATE")
                state = upper(arg(2));
            else if (what == "DISC-ID")
                discId = static_cast<std::uint32_t>(std::strtoul(arg(2).c_str(), nullptr, 16));
        } else if (key == "CATALOG") {
            mcn = arg(1);
            if (mcn.size() != 13 || !std::all_of(mcn.begin(), mcn.end(), ::isdigit))
                return setError(error, "CATALOG needs 13 digits");
        } else if (key == "FILE") {
            std::string type = upper(arg(2));
            if (type != "BINARY") return setError(error, "only BINARY files are supported: " + line);
            CueFile f;
            // A name starting with '/' is used as it stands; any other name is taken relative to
            // the cue sheet's directory.
            f.path = arg(1).size() && arg(1)[0] == '/' ? arg(1) : directoryOf(cuePath) + arg(1);
            // Each FILE is checked as a readable regular file while parsing, so a bad path fails
            // the load here rather than at a later sector read. Its size is kept for the last
            // track's length.
            if (!regularFile(f.path, &f.size, error)) return false;
            if (!std::ifstream(f.path, std::ios::binary)) return setError(error, f.path + ": " + reason(f.path));
            files.push_back(f);
        } else if (key == "TRACK") {
            // Each track belongs to the most recent FILE line, so at least one FILE must come
            // first.
            if (files.empty()) return setError(error, "TRACK before FILE");
            if (tracks.size() >= 99) return setError(error, "more than 99 tracks");
            CueTrack t;
            t.number = std::atoi(arg(1).c_str());
            std::string type = upper(arg(2));
            // sectorSize is what one block takes in the file: 2352 for raw sectors, or 2048 or
            // 2336 when the file holds only user data.
            if (type == "AUDIO")
                t.mode = 0, t.sectorSize = kRawSector;
            else if (type == "MODE1/2352")
                t.mode = 1, t.sectorSize = kRawSector;
            else if (type == "MODE1/2048")
                t.mode = 1, t.sectorSize = 2048;
            else if (type == "MODE2/2352")
                t.mode = 2, t.sectorSize = kRawSector;
            else if (type == "MODE2/2336")
                t.mode = 2, t.sectorSize = 2336;
            else
                return setError(error, "unsupported track type " + type);
            // The first track may have any number from 1 to 99, and each later one must be the
            // previous number plus one. So 3, 4, 5 loads but 3, 5 fails.
            int expected = tracks.empty() ? t.number : tracks.back().number + 1;
            if (t.number < 1 || t.number > 99 || t.number != expected)
                return setError(error, "bad track number: " + line);
            t.file = static_cast<int>(files.size()) - 1;
            t.session = session;
            tracks.push_back(t);
        } else if (key == "INDEX") {
            if (tracks.empty()) return setError(error, "INDEX before TRACK");
            std::int32_t f;
            if (!parseMsf(arg(2), &f)) return setError(error, "bad time: " + line);
            int idx = std::atoi(arg(1).c_str());
            // A repeated INDEX 00 or 01 overwrites the earlier one; INDEX 02 and above are
            // accepted but unused.
            if (idx == 0)
                tracks.back().index0 = f;
            else if (idx == 1)
                tracks.back().index1 = f;
        } else if (key == "PREGAP") {
            std::int32_t f;
            if (tracks.empty() || !parseMsf(arg(1), &f)) return setError(error, "bad PREGAP: " + line);
            tracks.back().pregapCommand = f;
        } else if (key == "FLAGS") {
            // FLAGS before any TRACK is ignored, and so are flags other than DCP and PRE.
            if (tracks.empty()) continue;
            for (std::size_t i = 1; i < w.size(); ++i) {
                std::string fl = upper(w[i]);
                if (fl == "DCP") tracks.back().copy = true;
                if (fl == "PRE") tracks.back().preEmphasis = true;
            }
        } else if (key == "ISRC") {
            // An ISRC of any length other than 12 is ignored without error.
            if (!tracks.empty() && arg(1).size() == 12) tracks.back().isrc = arg(1);
        } else if (key == "TITLE")
            text.title = cdText(arg(1));
        else if (key == "PERFORMER")
            text.performer = cdText(arg(1));
        else if (key == "SONGWRITER")
            text.songwriter = cdText(arg(1));
        else if (key == "COMPOSER")
            text.composer = cdText(arg(1));
        else if (key == "ARRANGER")
            text.arranger = cdText(arg(1));
        else if (key == "MESSAGE")
            text.message = cdText(arg(1));
    }
    if (files.empty()) return setError(error, cuePath + ": not a cue sheet (no FILE line)");
    if (tracks.empty()) return setError(error, "no tracks in " + cuePath);

    // Byte positions and lengths inside each file.
    Disc disc;
    disc.mcn = mcn;
    disc.discId = discId;
    // startByte[i] is the byte offset, in track i's file, of that track's INDEX 01 block.
    std::vector<std::uint64_t> startByte(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        CueTrack& t = tracks[i];
        if (t.index1 < 0) return setError(error, "track without INDEX 01");
        if (t.index0 > t.index1) return setError(error, "INDEX 00 after INDEX 01");
        // The track's data in the file begins at INDEX 00 when given, otherwise at INDEX 01.
        std::int32_t first = t.index0 >= 0 ? t.index0 : t.index1;
        bool firstInFile = i == 0 || tracks[i - 1].file != t.file;
        // A file's first track starts at first * sectorSize; a later track starts after the
        // previous track's blocks, counted in that track's sector size. E.g. a MODE1/2352 track,
        // then an AUDIO track with INDEX 00 00:10:00 (750) and INDEX 01 00:12:00 (900), gives
        // firstByte = 750*2352 = 1,764,000 and startByte = 1,764,000 + 150*2352 = 2,116,800.
        std::uint64_t firstByte =
            firstInFile ? std::uint64_t(first) * t.sectorSize
                        : startByte[i - 1] + std::uint64_t(std::max<std::int32_t>(0, first - tracks[i - 1].index1)) *
                                                 tracks[i - 1].sectorSize;
        startByte[i] = firstByte + std::uint64_t(t.index1 - first) * t.sectorSize;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        CueTrack& t = tracks[i];
        // A file's last track runs to the end of the file, dropping a partial trailing block: a
        // 10,000,000-byte file read from byte 2,116,800 gives 7,883,200 / 2352 = 3351 blocks. Any
        // other track ends where the next track's first index starts, so the next track's INDEX 00
        // gap becomes its pre-gap.
        bool lastInFile = i + 1 == tracks.size() || tracks[i + 1].file != t.file;
        std::int64_t length;
        if (lastInFile) {
            std::uint64_t size = files[static_cast<std::size_t>(t.file)].size;
            length = size > startByte[i] ? static_cast<std::int64_t>((size - startByte[i]) / t.sectorSize) : 0;
        } else {
            const CueTrack& n = tracks[i + 1];
            length = (n.index0 >= 0 ? n.index0 : n.index1) - t.index1;
        }
        if (length <= 0) return setError(error, "track " + std::to_string(t.number) + " is empty");
        if (length > kMaxTrackBlocks) return setError(error, "track " + std::to_string(t.number) + " is too long");
        // A rise in session number closes the previous session unfinalized, so addTrack opens a
        // new session. A jump of several numbers still yields only the next session.
        if (i > 0 && t.session > tracks[i - 1].session) disc.closeSession(false);
        TrackSpec spec;
        spec.mode = t.mode;
        // Pre-gap is the PREGAP frames plus the INDEX 00 to 01 gap, plus 150 for the first track,
        // whose first 150 blocks are never in the file. In the example above, track 2 gets 150.
        // addTrack raises the first pre-gap of any session to at least 150.
        spec.pregap = t.pregapCommand + (t.index0 >= 0 ? t.index1 - t.index0 : 0) + (i == 0 ? 150 : 0);
        // Run-out is cut so at least one block remains, and it is taken out of spec.length.
        // addTrack adds it back, so the track still spans all the counted blocks.
        spec.runOut = std::min<std::int32_t>(t.runOut, static_cast<std::int32_t>(length) - 1);
        spec.length = static_cast<std::int32_t>(length) - spec.runOut;
        spec.preEmphasis = t.preEmphasis;
        spec.copyPermitted = t.copy;
        spec.isrc = t.isrc;
        // Source index 0 is the INDEX 01 block. Pre-gap bytes in the file are skipped, because
        // readRaw builds pre-gap sectors itself.
        spec.source = fileSource(files[static_cast<std::size_t>(t.file)].path, startByte[i], t.sectorSize);
        disc.addTrack(spec);
    }
    // APPENDABLE closes the last session without finalizing, OPEN leaves it open, and anything
    // else finalizes the disc.
    if (state == "APPENDABLE")
        disc.closeSession(false);
    else if (state != "OPEN")
        disc.closeSession(true);
    // Chosen from the first track's mode alone.
    disc.discType = tracks.front().mode == 2 ? 0x20 : 0x00;
    // When the image is larger than the capacity, the capacity is raised to the lead-out so the
    // recorded area fits.
    if (disc.leadOut() > disc.capacity()) disc.setCapacity(disc.leadOut());

    // Entry 0 is the disc, followed by one entry per track in order; packs are built only if some
    // field is non-empty.
    std::vector<CdTextEntry> texts;
    texts.push_back(discText);
    bool anyText = !discText.empty();
    for (const auto& t : tracks) {
        texts.push_back(t.text);
        anyText = anyText || !t.text.empty();
    }
    if (anyText) disc.cdText = buildCdTextPacks(texts, tracks.front().number);
    insert(std::move(disc));
    // The cue sheet is listed first, then each FILE path in sheet order.
    imageFiles_.assign(1, cuePath);
    for (const CueFile& f : files) imageFiles_.push_back(f.path);
    return true;
}

bool VirtualDrive::saveCue(const std::string& cuePath, std::string* error) const {
    if (!disc_) return setError(error, "no disc in the drive");
    const Disc& d = *disc_;
    if (d.tracks().empty()) return setError(error, "the disc is blank");
    std::string binPath = cuePath;
    // The extension is matched in any case, so "disc.CUE" and "disc" both give "disc.bin". ".cue"
    // alone is not over 4 characters and gives ".cue.bin".
    if (binPath.size() > 4 && upper(binPath.substr(binPath.size() - 4)) == ".CUE") binPath.resize(binPath.size() - 4);
    binPath += ".bin";

    // Both files are written under temporary names beside them and renamed
    // over the old image only when complete: on any failure the old image is
    // intact (its BIN may be where the disc being saved is read from).
    platform::OutputFile binOut, cueOut;
    platform::FileHandle bin = platform::kInvalidHandle;
    // Holds a reference to the handle variable and closes whatever that variable holds when the
    // scope ends. Each explicit close sets the variable to kInvalidHandle, so no handle is closed
    // twice.
    struct Closer {
        platform::FileHandle& h;
        ~Closer() {
            if (h != platform::kInvalidHandle) platform::CloseHandle(h);
        }
    } closeBin{bin};
    if (!openOutput(binOut, binPath, &bin, error)) return false;
    // 64 sectors, 150,528 bytes, go out per write.
    constexpr std::size_t kBufferedBlocks = 64;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kBufferedBlocks * kRawSector);
    std::ostringstream cue;
    cue << "REM Disc image of the virtual CD-R drive\n";
    // Matches what loadCue reads back: a finalized disc is CLOSED, one whose last session is
    // complete is APPENDABLE, and any other is OPEN.
    cue << "REM DISC-STATE "
        << (d.state() == DiscState::Closed ? "CLOSED"
            : d.sessions().back().complete ? "APPENDABLE"
                                           : "OPEN")
        << "\n";
    if (d.discId) {
        char id[16];
        // Eight upper-case hex digits, which loadCue parses with strtoul in base 16.
        std::snprintf(id, sizeof id, "%08X", d.discId);
        cue << "REM DISC-ID " << id << "\n";
    }
    if (d.mcn.size() == 13) cue << "CATALOG " << d.mcn << "\n";
    // Entry 0 is the disc, and track n is at n - first track number + 1, the same layout loadCue
    // passes to buildCdTextPacks.
    std::vector<CdTextEntry> texts = parseCdTextPacks(d.cdText, d.firstTrackNumber(), d.lastTrackNumber());
    auto writeText = [&](const CdTextEntry& e, const char* indent) {
        if (!e.title.empty()) cue << indent << "TITLE " << quoted(e.title) << "\n";
        if (!e.performer.empty()) cue << indent << "PERFORMER " << quoted(e.performer) << "\n";
        if (!e.songwriter.empty()) cue << indent << "SONGWRITER " << quoted(e.songwriter) << "\n";
        if (!e.composer.empty()) cue << indent << "COMPOSER " << quoted(e.composer) << "\n";
        if (!e.arranger.empty()) cue << indent << "ARRANGER " << quoted(e.arranger) << "\n";
        if (!e.message.empty()) cue << indent << "MESSAGE " << quoted(e.message) << "\n";
    };
    if (!texts.empty()) writeText(texts[0], "");
    // Only the base name is written, and loadCue resolves it against the sheet's directory, so the
    // two files must stay in one directory.
    cue << "FILE " << quoted(baseName(binPath)) << " BINARY\n";

    std::uint8_t raw[kRawSector];
    std::int64_t position = 0;  // frames written to the .bin
    int session = 1;
    for (std::size_t i = 0; i < d.tracks().size(); ++i) {
        const Track& t = d.tracks()[i];
        // Session 1 is implicit, matching loadCue's default; a REM SESSION line appears only where
        // the number changes.
        if (t.session != session) {
            session = t.session;
            char s[8];
            std::snprintf(s, sizeof s, "%02d", session);
            cue << "  REM SESSION " << s << "\n";
        }
        char num[8];
        std::snprintf(num, sizeof num, "%02d", t.number);
        // Every track is written raw, so a data track is always MODE1/2352 or MODE2/2352, whatever
        // sector size it was loaded with.
        cue << "  TRACK " << num << " " << (t.mode == 0 ? "AUDIO" : t.mode == 1 ? "MODE1/2352" : "MODE2/2352") << "\n";
        // Skips tracks with no text entry, e.g. every track when the disc has no CD-TEXT and the
        // list is empty.
        if (static_cast<std::size_t>(t.number - d.firstTrackNumber() + 1) < texts.size())
            writeText(texts[static_cast<std::size_t>(t.number - d.firstTrackNumber() + 1)], "    ");
        // Bit 0x02 is written as DCP and 0x01 as PRE, the same bits addTrack sets from those
        // flags.
        if (t.control & 0x03)
            cue << "    FLAGS" << ((t.control & 0x02) ? " DCP" : "") << ((t.control & 0x01) ? " PRE" : "") << "\n";
        if (t.isrc.size() == 12) cue << "    ISRC " << t.isrc << "\n";
        if (t.runOut) cue << "    REM RUNOUT " << t.runOut << "\n";
        // The first track's first 150 blocks of pre-gap are not stored in a
        // BIN/CUE image; every other pre-gap is, as index 0.
        std::int32_t gap = i == 0 ? t.pregap - 150 : t.pregap;
        if (gap > 0) cue << "    INDEX 00 " << msf(position) << "\n";
        cue << "    INDEX 01 " << msf(position + gap) << "\n";
        // Pre-gap blocks come from readRaw, which builds them. Blocks past the recorded part are
        // built here instead, as empty data sectors or silence, because readRaw would fail on
        // them.
        for (std::int32_t a = t.start - gap; a < t.end(); ++a) {
            if (a >= t.start + t.recorded()) {
                if (t.mode)
                    buildDataSector(a, t.mode, nullptr, 0, raw);
                else
                    std::memset(raw, 0, kRawSector);
            } else if (!d.readRaw(a, raw, nullptr)) {
                // Nothing has been committed yet, so returning here leaves any old image in place.
                return setError(error, "block " + std::to_string(a) + " cannot be read");
            }
            buffer.insert(buffer.end(), raw, raw + kRawSector);
            if (buffer.size() == kBufferedBlocks * kRawSector) {
                if (!writeAll(bin, buffer.data(), buffer.size(), binPath, error)) return false;
                buffer.clear();
            }
        }
        position += gap + t.length;
    }
    // Flushes the partly filled buffer, which may be empty.
    if (!writeAll(bin, buffer.data(), buffer.size(), binPath, error)) return false;
    // The close result is checked, and a failed close is reported as a write failure.
    const bool binClosed = platform::CloseHandle(bin);
    bin = platform::kInvalidHandle;
    if (!binClosed)
        return setError(error, "cannot write " + binPath + ": " +
                                   platform::fileErrorText(binPath.c_str(), platform::GetLastError()));
    platform::FileHandle sheet = platform::kInvalidHandle;
    Closer closeSheet{sheet};
    const std::string text = cue.str();
    // The sheet is opened only once the .bin is complete.
    if (!openOutput(cueOut, cuePath, &sheet, error) || !writeAll(sheet, text.data(), text.size(), cuePath, error))
        return false;
    const bool sheetClosed = platform::CloseHandle(sheet);
    sheet = platform::kInvalidHandle;
    if (!sheetClosed)
        return setError(error, "cannot write " + cuePath + ": " +
                                   platform::fileErrorText(cuePath.c_str(), platform::GetLastError()));
    std::string why;
    // The .bin is committed first; if that commit fails, the cue is not committed either.
    if (!binOut.commit(&why) || !cueOut.commit(&why)) return setError(error, why);
    return true;
}

}  // namespace emulator
