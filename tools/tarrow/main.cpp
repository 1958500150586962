// tarrow: drive information, track-at-once and disc-at-once writing, CD-DA
// ripping, eject and self test through the CD-R driver, against the virtual
// drive (a BIN/CUE image) or a real drive on a SCSI generic device.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/json.h"
#include "tools/common/cli_common.h"
#include "tools/common/stdio_files.h"
#include "tools/tarrow/cue_sheet.h"
#include "tools/tarrow/host.h"
#include "cdrdriver/protocol.h"
#include "emulator/virtual_drive.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "wavefile/wav_header.h"

using namespace tarrow_cli;

namespace {

// Copies n bytes, then strips trailing spaces and NULs, so the padded field "ABC  " gives "ABC"
// and an all-blank field gives an empty string.
std::string trimmed(const unsigned char* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// One of INQUIRY's strings (vendor, product, revision) as the drive
// identity bytes hold it, trailing blanks removed.
std::string identityString(const unsigned char* identity, int inquiryOffset, int length) {
    namespace inq = tarrow::protocol::inquiry;
    // The identity bytes begin kIdentityShift bytes into the INQUIRY data. Each INQUIRY offset is
    // therefore moved back by that amount to index them.
    return trimmed(identity + (inquiryOffset - inq::kIdentityShift), static_cast<size_t>(length));
}
std::string identityProduct(const unsigned char* identity) {
    namespace inq = tarrow::protocol::inquiry;
    // Used by info and also by the write warning that names the drive model.
    return identityString(identity, inq::kProduct, inq::kProductLength);
}

std::string msf(ulong32 blocks) {
    char buf[32];
    // There are 75 blocks to a second and 4500 to a minute. So 150 blocks gives 00:02:00 and 19850
    // gives 04:24:50. Minutes are not capped at two digits.
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", blocks / 4500, (blocks / 75) % 60, blocks % 75);
    return buf;
}

// The driver's mode codes as this tool uses them: 15 is audio, 1 and 2 are the data modes, and
// anything else prints as "?".
const char* modeName(int mode) {
    switch (mode) {
    case 15: return "audio";
    case 1: return "mode 1";
    case 2: return "mode 2";
    default: return "?";
    }
}

// ---- info ----

// What `info` reports, read through the driver once for either form.
struct DriveReport {
    // Filled by readDriveReport. first stays 0 on a blank disc, which is what state() tests.
    DrvDriveInfo3 drive{};
    DrvMediaInfo3 media{};
    short16 first = 0, last = 0;
    ulong32 free = 0, freeForSession = 0;
    // Each track number paired with its info, in disc order.
    std::vector<std::pair<int, DrvTrackInfo3>> tracks;
    // The MCN counts only when the value-2 bit of valid is set and its first byte is not zero. It
    // is 13 characters with no terminator.
    std::string mcn() const { return (media.valid & 2) && media.mcn[0] ? std::string(media.mcn, 13) : std::string(); }
    // A disc with tracks is "closed" or "appendable" by the media's closed flag. A disc without
    // tracks is "blank" whatever that flag says.
    const char* state() const { return first == 0 ? "blank" : media.closed ? "closed" : "appendable"; }
};

// Prints the driver's message and returns false when the media, table-of-contents or any track
// query fails. The drive-information and free-area results are taken as they come.
bool readDriveReport(Host& host, DriveReport& rep) {
    DrvContext* c = host.ctx();
    DrvS3GetDriveInfo3(c, &rep.drive);
    int r = DrvS3GetMediaInfo3(c, &rep.media);
    if (r != 0) {
        std::cerr << host.failure("media information", r) << "\n";
        return false;
    }
    r = DrvS2GetFirstTrackNo(c, &rep.first, &rep.last);
    if (r != 0) {
        std::cerr << host.failure("table of contents", r) << "\n";
        return false;
    }
    DrvS2GetFreeArea(c, &rep.free);
    DrvS2GetFreeAreaMultiSes(c, &rep.freeForSession);
    // A blank disc (first 0) gives no tracks. The t >= 1 test keeps the loop off numbers below 1.
    for (int t = rep.first; rep.first != 0 && t >= 1 && t <= rep.last; ++t) {
        DrvTrackInfo3 ti{};
        r = DrvS2GetTrackInfo3(c, t, &ti);
        if (r != 0) {
            std::cerr << host.failure("track " + std::to_string(t), r) << "\n";
            return false;
        }
        rep.tracks.emplace_back(t, ti);
    }
    return true;
}

// Returns 0 after printing, or 1 when the report cannot be read. The text and JSON forms carry the
// same values.
int runInfo(Host& host, bool json) {
    DriveReport rep;
    if (!readDriveReport(host, rep)) return 1;
    const DrvDriveInfo3& drive = rep.drive;
    const DrvMediaInfo3& media = rep.media;
    namespace inq = tarrow::protocol::inquiry;
    const std::string vendor = identityString(drive.identity, inq::kVendor, inq::kVendorLength),
                      product = identityProduct(drive.identity),
                      revision = identityString(drive.identity, inq::kRevision, inq::kRevisionLength);
    const std::string mcn = rep.mcn();
    if (json) {
        using toolcli::jsonString;
        // The JSON is assembled piece by piece with printf. Strings pass through jsonString, and
        // numbers are printed bare.
        std::printf(
            "{\n  \"drive\": {\"vendor\": %s, \"product\": %s, \"revision\": %s, \"modelDigit\": %s, "
            "\"writeSpeeds\": %u, \"readSpeeds\": %u},\n",
            jsonString(vendor).c_str(), jsonString(product).c_str(), jsonString(revision).c_str(),
            jsonString(std::string(1, drive.identity[DRV_IDENTITY_MODEL_DIGIT])).c_str(), drive.writeSpeeds,
            drive.readSpeeds);
        std::printf(
            "  \"disc\": {\"state\": %s, \"typeCode\": %u, \"sessions\": %u, \"tracks\": %u, \"capacity\": %u, "
            "\"free\": %u, \"freeForSession\": %u, \"mcn\": %s},\n  \"tracks\": [",
            jsonString(rep.state()).c_str(), media.discTypeCode, media.sessions, media.tracks, media.capacity, rep.free,
            rep.freeForSession, mcn.empty() ? "null" : jsonString(mcn).c_str());
        // Every track after the first is preceded by a comma, which keeps the array valid JSON.
        for (std::size_t i = 0; i < rep.tracks.size(); ++i) {
            const auto& [t, ti] = rep.tracks[i];
            std::printf(
                "%s\n    {\"number\": %d, \"session\": %u, \"start\": %u, \"length\": %u, \"mode\": %s, "
                "\"isrc\": %s}",
                i ? "," : "", t, ti.session, ti.start, ti.length, jsonString(modeName(ti.mode)).c_str(),
                ti.isrc[0] ? jsonString(std::string(ti.isrc, 12)).c_str() : "null");
        }
        // An empty track list closes as "[]". Otherwise the closing bracket goes on its own
        // indented line.
        std::printf("%s]\n}\n", rep.tracks.empty() ? "" : "\n  ");
        return 0;
    }
    std::printf("Drive:     %s %s %s (model digit %c), write speeds %u, read speeds %u\n", vendor.c_str(),
                product.c_str(), revision.c_str(), drive.identity[DRV_IDENTITY_MODEL_DIGIT], drive.writeSpeeds,
                drive.readSpeeds);
    std::printf("Disc:      %s, type code %u, %u session(s), %u track(s)\n", rep.state(), media.discTypeCode,
                media.sessions, media.tracks);
    std::printf("Capacity:  %u blocks (%s)\n", media.capacity, msf(media.capacity).c_str());
    std::printf("Free:      %u blocks (%s), %u for another session\n", rep.free, msf(rep.free).c_str(),
                rep.freeForSession);
    std::printf("MCN:       %s\n", mcn.empty() ? "-" : mcn.c_str());
    // A blank disc prints no track table.
    if (rep.first == 0) return 0;
    std::printf("\nTrack  Session  Start    Length   Time      Mode    ISRC\n");
    // The Time column is the track's length in MSF, not its start.
    for (const auto& [t, ti] : rep.tracks)
        std::printf("%5d  %7u  %-7u  %-7u  %s  %-6s  %s\n", t, ti.session, ti.start, ti.length, msf(ti.length).c_str(),
                    modeName(ti.mode), ti.isrc[0] ? std::string(ti.isrc, 12).c_str() : "-");
    return 0;
}

// ---- toc ----

// ISO 8859-1 (CD-TEXT) to UTF-8.
std::string latin1ToUtf8(const std::string& s) {
    // Bytes below 0x80 pass through unchanged. Each higher byte becomes two bytes: 0xE9 gives 0xC3
    // 0xA9.
    std::string out;
    for (unsigned char ch : s) {
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// The CD-TEXT packs of the disc in the drive, read through the driver;
// empty when the disc has none.
std::vector<emulator::CdTextPack> readCdTextPacks(DrvContext* c) {
    std::vector<emulator::CdTextPack> packs;
    ulong32 length = 0;
    // The first call passes no buffer and only asks for the length. A length under 2 + 18 bytes
    // cannot hold one 18-byte pack, so the disc is taken as having no CD-TEXT.
    if (DrvS3GetCDText(c, nullptr, &length) != 0 || length < 2 + 18) return packs;
    // Two bytes more than the reported length are allotted, capped at 0xFFFF.
    length = std::min<ulong32>(length + 2, 0xFFFF);
    std::vector<unsigned char> buf(length);
    if (DrvS3GetCDText(c, buf.data(), &length) != 0) return packs;
    // Packs follow a 4-byte header, 18 bytes each, and a trailing partial pack is dropped. For
    // example, a 40-byte buffer yields packs at offsets 4 and 22.
    for (std::size_t off = 4; off + 18 <= buf.size(); off += 18) {
        emulator::CdTextPack p;
        std::memcpy(p.data(), buf.data() + off, 18);
        packs.push_back(p);
    }
    return packs;
}

struct TocTrack {
    int number = 0;
    DrvTrackInfo3 info{};
};

// Filled by readToc and shared by toc and rip. first and last come straight from
// DrvS2GetFirstTrackNo.
struct Toc {
    short16 first = 0, last = 0;
    DrvMediaInfo3 media{};
    std::vector<TocTrack> tracks;
    std::string mcn;
    std::vector<emulator::CdTextEntry> texts;  // entry 0 the disc's, then one per track
    // Set when any entry of texts is non-empty. When it is false, no CD-TEXT is shown for the disc
    // or any track.
    bool anyText = false;
};

// The table of contents with the disc's MCN, the tracks' ISRCs and the
// CD-TEXT, all as read back through the driver. A blank disc is refused.
bool readToc(Host& host, Toc& toc) {
    // The references bind to the fields of toc, so the calls below fill the caller's record in
    // place.
    DrvContext* c = host.ctx();
    DrvMediaInfo3& media = toc.media;
    short16& first = toc.first;
    short16& last = toc.last;
    std::vector<TocTrack>& tracks = toc.tracks;
    int r = DrvS3GetMediaInfo3(c, &media);
    if (r != 0) {
        std::cerr << host.failure("media information", r) << "\n";
        return false;
    }
    r = DrvS2GetFirstTrackNo(c, &first, &last);
    if (r != 0) {
        std::cerr << host.failure("table of contents", r) << "\n";
        return false;
    }
    // Refused here so that every caller gets at least the table of contents of a disc that has
    // tracks.
    if (first == 0) {
        std::cerr << "the disc is blank: it has no table of contents\n";
        return false;
    }
    for (int t = first; t >= 1 && t <= last; ++t) {
        TocTrack tt;
        tt.number = t;
        r = DrvS2GetTrackInfo3(c, t, &tt.info);
        if (r != 0) {
            std::cerr << host.failure("track " + std::to_string(t), r) << "\n";
            return false;
        }
        tracks.push_back(tt);
    }
    // Same MCN rule as in DriveReport: the value-2 bit of valid must be set and the first byte
    // must be non-zero.
    toc.mcn = (media.valid & 2) && media.mcn[0] ? std::string(media.mcn, 13) : std::string();
    // CD-TEXT is parsed for the track range just read, so its entries line up with the track
    // numbers from first to last.
    toc.texts = emulator::parseCdTextPacks(readCdTextPacks(c), first, last);
    for (const auto& e : toc.texts) toc.anyText = toc.anyText || !e.empty();
    return true;
}

// The table of contents as text or JSON.
int runToc(Host& host, bool json) {
    Toc toc;
    if (!readToc(host, toc)) return 1;
    const auto& media = toc.media;
    const auto& tracks = toc.tracks;
    const auto& texts = toc.texts;
    const auto& mcn = toc.mcn;
    const int first = toc.first, last = toc.last;
    const bool anyText = toc.anyText;
    // The lead-out is the last track's start plus its length: start 180000 and length 20000 give
    // 200000.
    const ulong32 leadOut = tracks.back().info.start + tracks.back().info.length;
    // One list of the six CD-TEXT fields, in a fixed order, serves both output forms.
    auto fields = [](const emulator::CdTextEntry& e) {
        return std::vector<std::pair<const char*, std::string>>{
            {"title", e.title},       {"performer", e.performer}, {"songwriter", e.songwriter},
            {"composer", e.composer}, {"arranger", e.arranger},   {"message", e.message}};
    };
    if (json) {
        // Builds a JSON object of the non-empty fields only, separated by commas after the first,
        // with Latin-1 turned into UTF-8. With no fields it gives "{}".
        auto textObject = [&](const emulator::CdTextEntry& e) {
            std::string out = "{";
            for (const auto& [key, value] : fields(e)) {
                if (value.empty()) continue;
                if (out.size() > 1) out += ", ";
                out += std::string("\"") + key + "\": " + toolcli::jsonString(latin1ToUtf8(value));
            }
            return out + "}";
        };
        std::printf(
            "{\n  \"firstTrack\": %d,\n  \"lastTrack\": %d,\n  \"sessions\": %u,\n  \"closed\": %s,\n"
            "  \"leadOut\": %u,\n  \"mcn\": %s,\n",
            first, last, media.sessions, media.closed ? "true" : "false", leadOut,
            mcn.empty() ? "null" : toolcli::jsonString(mcn).c_str());
        // With no CD-TEXT anywhere, the disc and every track show null rather than empty objects.
        std::printf("  \"cdText\": %s,\n  \"tracks\": [\n", anyText ? textObject(texts[0]).c_str() : "null");
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const DrvTrackInfo3& ti = tracks[i].info;
            // The last track gets no trailing comma.
            std::printf(
                "    {\"number\": %d, \"session\": %u, \"start\": %u, \"length\": %u, \"mode\": %s, "
                "\"isrc\": %s, \"cdText\": %s}%s\n",
                tracks[i].number, ti.session, ti.start, ti.length, toolcli::jsonString(modeName(ti.mode)).c_str(),
                ti.isrc[0] ? toolcli::jsonString(std::string(ti.isrc, 12)).c_str() : "null",
                anyText ? textObject(texts[i + 1]).c_str() : "null", i + 1 < tracks.size() ? "," : "");
        }
        std::printf("  ]\n}\n");
        return 0;
    }
    std::printf("Tracks %d to %d, %u session(s), %s, lead-out at %u (%s)\n", first, last, media.sessions,
                media.closed ? "closed" : "appendable", leadOut, msf(leadOut).c_str());
    std::printf("MCN: %s\n", mcn.empty() ? "-" : mcn.c_str());
    // Prints each non-empty field as a key padded to 10 columns; track fields are indented under
    // their track line.
    auto printTexts = [&](const emulator::CdTextEntry& e, const char* indent) {
        for (const auto& [key, value] : fields(e))
            if (!value.empty()) std::printf("%s%-10s %s\n", indent, key, latin1ToUtf8(value).c_str());
    };
    if (anyText)
        printTexts(texts[0], "");
    else
        std::printf("CD-TEXT: none\n");
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const DrvTrackInfo3& ti = tracks[i].info;
        std::printf("Track %2d  session %u  start %-7u (%s)  length %-7u (%s)  %-6s  ISRC %s\n", tracks[i].number,
                    ti.session, ti.start, msf(ti.start).c_str(), ti.length, msf(ti.length).c_str(), modeName(ti.mode),
                    ti.isrc[0] ? std::string(ti.isrc, 12).c_str() : "-");
        if (anyText) printTexts(texts[i + 1], "    ");
    }
    return 0;
}

// ---- files ----

// An input file: it exists, is a regular file and can be opened for reading.
bool checkInputFile(const std::string& path, std::uint64_t* size, std::string* error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
        *error = path + ": " + platform::fileErrorText(path.c_str(), platform::win32ErrorFromErrno(errno));
        return false;
    }
    // Directories are tested first, so they get their own message rather than the general one for
    // devices, pipes and the like.
    if (S_ISDIR(st.st_mode)) {
        *error = path + ": is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// The output checks that need no drive: not one of the inputs, not a folder,
// and a folder that exists and takes a new file (a temporary is created there
// and removed again).
bool checkOutput(const std::string& path, const std::vector<std::string>& inputs, std::string* error) {
    // OutputFile::open runs the checks and creates the temporary. discard removes it again, so a
    // successful check leaves nothing behind.
    platform::OutputFile probe;
    if (!probe.open(path, inputs, error)) return false;
    probe.discard();
    return true;
}

// ---- write ----

struct Input {
    std::string path;
    int mode = 0;              // 0 audio, 1 data mode 1
    std::uint64_t offset = 0;  // first byte of the payload
    std::uint64_t bytes = 0;
    // The blocks the track occupies, at least 300, with a cue track's POSTGAP included. The
    // payload may end earlier, and the write loop fills the remaining blocks with zeros.
    ulong32 blocks = 0;
    ulong32 userBlock = 2352;  // bytes of one block in the file
    bool rawData = false;      // a data track given as raw 2352-byte sectors
    long pregap = -1;          // blocks; -1: 150 for the first track and a change of mode
    unsigned char flags = 0;   // DRV_TRACK_*
    std::string isrc;
    int line = 0;  // the TRACK line of a cue sheet (0: a file argument)
};

// What a cue sheet adds to its tracks: the catalogue number and CD-TEXT.
struct DiscExtras {
    // Set in main when the one file argument ends in .cue. Only then does checkWrite fill the
    // other fields.
    bool fromCue = false;
    CueSheet sheet;
    std::string mcn;
    std::vector<emulator::CdTextEntry> texts;
};

// Fills in.offset and in.bytes from the WAV header. Anything other than 16-bit stereo PCM at 44100
// Hz is refused, because the samples go to disc unchanged in 2352-byte blocks.
bool probeWav(const std::string& path, Input& in, std::string* error) {
    wavhdr::Info info;
    if (!wavhdr::readFile(path, info, error)) {
        // The path is prefixed only when the reader's message does not already name it.
        if (error->find(path) == std::string::npos) *error = path + ": " + *error;
        return false;
    }
    if (info.encoding() != wavhdr::kTagPcm || info.bits != 16 || info.channels != 2 || info.rate != 44100) {
        *error = path + ": audio tracks must be 16-bit stereo PCM at 44100 Hz; this file is " +
                 wavhdr::formatName(info) + ", " + std::to_string(info.channels) + " channel(s) at " +
                 std::to_string(info.rate) + " Hz";
        return false;
    }
    in.offset = static_cast<std::uint64_t>(info.dataOffset);
    in.bytes = static_cast<std::uint64_t>(info.availableBytes());
    // A truncated file still goes ahead with the bytes that are present; only a file with no audio
    // at all is refused.
    if (info.truncated())
        std::cerr << path << ": warning: the file is truncated; its data chunk holds " << in.bytes << " of "
                  << info.dataSize << " bytes\n";
    if (in.bytes == 0) {
        *error = path + ": no audio data";
        return false;
    }
    return true;
}

// 99 minutes: more than any disc of the drive family holds.
constexpr std::uint64_t kMaxDiscBlocks = 99 * 60 * 75;

// The kind follows the extension alone. A name ending in .wav, in any case, is audio; everything
// else is data mode 1 in 2048-byte blocks.
bool prepareInput(const std::string& path, Input& in, std::string* error) {
    in.path = path;
    // A track's kind comes from its name and its length must be known before
    // the first block is written: a stream has neither.
    if (path == "-") {
        *error = "standard input cannot be a track: give the file (a .wav for audio)";
        return false;
    }
    std::uint64_t size = 0;
    if (!checkInputFile(path, &size, error)) return false;
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".wav") {
        in.mode = 0;
        if (!probeWav(path, in, error)) return false;
        // Audio blocks round up: 1,000,000 bytes give 426 blocks, and the last block is
        // zero-filled at write time.
        in.blocks = static_cast<ulong32>((in.bytes + 2351) / 2352);
    } else {
        in.mode = 1;
        in.userBlock = 2048;
        if (size == 0) {
            *error = path + ": is empty";
            return false;
        }
        in.bytes = size;
        // Counted in 64 bits: a file larger than any disc must not wrap
        // around to a small block count.
        const std::uint64_t blocks = (in.bytes + 2047) / 2048;
        // kMaxDiscBlocks is 445500: 99 minutes at 4500 blocks a minute.
        if (blocks > kMaxDiscBlocks) {
            *error = path + ": " + std::to_string(in.bytes) + " bytes, more than a disc holds";
            return false;
        }
        in.blocks = static_cast<ulong32>(blocks);
    }
    // For example, a 10 KB data file needs 5 blocks and is raised to 300. The blocks beyond the
    // file are written as zeros.
    if (in.blocks < 300) in.blocks = 300;  // four seconds: the shortest track a disc may hold
    return true;
}

// Cue sheet frame counts shown in the same MM:SS:FF form as disc addresses.
std::string cueMsf(std::int64_t frames) { return msf(static_cast<ulong32>(frames)); }

// The tracks of a cue sheet as inputs: each track's data runs from its
// INDEX 01 to the next track's first index in the same file (or the end of
// the file); INDEX 00 and PREGAP make its pregap, which the drive writes as
// silence; POSTGAP adds silence at its end. Every refusal names the line.
bool cueInputs(const CueSheet& sheet, std::vector<Input>& inputs, std::string* error) {
    // Where each FILE's payload starts and how many bytes it has: the data chunk for a WAVE file,
    // the whole file otherwise.
    struct FileData {
        std::uint64_t offset = 0, bytes = 0;
    };
    std::vector<FileData> files(sheet.files.size());
    // Every FILE is checked first, so an unreadable or malformed file is reported at its FILE line
    // before any track is built.
    for (std::size_t f = 0; f < sheet.files.size(); ++f) {
        const CueFile& cf = sheet.files[f];
        std::uint64_t size = 0;
        std::string why;
        if (!checkInputFile(cf.path, &size, &why)) {
            *error = sheet.at(cf.line, why);
            return false;
        }
        if (cf.type == CueFile::Wave) {
            Input probe;
            if (!probeWav(cf.path, probe, &why)) {
                *error = sheet.at(cf.line, why);
                return false;
            }
            files[f] = {probe.offset, probe.bytes};
        } else {
            files[f] = {0, size};
        }
    }
    inputs.clear();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& t = sheet.tracks[i];
        // Each track must carry an INDEX 01 by this point. Its file decides which data the track
        // draws from.
        const CueIndex& i1 = *t.index(1);
        Input in;
        in.path = sheet.files[std::size_t(i1.file)].path;
        in.line = t.line;
        in.mode = t.mode == CueTrack::Audio ? 0 : 1;
        // sectorBytes turns the track's frame positions in its file into byte offsets, and it also
        // sets the block size the writer reads.
        in.userBlock = static_cast<ulong32>(t.sectorBytes());
        in.rawData = t.mode == CueTrack::Mode1_2352;
        const FileData& fd = files[std::size_t(i1.file)];
        // For example, INDEX 01 at 00:02:00 (150 frames) of an audio file starts 352800 bytes in.
        const std::uint64_t start = std::uint64_t(i1.frames) * in.userBlock;
        std::uint64_t end = fd.bytes;
        if (i + 1 < sheet.tracks.size()) {
            // The next track's first index may be its INDEX 00, so this track's data stops where
            // the next pregap begins. If the next track is in another file, this track runs to the
            // end of its own file.
            const CueIndex& next = sheet.tracks[i + 1].indexes.front();
            if (next.file == i1.file) end = std::min<std::uint64_t>(end, std::uint64_t(next.frames) * in.userBlock);
        }
        if (start >= fd.bytes) {
            *error = sheet.at(i1.line, "INDEX 01 at " + cueMsf(i1.frames) + " lies at or beyond the end of " +
                                           sheet.files[std::size_t(i1.file)].name + " (" +
                                           cueMsf(std::int64_t(fd.bytes / in.userBlock)) + ")");
            return false;
        }
        // A next index at or before this INDEX 01 leaves the track with no bytes.
        if (end <= start) {
            *error = sheet.at(t.line, "track " + std::to_string(t.number) + " holds no data");
            return false;
        }
        in.offset = fd.offset + start;
        in.bytes = end - start;
        std::int64_t pregap = t.pregap;
        // In the same file, INDEX 00 at 03:00:00 (13500 frames) and INDEX 01 at 03:02:00 (13650)
        // add 150 blocks to any PREGAP.
        if (const CueIndex* i0 = t.index(0)) {
            if (i0->file == i1.file) {
                pregap += i1.frames - i0->frames;
            } else {
                const auto& f0 = files[std::size_t(i0->file)];
                const std::int64_t fileFrames = std::int64_t((f0.bytes + in.userBlock - 1) / in.userBlock);
                pregap += std::max<std::int64_t>(0, fileFrames - i0->frames) + i1.frames;
            }
        }
        // The first track, and a track of another mode than the one before,
        // start after at least two seconds.
        if (i == 0 || (in.mode != inputs.back().mode)) pregap = std::max<std::int64_t>(pregap, 150);
        in.pregap = static_cast<long>(pregap);
        // POSTGAP silence counts toward the track's blocks: 1,000,000 bytes of audio with POSTGAP
        // 00:02:00 give 426 + 150 = 576.
        std::uint64_t blocks = (in.bytes + in.userBlock - 1) / in.userBlock + std::uint64_t(t.postgap);
        if (blocks < 300) blocks = 300;  // four seconds: the shortest track a disc may hold
        // The running total includes every pregap, so the refusal names the first track that takes
        // the disc past 99 minutes.
        total += blocks + std::uint64_t(pregap);
        if (total > kMaxDiscBlocks) {
            *error = sheet.at(t.line, "the disc up to track " + std::to_string(t.number) + " takes " +
                                          cueMsf(std::int64_t(total)) + ", more than any disc holds (" +
                                          cueMsf(kMaxDiscBlocks) + ")");
            return false;
        }
        in.blocks = static_cast<ulong32>(blocks);
        // The cue sheet's DCP and PRE flags become the driver's track flags; nothing else sets
        // them.
        if (t.copyPermitted) in.flags |= DRV_TRACK_COPY;
        if (t.preEmphasis) in.flags |= DRV_TRACK_PREEMPHASIS;
        in.isrc = t.isrc;
        inputs.push_back(in);
    }
    return true;
}

// A case-insensitive ".cue" ending with at least one character before it, so a file named just
// ".cue" does not count.
bool isCueSheet(const std::string& path) {
    return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".cue") == 0;
}

// -q/--quiet, and whether progress is drawn (on a terminal only); set by main.
bool g_quiet = false;
bool g_progress = false;

// The progress bar of a track, on standard error.
void progress(int track, int tracks, ulong32 done, ulong32 total) {
    // The bar is redrawn in place with a carriage return. 13 of 26 blocks fill 15 of 30 cells and
    // show 50%; a total of 0 shows a full bar at 100%.
    if (!g_progress) return;
    const int width = 30;
    const int filled = total ? int(std::uint64_t(done) * width / total) : width;
    std::fprintf(stderr, "\r  track %d/%d [%s%s] %3d%%", track, tracks, std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), total ? int(std::uint64_t(done) * 100 / total) : 100);
    std::fflush(stderr);
}

// Ends the progress line of a track.
void endProgress() {
    // Ends the line only when a bar was drawn, so quiet or non-terminal output gets no stray
    // newline.
    if (g_progress) std::fputc('\n', stderr);
}

struct WriteOptions {
    bool dao = false;
    bool test = false;
    // The speed bit passed to the driver; the command line accepts only 1, 2, 8 or 32.
    int speed = 8;
    bool multisession = false;
    std::vector<std::string> files;
};

// Everything a write needs that does not ask the drive: the inputs and, for
// an image, the place it is saved to. Nothing reaches the drive before this.
bool checkWrite(const DriveOptions& drive, const WriteOptions& o, std::vector<Input>& inputs, DiscExtras& extras,
                std::string* error) {
    // Gathers every file the write reads, including the cue sheet's FILE paths, so the image's
    // save location can be checked against all of them.
    std::vector<std::string> sources = o.files;
    if (extras.fromCue) {
        if (!readCueSheet(o.files[0], &extras.sheet, error)) return false;
        if (!cueInputs(extras.sheet, inputs, error)) return false;
        // CD-TEXT and the catalogue number are read only after the tracks are built, so a sheet
        // with bad tracks is refused first.
        if (!cueCdTextEntries(extras.sheet, &extras.texts, error)) return false;
        extras.mcn = extras.sheet.catalog;
        for (const auto& f : extras.sheet.files) sources.push_back(f.path);
        // FLAGS 4CH only produces a warning; the track is still written.
        for (const auto& t : extras.sheet.tracks)
            if (t.fourChannel)
                std::cerr << extras.sheet.at(t.flagsLine, "warning: the driver cannot carry FLAGS 4CH; track " +
                                                              std::to_string(t.number) +
                                                              " is written as two-channel audio")
                          << "\n";
    } else {
        inputs.assign(o.files.size(), Input{});
        for (size_t i = 0; i < o.files.size(); ++i)
            if (!prepareInput(o.files[i], inputs[i], error)) return false;
    }
    // The image is saved after the burn: its place is checked before it.
    if (!drive.image.empty() && !o.test && !checkOutput(drive.image, sources, error)) return false;
    return true;
}

// Reads the disc state and fills the context with tracks, codes, CD-TEXT and options. It then
// checks free space, starts the session and writes each track chunk by chunk. Returns 1 after the
// first failure; a failure while a track is being started or written also calls DrvS3Recover.
int runWrite(Host& host, const WriteOptions& o, const std::vector<Input>& inputs, DiscExtras& extras) {
    DrvContext* c = host.ctx();
    DrvMediaInfo3 media{};
    int r = DrvS3GetMediaInfo3(c, &media);
    if (r != 0) {
        std::cerr << host.failure("media information", r) << "\n";
        return 1;
    }
    // Refused before the context is touched, because nothing more can be written to a closed disc.
    if (media.closed) {
        std::cerr << "the disc is closed: nothing more can be written to it\n";
        return 1;
    }
    std::vector<DrvTrackEntry> tracks(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        DrvTrackEntry& t = tracks[i];
        t = DrvTrackEntry{};
        t.mode = static_cast<unsigned char>(inputs[i].mode);
        t.length1 = inputs[i].blocks;
        // A cue track's pregap is already worked out. For file arguments (pregap -1), the first
        // track and each change of mode get 150 blocks and the others none.
        if (inputs[i].pregap >= 0)
            t.pregap1 = static_cast<ulong32>(inputs[i].pregap);
        else
            t.pregap1 = (i == 0 || inputs[i].mode != inputs[i - 1].mode) ? 150 : 0;
        // Track-at-once data goes to the drive as 2048-byte blocks. Audio, and any disc-at-once
        // data, goes as 2352-byte blocks, which the write loop builds when the file holds
        // 2048-byte ones.
        t.hostBlockSize = inputs[i].mode == 0 || o.dao ? 2352 : 2048;
        t.flags = inputs[i].flags;
        // The ISRC is copied up to the field's size with no terminator; a shorter or empty one
        // leaves the rest zero.
        std::memcpy(t.isrc, inputs[i].isrc.data(), std::min<std::size_t>(inputs[i].isrc.size(), sizeof t.isrc));
    }
    // The catalogue number and ISRCs go into the cue sheet only on drives
    // whose cue sheet takes them.
    DrvDriveInfo3 drive{};
    DrvS3GetDriveInfo3(c, &drive);
    // Only model digit '8' takes the codes.
    const bool codes = drive.identity[DRV_IDENTITY_MODEL_DIGIT] == '8';
    bool anyIsrc = false;
    for (const auto& in : inputs) anyIsrc = anyIsrc || !in.isrc.empty();
    if (!codes && (anyIsrc || !extras.mcn.empty())) {
        std::cerr << "warning: this drive model (" << identityProduct(drive.identity)
                  << ") cannot carry the catalogue number (CATALOG) and ISRCs: the disc is written without them\n";
        // The ISRCs and the MCN are dropped together, even when only one of them was given.
        for (auto& t : tracks) std::memset(t.isrc, 0, sizeof t.isrc);
        extras.mcn.clear();
    }
    // Cleared first, so a shorter or empty MCN leaves no stale bytes in the context.
    std::memset(c->mcn, 0, sizeof c->mcn);
    std::memcpy(c->mcn, extras.mcn.data(), std::min<std::size_t>(extras.mcn.size(), sizeof c->mcn));
    // A session appended to a disc continues its track numbering and starts
    // after the last session's lead-out and the new session's lead-in.
    short16 firstOnDisc = 0, lastOnDisc = 0;
    r = DrvS2GetFirstTrackNo(c, &firstOnDisc, &lastOnDisc);
    if (r != 0) {
        std::cerr << host.failure("table of contents", r) << "\n";
        return 1;
    }
    // A blank disc starts at track 1. Otherwise numbering continues after the last track: a disc
    // with 5 tracks gives 6.
    const int firstNumber = firstOnDisc == 0 ? 1 : lastOnDisc + 1;
    std::int32_t sessionBase = 0;  // disc address of the session's block -150
    if (firstOnDisc != 0) {
        DrvTrackInfo3 last{};
        r = DrvS2GetTrackInfo3(c, lastOnDisc, &last);
        if (r != 0) {
            std::cerr << host.failure("track " + std::to_string(lastOnDisc), r) << "\n";
            return 1;
        }
        // For a disc with one session whose last track ends at 20000, the base is 20000 + 6750 +
        // 4500 + 150 = 31400. When the disc already has more than one session, 2250 is used in
        // place of 6750.
        constexpr std::int32_t kFirstLeadOut = 6750, kLaterLeadOut = 2250, kLeadIn = 4500;
        sessionBase = std::int32_t(last.start + last.length) + (media.sessions <= 1 ? kFirstLeadOut : kLaterLeadOut) +
                      kLeadIn + 150;
    }
    // For example, a disc with 97 tracks and 3 new ones would need 98 + 3 - 1 = 100, which is
    // refused.
    if (firstNumber + int(tracks.size()) - 1 > 99) {
        std::cerr << (extras.fromCue ? extras.sheet.at(extras.sheet.tracks.front().line, "") : std::string())
                  << "the disc holds tracks up to " << lastOnDisc << ": " << tracks.size()
                  << " more would pass track 99\n";
        return 1;
    }
    // A sheet numbered from 1 is taken on any disc and written from firstNumber on. Any other
    // first number must be the disc's next one: on a disc with tracks 1 to 5, a sheet starting at
    // 6 is taken and one starting at 4 refused.
    if (extras.fromCue && extras.sheet.tracks.front().number != 1 &&
        extras.sheet.tracks.front().number != firstNumber) {
        std::cerr << extras.sheet.at(extras.sheet.tracks.front().line,
                                     "the sheet starts at track " + std::to_string(extras.sheet.tracks.front().number) +
                                         ", the disc's next track is " + std::to_string(firstNumber))
                  << "\n";
        return 1;
    }
    // The context points into tracks and slots, locals of this function, so they must outlive
    // every driver call below.
    c->tracks = tracks.data();
    c->trackCount = static_cast<short16>(tracks.size());
    c->firstTrackNumber = static_cast<short16>(firstNumber);
    std::vector<unsigned char> slots;
    if (!extras.texts.empty()) {
        // Each pack is turned into a slot and the slots are laid end to end. The pack count
        // divides the total by 24 bytes per slot.
        for (const auto& pack : emulator::buildCdTextPacks(extras.texts, firstNumber)) {
            const auto slot = emulator::cdTextSlot(pack);
            slots.insert(slots.end(), slot.begin(), slot.end());
        }
        c->cdTextLeadIn = 1;
        c->cdTextPackCount = static_cast<ulong32>(slots.size() / 24);
        c->cdTextPacks = slots.data();
    }
    c->testWrite = o.test ? 1 : 0;
    c->speed = o.speed;
    c->multiSession = o.multisession ? 1 : 0;
    c->recoveryMethod = 1;

    ulong32 free = 0;
    r = DrvS2GetFreeArea(c, &free);
    if (r != 0) {
        std::cerr << host.failure("free area", r) << "\n";
        return 1;
    }
    std::uint64_t needed = 0;
    // Track-at-once adds 150 blocks per track. Two 300-block tracks with pregaps 150 and 0 need
    // 750 blocks disc-at-once and 1050 track-at-once.
    for (auto& t : tracks) needed += t.length1 + t.pregap1 + (o.dao ? 0 : 150);
    if (needed > free) {
        // A cue sheet's refusal names the first track that does not fit.
        std::uint64_t upTo = 0;
        // Only cue tracks carry a line, so for file arguments the loop ends at once and the
        // general message follows. The running sum leaves out the track-at-once extra, and main
        // always writes a cue sheet disc-at-once.
        for (size_t i = 0; i < tracks.size() && inputs[i].line; ++i) {
            upTo += tracks[i].length1 + tracks[i].pregap1;
            if (upTo > free) {
                std::cerr << extras.sheet.at(inputs[i].line, "track " + std::to_string(i + 1) + " ends at block " +
                                                                 std::to_string(upTo) +
                                                                 ", beyond the disc's free space (" +
                                                                 std::to_string(free) + " blocks)")
                          << "\n";
                return 1;
            }
        }
        std::cerr << "not enough free space on the disc: " << needed << " blocks needed, " << free << " free\n";
        return 1;
    }

    // A test write still runs the whole session below with testWrite set; this block only reports
    // what that session holds.
    if (o.test) {
        // What the session would write.
        std::printf("simulation: %s, %zu track(s) from track %d, %llu blocks (%s) of %u free\n",
                    o.dao ? "disc-at-once" : "track-at-once", tracks.size(), firstNumber,
                    static_cast<unsigned long long>(needed), msf(static_cast<ulong32>(needed)).c_str(), free);
        if (c->mcn[0]) std::printf("  MCN %s\n", std::string(c->mcn, 13).c_str());
        if (c->cdTextLeadIn) std::printf("  CD-TEXT: %u packs in the lead-in\n", c->cdTextPackCount);
        for (size_t i = 0; i < tracks.size(); ++i) {
            const DrvTrackEntry& t = tracks[i];
            // Only cue sheets supply texts; a title appears only when its entry exists and is not
            // empty.
            const std::string title = i + 1 < extras.texts.size() ? extras.texts[i + 1].title : std::string();
            std::printf("  track %2d  %-6s  pregap %-5u  length %-7u %s  %s%s%s%s\n", firstNumber + int(i),
                        modeName(inputs[i].mode == 0 ? 15 : 1), t.pregap1, t.length1, msf(t.length1).c_str(),
                        inputs[i].path.c_str(), t.isrc[0] ? ("  ISRC " + std::string(t.isrc, 12)).c_str() : "",
                        title.empty() ? "" : "  \"", title.empty() ? "" : (title + "\"").c_str());
        }
    }
    // Re-initialised after every context field above is set, right before the session starts.
    DrvS2Init(c);
    r = o.dao ? DrvS3StartSessionDO(c) : DrvS2StartSession(c);
    if (r != 0) {
        std::cerr << host.failure("session start", r) << "\n";
        return 1;
    }
    if (!g_quiet)
        std::printf("%s%s: %zu track(s)\n", o.dao ? "disc-at-once" : "track-at-once", o.test ? " (test write)" : "",
                    tracks.size());
    // Blocks go to the driver 26 at a time. payload holds them as read from the file, and host2352
    // holds the raw sectors when those are built.
    constexpr ulong32 kChunk = 26;
    std::vector<unsigned char> host2352(kChunk * 2352), payload(kChunk * 2352);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        r = o.dao ? DrvS3WriteNewTrackDO(c) : DrvS2WriteNewTrack(c);
        if (r != 0) {
            std::cerr << "\n" << host.failure("track start", r) << "\n";
            DrvS3Recover(c);
            return 1;
        }
        std::ifstream f(in.path, std::ios::binary);
        // The stream starts at the payload: past a WAV header, or at a cue track's INDEX 01.
        f.seekg(static_cast<std::streamoff>(in.offset));
        std::uint64_t left = in.bytes;
        const ulong32 hostBlock = tracks[i].hostBlockSize;
        // Disc address of the track's first block as the cue sheet places it.
        std::int32_t trackStart = sessionBase - 150;
        // Adds the pregaps up to and including this track and the lengths of the tracks before it.
        // In a first session, a first track with pregap 150 starts at 0 - 150 + 150 = 0.
        for (size_t k = 0; k <= i; ++k) trackStart += std::int32_t(tracks[k].pregap1 + (k < i ? tracks[k].length1 : 0));
        const ulong32 userBlock = in.userBlock;
        for (ulong32 done = 0; done < in.blocks;) {
            const ulong32 n = std::min(kChunk, in.blocks - done);
            // Zeroed every round, so blocks past the end of the payload (padding and POSTGAP) go
            // out as silence or zero data.
            std::fill(payload.begin(), payload.end(), 0);
            const std::uint64_t want = std::min<std::uint64_t>(left, std::uint64_t(n) * userBlock);
            // A short read is a failure, because the track length was fixed from the file's size
            // before the burn started.
            if (want > 0 && !f.read(reinterpret_cast<char*>(payload.data()), static_cast<std::streamsize>(want))) {
                std::cerr << "\n"
                          << in.path << ": read failed after " << (in.bytes - left) << " of " << in.bytes
                          << " bytes (the file changed or cannot be read)\n";
                DrvS3Recover(c);
                return 1;
            }
            left -= want;
            void* data = payload.data();
            // This happens only for disc-at-once data from 2048-byte blocks. Each block is wrapped
            // by buildDataSector at its own disc address, lba + b.
            if (hostBlock != userBlock) {
                // Disc-at-once data goes out as raw sectors.
                const std::int32_t lba = trackStart + static_cast<std::int32_t>(done);
                for (ulong32 b = 0; b < n; ++b)
                    emulator::buildDataSector(lba + std::int32_t(b), 1, payload.data() + b * 2048, 2048,
                                              host2352.data() + b * 2352);
                data = host2352.data();
            } else if (in.rawData) {
                // Raw sectors past the end of the file (padding, POSTGAP)
                // are built as empty data sectors.
                static const unsigned char zeros[2048] = {};
                // Starts at the first sector the file did not fill whole: want of 5000 bytes holds
                // two whole 2352-byte sectors, so building begins at index 2.
                for (ulong32 b = static_cast<ulong32>(want / 2352); b < n; ++b)
                    emulator::buildDataSector(trackStart + std::int32_t(done + b), 1, zeros, 2048,
                                              payload.data() + b * 2352);
            }
            r = o.dao ? DrvS3WriteContinueDO(c, static_cast<ushort16>(n), data)
                      : DrvS2WriteContinue(c, static_cast<ushort16>(n), data);
            if (r != 0) {
                std::cerr << "\n" << host.failure("write", r) << "\n";
                DrvS3Recover(c);
                return 1;
            }
            done += n;
            // Progress is counted in blocks of the current track, numbered from 1 of the inputs.
            progress(int(i + 1), int(inputs.size()), done, in.blocks);
        }
        endProgress();
        // The track is closed with the end call that matches how the session was started.
        r = o.dao ? DrvS3EndTrackDO(c) : DrvS2EndTrack(c);
        if (r != 0) {
            std::cerr << host.failure("track end", r) << "\n";
            return 1;
        }
    }
    r = o.dao ? DrvS3EndSessionDO(c) : DrvS2EndSession(c);
    if (r != 0) {
        std::cerr << host.failure("session end", r) << "\n";
        return 1;
    }
    // A test write ends here, before the image is saved, so the virtual disc on file stays as it
    // was.
    if (o.test) {
        std::printf("test write finished: nothing was recorded\n");
        return 0;
    }
    std::string error;
    // The virtual disc goes back to its image only after a real write that finished.
    if (!host.save(&error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}

// ---- read ----

int ripTrack(Host& host, int track, const DrvTrackInfo3& ti, const std::string& out,
             const std::vector<std::string>& inputs);

// Checks the output against the image's files, then that the track exists and is audio, and hands
// over to ripTrack.
int runRead(Host& host, int track, const std::string& out) {
    DrvContext* c = host.ctx();
    std::string error;
    const emulator::VirtualDrive* drive = host.virtualDrive();
    // For the virtual drive, the image's files are inputs that an output must not replace; a real
    // drive has none.
    const std::vector<std::string> inputs = drive ? drive->imageFiles() : std::vector<std::string>{};
    if (!platform::checkOutputPath(out, inputs, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    short16 first = 0, last = 0;
    int r = DrvS2GetFirstTrackNo(c, &first, &last);
    if (r != 0) {
        std::cerr << host.failure("table of contents", r) << "\n";
        return 1;
    }
    if (first == 0) {
        std::cerr << "the disc is blank: no track " << track << "\n";
        return 1;
    }
    // A track number outside the disc's range is refused with the range in the message.
    if (track < first || track > last) {
        std::cerr << "no track " << track << ": the disc holds tracks " << first << " to " << last << "\n";
        return 1;
    }
    DrvTrackInfo3 ti{};
    ti.flags = 3;
    r = DrvS2GetTrackInfo3(c, track, &ti);
    if (r != 0) {
        std::cerr << host.failure("track " + std::to_string(track), r) << "\n";
        return 1;
    }
    // Mode 15 is audio in this tool's mode codes; data tracks are refused rather than ripped.
    if (ti.mode != 15) {
        std::cerr << "track " << track << " is not an audio track\n";
        return 1;
    }
    return ripTrack(host, track, ti, out, inputs);
}

// ---- rip ----

// Disc texts as cue sheet text (UTF-8), and file names from them.
std::string fileNameText(const std::string& latin) {
    // Control characters, '/' and DEL become '_' before conversion, so "AC/DC" gives "AC_DC".
    // Latin-1 bytes of 0x80 and above are kept and encoded as UTF-8.
    std::string out;
    for (unsigned char ch : latin) out += (ch < 0x20 || ch == '/' || ch == 0x7F) ? '_' : static_cast<char>(ch);
    // A title of just "." or ".." would name a folder, so it becomes "_".
    if (out == "." || out == "..") out = "_";
    return latin1ToUtf8(out);
}

std::string cueQuoted(const std::string& utf8) {
    std::string out = "\"";
    // Double quotes inside become apostrophes, so the quoted field cannot end early.
    for (char ch : utf8) out += ch == '"' ? '\'' : ch;
    return out + "\"";
}

// Every audio track of the disc into "NN - Title.wav" in outdir, and
// "disc.cue" beside them with what the disc holds: the catalogue number,
// CD-TEXT, ISRCs, copy and pre-emphasis flags and pregaps. A track's file runs
// from its start to the next track's start, so the next track's pregap lies at
// its end, where the sheet's INDEX 00 marks it; a pregap with no ripped file
// before it (the first track's beyond 2 seconds, one after a data track) is a
// PREGAP. Each file is written through a temporary and renamed when whole.
int runRip(Host& host, const std::string& outdir) {
    Toc toc;
    if (!readToc(host, toc)) return 1;
    const emulator::VirtualDrive* drive = host.virtualDrive();
    const std::vector<std::string> inputs = drive ? drive->imageFiles() : std::vector<std::string>{};
    struct stat st;
    // Only the last component is created, with mode 0777 less the process umask, so a missing
    // parent folder makes mkdir fail.
    if (::stat(outdir.c_str(), &st) != 0) {
        if (::mkdir(outdir.c_str(), 0777) != 0) {
            std::cerr << "cannot create the folder " << outdir << ": "
                      << platform::fileErrorText(outdir.c_str(), platform::win32ErrorFromErrno(errno)) << "\n";
            return 1;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        std::cerr << outdir << ": not a folder\n";
        return 1;
    }
    // Adds a slash so that names can be appended directly; a path that already ends in one keeps
    // it.
    const std::string dir = outdir.back() == '/' ? outdir : outdir + "/";
    auto textLines = [](const emulator::CdTextEntry& e, const char* indent) {
        // The same six fields as in toc, in cue sheet keywords, each line quoted and in UTF-8.
        const std::pair<const char*, const std::string*> fields[] = {
            {"TITLE", &e.title},       {"PERFORMER", &e.performer}, {"SONGWRITER", &e.songwriter},
            {"COMPOSER", &e.composer}, {"ARRANGER", &e.arranger},   {"MESSAGE", &e.message}};
        std::string out;
        for (const auto& [key, value] : fields)
            if (!value->empty()) out += std::string(indent) + key + " " + cueQuoted(latin1ToUtf8(*value)) + "\n";
        return out;
    };
    std::string sheet;
    if (!toc.mcn.empty()) sheet += "CATALOG " + toc.mcn + "\n";
    if (toc.anyText) sheet += textLines(toc.texts[0], "");
    int number = 0;
    // previousLength stays 0 at the start and after a data track, so the next audio track's pregap
    // cannot be placed in a previous file.
    ulong32 previousLength = 0, previousEnd = 0;  // the file ripped just before (length 0: none)
    for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
        const TocTrack& t = toc.tracks[i];
        // A data track is skipped with a warning and clears previousLength, so the next audio
        // track's pregap goes out as PREGAP.
        if (t.info.mode != 15) {
            std::cerr << "warning: track " << t.number << " is a data track: not ripped\n";
            previousLength = 0;
            continue;
        }
        ulong32 pregap = 0;
        // The pregap is asked of the driver for each audio track; a failure ends the rip before
        // that track's file is written.
        int r = DrvS3GetPregap(host.ctx(), t.number, &pregap);
        if (r != 0) {
            std::cerr << host.failure("pregap of track " + std::to_string(t.number), r) << "\n";
            return 1;
        }
        // number counts ripped tracks only. File names and TRACK numbers run 01, 02 and so on:
        // with data track 1 and audio tracks 2 and 3, track 2 becomes "01 - ...".
        ++number;
        const std::string title = toc.anyText ? toc.texts[i + 1].title : std::string();
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d - ", number);
        // Without a title the name falls back to the disc's track number, as in "01 - Track
        // 2.wav".
        const std::string name =
            prefix + (title.empty() ? "Track " + std::to_string(t.number) : fileNameText(title)) + ".wav";
        if (ripTrack(host, t.number, t.info, dir + name, inputs) != 0) return 1;
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02d AUDIO\n", number);
        std::string track = head;
        if (toc.anyText) track += textLines(toc.texts[i + 1], "    ");
        namespace toc = tarrow::protocol::toc;
        // Both flags come from the track's control bits and go out as FLAGS DCP and PRE.
        const bool copy = (t.info.control & toc::kControlCopy) != 0;
        const bool pre = (t.info.control & toc::kControlPreEmphasis) != 0;
        if (copy || pre) track += std::string("    FLAGS") + (copy ? " DCP" : "") + (pre ? " PRE" : "") + "\n";
        if (t.info.isrc[0]) track += "    ISRC " + std::string(t.info.isrc, 12) + "\n";
        const std::string file = "FILE " + cueQuoted(name) + " WAVE\n";
        // The previous file must end exactly at this track's start and be long enough to hold the
        // pregap. With a length of 20000 and a pregap of 150, INDEX 00 lies at 04:24:50 of that
        // file.
        if (pregap > 0 && pregap <= previousLength && previousEnd == t.info.start) {
            // The pregap is the end of the previous file.
            sheet += track + "    INDEX 00 " + msf(previousLength - pregap) + "\n" + file;
        } else {
            // The writer gives the first track and a track after a data
            // track 2 seconds of pregap of its own.
            sheet += file + track;
            // A pregap of 150 blocks or less is not written here.
            if (pregap > 150) sheet += "    PREGAP " + msf(pregap) + "\n";
        }
        // Each file begins at its own track's start, so INDEX 01 is always at 00:00:00 of its
        // file.
        sheet += "    INDEX 01 00:00:00\n";
        previousLength = t.info.length;
        previousEnd = t.info.start + t.info.length;
    }
    if (number == 0) {
        std::cerr << "the disc holds no audio track\n";
        return 1;
    }
    // Sessions are not described in the sheet, so a multi-session disc only brings a warning.
    if (toc.media.sessions > 1)
        std::cerr << "warning: the disc holds " << toc.media.sessions
                  << " sessions; the cue sheet describes its audio tracks as one\n";
    std::string error;
    platform::OutputFile output;
    const std::string cuePath = dir + "disc.cue";
    // The sheet goes to OutputFile's path and is committed only after it is fully written.
    if (!output.open(cuePath, inputs, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    {
        std::ofstream f(output.path(), std::ios::binary);
        f << sheet;
        f.close();
        // Checked after close, so a failure when flushing is caught as well.
        if (!f) {
            std::cerr << "cannot write " << cuePath << "\n";
            return 1;
        }
    }
    if (!output.commit(&error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::printf("%d track(s) and %s written\n", number, cuePath.c_str());
    return 0;
}

// Writes a WAV header for 16-bit stereo data at 44100 Hz of length × 2352 bytes, then the track's
// blocks as DrvS2ReadCDDA returns them. Everything goes to OutputFile's path and is committed only
// when all of it is written and the file is closed.
int ripTrack(Host& host, int track, const DrvTrackInfo3& ti, const std::string& out,
             const std::vector<std::string>& inputs) {
    DrvContext* c = host.ctx();
    std::string error;
    int r = 0;
    platform::OutputFile output;
    if (!output.open(out, inputs, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    // The open uses the platform's CreateFileA for writing with no sharing; a failure prints its
    // error text.
    const platform::FileHandle f = platform::CreateFileA(output.path().c_str(), platform::kGenericWrite, 0,
                                                         platform::kOpenAlways, platform::kFileAttributeNormal);
    if (f == platform::kInvalidHandle) {
        std::cerr << "cannot write " << out << ": " << platform::fileErrorText(out.c_str(), platform::GetLastError())
                  << "\n";
        return 1;
    }
    // Succeeds only when every byte is written. Otherwise it stores the platform's message in
    // error for the caller to print.
    auto put = [&](const void* data, std::size_t n) {
        ulong32 written = 0;
        if (platform::WriteFile(f, data, static_cast<ulong32>(n), &written) && written == n) return true;
        error = "cannot write " + out + ": " + platform::fileErrorText(out.c_str(), platform::GetLastError());
        return false;
    };
    // Closes the handle on every early return. It is cleared once the handle has been closed by
    // hand, so the handle is never closed twice.
    struct Closer {
        platform::FileHandle h;
        ~Closer() {
            if (h != platform::kInvalidHandle) platform::CloseHandle(h);
        }
    } closer{f};
    // The data size is the whole track: 300 blocks give 705600 bytes.
    const wavhdr::Header header = wavhdr::buildPcm(wavhdr::Form::Canonical44, 2, 44100, 16, ti.length * 2352u);
    if (!put(header.bytes, std::size_t(header.size))) {
        std::cerr << error << "\n";
        return 1;
    }
    // Audio is read 27 blocks per call.
    constexpr ulong32 kChunk = 27;
    std::vector<unsigned char> buf(kChunk * 2352);
    // First call type 0 (warm-up), then type 1; a final type 2 call without
    // blocks brings the block length back to 2048.
    for (ulong32 done = 0; done < ti.length;) {
        const ulong32 n = std::min(kChunk, ti.length - done);
        // Addresses run from the track's start: a track at block 32000 reads blocks 32000 to 32026
        // first.
        r = DrvS2ReadCDDA(c, done == 0 ? 0 : 1, ti.start + done, static_cast<ushort16>(n), buf.data());
        if (r != 0) {
            std::cerr << "\n"
                      << host.failure("audio read of track " + std::to_string(track) + " at block " +
                                          std::to_string(ti.start + done),
                                      r)
                      << "\n";
            // The closing type 2 call is also made on failure, so the block length is reset
            // whichever way the rip ends.
            DrvS2ReadCDDA(c, 2, 0, 0, buf.data());
            return 1;
        }
        if (!put(buf.data(), std::size_t(n) * 2352)) {
            std::cerr << "\n" << error << "\n";
            DrvS2ReadCDDA(c, 2, 0, 0, buf.data());
            return 1;
        }
        done += n;
        // The track number is passed as both the current track and the total.
        progress(track, track, done, ti.length);
    }
    DrvS2ReadCDDA(c, 2, 0, 0, buf.data());
    endProgress();
    // The close is checked, and a failed close leaves the temporary uncommitted.
    if (!platform::CloseHandle(f)) {
        closer.h = platform::kInvalidHandle;
        std::cerr << "cannot write " << out << ": " << platform::fileErrorText(out.c_str(), platform::GetLastError())
                  << "\n";
        return 1;
    }
    closer.h = platform::kInvalidHandle;
    if (!output.commit(&error)) {
        std::cerr << error << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Parses one subcommand and runs every check that needs no drive. It then opens the host and
// dispatches. Usage errors exit with 2 and failures with 1.
int main(int argc, char** argv) {
    CLI::App app{"tarrow: CD-R drive information, writing, reading and tests through the Tarrow driver"};
    app.require_subcommand(1);
    toolcli::setUp(app, "tarrow");
    bool quiet = false;
    toolcli::addQuiet(app, quiet);
    DriveOptions drive;
    // Kept as a string so CLI11 can check it against "0", "4" and "8"; only its first character
    // reaches DriveOptions.
    std::string model = "8";
    // Every subcommand binds the same DriveOptions. --sg excludes --image, so only one backend can
    // be named.
    auto addDrive = [&](CLI::App* sub) {
        auto* image = sub->add_option("--image", drive.image, "BIN/CUE image in the virtual drive");
        sub->add_option("--sg", drive.sg, "SCSI generic device of a real drive (/dev/sgN)")->excludes(image);
        sub->add_option("--model", model, "model digit of the virtual drive: 0, 4 or 8")
            ->check(CLI::IsMember({"0", "4", "8"}));
        sub->add_flag("--no-disc", drive.noDisc, "the virtual drive has no disc");
        sub->add_option("--lang", drive.lang, "language of driver messages: en or ja")
            ->check(CLI::IsMember({"en", "ja"}));
    };
    auto* info = app.add_subcommand("info", "drive, disc, sessions, tracks, MCN and free space");
    bool infoJson = false;
    info->add_flag("--json", infoJson, "as JSON");
    addDrive(info);
    WriteOptions w;
    auto* write = app.add_subcommand("write", "write WAV (audio) and data files as tracks");
    addDrive(write);
    auto* dao = write->add_flag("--dao", w.dao, "disc-at-once");
    bool tao = false;
    // tao is only used to refuse it with --dao or with a cue sheet; track-at-once is the default
    // because w.dao starts false.
    write->add_flag("--tao", tao, "track-at-once (the default)")->excludes(dao);
    write->add_flag(
        "--simulate,--test", w.test,
        "simulation: the whole session as a test write, reporting what would be written; nothing is recorded");
    write->add_option("--speed", w.speed, "write speed bit: 1, 2, 8 or 32")->check(CLI::IsMember({1, 2, 8, 32}));
    write->add_flag("--multisession", w.multisession, "leave the disc open for another session");
    write
        ->add_option("files", w.files,
                     "a cue sheet (disc-at-once), or track files (.wav audio, anything else data mode 1)")
        ->required();
    auto* toc = app.add_subcommand("toc", "table of contents with CD-TEXT, MCN and ISRCs as the driver reads them");
    addDrive(toc);
    bool json = false;
    toc->add_flag("--json", json, "as JSON");
    int track = 1;
    std::string out;
    auto* read = app.add_subcommand("read", "rip an audio track to a WAV file");
    addDrive(read);
    read->add_option("--track", track, "track number")->required();
    read->add_option("out", out, "output WAV file (- for standard output)")->required();
    std::string ripDir;
    auto* rip =
        app.add_subcommand("rip", "rip every audio track into NN - Title.wav with a disc.cue that burns the same disc");
    addDrive(rip);
    rip->add_option("outdir", ripDir, "output folder (created when missing)")->required();
    auto* eject = app.add_subcommand("eject", "eject the disc");
    addDrive(eject);
    auto* selftest = app.add_subcommand("selftest", "run the drive's self test");
    addDrive(selftest);
    // A non-negative status from parse means the program ends now with that exit code.
    if (const int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    g_quiet = quiet;
    g_progress = toolcli::showProgress(quiet);
    platform::installOutputCleanup(true);
    drive.model = model[0];
    // Only a write turns a missing image into a blank disc; every other command reports the
    // missing file.
    drive.blankIfMissing = write->parsed();

    // Checks that need no drive come first: nothing reaches the drive, and no
    // output is opened, before the inputs and the output location are good.
    std::string error;
    std::vector<Input> inputs;
    DiscExtras extras;
    if (write->parsed()) {
        // Any .cue argument makes it a cue write, and the next test then requires it to be the
        // only argument.
        extras.fromCue = std::any_of(w.files.begin(), w.files.end(), isCueSheet);
        if (extras.fromCue && w.files.size() != 1) {
            std::cerr << "tarrow write: a cue sheet describes the whole disc: give it alone\n";
            return 2;
        }
        if (extras.fromCue && tao) {
            std::cerr
                << "tarrow write: a cue sheet is burned disc-at-once; --tao cannot write its gaps, codes and texts\n";
            return 2;
        }
        // A cue sheet always goes disc-at-once, whether or not --dao was given.
        if (extras.fromCue) w.dao = true;
        // Checked before any file is read, so a write without a target drive fails as a usage
        // error.
        if (drive.image.empty() && drive.sg.empty()) {
            std::cerr << "tarrow write: --image <disc.cue> (the image to burn) or --sg <device> is required\n";
            return 2;
        }
        if (!checkWrite(drive, w, inputs, extras, &error)) {
            std::cerr << error << "\n";
            return 1;
        }
    }
    // "-": the ripped WAV goes to standard output once it is complete.
    toolcli::StdioFiles stdio("tarrow");
    // Only the image's cue path is known at this point. runRead checks again against all of the
    // image's files once the drive is open.
    if (read->parsed() && (!stdio.output(out, &error) || !checkOutput(out, {drive.image}, &error))) {
        std::cerr << error << "\n";
        return 1;
    }

    Host host;
    if (!host.open(drive, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    // require_subcommand(1) admits exactly one subcommand, so the first parsed one decides.
    if (info->parsed()) return runInfo(host, infoJson);
    if (toc->parsed()) return runToc(host, json);
    if (rip->parsed()) return runRip(host, ripDir);
    if (write->parsed()) return runWrite(host, w, inputs, extras);
    if (read->parsed()) {
        if (const int status = runRead(host, track, out); status != 0) return status;
        // Standard output receives the WAV only after the rip has succeeded.
        if (!stdio.deliver(&error)) {
            std::cerr << error << "\n";
            return 1;
        }
        return 0;
    }
    if (eject->parsed()) {
        int r = DrvS2Eject(host.ctx());
        if (r != 0) {
            std::cerr << host.failure("eject", r) << "\n";
            return 1;
        }
        std::printf("ejected\n");
        return 0;
    }
    if (selftest->parsed()) {
        // The three bytes come back as sense key, ASC and ASCQ; a first byte of zero means the
        // self test passed.
        unsigned char result[3] = {0, 0, 0};
        int r = DrvS2Diagnostic(host.ctx(), result);
        if (r != 0) {
            std::cerr << host.failure("self test", r) << "\n";
            return 1;
        }
        if (result[0] != 0) {
            std::printf("self test failed: sense key %u, ASC 0x%02X, ASCQ 0x%02X\n", result[0], result[1], result[2]);
            // A failed self test gets the tool's own failure code rather than 1, which stays for a
            // call that failed.
            return toolcli::kExitFailed;
        }
        std::printf("self test passed\n");
        return 0;
    }
    return 0;
}
