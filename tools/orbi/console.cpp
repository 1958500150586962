/*
 * Terminal helpers for the orbi command: a single-key mode for a terminal stdin that the
 * destructor undoes, a signal flag whose handlers are installed on first query, and text
 * renderings of peak and equaliser band levels. The status line is redrawn in place on standard
 * error, and g_lineOpen records that one is showing so endStatusLine can close it with a newline
 * before other output follows.
 */
#include "console.h"

#include "tools/common/cli_common.h"
#include "tools/common/times.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace orbi_cli {

namespace {
// Written only by onSignal; volatile sig_atomic_t so the handler's write is seen by interrupted().
volatile std::sig_atomic_t g_interrupted = 0;
void onSignal(int) { g_interrupted = 1; }
// Terminal settings as they were before KeyReader changed them; the destructor writes them back.
termios g_saved;
bool g_lineOpen = false;
bool g_quiet = false;
}  // namespace

void setQuiet(bool quiet) { g_quiet = quiet; }
bool quiet() { return g_quiet; }

KeyReader::KeyReader() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
    termios raw = g_saved;
    // Without ICANON bytes arrive without waiting for Enter, and without ECHO they are not shown;
    // VMIN and VTIME of 0 make read return at once.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // If tcsetattr fails, active_ stays false: poll then reports no keys and the destructor
    // restores nothing.
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

KeyReader::~KeyReader() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

int KeyReader::poll() {
    if (!active_) return 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Zero timeout: this only checks for a waiting byte and never blocks the caller's loop.
    if (::poll(&p, 1, 0) <= 0) return 0;
    unsigned char c = 0;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

bool interrupted() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    return g_interrupted != 0;
}

std::string meterBar(std::uint32_t peak, int width) {
    // Full scale 32768 gives 0 dB and 3277 about -20 dB; a zero peak is taken as -100 dB to keep
    // log10 away from 0.
    double db = peak ? 20.0 * std::log10(peak / 32768.0) : -100.0;
    // At width 20, -20 dB gives 40/60*20 = 13.3, so 13 cells; anything below -60 dB goes negative
    // and is clamped to 0.
    int cells = static_cast<int>(std::lround((db + 60.0) / 60.0 * width));
    if (cells < 0) cells = 0;
    if (cells > width) cells = width;
    return std::string(cells, '#') + std::string(width - cells, '.');
}

std::string peakDb(std::uint32_t peak) {
    if (peak == 0) return " -inf";
    char b[16];
    std::snprintf(b, sizeof b, "%5.1f", 20.0 * std::log10(peak / 32768.0));
    return b;
}

std::string bandGraph(const int (*levels)[11]) {
    static const char* const kCells[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                         "\u2585", "\u2586", "\u2587", "\u2588"};
    std::string g;
    for (int i = 0; i < 11; ++i) {
        // Row 0 and row 1 are the two channels; the louder one is drawn.
        const int tenths = std::max(levels[0][i], levels[1][i]);
        // Maps -600 … +60 tenths onto cells 0 … 8: -300 gives 300/660*8 = 3.6, rounded to cell 4.
        const int cell = std::clamp(static_cast<int>(std::lround((tenths + 600) / 660.0 * 8)), 0, 8);
        g += kCells[cell];
    }
    return g;
}

std::string clockText(double seconds) { return toolcli::formatSeconds(seconds); }

void statusLine(const std::string& text, bool) {
    if (!toolcli::showProgress(g_quiet)) return;
    // \r returns to the line's start and \033[K erases what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    g_lineOpen = true;
}

void endStatusLine() {
    if (g_lineOpen) std::fputc('\n', stderr);
    g_lineOpen = false;
    std::fflush(stderr);
}

}  // namespace orbi_cli
