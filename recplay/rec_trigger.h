// The recorder's level and time rules, apart from any device or file: given
// the samples of one buffer and whether the recording is armed or running, it
// decides where the recording starts, where the next file begins and whether
// the recording stops. The counters run on across buffers.
//
//   RecTrigger t;
//   t.setRules(TriggerRules::fromLevels(start, split, splitFrames, stop, stopFrames));
//   TriggerDecision d = t.examine(samples, frames, RecTrigger::Phase::Armed);
//   // write frames d.from .. d.splitAt - 1; if d.split, frames d.splitAt ..
//   // begin the next file (then t.splitDone()); if d.stop, stop.
#pragma once

#include <cstdint>

namespace orbi {

// A level given as 0xFFFFFFFF: the rule is off.
constexpr std::uint32_t kLevelOff = 0xFFFFFFFFu;

// Sample-magnitude threshold from a level in tenths of a decibel below full
// scale: trunc(10^(-level / 200) * 32768); -1 for kLevelOff.
int levelThreshold(std::uint32_t level);

struct TriggerRules {
    int startThreshold = -1;        // a sample above it starts an armed recording; -1: the first sample does
    int splitThreshold = -1;        // at or below: silence for splitting; splitting is on above 0
    std::uint32_t splitFrames = 0;  // silence of at least this many frames ends a file
    int stopThreshold = -1;         // at or below: silence for stopping; the automatic stop is on above 0
    std::uint32_t stopFrames = 0;   // silence of more than this many frames stops the recording

    static TriggerRules fromLevels(std::uint32_t startLevel, std::uint32_t splitLevel, std::uint32_t splitFrames,
                                   std::uint32_t stopLevel, std::uint32_t stopFrames);
    bool splitting() const { return splitThreshold > 0; }
    bool autoStop() const { return stopThreshold > 0; }
};

// What one buffer means for the recording.
struct TriggerDecision {
    bool started = false;                       // armed, and this buffer reached the start level
    int from = 0;                               // first frame of the buffer that is recorded
    int splitAt = 0;                            // frames from .. splitAt - 1 belong to the current file
    bool split = false;                         // frames splitAt .. begin the next file
    bool stop = false;                          // the silence is longer than the stop length
    std::uint16_t peakLeft = 0, peakRight = 0;  // over frames from .. end of the buffer
};

class RecTrigger {
public:
    // Idle: monitoring, paused or stopping; only the peaks are measured.
    enum class Phase { Idle, Armed, Recording };

    // Counters back to zero and no split pending (each device open).
    void reset();
    // The rules of a new recording (the counters run on).
    void setRules(const TriggerRules& rules) { rules_ = rules; }
    const TriggerRules& rules() const { return rules_; }

    // One buffer of `frames` interleaved stereo frames.
    TriggerDecision examine(const short* samples, int frames, Phase phase);
    // The next file has begun: the silence count for splitting starts again.
    void splitDone();

private:
    TriggerRules rules_;
    std::uint32_t splitCounter_ = 0;  // samples of both channels, halved they are frames
    std::uint32_t stopCounter_ = 0;
    bool splitPending_ = false;
};

}  // namespace orbi
