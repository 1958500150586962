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
    // Times as SoX writes them ("2", "0:02.5", "88200s"; tools/common/times.h).
    std::string splitTime = "2", stopTime = "10";
    std::string seconds = "0";  // stop after this long (0: until q or the automatic stop)
    std::uint32_t rate = 44100;
    int buffers = 8;
    int frames = 4410;
    std::string cacheTime = "1";
};

int runPlay(const PlayOptions& o);
CLI::App* addRecordCommand(CLI::App& app, RecordOptions& o);
int runRecord(const RecordOptions& o);
int runDevices();

// Selects the named device (empty: the default) for output or input and
// checks that it opens with the format given; false after printing why not.
bool selectDevice(const std::string& name, bool input, unsigned rate);

// The command's main window, made on first use.
CWnd& hostWindow();
// Dispatches the library's messages for up to `ms` milliseconds.
void pump(int ms);

}  // namespace orbi_cli
