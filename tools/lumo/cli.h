// Shared pieces of the `lumo` command: how operation families register their
// subcommands, positions given as frames or times, the progress bar, Ctrl-C
// and the exit status with one line of English per result code.
//
// ADDING AN OPERATION FAMILY: write tools/lumo/ops_<family>.cpp with a
// function `void Add<Family>(CLI::App& app)` that adds its subcommands, and
// register it at file scope with the names of the subcommands it adds:
//     LUMO_CLI_FAMILY(AddGain, "gain level");
// A command line naming a subcommand builds only that subcommand's family.
// tools/lumo/CMakeLists.txt compiles every tools/lumo/*.cpp into the command.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "processing/lumo.h"
#include "tools/common/cli_common.h"
#include "tools/common/stdio_files.h"

namespace lumocli {

// Exit statuses of the command.
constexpr int kExitOk = toolcli::kExitOk;
constexpr int kExitFailed = toolcli::kExitFailed;        // the operation returned a failure code
constexpr int kExitUsage = toolcli::kExitUsage;          // bad command line or argument
constexpr int kExitCancelled = toolcli::kExitCancelled;  // interrupted with Ctrl-C

using FamilyAdder = void (*)(CLI::App& app);
// names: the family's subcommands, separated by spaces.
bool registerFamily(FamilyAdder adder, const char* names);
// When argv[1] names a registered subcommand, adds only its family (the other
// families' subcommands cost start-up time and are never used); otherwise,
// as for --help or a misspelt name, every family.
void addFamilies(CLI::App& app, int argc, char** argv);

#define LUMO_CLI_FAMILY(fn, names) static const bool lumo_cli_registered_##fn = ::lumocli::registerFamily(&fn, names)

// The exit status of the subcommand that ran (set by its callback).
void setExitStatus(int status);
int exitStatus();

// Options every operation takes.
struct Common {
    bool quiet = false;
};
void addCommonOptions(CLI::App& sub, Common& common);

// Thrown for an argument that cannot be used (bad position); main prints
// the message and exits with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "-" for standard input and output (tools/common/stdio_files.h), one set
// per process.
toolcli::StdioFiles& stdio();
// Lets every subcommand take "-" for its files: its positional inputs
// ("input", "inputs", "first", "second", "file", "files") become the spool of
// standard input and its outputs ("output", -o/--output) standard output;
// `split`, which makes numbered files from its output's name, refuses "-"
// there. Call after every family is added. Nothing is attached when the
// command line asks for --help or --version, which then print at once
// instead of waiting for standard input.
void acceptStdio(CLI::App& app, int argc, char** argv);

// Thrown when an input or output is refused before anything is written (an
// unreadable or unsupported input, a position past its end, an output that
// is an input or cannot be created); main prints it and exits with
// kExitFailed.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command needs to know about an input: its format and the frames
// it holds.
struct InputInfo {
    std::string path;
    int channels = 0;
    int bits = 0;
    double rate = 0;
    std::uint32_t frames = 0;
    int frameBytes = 0;
};
// Reads the input's header; Refused when it is not a WAV file that lumo
// processes (8- or 16-bit PCM, in a plain or an extensible header; data not
// cut short),
// naming the reason ("in.wav: 24-bit PCM: lumo handles 8- and 16-bit PCM").
InputInfo probeInput(const std::string& path);

// Refused unless frame lies inside the input (frame < frames), naming the
// option: "--from 5000 lies past the end of in.wav (4000 frames)". An empty
// input takes position 0 when allowEmptyStart.
void requireInside(const InputInfo& in, std::uint64_t frame, const char* option, bool allowEmptyStart = false);
// Refused unless a range ending before frame `end` (exclusive) fits the input.
void requireEnd(const InputInfo& in, std::uint64_t end, const char* option);

// A position or length, as SoX writes it (tools/common/times.h): a time
// "[[h:]m:]s[.frac]" ("90" is 90 seconds, "1:23.5", "1:02:03.5"), a frame
// count "<N>s" ("44100s"), or "end" (0xFFFFFFFF) when allowEnd. Times are
// converted with the given rate and rounded to the nearest frame; anything
// else (empty, negative, NaN, "1.5s") is a UsageError.
std::uint32_t parseFrames(const std::string& text, double rate, bool allowEnd);

// Positions of one input: times are converted with its rate, read from the
// file the first time one is needed (so a missing input is reported by the
// library, with its own result code, when only frame numbers are given).
class Positions {
public:
    explicit Positions(std::string path) : path_(std::move(path)) {}
    std::uint32_t operator()(const std::string& text, bool allowEnd = false);
    const InputInfo& info();  // Refused when the file cannot be used

private:
    std::string path_;
    bool probed_ = false;
    InputInfo info_;
};

// Formats frames as frames plus m:ss.mmm at the given rate.
std::string formatFrames(std::uint64_t frames, double rate);

// The files of one library call: every input is checked with probeInput
// and every output opened through a temporary beside it (refused when it is
// an input, a folder, or its folder cannot take it) before the call runs.
struct Files {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
};

// Runs one library call with the progress bar and Ctrl-C handling, prints
// the outcome and returns the exit status. The call gets the paths to write
// (the temporaries, in the order of files.outputs); they are renamed over
// the outputs when the call succeeds and removed otherwise (failure or
// Ctrl-C), so an output is complete or absent and an existing file of that
// name keeps its content.
int runOperation(const std::string& name, const Common& common, const Files& files,
                 const std::function<ulong32(const std::vector<char*>& outputs)>& call);

// One line of English for a result code of the library.
std::string describeCode(ulong32 code);

}  // namespace lumocli
