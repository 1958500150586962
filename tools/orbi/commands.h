#pragma once

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

class CWnd;

namespace orbi_cli {

struct PlayOptions {
    std::string file;
    std::string device;
    int buffers = 8;
    int frames = 2048;
    std::vector<double> eq;  // eleven band gains in dB, -18 ... 18 (empty: all 0)
    bool noEq = false;       // switch the equaliser off
};

struct RecordOptions {
    std::string base;
    std::string device;
    // dB below full scale (the sign is ignored: 40 and -40 both mean -40 dBFS);
    // not given: that function is off.
    double startLevel = NAN, splitLevel = NAN, stopLevel = NAN;
    double splitSeconds = 2, stopSeconds = 10;
    double seconds = 0;  // stop after this long (0: until q or the automatic stop)
    std::uint32_t rate = 44100;
    int buffers = 8;
    int frames = 4410;
    double cacheSeconds = 1;
};

int runPlay(const PlayOptions& o);
CLI::App* addRecordCommand(CLI::App& app, RecordOptions& o);
int runRecord(const RecordOptions& o);
int runDevices();

// The command's main window, made on first use.
CWnd& hostWindow();
// Dispatches the library's messages for up to `ms` milliseconds.
void pump(int ms);

}  // namespace orbi_cli
