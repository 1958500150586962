// Fades, cross-fades and mixes: fade-in, fade-out, crossfade, mix.
//
// Depths and gains are given in decibels (one decimal place is kept).
#include <cmath>
#include <algorithm>
#include <memory>

#include "tools/lumo/cli.h"

namespace lumocli {
namespace {

// Decibels to the library's tenths of a decibel.
long toTenths(double db) { return std::lround(db * 10.0); }

struct FadeArgs {
    std::string input, output;
    std::string start, length = "1";
    double depth = 60;
    Common common;
};

struct TwoInputArgs {
    std::string first, second, output;
    std::string at, end, length = "1";
    bool keepFirst = false, keepSecond = false;
    std::string offset = "0", start = "0", mixLength = "end";
    double gain1 = 0, gain2 = 0;
    bool ignoreSecond = false;
    Common common;
};

// Registers one fade subcommand; fadeOut picks how an omitted --start is filled in and which help
// text it gets. The options write into a FadeArgs held by a shared_ptr that the callback copies,
// so the values outlive this function and are read only once parsing has filled them.
void addFade(CLI::App& app, const char* name, const char* help, bool fadeOut) {
    auto a = std::make_shared<FadeArgs>();
    auto* sub = app.add_subcommand(name, help);
    sub->add_option("input", a->input, "Input WAV file")->required();
    sub->add_option("output", a->output, "Output WAV file")->required();
    sub->add_option("--length", a->length, "Length of the fade (frames or time, default 1 s)");
    // Keeping the depth within 0 ... 1000 dB keeps toTenths at 0 ... 10000, so the cast to
    // unsigned below never sees a negative value.
    sub->add_option("--depth", a->depth, "Depth of the fade in dB (default 60)")->check(CLI::Range(0.0, 1000.0));
    if (fadeOut)
        sub->add_option("--start", a->start,
                        "First frame of the fade (default: so that it ends with the input); the output ends "
                        "with the fade");
    else
        sub->add_option("--start", a->start, "First frame of the fade; the output starts there (default 0)");
    addCommonOptions(*sub, a->common);
    sub->callback([a, fadeOut, name] {
        // Positions reads the input once and turns each frames-or-time string into a frame count
        // at that input's rate, so --length and --start are measured in the input's own frames.
        Positions pos(a->input);
        const ulong32 length = pos(a->length);
        ulong32 start = 0;
        // An empty --start means the option was not given: a fade-in then starts at frame 0, and a
        // fade-out is placed so that it ends on the last frame.
        if (!a->start.empty()) {
            start = pos(a->start);
        } else if (fadeOut) {
            const std::uint32_t frames = pos.info().frames;
            // Checked before the subtraction below, which is unsigned and would wrap round if the
            // fade were longer than the input.
            if (length > frames) throw Refused("the fade is longer than the input");
            // For example, 441000 frames with a 44100-frame fade give a start of 396900.
            start = frames - length;
        }
        // Depth goes to the library in tenths of a decibel, for example 60 dB becomes 600.
        const ulong32 depth = static_cast<ulong32>(toTenths(a->depth));
        // The output starts (fade-in) or ends (fade-out) at --start: a start
        // past the end would leave an empty output.
        if (!a->start.empty()) requireInside(pos.info(), start, "--start");
        // runOperation gets the input and output lists and calls the lambda with out, the output
        // names to pass to the library; out[0] is the single output here. The status it returns
        // becomes the process exit status.
        setExitStatus(runOperation(name, a->common, {{a->input}, {a->output}}, [&](const auto& out) {
            return fadeOut ? lumoFadeOut(a->input.data(), out[0], start, length, depth)
                           : lumoFadeIn(a->input.data(), out[0], start, length, depth);
        }));
    });
}

void addFadesFamily(CLI::App& app) {
    addFade(app, "fade-in", "Start at a frame and fade in from -depth dB", false);
    addFade(app, "fade-out", "Fade out to -depth dB and end there", true);
    {
        // Crossfade and mix each build their own TwoInputArgs and each uses only its own subset of
        // the fields.
        auto a = std::make_shared<TwoInputArgs>();
        auto* sub = app.add_subcommand("crossfade", "Join the end of one file to another with a cross-fade");
        sub->add_option("first", a->first, "First WAV file")->required();
        sub->add_option("second", a->second, "Second WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("--length", a->length, "Length of the overlap (frames or time, default 1 s)");
        sub->add_option("--at", a->at, "Frame of the first file where the overlap begins (default: its last --length)");
        sub->add_option("--second-end", a->end,
                        "Frame of the second file where the overlap ends, or \"end\" (default: the overlap "
                        "length, so the second file joins from its beginning)");
        sub->add_flag("--no-fade-out", a->keepFirst, "Keep the first file at full level in the overlap");
        sub->add_flag("--no-fade-in", a->keepSecond, "Keep the second file at full level in the overlap");
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            Positions pos1(a->first);
            Positions pos2(a->second);
            // The overlap length is measured at the first file's rate.
            const ulong32 length = pos1(a->length);
            ulong32 at;
            // Without --at, the overlap is the last --length frames of the first file, for example
            // frames 396900 ... 440999 of a 441000-frame file with the default 44100-frame
            // overlap.
            if (a->at.empty()) {
                const std::uint32_t frames = pos1.info().frames;
                if (length > frames) throw Refused("the overlap is longer than the first file");
                at = frames - length;
            } else {
                at = pos1(a->at);
            }
            // By default the overlap ends --length frames into the second file, so that file joins
            // from its frame 0. The second argument true is passed, as for mix's --length, where
            // the help accepts "end".
            const ulong32 end = a->end.empty() ? length : pos2(a->end, true);
            setExitStatus(
                runOperation("crossfade", a->common, {{a->first, a->second}, {a->output}}, [&](const auto& out) {
                    // The two flags reach the library as 0 when the file keeps its full level in
                    // the overlap and as 1 when it is faded.
                    return lumoCrossFade(a->first.data(), a->second.data(), out[0], at, end, length,
                                         a->keepFirst ? 0 : 1, a->keepSecond ? 0 : 1);
                }));
        });
    }
    {
        auto a = std::make_shared<TwoInputArgs>();
        auto* sub = app.add_subcommand("mix", "Add two files, the second placed at an offset, with gains");
        sub->add_option("first", a->first, "First WAV file")->required();
        sub->add_option("second", a->second, "Second WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("--offset", a->offset, "Frame of the first file where the second begins (default 0)");
        sub->add_option("--start", a->start, "First frame to produce (default 0)");
        sub->add_option("--length", a->mixLength,
                        "Frames to produce (frames, time or \"end\": until both files have ended)");
        sub->add_option("--gain1", a->gain1, "Gain of the first file in dB (default 0)")
            ->check(CLI::Range(-300.0, 300.0));
        sub->add_option("--gain2", a->gain2, "Gain of the second file in dB (default 0)")
            ->check(CLI::Range(-300.0, 300.0));
        sub->add_flag("--ignore-second", a->ignoreSecond, "Leave the second file out (first file with --gain1 only)");
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            Positions pos(a->first);
            // With --ignore-second, --offset is not parsed: a fixed all-ones offset is passed
            // instead, and the offset check below is skipped.
            const ulong32 offset = a->ignoreSecond ? 0xFFFFFFFFu : pos(a->offset);
            const ulong32 start = pos(a->start);
            const ulong32 length = pos(a->mixLength, true);
            // The --gain1 and --gain2 ranges of ±300 dB become at most ±3000 tenths, which fits in
            // an int.
            const int g1 = static_cast<int>(toTenths(a->gain1));
            const int g2 = static_cast<int>(toTenths(a->gain2));
            // The second file starts inside the first (or right at its end),
            // and the output starts before both have ended.
            const InputInfo& first = pos.info();
            // An offset equal to the first file's frame count is allowed, so the second file can
            // follow straight after the first; only offsets beyond that reach requireInside.
            if (!a->ignoreSecond && offset > first.frames) requireInside(first, offset, "--offset");
            // Computed in 64 bits because offset plus the second file's frames can exceed 32 bits.
            // For example, an offset of 4000000000 with 500000000 frames gives 4500000000.
            const std::uint64_t secondEnd =
                a->ignoreSecond ? 0 : static_cast<std::uint64_t>(offset) + probeInput(a->second).frames;
            const std::uint64_t mixEnd = std::max<std::uint64_t>(first.frames, secondEnd);
            // The one start allowed at or past the end is 0 when both files are empty, so an empty
            // mix can still be produced from frame 0.
            if (start >= mixEnd && !(start == 0 && mixEnd == 0))
                throw Refused("--start " + formatFrames(start, first.rate) + " lies past the end of the mix (" +
                              formatFrames(mixEnd, first.rate) + ")");
            // Only the files actually read are listed for runOperation: with --ignore-second the
            // second path goes to lumoMix but not into this list.
            std::vector<std::string> inputs{a->first};
            if (!a->ignoreSecond) inputs.push_back(a->second);
            setExitStatus(runOperation("mix", a->common, {inputs, {a->output}}, [&](const auto& out) {
                return lumoMix(a->first.data(), a->second.data(), out[0], offset, start, g1, g2, length);
            }));
        });
    }
}

}  // namespace
// The string names exactly the four subcommands that addFadesFamily creates.
LUMO_CLI_FAMILY(addFadesFamily, "fade-in fade-out crossfade mix");
}  // namespace lumocli
