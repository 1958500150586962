// orbi — play and record through the Orbi library from the command line.
//
//   orbi play FILE [-D NAME] [--buffers N] [--frames F] [--eq G1,...,G11 | --no-eq]
//   orbi record BASENAME [--start-level dB] [--split-level dB --split-seconds T]
//                        [--stop-level dB --stop-seconds T] [-D NAME] ...
//   orbi devices
// Every command also takes -q/--quiet (no status line, no informational lines).
//
// The command is an ordinary host: it makes a window, opens the device under
// it and runs the message loop that drives the library.
#include "recplay/orbi.h"

#include "commands.h"
#include "console.h"
#include "tools/common/cli_common.h"

#include <CLI/CLI.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    CLI::App app{"orbi: play and record WAV files through the waveform-audio device"};
    app.require_subcommand(1);
    toolcli::setUp(app, "orbi");
    bool quiet = false;
    toolcli::addQuiet(app, quiet);

    orbi_cli::PlayOptions play;
    auto* playCmd = app.add_subcommand("play", "play a 16-bit stereo WAV file (space: pause/continue, q: stop)");
    playCmd->add_option("file", play.file, "WAV file (- for standard input)")->required();
    playCmd->add_option("-D,--device", play.device, "output device, a name of orbi devices (default: default)");
    playCmd->add_option("--buffers", play.buffers, "number of buffers (1-64)")->check(CLI::Range(1, 64));
    playCmd->add_option("--frames", play.frames, "frames per buffer (1-4096)")->check(CLI::Range(1, 4096));
    auto* eqOpt = playCmd
                      ->add_option("--eq", play.eq,
                                   "eleven band gains in dB, 16 Hz ... 16 kHz, comma-separated "
                                   "(each -18 ... 18, as lumo eq --gains)")
                      ->check(CLI::Range(-18.0, 18.0))
                      ->delimiter(',')
                      ->expected(11);
    playCmd->add_flag("--no-eq", play.noEq, "switch the equaliser off (bit-exact playback, no band meters)")
        ->excludes(eqOpt);

    orbi_cli::RecordOptions rec;
    auto* recCmd = orbi_cli::addRecordCommand(app, rec);

    auto* devCmd = app.add_subcommand("devices", "list the playback and capture devices (names for -D)");

    if (const int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    orbi_cli::setQuiet(quiet);
    if (*playCmd) return orbi_cli::runPlay(play);
    if (*recCmd) return orbi_cli::runRecord(rec);
    if (*devCmd) return orbi_cli::runDevices();
    return toolcli::kExitUsage;
}
