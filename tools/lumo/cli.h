// Shared pieces of the `lumo` command: how operation families register their
// subcommands, positions given as frames or times, the progress bar, Ctrl-C
// and the exit status with one line of English per result code.
//
// ADDING AN OPERATION FAMILY: write tools/lumo/ops_<family>.cpp with a
// function `void Add<Family>(CLI::App& app)` that adds its subcommands, and
// register it at file scope with
//     LUMO_CLI_FAMILY(AddGain);
// tools/lumo/CMakeLists.txt compiles every tools/lumo/*.cpp into the command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "processing/lumo.h"

namespace lumocli {

// Exit statuses of the command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // the operation returned a failure code
constexpr int kExitUsage = 2;      // bad command line or argument
constexpr int kExitCancelled = 130;  // interrupted with Ctrl-C

using FamilyAdder = void (*)(CLI::App& app);
bool RegisterFamily(FamilyAdder adder);
void AddAllFamilies(CLI::App& app);

#define LUMO_CLI_FAMILY(fn) \
    static const bool lumo_cli_registered_##fn = ::lumocli::RegisterFamily(&fn)

// The exit status of the subcommand that ran (set by its callback).
void SetExitStatus(int status);
int ExitStatus();

// Options every operation takes.
struct Common {
    bool quiet = false;
};
void AddCommonOptions(CLI::App& sub, Common& common);

// Thrown for an argument that cannot be used (bad position, unreadable
// input); main prints the message and exits with kExitUsage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command needs to know about an input to turn times into frames.
struct InputInfo {
    std::string path;
    int channels = 0;
    int bits = 0;
    double rate = 0;
    std::uint32_t frames = 0;
};
// Reads the input's format; UsageError when it cannot be opened as PCM WAV.
InputInfo ProbeInput(const std::string& path);

// A position or length: "12345" (frames), "1:23.5" (m:s), "1:02:03.5"
// (h:m:s), "83.5s" (seconds), or "end" (0xFFFFFFFF) when allowEnd. Times are
// converted with the given rate and rounded to the nearest frame.
std::uint32_t ParseFrames(const std::string& text, double rate, bool allowEnd);

// Positions of one input: times are converted with its rate, read from the
// file the first time one is needed (so a missing input is reported by the
// library, with its own result code, when only frame numbers are given).
class Positions {
public:
    explicit Positions(std::string path) : path_(std::move(path)) {}
    std::uint32_t operator()(const std::string& text, bool allowEnd = false);
    const InputInfo& info();  // UsageError when the file cannot be read

private:
    std::string path_;
    bool probed_ = false;
    InputInfo info_;
};

// Formats frames as frames plus m:ss.mmm at the given rate.
std::string FormatFrames(std::uint64_t frames, double rate);

// Runs one library call with the progress bar and Ctrl-C handling, prints
// the outcome and returns the exit status.
int RunOperation(const std::string& name, const Common& common, const std::function<ulong32()>& call);

// One line of English for a result code of the library.
std::string Describe(ulong32 code);

}  // namespace lumocli
