// Range edits: delete, extract, insert-silence, mute.
//
// Ranges are given as --from (first frame) and --to (the first frame after
// the range, or "end") or --length; positions are frame numbers or times.
#include <memory>

#include "tools/lumo/cli.h"
#include "wavefile/wav_header.h"

namespace lumocli {
namespace {

// One RangeArgs is made per subcommand and kept alive by the shared pointer its callback captures;
// `to` and `length` stay empty unless given, `ramp` is read only by mute and `at` only by
// insert-silence.
struct RangeArgs {
    std::string input, output;
    std::string from = "0", to, length;
    std::string ramp = "0", at = "end";
    Common common;
};

// Both positional files are required, so CLI11 refuses the command before the callback runs if
// either is missing.
void addInOut(CLI::App* sub, RangeArgs& a) {
    sub->add_option("input", a.input, "Input WAV file")->required();
    sub->add_option("output", a.output, "Output WAV file")->required();
    addCommonOptions(*sub, a.common);
}

// `what` only completes the help text of --from; --length excludes --to, so CLI11 refuses a
// command that gives both.
void addRange(CLI::App* sub, RangeArgs& a, const char* what) {
    sub->add_option("--from", a.from, std::string("First frame ") + what + " (frames or time, default 0)");
    auto* to = sub->add_option("--to", a.to, "End of the range, exclusive (frames, time or \"end\"; default end)");
    sub->add_option("--length", a.length, "Length of the range (frames or time)")->excludes(to);
}

// The library's inclusive (first, last) pair for [from, to); 0xFFFFFFFF as
// last means "to the end".
std::pair<ulong32, ulong32> ResolveRange(Positions& pos, const RangeArgs& a) {
    // The start is parsed by Positions, so frame numbers and times both come out as a frame index.
    const ulong32 first = pos(a.from);
    // With --length the range is [first, first + len - 1]; for example --from 100 --length 50
    // gives (100, 149).
    if (!a.length.empty()) {
        const ulong32 len = pos(a.length);
        if (len == 0) throw UsageError("the range is empty");
        // Tested before the sum so that first + len - 1 cannot wrap, and so that an explicit range
        // never ends at 0xFFFFFFFF, the end marker: first 0xFFFFFFF0 with len 16 has 15 < 16 and
        // is refused.
        if (0xFFFFFFFFull - first < len) throw UsageError("the range runs past 2^32 frames");
        return {first, first + len - 1};
    }
    // Neither --to nor --length, or --to end: last becomes the end marker, and first is not
    // checked against the file here.
    if (a.to.empty() || a.to == "end") return {first, 0xFFFFFFFFu};
    const ulong32 to = pos(a.to);
    // --to is exclusive, so --from 10 --to 20 gives (10, 19), and --to equal to --from is refused
    // as empty.
    if (to <= first) throw UsageError("the range is empty (--to must come after --from)");
    return {first, to - 1};
}

// Each callback reads the input's header through Positions and resolves the range before
// runOperation is called, so a bad range is reported before anything is written.
void addRangeFamily(CLI::App& app) {
    {
        auto a = std::make_shared<RangeArgs>();
        auto* sub = app.add_subcommand("delete", "Remove a range of frames");
        addInOut(sub, *a);
        addRange(sub, *a, "to remove");
        sub->callback([a] {
            Positions pos(a->input);
            const auto [first, last] = ResolveRange(pos, *a);
            // runOperation hands the lambda the output paths in the order given; out[0] is the
            // single output.
            setExitStatus(runOperation("delete", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoDelete(a->input.data(), out[0], first, last);
            }));
        });
    }
    {
        auto a = std::make_shared<RangeArgs>();
        auto* sub = app.add_subcommand("extract", "Keep only a range of frames");
        addInOut(sub, *a);
        addRange(sub, *a, "to keep");
        sub->callback([a] {
            Positions pos(a->input);
            const auto [first, last] = ResolveRange(pos, *a);
            // Never an output with less than was asked for: the range lies
            // inside the input (an empty input extracts to an empty copy).
            requireInside(pos.info(), first, "--from", last == 0xFFFFFFFFu);
            // An explicit end is checked as the exclusive end last + 1, and the error names the
            // option form the user actually gave.
            if (last != 0xFFFFFFFFu)
                requireEnd(pos.info(), static_cast<std::uint64_t>(last) + 1,
                           a->length.empty() ? "--to" : "--from + --length");
            setExitStatus(runOperation("extract", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoExtract(a->input.data(), out[0], first, last);
            }));
        });
    }
    {
        auto a = std::make_shared<RangeArgs>();
        auto* sub = app.add_subcommand("insert-silence", "Insert silent frames");
        addInOut(sub, *a);
        sub->add_option("--at", a->at, "Frame before which the silence goes (frames, time or \"end\"; default end)");
        sub->add_option("--length", a->length, "Length of the silence (frames or time)")->required();
        sub->callback([a] {
            Positions pos(a->input);
            // The test below takes 0xFFFFFFFF as the "end" form of --at.
            const ulong32 at = pos(a->at, true);
            const ulong32 count = pos(a->length);
            const InputInfo& in = pos.info();
            // An --at equal to the frame count is allowed and appends; only a position past the
            // end reaches requireInside.
            if (at != 0xFFFFFFFFu && at > in.frames) requireInside(in, at, "--at");
            // The output's size must fit a WAV header (the library writes
            // the 58-byte form).
            const std::uint64_t bytes = (static_cast<std::uint64_t>(in.frames) + count) * in.frameBytes;
            if (bytes > wavhdr::maxDataBytes(wavhdr::Form::Extended58))
                throw Refused("the output would hold " +
                              formatFrames(static_cast<std::uint64_t>(in.frames) + count, in.rate) +
                              ", more than a WAV file can describe (4 GiB of data)");
            setExitStatus(runOperation("insert-silence", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoInsertSilence(a->input.data(), out[0], at, count);
            }));
        });
    }
    {
        auto a = std::make_shared<RangeArgs>();
        auto* sub = app.add_subcommand("mute", "Silence a range, with ramps of 60 dB inside both ends");
        addInOut(sub, *a);
        addRange(sub, *a, "to silence");
        sub->add_option("--ramp", a->ramp, "Length of each ramp (frames or time, default 0)");
        sub->callback([a] {
            Positions pos(a->input);
            auto [first, last] = ResolveRange(pos, *a);
            // An open range is closed at the last frame here, so lumoMute gets a real pair: 1000
            // frames with --from 900 gives (900, 999); an empty input or a start past the end goes
            // to requireInside.
            if (last == 0xFFFFFFFFu) {
                const std::uint32_t frames = pos.info().frames;
                if (frames == 0 || first >= frames) requireInside(pos.info(), first, "--from");
                last = frames - 1;
            }
            // The ramp length is parsed like the range, so it can be frames or a time.
            const ulong32 ramp = pos(a->ramp);
            setExitStatus(runOperation("mute", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoMute(a->input.data(), out[0], first, last, ramp);
            }));
        });
    }
}

}  // namespace
// The names listed must match the four subcommands added above.
LUMO_CLI_FAMILY(addRangeFamily, "delete extract insert-silence mute");
}  // namespace lumocli
