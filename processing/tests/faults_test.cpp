// Fault table and aliased paths for the Lumo operations that stream their
// input once (range edits, fades, cross-fade, mix, gain, silence, conversion,
// pitch shift), and long inputs near the format's limits. The machinery and
// what every run must satisfy are in faults_util.h; the operations that read
// their inputs twice or transform them are in faults_heavy_test.cpp.
#include "processing/tests/faults_util.h"

namespace {

std::vector<Job> jobs() {
    std::vector<Job> j = {
        {"Delete", {"in"}, {"out"}, [](Paths& p) { return lumoDelete(CStr(p["in"]), CStr(p["out"]), 100, 1999); }},
        {"Extract", {"in"}, {"out"}, [](Paths& p) { return lumoExtract(CStr(p["in"]), CStr(p["out"]), 100, kEnd); }},
        {"InsertSilence",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoInsertSilence(CStr(p["in"]), CStr(p["out"]), 500, 300); }},
        {"Mute", {"in"}, {"out"}, [](Paths& p) { return lumoMute(CStr(p["in"]), CStr(p["out"]), 1000, 2000, 100); }},
        {"FadeOut",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoFadeOut(CStr(p["in"]), CStr(p["out"]), 1000, 2000, 300); }},
        {"FadeIn", {"in"}, {"out"}, [](Paths& p) { return lumoFadeIn(CStr(p["in"]), CStr(p["out"]), 100, 2000, 300); }},
        {"CrossFade",
         {"in", "b"},
         {"out"},
         [](Paths& p) { return lumoCrossFade(CStr(p["in"]), CStr(p["b"]), CStr(p["out"]), 4000, 1500, 1000, 1, 1); }},
        {"Mix",
         {"in", "b"},
         {"out"},
         [](Paths& p) { return lumoMix(CStr(p["in"]), CStr(p["b"]), CStr(p["out"]), 1000, 0, 0, -60, kEnd); }},
        {"AdjustGain", {"in"}, {"out"}, [](Paths& p) { return lumoAdjustGain(CStr(p["in"]), CStr(p["out"]), 60); }},
        {"SilenceScan",
         {"in"},
         {},
         [](Paths& p) {
             ulong32 position = kEnd;
             return lumoSilenceScan(CStr(p["in"]), 400, 200, &position);
         }},
        {"SilenceDivision",
         {"in"},
         {"out"},
         [](Paths& p) {
             ulong32 position = kEnd;
             return lumoSilenceDivision(CStr(p["in"]), CStr(p["out"]), 400, 200, &position);
         }},
        {"SilenceSkip",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoSilenceSkip(CStr(p["in"]), CStr(p["out"]), 400, 200, 2); }},
        {"TypeConversion",
         {"in"},
         {"out"},
         [](Paths& p) { return lumoTypeConversion(CStr(p["in"]), CStr(p["out"]), 1, 8, 22050); }},
        {"PitchShift", {"in"}, {"out"}, [](Paths& p) { return lumoPitchShift(CStr(p["in"]), CStr(p["out"]), 1500); }},
    };
    return j;
}

// A data chunk just under 2 GiB (536,870,911 stereo 16-bit frames), sparse:
// operations that position themselves near its end find the frames there.
TEST(LumoLongInput, OperationsNearTheEndOfA2GiBDataChunk) {
    lumoDllRegisterProgressCallBack(nullptr);
    ts::TempDir dir;
    const std::string in = dir.file("long.wav"), out = dir.file("out.wav");
    constexpr ulong32 kFrames = 536870911;
    std::vector<std::int16_t> tail;
    // The last 6000 frames: 3000 loud ones, then quiet ones; the last five
    // carry 1..5 (still quiet) in the right channel.
    for (int i = 0; i < 6000; ++i) {
        tail.push_back(static_cast<std::int16_t>(i < 3000 ? (i % 2 ? 9000 : -9000) : 0));
        tail.push_back(static_cast<std::int16_t>(i < 3000 ? i : std::max(0, i - 5994)));
    }
    if (!ts::writeSparseWav16(in, 2, 44100, kFrames * 4, tail)) GTEST_SKIP() << "no sparse file of this size here";

    // Extract of the last 5 frames: exactly the planted ones.
    ASSERT_EQ(lumoExtract(CStr(in), CStr(out), kFrames - 5, kEnd), 0u);
    ts::WavData w = ts::readWav(out);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.frames(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w.samples[2 * i + 1], 1 + i) << i;

    // The scan picks up at the position given: the loud run is one segment
    // that ends where the quiet frames begin.
    ulong32 position = kFrames - 7000;
    ASSERT_EQ(lumoSilenceScan(CStr(in), 400, 200, &position), 0u);
    EXPECT_EQ(position, kFrames - 3000 - 1);

    // A range effect over the tail only.
    ASSERT_EQ(lumoRemoveHissNoise(CStr(in), CStr(out), kFrames - 6000, kEnd, 100, 0), 0u);
    w = ts::readWav(out);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frames(), 6000u);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, LumoFaults, ::testing::Range(0, static_cast<int>(jobs().size())), jobName);

}  // namespace
