// `lumo info FILE...` and the hidden `lumo generate` that makes synthetic
// music-like test material for the demo and the benchmarks.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/output_file.h"
#include "tools/common/json.h"
#include "tools/lumo/cli.h"
#include "wavefile/wav_header.h"
#include "wavefile/wavefile.h"

namespace lumocli {
namespace {

struct InfoArgs {
    std::vector<std::string> paths;
    bool json = false;
};

// The defaults are used by generate when an option is not given; duration is a frames-or-time
// string that runGenerate parses at the chosen rate.
struct GenerateArgs {
    std::string output;
    std::string duration = "10";
    double rate = 44100;
    int channels = 2;
    int bits = 16;
    unsigned seed = 1;
    double tempo = 120;
};

// A few voices playing a slow chord progression with plucked envelopes, a
// bass line and a little noise: enough structure to hear edits and fades.
void synthesize(std::vector<double>& out, std::uint32_t start, std::uint32_t frames, int channels, double rate,
                unsigned seed, double tempo, std::uint32_t& noise) {
    // Four chords of three frequencies each, in Hz as used in the sines below; the first frequency
    // of each chord also gives the bass.
    static const double kChords[4][3] = {
        {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
    // Length of one beat in seconds, for example 0.5 s at 120 beats per minute.
    const double beat = 60.0 / tempo;
    const double twoPi = 2.0 * M_PI;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = (static_cast<double>(start) + i) / rate;
        // A bar lasts four beats; the seed shifts which chord a bar plays. At 120 beats per
        // minute, t = 2.5 s is in bar 1, so seed 1 plays chord 2.
        const int bar = static_cast<int>(t / (4 * beat));
        const int chord = (bar + static_cast<int>(seed)) % 4;
        const double inBeat = std::fmod(t, beat);
        // Restarts at every beat and decays to e^-4 by the beat's end; the bass decays more
        // slowly, to e^-2.
        const double pluck = std::exp(-4.0 * inBeat / beat);
        const double bass = std::sin(twoPi * kChords[chord][0] / 2 * t) * std::exp(-2.0 * inBeat / beat);
        for (int c = 0; c < channels; ++c) {
            double v = 0.45 * bass;
            for (int n = 0; n < 3; ++n) {
                // Each channel is detuned by a further 0.15 %, so the channels differ slightly.
                const double f = kChords[chord][n] * (1.0 + 0.0015 * c);
                // With more than one channel, note n is louder (1.2) in the channels where c % 3
                // equals n and softer (0.8) in the others.
                const double pan = channels > 1 ? (n == c % 3 ? 1.2 : 0.8) : 1.0;
                v += pan * pluck *
                     (0.35 * std::sin(twoPi * f * t) + 0.12 * std::sin(twoPi * 2 * f * t) +
                      0.05 * std::sin(twoPi * 3 * f * t));
            }
            // A linear congruential step, wrapping modulo 2^32. noise is passed by reference, so
            // the sequence carries on across blocks without restarting.
            noise = noise * 1664525u + 1013904223u;
            // The top 24 bits give a value in [0, 1), mapped to [-1, 1) and scaled to ±0.02.
            v += 0.02 * ((static_cast<double>(noise >> 8) / 16777216.0) * 2.0 - 1.0);
            // Samples are interleaved, with frame i of channel c at i * channels + c.
            out[static_cast<size_t>(i) * channels + c] = v * 0.45;
        }
    }
}

int runGenerate(const GenerateArgs& a) {
    if (a.channels < 1 || a.channels > 8) throw UsageError("--channels must be 1..8");
    if (a.bits != 8 && a.bits != 16) throw UsageError("--bits must be 8 or 16");
    if (a.rate < 1000 || a.rate > 192000) throw UsageError("--rate must be 1000..192000");
    // The duration is turned into a frame count at the requested rate after the checks above.
    const std::uint32_t frames = parseFrames(a.duration, a.rate, false);

    // The WAV data is written at file.path(); the output is committed only after every frame is
    // written and Close has succeeded, and every earlier return skips the commit.
    platform::OutputFile file;
    std::string why;
    if (!file.open(a.output, {}, &why)) throw Refused(why);
    WaveFile out;
    out.channels = a.channels;
    out.bitsPerSample = static_cast<short16>(a.bits);
    out.sampleRate = a.rate;
    out.frames = 0;
    if (!out.Create(file.path().c_str())) {
        std::fprintf(stderr, "lumo generate: cannot create %s: %s\n", a.output.c_str(),
                     describeCode(lastSystemError != 0 ? lastSystemError : LUMO_CREATE_OUTPUT).c_str());
        return kExitFailed;
    }
    // The sample buffers are sized once for a full block and reused; the last block may be
    // shorter.
    constexpr std::uint32_t kBlock = 16384;
    std::vector<short16> s16(static_cast<size_t>(kBlock) * a.channels);
    std::vector<unsigned char> s8(s16.size());
    std::uint32_t done = 0;
    // Render block by block so memory does not grow with the length.
    std::vector<double> blockOut;
    // The starting noise state comes from the seed, so the same seed always gives the same noise.
    std::uint32_t noise = a.seed * 2654435761u + 1;
    while (done < frames) {
        const std::uint32_t n = std::min(kBlock, frames - done);
        blockOut.assign(static_cast<size_t>(n) * a.channels, 0.0);
        synthesize(blockOut, done, n, a.channels, a.rate, a.seed, a.tempo, noise);
        for (size_t k = 0; k < blockOut.size(); ++k) {
            // Clamping to [-1, 1] keeps both conversions in range. 8-bit samples are unsigned
            // around 128: -1 becomes 1, 0 becomes 128 and 1 becomes 255.
            const double x = std::max(-1.0, std::min(1.0, blockOut[k]));
            s16[k] = static_cast<short16>(std::lround(x * 32767.0));
            s8[k] = static_cast<unsigned char>(std::lround(x * 127.0) + 128);
        }
        const int put = a.bits == 16 ? out.WriteFrames16(static_cast<int>(n), s16.data())
                                     : out.WriteFrames8(static_cast<int>(n), s8.data());
        // On a short write, out.frames is set to the frames fully written before Close, and the
        // output is not committed.
        if (put != static_cast<int>(n)) {
            out.frames = done;
            out.Close();
            std::fprintf(stderr, "lumo generate: writing %s failed: %s\n", a.output.c_str(),
                         describeCode(lastSystemError != 0 ? lastSystemError : LUMO_SHORT_WRITE).c_str());
            return kExitFailed;
        }
        done += n;
    }
    // The frame count is only set here, once all blocks are written, just before Close.
    out.frames = done;
    if (!out.Close()) {
        std::fprintf(stderr, "lumo generate: finishing %s failed: %s\n", a.output.c_str(),
                     describeCode(lastSystemError != 0 ? lastSystemError : LUMO_CLOSE_OUTPUT).c_str());
        return kExitFailed;
    }
    if (!file.commit(&why)) {
        std::fprintf(stderr, "lumo generate: %s\n", why.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// What `lumo info` says about one file: a line of text (two for a file cut
// short) or one JSON object. False, with the reason in *why, when the file is
// not a WAV file at all.
bool describeFile(const std::string& path, bool json, std::string* text, std::string* why) {
    // Any WAV is described, also what the operations refuse.
    wavhdr::Info h;
    if (!wavhdr::readFile(path, h, why)) return false;
    const std::string shown = stdio().shown(path);
    // Declared frames come from the header, and held frames from the data actually present; the
    // file counts as truncated when it holds fewer than declared.
    const auto frames = static_cast<std::uint64_t>(h.declaredFrames());
    const auto held = static_cast<std::uint64_t>(h.availableFrames());
    const bool extensible = h.formatTag == wavhdr::kTagExtensible;
    if (json) {
        // A file is reported as processable only when wavhdr::unhandled finds nothing and the file
        // is not truncated.
        const std::string unhandled = wavhdr::unhandled(h);
        *text =
            "{\"file\": " + toolcli::jsonString(shown) + ", \"format\": " + toolcli::jsonString(wavhdr::formatName(h)) +
            ", \"encoding\": " + std::to_string(h.encoding()) + ", \"extensible\": " + (extensible ? "true" : "false") +
            ", \"channels\": " + std::to_string(h.channels) + ", \"rate\": " + std::to_string(h.rate) +
            ", \"bits\": " + std::to_string(h.bits) + ", \"frames\": " + std::to_string(frames) +
            ", \"seconds\": " + toolcli::jsonNumber(h.rate > 0 ? static_cast<double>(frames) / h.rate : 0.0) +
            ", \"truncated\": " + (h.truncated() ? "true" : "false") + ", \"framesHeld\": " + std::to_string(held) +
            ", \"processable\": " + (unhandled.empty() && !h.truncated() ? "true" : "false") + "}";
        return true;
    }
    // PCM is shown with its bit depth, for example "PCM 16-bit"; every other encoding is shown by
    // its format name.
    const std::string format =
        h.encoding() == wavhdr::kTagPcm ? "PCM " + std::to_string(h.bits) + "-bit" : wavhdr::formatName(h);
    *text = shown + ": " + format + (extensible ? " (extensible header)" : "") + ", " + std::to_string(h.channels) +
            (h.channels == 1 ? " channel, " : " channels, ") + std::to_string(h.rate) + " Hz, " +
            formatFrames(frames, h.rate) + "\n";
    // A truncated file gets a second line with the frames it actually holds.
    if (h.truncated()) *text += shown + ": truncated: the file holds " + formatFrames(held, h.rate) + "\n";
    return true;
}

void addInfoFamily(CLI::App& app) {
    {
        auto a = std::make_shared<InfoArgs>();
        auto* sub = app.add_subcommand("info", "Print WAV files' format, frame count and duration");
        sub->add_option("files", a->paths, "WAV files (\"-\": standard input)")->required();
        sub->add_flag("--json", a->json,
                      "One JSON array with an object per file: file, format, encoding, extensible, channels, rate, "
                      "bits, frames, seconds, truncated, framesHeld, processable (a file that cannot be read: file, "
                      "error)");
        sub->callback([a] {
            // Every file is described; one that cannot be read is reported
            // and makes the exit status 1 at the end.
            int status = kExitOk;
            // Output for all files is collected into one string and written at the end, so the
            // JSON array is always complete, while each error goes to stderr as soon as it occurs.
            std::string out = a->json ? "[" : "";
            for (std::size_t i = 0; i < a->paths.size(); ++i) {
                std::string text, why;
                // A file that cannot be read does not stop the loop; it sets the failing status
                // and, with --json, becomes an object with only the file and the error.
                if (!describeFile(a->paths[i], a->json, &text, &why)) {
                    status = kExitFailed;
                    why = stdio().shown(why);
                    std::fprintf(stderr, "lumo info: %s\n", why.c_str());
                    if (a->json)
                        text = "{\"file\": " + toolcli::jsonString(stdio().shown(a->paths[i])) +
                               ", \"error\": " + toolcli::jsonString(why) + "}";
                }
                if (a->json) {
                    // Each element goes on its own indented line, with a comma before every
                    // element but the first.
                    out += (i == 0 ? "\n  " : ",\n  ") + text;
                } else {
                    out += text;
                }
            }
            if (a->json) out += "\n]\n";
            std::fputs(out.c_str(), stdout);
            // The status is kExitFailed if any file could not be read, otherwise kExitOk.
            setExitStatus(status);
        });
    }
    {
        auto a = std::make_shared<GenerateArgs>();
        auto* sub = app.add_subcommand("generate", "Write synthetic music-like test material");
        sub->group("");  // not listed in the help: a helper for demos and benchmarks
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("--duration", a->duration, "Length (frames or time, default 10 s)");
        sub->add_option("--rate", a->rate, "Sample rate (default 44100)");
        sub->add_option("--channels", a->channels, "Channels (default 2)");
        sub->add_option("--bits", a->bits, "8 or 16 (default 16)");
        sub->add_option("--seed", a->seed, "Variation (default 1)");
        sub->add_option("--tempo", a->tempo, "Beats per minute (default 120)");
        sub->callback([a] { setExitStatus(runGenerate(*a)); });
    }
}

}  // namespace
// The string names the two subcommands that addInfoFamily creates.
LUMO_CLI_FAMILY(addInfoFamily, "info generate");
}  // namespace lumocli
