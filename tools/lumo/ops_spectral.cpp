// Spectral operations: eq, dehiss, dehum.
//
//   lumo eq in.wav out.wav --gains 3,2,0,0,-1,0,0,1,2,3,4     (dB, 16 Hz ... 16 kHz)
//   lumo eq in.wav out.wav --preset bass
//   lumo dehiss in.wav out.wav [--from 0 --to end] [--threshold 3500] [--loud-db 0]
//   lumo dehum in.wav out.wav [--from 0 --to end] [--depth 30] [--loud-db 0]
//
// dehiss and dehum write only the range --from ... --to (exclusive), as 16-bit.
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "tools/lumo/cli.h"

namespace lumocli {
namespace {

// Number of equaliser bands. parseGains demands exactly this many values, and the callback turns
// this many gains into the array passed to lumoGraphicEQ, so each preset row holds eleven.
constexpr int kBands = 11;
// The band list shown in the --gains help and in the wrong-count error, in the order the gains are
// read.
const char* const kBandNames = "16, 31.5, 63, 125, 250, 500 Hz, 1, 2, 4, 8, 16 kHz";

// Named band settings, in dB.
const std::map<std::string, std::vector<double>>& presetTable() {
    // Built once, on the first call. Every gain here lies within the -18 ... 18 dB that parseGains
    // enforces for typed gains.
    static const std::map<std::string, std::vector<double>> presets = {
        {"flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bass", {6, 6, 5, 4, 2, 0, 0, 0, 0, 0, 0}},
        {"treble", {0, 0, 0, 0, 0, 0, 1, 2, 4, 5, 6}},
        {"loudness", {6, 5, 4, 2, 0, -1, 0, 0, 2, 4, 5}},
        {"vocal", {-6, -5, -3, -1, 1, 3, 4, 3, 1, 0, -2}},
        {"telephone", {-18, -18, -18, -12, -3, 3, 5, 3, -6, -18, -18}},
        {"rumble-cut", {-18, -12, -6, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    return presets;
}

std::string presetNames() {
    std::string s;
    // std::map iterates its keys in sorted order, so the list reads "bass, flat, loudness,
    // rumble-cut, telephone, treble, vocal" whatever order the table is written in. The separator
    // is added only after the first name.
    for (const auto& [name, gains] : presetTable()) s += (s.empty() ? "" : ", ") + name;
    return s;
}

std::vector<double> parseGains(const std::string& text) {
    std::vector<double> v;
    std::stringstream in(text);
    std::string item;
    // Splits on commas. An empty item, as in the middle of "1,,2", fails stod and becomes a usage
    // error, while a single trailing comma produces no extra item.
    while (std::getline(in, item, ',')) {
        try {
            size_t used = 0;
            const double d = std::stod(item, &used);
            // stod skips leading spaces but stops at anything it cannot read. So " 3" passes,
            // while "3 " or "3dB" leaves used short of the item length and is rejected. "nan" and
            // "inf" parse but fail isfinite.
            if (used != item.size() || !std::isfinite(d)) throw std::invalid_argument(item);
            if (d < -18.0 || d > 18.0)
                throw UsageError("a gain of " + item + " dB is out of range: each lies in -18 ... 18 dB");
            v.push_back(d);
        } catch (const UsageError&) {
            // Rethrown as it is, so the range message is not replaced by the generic one below.
            // stod's own invalid_argument and out_of_range errors land in that handler.
            throw;
        } catch (const std::exception&) {
            throw UsageError("not a gain in dB: \"" + item + "\"");
        }
    }
    // Checked only after every item has parsed. So "1,2,3" fails here with the band list, while
    // "1,x" fails earlier, on "x".
    if (v.size() != kBands) throw UsageError("--gains needs 11 values in dB (" + std::string(kBandNames) + ")");
    return v;
}

// Options shared by dehiss and dehum. from and to stay text until Range converts them against the
// input, and loudDb stays in dB until each callback scales it.
struct RangeArgs {
    std::string input, output;
    std::string from = "0", to = "end";
    double loudDb = 0.0;
    Common common;
};

// The --loud-db bound of 6553.5 keeps loudDb x 10, as the callbacks round it, within the 0 ...
// 65535 of ushort16.
void addRangeOptions(CLI::App* sub, RangeArgs& a) {
    sub->add_option("input", a.input, "Input WAV file (stereo, 8- or 16-bit)")->required();
    sub->add_option("output", a.output, "Output WAV file (16-bit, the range only)")->required();
    sub->add_option("--from", a.from, "First frame of the range (frames or time, default 0)");
    sub->add_option("--to", a.to, "End of the range, exclusive (frames, time or \"end\"; default end)");
    sub->add_option("--loud-db", a.loudDb,
                    "Frames with a sample above this many dB below full scale pass untouched (0: process all)")
        ->check(CLI::Range(0.0, 6553.5));
    addCommonOptions(*sub, a.common);
}

// The library's inclusive range for [from, to).
std::pair<ulong32, ulong32> Range(const RangeArgs& a) {
    // Positions is built from the input path and turns each --from and --to text into a frame; its
    // info() supplies the bounds checked below.
    Positions pos(a.input);
    const ulong32 first = pos(a.from);
    requireInside(pos.info(), first, "--from", a.to == "end");
    // With --to end, the upper bound is 0xFFFFFFFF rather than a frame from the file, and no end
    // check is made.
    if (a.to == "end") return {first, 0xFFFFFFFFu};
    const ulong32 to = pos(a.to);
    // Tested before requireEnd, so a --to equal to --from gets the empty-range message. Example:
    // --from 0.05 --to 0.15 at 44100 Hz gives frames 2205 and 6615, returned as {2205, 6614},
    // which is 4410 frames.
    if (to <= first) throw UsageError("the range is empty (--to must come after --from)");
    requireEnd(pos.info(), to, "--to");
    return {first, to - 1};
}

// The singular is used only for exactly one: 1 gives "1 channel", while 0 or 2 give "...
// channels".
std::string channelsText(int n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

// Called before Range and before runOperation, so a mono input is refused without the output being
// touched.
void requireStereo(const std::string& path, const char* op) {
    const InputInfo info = probeInput(path);
    if (info.channels != 2)
        throw Refused(path + ": " + channelsText(info.channels) + ": " + op +
                      " works on stereo files; convert it first (lumo convert)");
}

void addSpectralFamily(CLI::App& app) {
    {
        struct EqArgs {
            std::string input, output, gains, preset = "flat";
            Common common;
        };
        // Held by shared_ptr because the options bind references into *a and the callback runs
        // after this function returns. The lambda's copy keeps the struct alive as long as the
        // subcommand.
        auto a = std::make_shared<EqArgs>();
        auto* sub = app.add_subcommand("eq", "Eleven-band graphic equaliser (16-bit stereo)");
        sub->add_option("input", a->input, "Input WAV file (16-bit stereo)")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        auto* gains = sub->add_option("--gains", a->gains,
                                      std::string("Eleven gains in dB, comma-separated (") + kBandNames +
                                          "), each -18 ... 18 (outside: a usage error)");
        // excludes makes giving both --gains and --preset a usage error, so the callback only has
        // to test whether gains is empty. Without --gains, the preset defaults to flat.
        sub->add_option("--preset", a->preset, "Named setting: " + presetNames())->excludes(gains);
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            std::vector<double> db;
            // Gains and preset are resolved before the input is probed. So a bad gain list or
            // preset name is reported as a usage error even when the input would also be refused.
            if (!a->gains.empty()) {
                db = parseGains(a->gains);
            } else {
                const auto it = presetTable().find(a->preset);
                if (it == presetTable().end())
                    throw UsageError("unknown preset \"" + a->preset + "\" (" + presetNames() + ")");
                db = it->second;
            }
            const InputInfo info = probeInput(a->input);
            if (info.channels != 2 || info.bits != 16)
                throw Refused(a->input + ": " + std::to_string(info.bits) + "-bit, " + channelsText(info.channels) +
                              ": eq works on 16-bit stereo files; convert it first (lumo convert)");
            // The library takes gains in tenths of a dB, rounded half away from zero: 2.5 dB
            // becomes 25 and -1.25 dB becomes -13.
            std::vector<int> tenths(kBands);
            for (int b = 0; b < kBands; ++b) {
                if (std::fabs(db[static_cast<size_t>(b)]) > 1000.0) throw UsageError("a gain is out of range");
                tenths[static_cast<size_t>(b)] = static_cast<int>(std::lround(db[static_cast<size_t>(b)] * 10.0));
            }
            setExitStatus(runOperation("eq", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoGraphicEQ(a->input.data(), out[0], tenths.data());
            }));
        });
    }
    {
        struct HissArgs : RangeArgs {
            int threshold = 3500;
        };
        auto a = std::make_shared<HissArgs>();
        auto* sub = app.add_subcommand("dehiss", "Reduce broadband hiss with a spectral gate (stereo)");
        addRangeOptions(sub, *a);
        sub->add_option("--threshold", a->threshold,
                        "Gate threshold setting, 0 ... 65535: threshold 0.025 x 10^(0.00056 x setting) "
                        "(default 3500; each 1000 raises it by 11.2 dB)")
            ->check(CLI::Range(0, 65535));
        sub->callback([a] {
            requireStereo(a->input, "dehiss");
            // Resolved before runOperation, so a range past the end is refused with the output
            // untouched.
            const auto [first, last] = Range(*a);
            // The level goes in tenths of a dB: the default 0 passes 0, which the help calls
            // processing everything, and 6 dB passes 60.
            const auto loud = static_cast<ushort16>(std::lround(a->loudDb * 10.0));
            setExitStatus(runOperation("dehiss", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                // The threshold fits ushort16 because of the 0 ... 65535 check on the option.
                return lumoRemoveHissNoise(a->input.data(), out[0], first, last, static_cast<ushort16>(a->threshold),
                                           loud);
            }));
        });
    }
    {
        struct HumArgs : RangeArgs {
            int depth = 30;
        };
        auto a = std::make_shared<HumArgs>();
        auto* sub = app.add_subcommand("dehum", "Remove steady tones such as mains hum (stereo)");
        addRangeOptions(sub, *a);
        sub->add_option("--depth", a->depth,
                        "Notch depth setting (0.4 dB per unit; default 30): bins below 10^(0.02 x depth) "
                        "times their minimum over the range are notched")
            ->check(CLI::Range(0, 65535));
        sub->callback([a] {
            requireStereo(a->input, "dehum");
            const auto [first, last] = Range(*a);
            const auto loud = static_cast<ushort16>(std::lround(a->loudDb * 10.0));
            setExitStatus(runOperation("dehum", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                // depth is held to 0 ... 65535 by its check, so the cast to ushort16 keeps its
                // value.
                return lumoRemoveHumNoise(a->input.data(), out[0], first, last, static_cast<ushort16>(a->depth), loud);
            }));
        });
    }
}

}  // namespace
// The string lists the three subcommands the function adds.
LUMO_CLI_FAMILY(addSpectralFamily, "eq dehiss dehum");
}  // namespace lumocli
