#include "commands.h"
#include "console.h"
#include "tools/common/cli_common.h"
#include "platform/output_file.h"
#include "wavefile/wav_header.h"

#include "platform/waveaudio.h"
#include "recplay/orbi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orbi_cli {

CLI::App* addRecordCommand(CLI::App& app, RecordOptions& o) {
    auto* c = app.add_subcommand("record",
                                 "record 16-bit stereo into BASENAME.001, .002, … (space: pause/continue, q: stop)");
    c->add_option("basename", o.base, "base name of the recorded files")->required();
    c->add_option("--start-level", o.startLevel, "wait for a sample above this level (dB below full scale)");
    c->add_option("--split-level", o.splitLevel, "split into a new file after silence below this level (dB)");
    c->add_option("--split-seconds", o.splitSeconds, "silence that ends a file (default 2)")
        ->check(CLI::NonNegativeNumber);
    c->add_option("--stop-level", o.stopLevel, "stop after silence below this level (dB)");
    c->add_option("--stop-seconds", o.stopSeconds, "silence that stops the recording (default 10)")
        ->check(CLI::NonNegativeNumber);
    c->add_option("--seconds", o.seconds, "stop after this much recorded audio (0: no limit)")
        ->check(CLI::NonNegativeNumber);
    c->add_option("--device", o.device, "ALSA capture PCM (default: the default device)");
    c->add_option("--rate", o.rate, "44100 or 48000 (other rates snap to the nearer)");
    c->add_option("--buffers", o.buffers, "number of buffers (2-64)")->check(CLI::Range(2, 64));
    c->add_option("--frames", o.frames, "frames per buffer (441-65536)")->check(CLI::Range(441, 65536));
    c->add_option("--cache-seconds", o.cacheSeconds, "write cache (default 1 s)")->check(CLI::NonNegativeNumber);
    return c;
}

namespace {

ulong32 level(double db) {
    if (std::isnan(db)) return 0xFFFFFFFFu;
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

std::string fileName(const std::string& base, ulong32 n) {
    char b[16];
    std::snprintf(b, sizeof b, ".%03u", static_cast<unsigned>(n));
    return base + b;
}

}  // namespace

int runRecord(const RecordOptions& o) {
    if (!o.device.empty()) setenv("ORBI_AUDIO_INPUT_DEVICE", o.device.c_str(), 1);
    const ulong32 rate = o.rate >= 46050 ? 48000 : 44100;  // what the library will use
    // The folder must take the files before the device is opened.
    {
        std::string why;
        if (!platform::CheckOutputPath(fileName(o.base, 1), {}, &why)) {
            std::fprintf(stderr, "orbi: %s\n", why.c_str());
            return 1;
        }
    }
    ulong32 r =
        orbiOpenRecDevice(static_cast<ulong32>(o.frames), static_cast<ushort16>(o.buffers), &hostWindow(), o.rate, 0);
    if (r != 0) {
        std::fprintf(stderr, "orbi: cannot open the input device (0x%X)\n", static_cast<unsigned>(r));
        return 1;
    }
    std::vector<char> base(o.base.begin(), o.base.end());
    base.push_back('\0');
    const ulong32 splitFrames = static_cast<ulong32>(std::max(0.0, o.splitSeconds) * rate);
    const ulong32 stopFrames = static_cast<ulong32>(std::max(0.0, o.stopSeconds) * rate);
    const ulong32 cacheFrames = static_cast<ulong32>(std::max(0.0, o.cacheSeconds) * rate);
    r = orbiRecStart(level(o.startLevel), level(o.splitLevel), splitFrames, level(o.stopLevel), stopFrames, base.data(),
                     cacheFrames);
    if (r != 0) {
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
    ulong32 file = 0, frames = 0, overruns = 0, lastFile = 0;
    double done = 0;  // frames in the files already finished
    ushort16 st = 2;
    ulong32 err = 0;
    bool asked = false;
    while (st != 6) {
        pump(40);
        int key = keys.poll();
        err = orbiGetRecStatus(&file, &frames, &st, &overruns);
        if (key == ' ') {
            if (st == 4)
                orbiRecContinue();
            else if (st == 2 || st == 3)
                orbiRecPause();
        }
        const double total = done + frames;
        if (!asked && (key == 'q' || key == 'Q' || interrupted() || (o.seconds > 0 && total >= o.seconds * rate))) {
            orbiRecStop();
            asked = true;
        }
        if (file != lastFile) {
            if (lastFile != 0) {
                wavhdr::Info info;
                std::string why;
                if (wavhdr::ReadFile(fileName(o.base, lastFile), info, &why)) done += info.dataSize / 4.0;
                endStatusLine();
                if (!quiet()) std::printf("  %s\n", fileName(o.base, lastFile).c_str());
            }
            lastFile = file;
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
    for (int i = 0; i < 50 && st != 7; ++i) {
        pump(20);
        err = orbiGetRecStatus(&file, &frames, &st, &overruns);
    }
    if (err != 0) std::fprintf(stderr, "orbi: writing the recording failed (0x%X)\n", static_cast<unsigned>(err));
    std::printf("recorded:\n");
    for (ulong32 n = 1; n <= file; ++n) {
        wavhdr::Info info;
        std::string why;
        std::string name = fileName(o.base, n);
        if (wavhdr::ReadFile(name, info, &why) && info.rate > 0)
            std::printf("  %s  %s  %u Hz\n", name.c_str(), clockText(info.dataSize / 4.0 / info.rate).c_str(),
                        static_cast<unsigned>(info.rate));
    }
    if (err != 0) return toolcli::kExitFailed;
    return interrupted() ? toolcli::kExitCancelled : toolcli::kExitOk;
}

}  // namespace orbi_cli
