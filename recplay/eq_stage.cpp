// EQUALISER HOOK — switched-off stage. Audio passes through unchanged and
// every band reads the floor; the real-time equaliser replaces this file.
#include "recplay/eq_stage.h"

#include <cstring>

namespace orbi {

namespace {
std::uint32_t g_rate = 44100;
// Read-out before any audio: -1200 dB, so the host's tenths read -1200 too
// after the -120 dB clamp.
float g_readout[2 * kBands] = {-1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200,
                               -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200, -1200};
}  // namespace

void ClearBandLevels(float* bands) {
    for (int i = 0; i < 2 * kBands; ++i) bands[i] = kLevelFloor;
}

int EqProcess(int n, short* chunk, int room, short* dest, float* slot, int* more) {
    *more = 0;
    if (n < 0) {
        if (room > 0) std::memset(dest, 0, static_cast<std::size_t>(room) * 2 * sizeof(short));
    } else if (n > 0 && dest != chunk) {
        std::memmove(dest, chunk, static_cast<std::size_t>(n) * 2 * sizeof(short));
    }
    ClearBandLevels(slot);
    return n > 0 ? n : room;
}

void EqReset() {}

void EqSetRate(std::uint32_t rate) { g_rate = rate; }

void EqPublishLevels(const float* slot) { std::memcpy(g_readout, slot, sizeof g_readout); }

void EqReadLevels(float* out22) { std::memcpy(out22, g_readout, sizeof g_readout); }

}  // namespace orbi
