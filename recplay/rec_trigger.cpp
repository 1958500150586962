// The recorder's start, split and stop rules (see rec_trigger.h).
#include "recplay/rec_trigger.h"

#include "recplay/engine_common.h"

#include <algorithm>
#include <cmath>

namespace orbi {

namespace {
constexpr double kFullScale = 32768.0;
// Levels are tenths of a decibel of amplitude: 10^(-level / 10 / 20).
constexpr double kTenthsPerDecade = 200.0;
}  // namespace

int levelThreshold(std::uint32_t level) {
    if (level == kLevelOff) return -1;
    return static_cast<int>(std::pow(10.0, -static_cast<double>(level) / kTenthsPerDecade) * kFullScale);
}

TriggerRules TriggerRules::fromLevels(std::uint32_t startLevel, std::uint32_t splitLevel, std::uint32_t splitFrames,
                                      std::uint32_t stopLevel, std::uint32_t stopFrames) {
    TriggerRules r;
    r.startThreshold = levelThreshold(startLevel);
    r.splitThreshold = levelThreshold(splitLevel);
    r.splitFrames = splitFrames;
    r.stopThreshold = levelThreshold(stopLevel);
    r.stopFrames = stopFrames;
    return r;
}

void RecTrigger::reset() {
    splitCounter_ = 0;
    stopCounter_ = 0;
    splitPending_ = false;
}

void RecTrigger::splitDone() {
    splitPending_ = false;
    splitCounter_ = 0;
}

TriggerDecision RecTrigger::examine(const short* samples, int frames, Phase phase) {
    TriggerDecision d;
    d.splitAt = frames;
    if (phase == Phase::Armed) {
        // Samples in order (left, right, left, ...): the frame of the first
        // one above the start threshold is the first recorded.
        if (rules_.startThreshold < 0) {
            d.started = true;
        } else {
            for (int i = 0; i < kChannels * frames; ++i) {
                if (static_cast<int>(magnitude(samples[i])) > rules_.startThreshold) {
                    d.from = i / kChannels;
                    d.started = true;
                    break;
                }
            }
        }
    }
    const bool recording = phase == Phase::Recording || d.started;
    // After a split silence, the next file begins at the first sample loud
    // enough to have started the recording (the split threshold when there
    // is no start level).
    const int resume = rules_.startThreshold > 0 ? rules_.startThreshold : rules_.splitThreshold;
    std::uint32_t peak[kChannels] = {0, 0};
    for (int i = d.from; i < frames; ++i) {
        for (int ch = 0; ch < kChannels; ++ch) {
            const std::uint32_t m = magnitude(samples[kChannels * i + ch]);
            peak[ch] = std::max(peak[ch], m);
            if (!recording) continue;
            const int mi = static_cast<int>(m);
            // A counter that has reached its length stays there: once long
            // enough, a silence is not undone by a loud sample.
            if (stopCounter_ / 2 < rules_.stopFrames && mi > rules_.stopThreshold)
                stopCounter_ = 0;
            else
                ++stopCounter_;
            if (splitCounter_ / 2 < rules_.splitFrames && mi > rules_.splitThreshold)
                splitCounter_ = 0;
            else
                ++splitCounter_;
            if (rules_.splitting() && !splitPending_ && splitCounter_ / 2 >= rules_.splitFrames && mi > resume) {
                splitPending_ = true;
                d.splitAt = i;
            }
        }
    }
    d.peakLeft = static_cast<std::uint16_t>(peak[0]);
    d.peakRight = static_cast<std::uint16_t>(peak[1]);
    d.split = recording && rules_.splitting() && splitPending_;
    d.stop = recording && rules_.autoStop() && stopCounter_ / 2 > rules_.stopFrames;
    return d;
}

}  // namespace orbi
