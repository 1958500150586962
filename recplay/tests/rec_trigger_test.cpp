// The recorder's level and time rules without a device: buffers of scripted
// levels in, start / split / stop decisions out; and the table of status
// moves.
#include "recplay/orbi.h"
#include "recplay/rec_status.h"
#include "recplay/rec_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orbi::RecTrigger;
using orbi::TriggerRules;
using Phase = RecTrigger::Phase;
// The level that switches a rule off; levelThreshold must turn it into -1, as the first test
// checks.
constexpr std::uint32_t kOff = orbi::kLevelOff;

// A stretch of frames with the same left and right sample.
struct Stretch {
    int frames;
    short left, right;
};
// Same sample on both channels. With the levels used below, level(300, 100) is 300 frames of
// silence, since 100 is under the split and stop threshold of 327.
Stretch level(int frames, short both) { return Stretch{frames, both, both}; }

// Expands the stretches into interleaved stereo, left before right for each frame, so the vector
// holds two shorts per frame; the scenario loop halves its size to get the frame count.
std::vector<short> buffer(const std::vector<Stretch>& runs) {
    std::vector<short> v;
    for (const Stretch& r : runs)
        for (int i = 0; i < r.frames; ++i) {
            v.push_back(r.left);
            v.push_back(r.right);
        }
    return v;
}

// Each threshold is trunc(10^(-level/200) * 32768): level 200 gives 3276.8, so 3276; level 0 gives
// 32768, which no 16-bit magnitude exceeds.
TEST(RecTrigger, LevelsBecomeSampleThresholds) {
    const struct {
        std::uint32_t level;
        int threshold;
    } cases[] = {{0, 32768}, {60, 16422}, {200, 3276}, {400, 327}, {kOff, -1}};
    for (const auto& c : cases) EXPECT_EQ(orbi::levelThreshold(c.level), c.threshold) << c.level;
}

// One buffer handed to the trigger and what it must decide.
struct Step {
    // The phase handed to examine for this buffer; the remaining fields are what the decision must
    // hold.
    Phase phase;
    std::vector<Stretch> runs;
    bool started;
    // from is the first recorded frame when started is true.
    int from, splitAt;  // splitAt -1: the end of the buffer
    bool split, stop;
    // When set, the loop calls splitDone only after this buffer's decision has been checked.
    bool splitDone = false;  // the engine began the next file after this buffer
};

// The name and the buffer's index label every failed expectation.
struct Scenario {
    const char* name;
    TriggerRules rules;
    std::vector<Step> steps;
};

// Levels: start 200 (3276), split and stop 400 (327). Loud is 5000, between
// the two thresholds 1000, silence 100.
TriggerRules rulesOf(std::uint32_t start, std::uint32_t split, std::uint32_t splitFrames, std::uint32_t stop,
                     std::uint32_t stopFrames) {
    // Positional order matters: start, split, split frames, stop, stop frames.
    return TriggerRules::fromLevels(start, split, splitFrames, stop, stopFrames);
}

// Built once as a function-local static. In the second split scenario the second buffer has 500
// loud frames and 300 silent ones, so the first sound is at frame 800. That frame is loud only on
// the left, and it still splits.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> s = {
        {"start level off: the first sample of the buffer starts",
         rulesOf(kOff, kOff, 0, kOff, 0),
         {{Phase::Armed, {level(10, 0)}, true, 0, -1, false, false}}},
        {"start at the frame of the first sample above the start level",
         rulesOf(200, kOff, 0, kOff, 0),
         {{Phase::Armed, {level(40, 1000), level(10, 3276), level(50, 5000)}, true, 50, -1, false, false}}},
        {"a loud right channel starts its frame",
         rulesOf(200, kOff, 0, kOff, 0),
         {{Phase::Armed, {level(7, 100), Stretch{3, 100, -5000}}, true, 7, -1, false, false}}},
        {"level 0 is never exceeded, not even by -32768",
         rulesOf(0, kOff, 0, kOff, 0),
         {{Phase::Armed, {level(20, -32768)}, false, 0, -1, false, false}}},
        {"monitoring and paused buffers neither start nor count silence",
         rulesOf(kOff, 400, 300, kOff, 0),
         {{Phase::Recording, {level(100, 5000), level(150, 100)}, false, 0, -1, false, false},
          {Phase::Idle, {level(1000, 100)}, false, 0, -1, false, false},
          {Phase::Recording, {level(100, 100), level(10, 5000)}, false, 0, -1, false, false}}},
        {"a split needs at least split frames of silence",
         rulesOf(kOff, 400, 300, kOff, 0),
         {{Phase::Recording, {level(500, 5000), level(299, 100), level(200, 5000)}, false, 0, -1, false, false},
          {Phase::Recording,
           {level(500, 5000), level(300, 100), Stretch{1, 5000, 100}, level(199, 5000)},
           false,
           0,
           800,
           true,
           false}}},
        {"a silence across two buffers splits in the second",
         rulesOf(kOff, 400, 300, kOff, 0),
         {{Phase::Recording, {level(800, 5000), level(200, 100)}, false, 0, -1, false, false},
          {Phase::Recording, {level(100, 100), level(900, 5000)}, false, 0, 100, true, false}}},
        {"with a start level, only a sample above it begins the next file",
         rulesOf(200, 400, 300, kOff, 0),
         {{Phase::Armed,
           {level(100, 5000), level(300, 100), level(50, 1000), level(50, 5000)},
           true,
           0,
           450,
           true,
           false}}},
        {"one split per buffer until the next file has begun",
         rulesOf(kOff, 400, 100, kOff, 0),
         {{Phase::Recording,
           {level(100, 100), level(10, 5000), level(100, 100), level(10, 5000)},
           false,
           0,
           100,
           true,
           false},
          {Phase::Recording, {level(100, 100), level(10, 5000)}, false, 0, -1, true, false, true},
          {Phase::Recording, {level(100, 100), level(10, 5000)}, false, 0, 100, true, false}}},
        {"the automatic stop needs more than stop frames of silence",
         rulesOf(kOff, kOff, 0, 400, 300),
         {{Phase::Recording, {level(100, 5000), level(299, 100), level(1, 5000)}, false, 0, -1, false, false},
          {Phase::Recording, {level(300, 100)}, false, 0, -1, false, false},
          {Phase::Recording, {level(1, 100)}, false, 0, -1, false, true}}},
        {"a silence of exactly stop frames stops once any sound follows",
         rulesOf(kOff, kOff, 0, 400, 300),
         {{Phase::Recording, {level(10, 5000), level(300, 100)}, false, 0, -1, false, false},
          {Phase::Recording, {level(1, 5000)}, false, 0, -1, false, true}}},
        {"the stop counts from the first recorded frame of an armed buffer",
         rulesOf(200, kOff, 0, 400, 300),
         {{Phase::Armed, {level(400, 100), level(1, 5000), level(300, 100)}, true, 400, -1, false, false},
          {Phase::Recording, {level(1, 100)}, false, 0, -1, false, true}}},
    };
    return s;
}

// A fresh trigger per scenario, while the same trigger is used for every step, so silence counts
// and pending splits carry from buffer to buffer.
TEST(RecTrigger, DecisionsForScriptedBuffers) {
    for (const Scenario& sc : Scenarios()) {
        RecTrigger t;
        t.reset();
        t.setRules(sc.rules);
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const Step& st = sc.steps[i];
            const std::vector<short> b = buffer(st.runs);
            const int frames = static_cast<int>(b.size() / 2);
            const orbi::TriggerDecision d = t.examine(b.data(), frames, st.phase);
            const std::string where = std::string(sc.name) + ", buffer " + std::to_string(i + 1);
            EXPECT_EQ(d.started, st.started) << where;
            EXPECT_EQ(d.from, st.from) << where;
            // A splitAt of -1 in the table stands for the buffer's frame count.
            EXPECT_EQ(d.splitAt, st.splitAt < 0 ? frames : st.splitAt) << where;
            EXPECT_EQ(d.split, st.split) << where;
            EXPECT_EQ(d.stop, st.stop) << where;
            if (st.splitDone) t.splitDone();
        }
    }
}

// Peaks are reported in every phase as magnitudes, so -32768 is read as 32768, which a short
// cannot hold.
TEST(RecTrigger, PeaksOfEveryPhaseAndAResetForgetsTheSilence) {
    RecTrigger t;
    t.setRules(rulesOf(kOff, 400, 100, 400, 150));
    for (Phase p : {Phase::Idle, Phase::Armed, Phase::Recording}) {
        const std::vector<short> b = buffer({Stretch{5, 300, -32768}, Stretch{5, -7000, 20}});
        const orbi::TriggerDecision d = t.examine(b.data(), 10, p);
        EXPECT_EQ(d.peakLeft, 7000);
        EXPECT_EQ(d.peakRight, 32768);
    }
    const std::vector<short> quiet = buffer({level(120, 0)});
    // 120 frames of silence stay under the stop rule's 150.
    EXPECT_FALSE(t.examine(quiet.data(), 120, Phase::Recording).stop);
    t.reset();  // a new device: the 120 frames of silence are forgotten
    const std::vector<short> more = buffer({level(100, 0), level(1, 5000)});
    const orbi::TriggerDecision d = t.examine(more.data(), 101, Phase::Recording);
    // After the reset only these 100 silent frames count, exactly the split length, so the loud
    // frame splits at 100 and nothing stops.
    EXPECT_EQ(d.splitAt, 100);
    EXPECT_FALSE(d.stop);
}

TEST(RecStatus, MovesOfTheTable) {
    // Rows: from 0, 2, 3, 4, 5, 6, 7; columns: to 0, 2, 3, 4, 5, 6, 7.
    const std::uint16_t statuses[] = {0, 2, 3, 4, 5, 6, 7};
    // allowed[f][to] is '1' where the move from statuses[f] to statuses[to] is permitted; for
    // example, from 7 only 0 and 7 are reachable.
    const char* const allowed[] = {
        /* from 0 */ "1100111",
        /* from 2 */ "1011111",
        /* from 3 */ "1001111",
        /* from 4 */ "1010111",
        /* from 5 */ "1000111",
        /* from 6 */ "1000111",
        /* from 7 */ "1000001",
    };
    // Checks all 49 pairs, including each status to itself.
    for (int f = 0; f < 7; ++f)
        for (int to = 0; to < 7; ++to)
            EXPECT_EQ(orbi::recTransitionAllowed(statuses[f], statuses[to]), allowed[f][to] == '1')
                << statuses[f] << " -> " << statuses[to];
    // Playback's status and values outside the table are never reached.
    EXPECT_FALSE(orbi::recTransitionAllowed(0, ORBI_STATUS_PLAYING));
    EXPECT_FALSE(orbi::recTransitionAllowed(ORBI_STATUS_PLAYING, 0) && orbi::recTransitionAllowed(9, 0));
}

#ifdef NDEBUG
// Compiled only when NDEBUG is defined.
TEST(RecStatus, AnIllegalMoveIsRefusedAndCounted) {
    orbi::RecStatus s;  // 7, no device
    // refused() is read through the class, not the instance, so the test compares against its
    // value before the attempt rather than against zero.
    const std::uint32_t before = orbi::RecStatus::refused();
    EXPECT_FALSE(s.set(ORBI_STATUS_RECORDING));
    EXPECT_EQ(s.get(), ORBI_STATUS_NO_DEVICE);
    EXPECT_EQ(orbi::RecStatus::refused(), before + 1);
    // Reaching armed from no device must pass through the open status first.
    EXPECT_TRUE(s.set(ORBI_STATUS_OPEN));
    EXPECT_TRUE(s.set(ORBI_STATUS_ARMED));
    EXPECT_EQ(s.get(), ORBI_STATUS_ARMED);
}
#endif

}  // namespace
