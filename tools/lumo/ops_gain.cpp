// Gain and level: gain, level, level-manual, power.
//
//   lumo gain in.wav out.wav --db -6
//   lumo level a.wav b.wav c.wav [--strength 100] [--pattern "{dir}/{name}-level.wav" | -o x.wav y.wav z.wav]
//   lumo level-manual a.wav b.wav --target-db -0.5 [--strength 100]
//   lumo power a.wav b.wav [--strength 100]
//
// Multi-file outputs are either listed with -o (one per input, same order) or
// named by a pattern: {dir} is the input's folder, {name} its file name
// without ".wav", {n} its position (1, 2, ...).
#include <cmath>
#include <memory>
#include <vector>

#include "tools/lumo/cli.h"

namespace lumocli {
namespace {

// Tenths of a decibel from decibels, rounded to the nearest tenth.
int toTenths(double db, const char* what) {
    // Non-finite values and magnitudes above 3000 dB are refused, so the result stays within
    // ±30000 and fits in an int. Rounding uses lround, which rounds halves away from zero: 0.25 dB
    // becomes 3 tenths and -6 dB becomes -60.
    if (!std::isfinite(db) || std::fabs(db) > 3000.0) throw UsageError(std::string(what) + " is out of range");
    return static_cast<int>(std::lround(db * 10.0));
}

// Builds one output name from the pattern. For example, "{dir}/{name}-level.wav" with input
// "takes/Vox.WAV" at index 0 gives "takes/Vox-level.wav". With "a.wav" it gives "./a-level.wav".
std::string Expand(const std::string& pattern, const std::string& input, size_t index) {
    const size_t slash = input.find_last_of('/');
    // A slash at position 0 keeps "/" as the folder, so "/a.wav" gets the folder "/" rather than
    // an empty one.
    const std::string dir = slash == std::string::npos ? "." : input.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    // The ".wav" ending is matched in any letter case. A name that is only ".wav" keeps it, so the
    // name never becomes empty.
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".wav") name.resize(name.size() - 4);
    }
    std::string out;
    // Placeholders are tried at each position; any other character, including an unknown "{...}",
    // is copied as it is. Near the end of the pattern, compare sees fewer characters than the
    // placeholder and so fails to match.
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 5, "{dir}") == 0) {
            out += dir;
            i += 5;
        } else if (pattern.compare(i, 6, "{name}") == 0) {
            out += name;
            i += 6;
        } else if (pattern.compare(i, 3, "{n}") == 0) {
            out += std::to_string(index + 1);
            i += 3;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// Shared by level, level-manual and power. targetDb is read only by level-manual, and Resolve must
// run after parsing, from the callback.
struct MultiArgs {
    std::vector<std::string> inputs, outputs;
    std::string pattern;
    int strength = 100;
    double targetDb = 0.0;
    Common common;

    // The output names, and the char* array of inputs the library takes.
    std::vector<std::string> outNames;
    // Pointers into the buffers of the strings in inputs, so inputs must not change after Resolve.
    std::vector<char*> in;
    void Resolve() {
        // The count is passed to the library as a ushort16, hence this limit.
        if (inputs.size() > 65535) throw UsageError("at most 65535 files in one call");
        if (!outputs.empty()) {
            if (outputs.size() != inputs.size()) throw UsageError("give one output per input");
            outNames = outputs;
        } else {
            for (size_t i = 0; i < inputs.size(); ++i) {
                // A name that stdio().isSpool accepts has no folder or file name for the pattern,
                // so its output has to be listed with -o.
                if (stdio().isSpool(inputs[i]))
                    throw UsageError("an output for standard input (\"-\") is named with -o, not by a pattern");
                outNames.push_back(Expand(pattern, inputs[i], i));
            }
        }
        // Any two equal output names are refused here, before the library runs.
        for (size_t i = 0; i < inputs.size(); ++i) {
            for (size_t j = 0; j < i; ++j)
                if (outNames[j] == outNames[i]) throw UsageError("two inputs would be written to " + outNames[i]);
            in.push_back(inputs[i].data());
        }
    }
    // Prints each input with its output name once the operation has succeeded; --quiet prints
    // nothing.
    void Print() const {
        if (common.quiet) return;
        // Standard output may carry one of the outputs.
        FILE* to = stdio().outputTaken() ? stderr : stdout;
        for (size_t i = 0; i < inputs.size(); ++i)
            std::fprintf(to, "%s -> %s\n", stdio().shown(inputs[i]).c_str(), stdio().shown(outNames[i]).c_str());
    }
};

// Adds the options the three multi-file subcommands share and returns the subcommand so the caller
// can add its own options and callback. The options write into a, which the caller owns through a
// shared_ptr kept by its callback.
CLI::App* addMulti(CLI::App& app, const char* name, const char* help, MultiArgs& a, const char* suffix) {
    auto* sub = app.add_subcommand(name, help);
    sub->add_option("inputs", a.inputs, "Input WAV files")->required();
    auto* listed = sub->add_option("-o,--output", a.outputs, "Output files, one per input, in the same order");
    // The default is set before the option is added, so the help text shows it and it stays in use
    // when --pattern is not given, for example "{dir}/{name}-power.wav".
    a.pattern = std::string("{dir}/{name}-") + suffix + ".wav";
    sub->add_option("--pattern", a.pattern, "Output name pattern: {dir} {name} {n} (default " + a.pattern + ")")
        ->excludes(listed);
    sub->add_option("--strength", a.strength, "How far to go, percent (0 ... 100, default 100)")
        ->check(CLI::Range(0, 100));
    addCommonOptions(*sub, a.common);
    return sub;
}

void addGainFamily(CLI::App& app) {
    {
        struct GainArgs {
            std::string input, output;
            double db = 0.0;
            Common common;
        };
        auto a = std::make_shared<GainArgs>();
        auto* sub = app.add_subcommand("gain", "Multiply every sample by a gain in decibels (saturating)");
        sub->add_option("input", a->input, "Input WAV file")->required();
        sub->add_option("output", a->output, "Output WAV file")->required();
        sub->add_option("--db", a->db, "Gain in dB, to a tenth (e.g. -6 or 3.5)")->required();
        addCommonOptions(*sub, a->common);
        sub->callback([a] {
            // A gain out of range throws a usage error before runOperation is called.
            const int tenths = toTenths(a->db, "the gain");
            setExitStatus(runOperation("gain", a->common, {{a->input}, {a->output}}, [&](const auto& out) {
                return lumoAdjustGain(a->input.data(), out[0], tenths);
            }));
        });
    }
    {
        auto a = std::make_shared<MultiArgs>();
        auto* sub = addMulti(app, "level", "Bring files towards the loudest peak among them", *a, "level");
        sub->callback([a] {
            a->Resolve();
            setExitStatus(runOperation("level", a->common, {a->inputs, a->outNames}, [&](const auto& out) {
                // The library takes char**, so the output names from runOperation are cast from
                // const.
                return lumoLevelAdjust(static_cast<ushort16>(a->in.size()), a->in.data(),
                                       const_cast<char**>(out.data()), static_cast<ushort16>(a->strength));
            }));
            if (exitStatus() == kExitOk) a->Print();
        });
    }
    {
        auto a = std::make_shared<MultiArgs>();
        // level-manual uses the same suffix as level, so by default its outputs get the same
        // "-level.wav" names.
        auto* sub = addMulti(app, "level-manual", "Bring files towards a target peak level", *a, "level");
        sub->add_option("--target-db", a->targetDb, "Target peak in dB relative to full scale (default 0)");
        sub->callback([a] {
            a->Resolve();
            const int target = toTenths(a->targetDb, "the target");
            setExitStatus(runOperation("level-manual", a->common, {a->inputs, a->outNames}, [&](const auto& out) {
                return lumoLevelManualAdjust(static_cast<ushort16>(a->in.size()), a->in.data(),
                                             const_cast<char**>(out.data()), static_cast<ushort16>(a->strength),
                                             target);
            }));
            if (exitStatus() == kExitOk) a->Print();
        });
    }
    {
        auto a = std::make_shared<MultiArgs>();
        auto* sub = addMulti(app, "power", "Bring files towards the largest mean power, without clipping", *a, "power");
        sub->callback([a] {
            a->Resolve();
            setExitStatus(runOperation("power", a->common, {a->inputs, a->outNames}, [&](const auto& out) {
                return lumoAdjustPower(static_cast<ushort16>(a->in.size()), a->in.data(),
                                       const_cast<char**>(out.data()), static_cast<ushort16>(a->strength));
            }));
            if (exitStatus() == kExitOk) a->Print();
        });
    }
}

}  // namespace
LUMO_CLI_FAMILY(addGainFamily, "gain level level-manual power");
}  // namespace lumocli
