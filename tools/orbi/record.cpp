/*
 * Defines the record subcommand's options and runs it. runRecord turns every time option into
 * frames at the rate the library will use, checks the output folder and the device, and starts the
 * library's recorder on the numbered stem. While it polls every 40 ms, it handles keys and the
 * stop request and renames each finished STEM.NNN file to its numbered .wav name, adding that
 * file's frames so --seconds counts across files. After the close it renames what is left, cuts
 * the file where the --seconds limit falls and lists every file with its length.
 */
#include "commands.h"
#include "console.h"
#include "tools/common/cli_common.h"
#include "platform/output_file.h"
#include "wavefile/wav_header.h"

#include "platform/waveaudio.h"
#include "recplay/orbi.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <cstdlib>
#include <vector>

namespace orbi_cli {

CLI::App* addRecordCommand(CLI::App& app, RecordOptions& o) {
    auto* c = app.add_subcommand("record",
                                 "record 16-bit stereo into BASENAME.001.wav, BASENAME.002.wav, … (a new file at "
                                 "each split; as lumo split numbers its files; space: pause/continue, q: stop)");
    c->add_option("basename", o.base, "BASENAME or BASENAME.wav of the recorded files")->required();
    // The three level options stay NaN unless given, and level() turns NaN into the off value.
    c->add_option("--start-level", o.startLevel, "wait for a sample above this level (dB below full scale)");
    c->add_option("--split-level", o.splitLevel, "split into a new file after silence below this level (dB)");
    c->add_option("--split-seconds", o.splitTime, "silence that ends a file, a time or <N>s frames (default 2)")
        ->check(toolcli::timeCheck());
    c->add_option("--stop-level", o.stopLevel, "stop after silence below this level (dB)");
    c->add_option("--stop-seconds", o.stopTime, "silence that stops the recording, a time or <N>s (default 10)")
        ->check(toolcli::timeCheck());
    c->add_option("--seconds", o.seconds, "stop after this much recorded audio, a time or <N>s (0: no limit)")
        ->check(toolcli::timeCheck());
    c->add_option("-D,--device", o.device, "input device, a name of orbi devices (default: default)");
    // runRecord does the snapping, with 46050 as the dividing point.
    c->add_option("--rate", o.rate, "44100 or 48000 (other rates snap to the nearer)");
    c->add_option("--buffers", o.buffers, "number of buffers (2-64)")->check(CLI::Range(2, 64));
    c->add_option("--frames", o.frames, "frames per buffer (441-65536)")->check(CLI::Range(441, 65536));
    c->add_option("--cache-seconds", o.cacheTime, "write cache, a time or <N>s (default 1)")
        ->check(toolcli::timeCheck());
    return c;
}

namespace {

ulong32 level(double db) {
    // A level not given (NaN) becomes 0xFFFFFFFF, the value passed for a function that is off.
    if (std::isnan(db)) return 0xFFFFFFFFu;
    // The sign is dropped and the value is in tenths: -40.5 and 40.5 both give 405.
    return static_cast<ulong32>(std::lround(std::fabs(db) * 10.0));
}

const char* statusName(ushort16 s) {
    switch (s) {
    case 0: return "monitoring";
    case 2: return "armed";
    case 3: return "recording";
    case 4: return "paused";
    case 5: return "stopping";
    case 6: return "stopped";
    case 7: return "closed";
    default: return "?";
    }
}

// The library writes STEM.001, STEM.002, …; each file is given its
// extension (STEM.001.wav) once the library has finished it.
std::string libraryName(const std::string& base, ulong32 n) {
    char b[16];
    // %03u pads to three digits: 7 gives ".007", and 1000 gives ".1000", which still fits the
    // buffer.
    std::snprintf(b, sizeof b, ".%03u", static_cast<unsigned>(n));
    return toolcli::numberedStem(base) + b;
}

std::string fileName(const std::string& base, ulong32 n) {
    // Number 0, meaning no file yet, gives an empty name, so the status line shows none before the
    // first file.
    return n == 0 ? std::string() : toolcli::numberedName(base, static_cast<unsigned>(n));
}

// Gives a finished file its final name; false after printing why not.
bool finish(const std::string& base, ulong32 n) {
    const std::string from = libraryName(base, n), to = fileName(base, n);
    // On failure the errno set by rename is reported, and the file keeps the library's name.
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    std::fprintf(stderr, "orbi: cannot rename %s to %s: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

// Cuts a finished file to its first `keep` frames: the header first, so that
// it never declares more than the file holds; false after printing why not.
bool cutTo(const std::string& path, ulong32 keep) {
    wavhdr::Info info;
    std::string why;
    if (!wavhdr::readFile(path, info, &why)) {
        std::fprintf(stderr, "orbi: %s\n", why.c_str());
        return false;
    }
    // Kept bytes are keep*blockAlign: 44100 frames of 4 bytes are 176400. If that reaches the data
    // size, there is nothing to cut.
    const std::uint64_t bytes = static_cast<std::uint64_t>(keep) * info.blockAlign;
    if (bytes >= info.dataSize) return true;
    // Only the recorder's own Extended58 layout is rewritten, so the new header is exactly as long
    // as the data offset it replaces.
    if (info.dataOffset != wavhdr::headerSize(wavhdr::Form::Extended58)) {
        std::fprintf(stderr, "orbi: %s: not the recorder's header; left as it is\n", path.c_str());
        return false;
    }
    const wavhdr::Fields f{info.formatTag, info.channels, info.rate, info.byteRate, info.blockAlign, info.bits};
    const wavhdr::Header h = wavhdr::build(wavhdr::Form::Extended58, f, static_cast<std::uint32_t>(bytes), keep);
    std::FILE* fp = std::fopen(path.c_str(), "r+b");
    // The header is overwritten in place at the start of the file; the fclose result counts too,
    // so a failed write-back is caught.
    bool ok = fp && std::fwrite(h.bytes, 1, h.size, fp) == static_cast<std::size_t>(h.size);
    if (fp) ok = std::fclose(fp) == 0 && ok;
    std::error_code ec;
    // The new length is the header size plus the kept bytes, which drops the trailing data.
    if (ok) std::filesystem::resize_file(path, h.size + bytes, ec);
    if (!ok || ec) {
        std::fprintf(stderr, "orbi: cannot cut %s to the length asked: %s\n", path.c_str(),
                     ec ? ec.message().c_str() : std::strerror(errno));
        return false;
    }
    return true;
}

// A time option in frames at `rate`; false after printing why not.
bool frames(const char* option, const std::string& text, ulong32 rate, ulong32* out) {
    toolcli::TimeValue value;
    std::string why;
    if (!toolcli::readTime(text, &value, &why)) {
        std::fprintf(stderr, "orbi: %s: %s\n", option, why.c_str());
        return false;
    }
    const double f = value.frames(rate);
    // A frame count must fit in 32 bits; a larger one is refused rather than wrapped.
    if (f > 4294967295.0) {
        std::fprintf(stderr, "orbi: %s: \"%s\" is more frames than a recording holds\n", option, text.c_str());
        return false;
    }
    *out = static_cast<ulong32>(f);
    return true;
}

}  // namespace

int runRecord(const RecordOptions& o) {
    // 46050 lies halfway between the two rates: 46049 becomes 44100 and 46050 becomes 48000; every
    // frame conversion below uses this rate.
    const ulong32 rate = o.rate >= 46050 ? 48000 : 44100;  // what the library will use
    ulong32 splitFrames = 0, stopFrames = 0, cacheFrames = 0, limitFrames = 0;
    if (!frames("--split-seconds", o.splitTime, rate, &splitFrames) ||
        !frames("--stop-seconds", o.stopTime, rate, &stopFrames) ||
        !frames("--cache-seconds", o.cacheTime, rate, &cacheFrames) ||
        !frames("--seconds", o.seconds, rate, &limitFrames))
        return toolcli::kExitUsage;
    // The folder must take the files before the device is opened.
    {
        std::string why;
        // The check uses the final name of the first file, BASENAME.001.wav.
        if (!platform::checkOutputPath(fileName(o.base, 1), {}, &why)) {
            std::fprintf(stderr, "orbi: %s\n", why.c_str());
            return 1;
        }
    }
    if (!selectDevice(o.device, true, rate)) return 1;
    // The requested rate is passed as given; the snapped `rate` serves only this command's frame
    // arithmetic.
    ulong32 r =
        orbiOpenRecDevice(static_cast<ulong32>(o.frames), static_cast<ushort16>(o.buffers), &hostWindow(), o.rate, 0);
    if (r != 0) {
        std::fprintf(stderr, "orbi: cannot open the input device (0x%X)\n", static_cast<unsigned>(r));
        return 1;
    }
    const std::string stem = toolcli::numberedStem(o.base);
    std::vector<char> base(stem.begin(), stem.end());
    base.push_back('\0');
    // Functions that are off get 0xFFFFFFFF; the split and stop frame counts are always passed, 2
    // s and 10 s by default.
    r = orbiRecStart(level(o.startLevel), level(o.splitLevel), splitFrames, level(o.stopLevel), stopFrames, base.data(),
                     cacheFrames);
    if (r != 0) {
        // The status that goes with the case the message describes: splitting and stopping both
        // on, with a stop time that does not exceed the split time.
        if (r == 0x20008)
            std::fprintf(stderr,
                         "orbi: with splitting and stopping both on, --stop-seconds must exceed --split-seconds\n");
        else
            std::fprintf(stderr, "orbi: cannot start recording into %s (0x%X)\n", fileName(o.base, 1).c_str(),
                         static_cast<unsigned>(r));
        orbiCloseRecDevice();
        pump(0);
        return 1;
    }
    KeyReader keys;
    if (keys.interactive() && !quiet()) std::printf("space: pause/continue   q: stop\n");
    // `file` is the number of the file being recorded (0 before the first), and `frames` counts
    // the frames in that file.
    ulong32 file = 0, frames = 0, overruns = 0, finished = 0;
    double done = 0;  // frames in the files already finished
    // Starts at 2 so the loop runs before the first status read.
    ushort16 st = 2;
    ulong32 err = 0;
    // `asked` makes the stop request only once; `renamed` stays true only while every rename and
    // cut succeeds.
    bool asked = false, renamed = true;
    while (st != 6) {
        pump(40);
        int key = keys.poll();
        err = orbiGetRecStatus(&file, &frames, &st, &overruns);
        if (key == ' ') {
            // Space continues a paused recording (4) and pauses one that is armed or recording; in
            // other states it is ignored.
            if (st == 4)
                orbiRecContinue();
            else if (st == 2 || st == 3)
                orbiRecPause();
        }
        // Finished frames plus the current file's frames give the total that the --seconds limit
        // is checked against.
        const double total = done + frames;
        if (!asked && (key == 'q' || key == 'Q' || interrupted() || (limitFrames > 0 && total >= limitFrames))) {
            orbiRecStop();
            asked = true;
        }
        // Every file before the one being recorded is finished (a short one
        // may have come and gone between two looks).
        for (; finished + 1 < file; ++finished) {
            // With file at 4 and finished at 1, this pass renames files 2 and 3.
            const ulong32 n = finished + 1;
            renamed = finish(o.base, n) && renamed;
            wavhdr::Info info;
            std::string why;
            // Bytes divided by 4 give frames for 16-bit stereo; a file that cannot be read adds
            // nothing.
            if (wavhdr::readFile(fileName(o.base, n), info, &why)) done += info.dataSize / 4.0;
            // Closes the status line so the file name is printed on a line of its own.
            endStatusLine();
            if (!quiet()) std::printf("  %s\n", fileName(o.base, n).c_str());
        }
        ushort16 l = 0, rr = 0;
        orbiGetRecLevel(&l, &rr);
        char line[256];
        std::snprintf(line, sizeof line, "L %s %s  R %s %s  %s %s  %-10s overruns %u", meterBar(l, 20).c_str(),
                      peakDb(l).c_str(), meterBar(rr, 20).c_str(), peakDb(rr).c_str(), fileName(o.base, file).c_str(),
                      clockText(frames / static_cast<double>(rate)).c_str(), statusName(st),
                      static_cast<unsigned>(overruns));
        statusLine(line, st == 6);
    }
    endStatusLine();
    orbiCloseRecDevice();
    // About a second at most waiting for status 7; the reads keep `file` and `err` up to date.
    for (int i = 0; i < 50 && st != 7; ++i) {
        pump(20);
        err = orbiGetRecStatus(&file, &frames, &st, &overruns);
    }
    // The last file, and any the library finished after the loop last looked.
    for (ulong32 n = finished + 1; n <= file; ++n)
        if (std::error_code ec; std::filesystem::exists(libraryName(o.base, n), ec))
            renamed = finish(o.base, n) && renamed;
    // The recorder writes what it still holds when asked to stop (its cache):
    // with --seconds the file where the limit falls is cut there.
    if (limitFrames > 0) {
        std::uint64_t before = 0;
        for (ulong32 n = 1; n <= file; ++n) {
            wavhdr::Info info;
            std::string why;
            // Counting stops at the first file that cannot be read.
            if (!wavhdr::readFile(fileName(o.base, n), info, &why) || info.blockAlign == 0) break;
            const std::uint64_t have = info.dataSize / info.blockAlign;
            // With a limit of 441000 frames and files of 300000 and 200000, the second file is cut
            // to 141000.
            if (before + have > limitFrames) {
                renamed = cutTo(fileName(o.base, n), static_cast<ulong32>(limitFrames - before)) && renamed;
                break;
            }
            before += have;
        }
    }
    // `err` comes from the last status read.
    if (err != 0) std::fprintf(stderr, "orbi: writing the recording failed (0x%X)\n", static_cast<unsigned>(err));
    std::printf("recorded:\n");
    for (ulong32 n = 1; n <= file; ++n) {
        wavhdr::Info info;
        std::string why;
        std::string name = fileName(o.base, n);
        // The length shown is dataSize/4/rate seconds; files that cannot be read are left out of
        // the list.
        if (wavhdr::readFile(name, info, &why) && info.rate > 0)
            std::printf("  %s  %s  %u Hz\n", name.c_str(), clockText(info.dataSize / 4.0 / info.rate).c_str(),
                        static_cast<unsigned>(info.rate));
    }
    // A failed write, rename or cut gives the failure status even when the run was also
    // interrupted.
    if (err != 0 || !renamed) return toolcli::kExitFailed;
    return interrupted() ? toolcli::kExitCancelled : toolcli::kExitOk;
}

}  // namespace orbi_cli
