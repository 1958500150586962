// The equaliser stage that both engines pass their audio through, and the band
// level read-out that hosts poll.
//
// EQUALISER HOOK: this build carries the stage switched off — a pass-through
// that copies audio unchanged and reports every band at the -120 dB floor.
// The real-time eleven-band equaliser replaces eq_stage.cpp behind this same
// interface (EqProcess, EqReset, EqSetRate, EqPublishLevels) without touching
// the engines.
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
void ClearBandLevels(float* bands);

// n > 0: n new frames in chunk; n = 0: nothing new; n < 0: flush at the end
// of data. Writes up to room frames at dest, writes the slot's 22 band levels,
// and returns the frames written. Clears *more on entry; sets it when it holds
// a backlog and wants another call without new input.
int EqProcess(int n, short* chunk, int room, short* dest, float* slot, int* more);

// Forgets any audio held between calls (at every start of playback or recording).
void EqReset();
// The sample rate of the device last opened.
void EqSetRate(std::uint32_t rate);
// Publishes a slot's band levels as the read-out the host polls.
void EqPublishLevels(const float* slot);
// The read-out, in dB, left then right (the floor ×10 before any audio).
void EqReadLevels(float* out22);

}  // namespace orbi
