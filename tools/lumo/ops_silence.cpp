// Silence and format: scan, split, skip, convert, pitch.
//
// Thresholds are given in decibels below full scale (--threshold 50 means
// -50 dBFS) and minimum silences as frames or times.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/lumo/cli.h"

namespace lumocli {
namespace {

// The starting position handed to the scan and split loops, and the value the library leaves there
// when no further segment ends in silence.
constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

// Shared by scan, split and skip; scan never uses `output` and only skip reads `mode`.
struct SilenceArgs {
    std::string input, output;
    double thresholdDb = 50.0;
    std::string minimum = "2.0";
    std::string mode = "both";
    Common common;
};

// Thresholds go to the library in tenths of a dB: 50 gives 500, and 37.25 gives 373 because lround
// rounds the half away from zero. NaN fails the >= test, and the cap keeps db x 10 within 32 bits.
ulong32 Tenths(double db) {
    if (!(db >= 0.0) || db > 400000000.0) throw UsageError("--threshold takes decibels below full scale (>= 0)");
    return static_cast<ulong32>(std::lround(db * 10.0));
}

void addSilenceOptions(CLI::App* sub, SilenceArgs& a) {
    sub->add_option("--threshold", a.thresholdDb, "Silence level in dB below full scale (default 50)");
    sub->add_option("--min-silence", a.minimum, "Shortest silence that counts (frames or time, default 2 s)");
    addCommonOptions(*sub, a.common);
}

void addSilenceFamily(CLI::App& app) {
    {
        auto a = std::make_shared<SilenceArgs>();
        auto* sub = app.add_subcommand("scan", "List the sound segments of a file (writes nothing)");
        sub->add_option("input", a->input, "Input WAV file")->required();
        addSilenceOptions(sub, *a);
        // Each lumoSilenceScan call starts from `position` as the previous call left it and writes
        // back where the next sound segment ends.
        sub->callback([a] {
            Positions pos(a->input);
            const ulong32 minimum = pos(a->minimum);
            const ulong32 x = Tenths(a->thresholdDb);
            ulong32 position = kEnd;
            int status = kExitOk;
            // The loop has three exits: a failed call, kEnd coming back, or a position that did
            // not move.
            for (int n = 1; status == kExitOk; ++n) {
                const ulong32 from = position;
                // An empty output list is passed, because a scan only reports positions.
                status = runOperation("scan", a->common, {{a->input}, {}}, [&](const auto&) {
                    return lumoSilenceScan(a->input.data(), x, minimum, &position);
                });
                if (status != kExitOk || position == kEnd) break;
                const double rate = pos.info().rate;
                std::printf("segment %d ends at %s (then silence)\n", n, formatFrames(position, rate).c_str());
                // Without this check, a library that returned the same position again would print
                // the same segment end forever.
                if (position == from) break;  // no progress: stop rather than loop
            }
            // Printed only when the loop ended with kEnd, not when a call failed.
            if (status == kExitOk) std::printf("no further segment ends in silence\n");
            setExitStatus(status);
        });
    }
    {
        auto a = std::make_shared<SilenceArgs>();
        auto* sub =
            app.add_subcommand("split", "Split a file into tracks at silences: OUTPUT.001.wav, OUTPUT.002.wav ...");
        sub->add_option("input", a->input, "Input WAV file")->required();
        sub->add_option("output", a->output,
                        "Name the tracks are numbered from (tracks.wav: tracks.001.wav, tracks.002.wav ...)")
            ->required();
        addSilenceOptions(sub, *a);
        sub->callback([a] {
            Positions pos(a->input);
            const ulong32 minimum = pos(a->minimum);
            const ulong32 x = Tenths(a->thresholdDb);
            const double rate = pos.info().rate;
            ulong32 position = kEnd;
            int status = kExitOk;
            // Each call moves past at least one frame, so the tracks are at
            // most as many as the frames; the bound only guards a bad file.
            for (std::uint64_t n = 1; n <= static_cast<std::uint64_t>(pos.info().frames) + 1; ++n) {
                // Track names are numbered from 1: tracks.wav gives tracks.001.wav, then
                // tracks.002.wav.
                const std::string track = toolcli::numberedName(a->output, static_cast<unsigned>(n));
                const ulong32 before = position;
                // Each call gets its own output and moves `position` on; when it comes back as
                // kEnd, the loop stops before the track is listed.
                status = runOperation("split", a->common, {{a->input}, {track}}, [&](const auto& out) {
                    return lumoSilenceDivision(a->input.data(), out[0], x, minimum, &position);
                });
                if (status != kExitOk || position == kEnd) break;
                std::printf("%s  ends at %s\n", track.c_str(), formatFrames(position, rate).c_str());
                if (position == before) break;
            }
            setExitStatus(status);
        });
    }
    {
        auto a = std::make_shared<SilenceArgs>();
        auto* sub = app.add_subcommand("skip", "Remove leading and/or trailing silence");
        sub->add_option("input", a->input, "Input WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        addSilenceOptions(sub, *a);
        sub->add_option("--mode", a->mode, "head, tail or both (default both)")
            ->check(CLI::IsMember({"head", "tail", "both"}));
        sub->callback([a] {
            Positions pos(a->input);
            const ulong32 minimum = pos(a->minimum);
            const ulong32 x = Tenths(a->thresholdDb);
            // The library codes the modes as head 0, tail 1 and both 2; IsMember has already
            // refused any other text.
            const ushort16 mode = a->mode == "head" ? 0 : a->mode == "tail" ? 1 : 2;
            setExitStatus(runOperation("skip", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoSilenceSkip(a->input.data(), out[0], x, minimum, mode);
            }));
        });
    }
    {
        // A zero field means "not given" and is filled from the input before the call.
        struct ConvertArgs {
            std::string input, output;
            int channels = 0, bits = 0;  // 0: the input's own
            std::uint32_t rate = 0;
            Common common;
        };
        auto a = std::make_shared<ConvertArgs>();
        auto* sub = app.add_subcommand("convert", "Change channels, sample width and rate (linear interpolation)");
        sub->add_option("input", a->input, "Input WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("-c,--channels", a->channels, "1 or 2 (default: the input's)")->check(CLI::IsMember({1, 2}));
        sub->add_option("-b,--bits", a->bits, "8 or 16 (default: the input's)")->check(CLI::IsMember({8, 16}));
        // The range starts at 1, so 0 stays free to mean "keep the input's rate".
        sub->add_option("-r,--rate", a->rate, "Sample rate in Hz (default: the input's)")
            ->check(CLI::Range(1u, 4000000000u));
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            // What is not given keeps the input's value.
            if (a->channels == 0 || a->bits == 0 || a->rate == 0) {
                const InputInfo in = probeInput(a->input);
                if (a->channels == 0) a->channels = in.channels;
                if (a->bits == 0) a->bits = in.bits;
                // The probed rate is a double, so it is rounded to the nearest whole hertz.
                if (a->rate == 0) a->rate = static_cast<std::uint32_t>(std::llround(in.rate));
            }
            setExitStatus(runOperation("convert", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoTypeConversion(a->input.data(), out[0], static_cast<ushort16>(a->channels),
                                          static_cast<ushort16>(a->bits), a->rate);
            }));
        });
    }
    {
        struct PitchArgs {
            std::string input, output;
            double ratio = 1.0;
            Common common;
        };
        auto a = std::make_shared<PitchArgs>();
        auto* sub = app.add_subcommand("pitch", "Shift pitch and speed together by a ratio (2 = an octave up)");
        sub->add_option("input", a->input, "Input WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("--ratio", a->ratio, "Pitch ratio, 0.001 to 65.535 (e.g. 1.5)")
            ->required()
            ->check(CLI::Range(0.001, 65.535));
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            // The ratio goes to the library in thousandths: 1.5 gives 1500, and the allowed range
            // 0.001 to 65.535 maps onto 1 to 65535, the span of an unsigned 16-bit value.
            const auto thousandths = static_cast<ushort16>(std::lround(a->ratio * 1000.0));
            setExitStatus(runOperation("pitch", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoPitchShift(a->input.data(), out[0], thousandths);
            }));
        });
    }
}

}  // namespace
// The names listed must match the five subcommands added above.
LUMO_CLI_FAMILY(addSilenceFamily, "scan split skip convert pitch");
}  // namespace lumocli
