/*
 * Runs the play and devices commands and holds the host plumbing every command shares: one window
 * made on first use and a message pump that lets the library do its work. runPlay checks the WAV
 * header, opens the chosen device once as a test, opens the library's player under the host
 * window, sets the equaliser and starts playback. It then pumps for 40 ms at a time, handling keys
 * and redrawing levels and status until the status reaches 6, closes the device, and pumps until
 * the status reaches 7 or about a second has passed.
 */
#include "commands.h"
#include "console.h"
#include "tools/common/cli_common.h"
#include "tools/common/stdio_files.h"
#include "wavefile/wav_header.h"

#include "platform/waveaudio.h"
#include "recplay/orbi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orbi_cli {

CWnd& hostWindow() {
    // Static, so all callers share one window; it is created only while it has no handle, so later
    // calls reuse it.
    static CWnd host;
    if (!host.GetSafeHwnd()) host.Create(nullptr, "orbi", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    return host;
}

void pump(int ms) {
    // Waits up to `ms` milliseconds for a message and then dispatches what is queued; pump(0) only
    // flushes pending messages.
    platform::WaitMessage(ms);
    platform::PumpMessages();
}

// As aplay -L lists them: the name, then its description indented.
int runDevices() {
    // The playback list comes first, then the capture list.
    for (const bool capture : {false, true}) {
        std::printf("%s:\n", capture ? "capture" : "playback");
        for (const auto& line : platform::listAudioDevices(capture)) {
            // An entry is a name, optionally a tab and a description; without a tab substr(0,
            // npos) prints the whole entry and no description line follows.
            const auto tab = line.find('\t');
            std::printf("%s\n", line.substr(0, tab).c_str());
            if (tab != std::string::npos && tab + 1 < line.size())
                std::printf("    %s\n", line.substr(tab + 1).c_str());
        }
    }
    return 0;
}

bool selectDevice(const std::string& name, bool input, unsigned rate) {
    // The library opens the layer's device of choice (WAVE_MAPPER): the name
    // is set there, and the device is opened once here so that a refusal can
    // say why (the library only reports that the open failed).
    const char* chosen = name.c_str();
    platform::setAudioDeviceName(input ? nullptr : chosen, input ? chosen : nullptr);
    // Two channels of 16 bits make a 4-byte block, so the byte rate is rate*4: 176400 at 44100 Hz.
    const platform::WAVEFORMATEX fmt{platform::WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
    platform::WaveDevice* dev = nullptr;
    const std::uint32_t r = input ? platform::waveInOpen(&dev, platform::WAVE_MAPPER, &fmt, nullptr, 0, 0)
                                  : platform::waveOutOpen(&dev, platform::WAVE_MAPPER, &fmt, nullptr, 0, 0);
    const char* what = input ? "input" : "output";
    const char* env = std::getenv(input ? "ORBI_AUDIO_INPUT_DEVICE" : "ORBI_AUDIO_DEVICE");
    // The name shown in messages: the option if given, else the matching environment variable when
    // set and non-empty, else "default".
    const std::string shown = !name.empty() ? name : env && *env ? env : "default";
    // An unknown device gets its own message pointing at orbi devices; every other failure prints
    // the layer's error text.
    if (r == platform::MMSYSERR_BADDEVICEID) {
        std::fprintf(stderr, "orbi: no %s device named \"%s\" (orbi devices lists them)\n", what, shown.c_str());
        return false;
    }
    if (r != platform::MMSYSERR_NOERROR) {
        char text[platform::MAXERRORLENGTH] = {};
        if (input)
            platform::waveInGetErrorText(r, text, sizeof text);
        else
            platform::waveOutGetErrorText(r, text, sizeof text);
        std::fprintf(stderr, "orbi: cannot open the %s device \"%s\" for 16-bit stereo at %u Hz: %s\n", what,
                     shown.c_str(), rate, text);
        return false;
    }
    // The device was opened only as a test and is closed again so the library can open it.
    if (input)
        platform::waveInClose(dev);
    else
        platform::waveOutClose(dev);
    return true;
}

namespace {
// The player's status codes as this command prints them; any other code shows as "?".
const char* statusName(ushort16 s) {
    switch (s) {
    case 0: return "open";
    case 1: return "playing";
    case 4: return "paused";
    case 5: return "ending";
    case 6: return "stopped";
    case 7: return "closed";
    default: return "?";
    }
}
}  // namespace

int runPlay(const PlayOptions& options) {
    // "-" plays standard input (copied whole first: the player reads the file
    // twice); messages name it "standard input".
    toolcli::StdioFiles stdio("orbi");
    std::string path = options.file;
    std::string why;
    if (!stdio.input(path, &why)) {
        std::fprintf(stderr, "orbi: %s\n", why.c_str());
        return 1;
    }
    PlayOptions o = options;
    // Messages use o.file from here on, while `path` stays the file actually read.
    if (options.file == "-") o.file = "standard input";
    wavhdr::Info info;
    if (!wavhdr::readFile(path, info, &why)) {
        why = stdio.shown(why);
        std::fprintf(stderr, "orbi: %s\n", why.c_str());
        return 1;
    }
    // Only 16-bit two-channel PCM is accepted; the message names the format found and notes an
    // extensible header.
    if (info.encoding() != wavhdr::kTagPcm || info.channels != 2 || info.bits != 16) {
        std::fprintf(
            stderr, "orbi: %s: %s, %d channel%s: orbi plays 16-bit stereo PCM\n", o.file.c_str(),
            (wavhdr::formatName(info) + (info.formatTag == wavhdr::kTagExtensible ? " in an extensible header" : ""))
                .c_str(),
            info.channels, info.channels == 1 ? "" : "s");
        return 1;
    }
    // A truncated file is still played; the warning gives the seconds held and the seconds
    // declared.
    if (info.truncated())
        std::fprintf(stderr, "orbi: warning: %s is truncated: playing the %.1f s it holds of %.1f s\n", o.file.c_str(),
                     static_cast<double>(info.availableFrames()) / info.rate,
                     static_cast<double>(info.declaredFrames()) / info.rate);
    if (!selectDevice(o.device, false, info.rate)) return 1;
    ulong32 r = orbiOpenPlayAudioDevice(static_cast<ulong32>(o.frames), static_cast<ushort16>(o.buffers), &hostWindow(),
                                        info.rate);
    if (r != 0) {
        std::fprintf(stderr, "orbi: cannot open the output device (0x%X)\n", static_cast<unsigned>(r));
        return 1;
    }
    // The gain curve is built for the rate of the open device.
    orbiEnableEQ(o.noEq ? 0 : 1);
    // Eleven values arrive only with --eq (the option expects eleven); without it the library's
    // gains are left as they are. 3.25 dB becomes 32.5 and lround gives 33.
    if (o.eq.size() == 11) {
        // The library takes tenths of a dB.
        std::vector<int> gains;
        for (double db : o.eq) gains.push_back(static_cast<int>(std::lround(db * 10.0)));
        orbiSetBandGains(gains.data());
    }
    // A writable NUL-terminated copy, since orbiPlayStart takes a char pointer.
    std::vector<char> pathChars(path.begin(), path.end());
    pathChars.push_back('\0');
    r = orbiPlayStart(pathChars.data());
    if (r != 0) {
        std::fprintf(stderr, "orbi: cannot play %s (0x%X)\n", o.file.c_str(), static_cast<unsigned>(r));
        // pump(0) lets messages from the close be handled before returning.
        orbiClosePlayAudioDevice();
        pump(0);
        return 1;
    }
    // The total uses the frames the file holds, not those declared, so a truncated file shows its
    // real length.
    const double total = static_cast<double>(info.availableFrames()) / info.rate;
    KeyReader keys;
    if (keys.interactive() && !quiet()) std::printf("space: pause/continue   q: stop\n");
    ulong32 pos = 0, underruns = 0;
    // Starts at 1 so the loop runs before the first status read.
    ushort16 st = 1;
    bool stopped = false;
    while (st != 6) {
        pump(40);
        int key = keys.poll();
        // The status is read again so space acts on the current state: paused (4) continues,
        // anything else pauses.
        if (key == ' ') {
            orbiGetPlayStatus(&pos, &st, &underruns);
            if (st == 4)
                orbiPlayContinue();
            else
                orbiPlayPause();
        } else if (key == 'q' || key == 'Q' || interrupted()) {
            orbiPlayStop();
            stopped = true;
        }
        ushort16 l = 0, rr = 0;
        orbiGetPlayLevel(&l, &rr);
        orbiGetPlayStatus(&pos, &st, &underruns);
        // Two channels by eleven bands in tenths of a dB, as bandGraph reads them.
        int bands[2][11];
        orbiGetBandLevel(bands);
        char line[320];
        std::snprintf(line, sizeof line, "L %s %s  R %s %s  EQ [%s]  %s / %s  %-7s underruns %u",
                      meterBar(l, 20).c_str(), peakDb(l).c_str(), meterBar(rr, 20).c_str(), peakDb(rr).c_str(),
                      bandGraph(bands).c_str(), clockText(static_cast<double>(pos) / info.rate).c_str(),
                      clockText(total).c_str(), statusName(st), static_cast<unsigned>(underruns));
        statusLine(line, st == 6);
    }
    endStatusLine();
    orbiClosePlayAudioDevice();
    // At most 50 passes of 20 ms, about one second, waiting for status 7.
    for (int i = 0; i < 50 && st != 7; ++i) {
        pump(20);
        orbiGetPlayStatus(&pos, &st, &underruns);
    }
    if (!quiet()) std::printf("%s %s\n", stopped ? "stopped:" : "played:", o.file.c_str());
    // A signal gives the cancelled exit status even when playback had ended.
    return interrupted() ? toolcli::kExitCancelled : toolcli::kExitOk;
}

}  // namespace orbi_cli
