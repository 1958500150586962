// The equaliser stage that both engines pass their audio through, and the band
// level read-out that hosts poll.
//
// One instance per library, all state static and sized once: input and output
// rings of 16384 frames, 4000-frame analysis frames with a 2000-frame hop, a
// 4096-point transform per channel, an eleven-band gain curve over the 2049
// bins, and the band levels of the last frame. The stage is switched on at
// load; switched off it passes audio through unchanged.
#pragma once

#include <cstdint>

namespace orbi {

constexpr int kBands = 11;
constexpr float kLevelFloor = -120.0f;  // dB

// Per-buffer level slot: two peaks (0 … 32768) and eleven band levels per
// channel in dB, left first.
struct BufferLevels {
    std::uint16_t peakLeft;
    std::uint16_t peakRight;
    float bands[2 * kBands];
};

// Sets all 22 band levels of a slot to the floor.
void clearBandLevels(float* bands);

// n > 0: n new frames in chunk; n = 0: nothing new; n < 0: flush at the end
// of data. Writes up to room frames at dest (dest may be chunk: the input is
// taken before anything is written), writes the slot's 22 band levels, and
// returns the frames written. Clears *more on entry; sets it when it holds a
// backlog and wants another call without new input.
//
// Switched on, the first output comes once 4000 frames have gone in, and each
// call delivers at most 2000 frames. At most 16384 minus the frames already
// waiting are taken from one chunk; the rest of the chunk is not taken (unread
// input is never overwritten), so callers hand over at most 4096 frames at a
// time and honour *more.
int EqProcess(int n, short* chunk, int room, short* dest, float* slot, int* more);

// Forgets any audio held between calls (at every start of playback or
// recording): ring indices, the waiting count and the frame counter go to 0
// and the output rings are cleared. The gain curve, the switch and the levels
// stay.
void EqReset();
// The sample rate of the device last opened: it places the band edges of the
// level read-out at once and the gain anchors at the next orbiSetBandGains.
void EqSetRate(std::uint32_t rate);
// Publishes a slot's band levels as the read-out the host polls.
void EqPublishLevels(const float* slot);
// The read-out, in dB, left then right (-1200 before any audio).
void EqReadLevels(float* out22);

// Read access to the stage's tables, for the meters' tests and tools: the gain
// factor of each of the 2049 bins, and the upper band edges (bins) for the
// current rate.
const float* EqGainCurve();
void EqBandEdges(int* out11);

}  // namespace orbi
