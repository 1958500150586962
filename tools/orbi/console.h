// Terminal handling for the orbi command: single keys without Enter when
// standard input is a terminal, and a meter line redrawn in place.
#pragma once

#include <cstdint>
#include <string>

namespace orbi_cli {

// Puts a terminal stdin into single-key mode for its lifetime; does nothing
// when stdin is not a terminal (keys are then never reported).
class KeyReader {
public:
    KeyReader();
    ~KeyReader();
    // The next key pressed, or 0 when none is waiting.
    int poll();
    bool interactive() const { return active_; }

private:
    bool active_ = false;
};

// True once SIGINT or SIGTERM arrived (installed by the first call).
bool interrupted();

// A bar of `width` cells for a peak of 0 … 32768 on a 60 dB scale, and the
// peak in dB ("-inf" for 0).
std::string meterBar(std::uint32_t peak, int width);
std::string peakDb(std::uint32_t peak);
std::string clockText(double seconds);
// Eleven one-character bars, one per equaliser band (the louder channel), on
// a scale from -60 dB (empty) to +6 dB (full); levels in tenths of a dB.
std::string bandGraph(const int (*levels)[11]);

// -q/--quiet: no status line and no informational lines.
void setQuiet(bool quiet);
bool quiet();

// Writes the status line to standard error, redrawn in place, when it is a
// terminal and the command is not quiet; otherwise nothing (`force` is kept
// for the last line of a run).
void statusLine(const std::string& text, bool force = false);
void endStatusLine();

}  // namespace orbi_cli
