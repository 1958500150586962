// Playback through the exports with the simulated output device and a message
// loop pumped by the test, as a host's would be.
#include "recplay/orbi.h"

#include "platform/waveaudio.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace sim = platform::sim;
namespace ts = testing_support;

namespace {

CWnd& hostWindow() {
    static CWnd host;
    if (!host.GetSafeHwnd()) host.Create(nullptr, "host", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    return host;
}

ushort16 status() {
    ulong32 pos, under;
    ushort16 st;
    orbiGetPlayStatus(&pos, &st, &under);
    return st;
}

// Scripted fill callback: each call takes the next entry; a positive entry k
// delivers min(k, asked) frames of a running counter (left = n, right = -n),
// 0 ends the audio, a negative entry is returned as is. An empty script keeps
// delivering what is asked.
std::deque<int> g_script;
std::vector<int> g_asked;
int g_counter = 0;
int PLATFORM_CALLBACK scriptedFill(int frames, short* buf) {
    g_asked.push_back(frames);
    int k = frames;
    if (!g_script.empty()) {
        k = g_script.front();
        g_script.pop_front();
    }
    if (k <= 0) return k;
    if (k > frames) k = frames;
    for (int i = 0; i < k; ++i, ++g_counter) {
        buf[2 * i] = static_cast<short>(g_counter);
        buf[2 * i + 1] = static_cast<short>(-g_counter);
    }
    return k;
}
std::vector<short> counterFrames(int from, int n) {
    std::vector<short> v;
    for (int i = from; i < from + n; ++i) v.push_back(static_cast<short>(i)), v.push_back(static_cast<short>(-i));
    return v;
}

int g_tapped = 0;
int PLATFORM_CALLBACK countingTap(int frames, short*) {
    g_tapped += frames;
    return 12345;
}

int PLATFORM_CALLBACK loudFill(int frames, short* buf) {
    for (int i = 0; i < frames; ++i) buf[2 * i] = -32768, buf[2 * i + 1] = 100;
    return frames;
}

// Plays g_source from the start, then ends.
std::vector<std::int16_t> g_source;
std::size_t g_sourceAt = 0;
int PLATFORM_CALLBACK sourceFill(int frames, short* buf) {
    const int n = static_cast<int>(std::min<std::size_t>(frames, (g_source.size() - g_sourceAt) / 2));
    std::copy(g_source.begin() + g_sourceAt, g_source.begin() + g_sourceAt + 2 * n, buf);
    g_sourceAt += 2 * n;
    return n;
}

class Play : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setAudioBackend(platform::AudioBackend::Sim);
        sim::reset();
        // These tests follow the engine's samples exactly: the equaliser
        // (on at load) is switched off, and its own test switches it on.
        orbiEnableEQ(0);
        g_script.clear();
        g_asked.clear();
        g_counter = 0;
        g_tapped = 0;
    }
    void TearDown() override {
        if (orbiClosePlayAudioDevice() == ORBI_OK) platform::PumpMessages();
        platform::PumpMessages();
        orbiDllRegisterPlayCallBack(nullptr, nullptr);
        sim::reset();
    }
    void useFill(PlayFillCallback f, PlayTapCallback t = nullptr) {
        orbiDllRegisterPlayCallBack(nullptr, nullptr);
        orbiDllRegisterPlayCallBack(f, t);
    }
    // Plays `frames` frames of virtual time, one device step at a time, with
    // the host pumping after each step; records every status change.
    void run(std::uint32_t frames, std::uint32_t step, std::vector<ushort16>* seq = nullptr) {
        for (std::uint32_t done = 0; done < frames; done += step) {
            sim::advance(step);
            platform::PumpMessages();
            if (seq && status() != seq->back()) seq->push_back(status());
        }
    }
};

// Runs first: the library has never had a device open in this process.
TEST_F(Play, BeforeAnyOpen) {
    EXPECT_EQ(orbiDLLVersion(), 0x10000u);
    ulong32 pos = 1, under = 1;
    ushort16 st = 0, l = 9, r = 9;
    EXPECT_EQ(orbiGetPlayStatus(&pos, &st, &under), 0u);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(st, 7);
    EXPECT_EQ(under, 0u);
    EXPECT_EQ(orbiGetPlayLevel(&l, &r), 0x20007u);
    EXPECT_EQ(orbiPlayPause(), 0x20007u);
    EXPECT_EQ(orbiPlayContinue(), 0x20007u);
    EXPECT_EQ(orbiPlayStop(), 0x20007u);
    EXPECT_EQ(orbiClosePlayAudioDevice(), 0x20007u);
    EXPECT_EQ(orbiPlayStart(nullptr), 0x20006u);
    EXPECT_EQ(status(), 7);
    // No parent window: the hidden child cannot be made.
    EXPECT_EQ(orbiOpenPlayAudioDevice(256, 4, nullptr, 44100), 0x20000u);
    EXPECT_EQ(status(), 7);
}

TEST_F(Play, OpenRefusals) {
    EXPECT_EQ(orbiOpenPlayAudioDevice(4097, 4, &hostWindow(), 44100), 0x20001u);
    EXPECT_EQ(orbiOpenPlayAudioDevice(0, 4, &hostWindow(), 44100), 0x20001u);
    EXPECT_EQ(orbiOpenPlayAudioDevice(256, 65, &hostWindow(), 44100), 0x20001u);
    sim::failNext(sim::FailOpen);
    EXPECT_EQ(orbiOpenPlayAudioDevice(256, 4, &hostWindow(), 44100), 0x20006u);
    EXPECT_EQ(status(), 7);
    ASSERT_EQ(orbiOpenPlayAudioDevice(4096, 64, &hostWindow(), 44100), 0u);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(orbiOpenPlayAudioDevice(256, 4, &hostWindow(), 44100), 0x20006u);  // one device at a time
    sim::failNext(sim::FailReset);
    EXPECT_EQ(orbiClosePlayAudioDevice(), 0x20009u);
    EXPECT_TRUE(sim::counters().outputOpen);
    EXPECT_EQ(orbiClosePlayAudioDevice(), 0u);
    EXPECT_EQ(status(), 0);  // until the close notification is dispatched
    platform::PumpMessages();
    EXPECT_EQ(status(), 7);
}

TEST_F(Play, WavFileToItsEnd) {
    ts::TempDir dir;
    const int bufferFrames = 256, full = 10, tail = 100;
    std::vector<std::int16_t> pcm = ts::noise(bufferFrames * full + tail, 2, 30000.0);
    std::string path = dir.file("a.wav");
    ts::writeWav16(path, 2, 44100, pcm);

    std::vector<ushort16> seq{status()};
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    seq.push_back(status());
    ASSERT_EQ(orbiPlayStart(path.data()), 0u);
    seq.push_back(status());
    EXPECT_EQ(sim::counters().outputQueued, 4);
    EXPECT_FALSE(sim::counters().outputPaused);
    run(bufferFrames * 12, bufferFrames, &seq);
    ASSERT_EQ(orbiClosePlayAudioDevice(), 0u);
    platform::PumpMessages();
    seq.push_back(status());
    EXPECT_EQ(seq, (std::vector<ushort16>{7, 0, 1, 5, 6, 7}));
    // Every full buffer played, in order; the last partial buffer was not queued.
    std::vector<std::int16_t> expect(pcm.begin(), pcm.begin() + 2 * bufferFrames * full);
    EXPECT_EQ(sim::played(), expect);
    EXPECT_EQ(sim::counters().closes, 1u);
}

TEST_F(Play, FileRefusals) {
    ts::TempDir dir;
    ASSERT_EQ(orbiOpenPlayAudioDevice(256, 4, &hostWindow(), 44100), 0u);
    std::string missing = dir.file("missing.wav");
    EXPECT_EQ(orbiPlayStart(missing.data()), 2u);  // the system's "file not found"
    std::string mono = dir.file("mono.wav");
    ts::writeWav16(mono, 1, 44100, std::vector<std::int16_t>(1000, 5));
    EXPECT_EQ(orbiPlayStart(mono.data()), 11u);  // not 16-bit stereo
    std::string junk = dir.file("junk.wav");
    ts::writeFile(junk, std::vector<std::uint8_t>(100, 0x41));
    EXPECT_NE(orbiPlayStart(junk.data()), 0u);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(sim::counters().outputQueued, 0);
}

TEST_F(Play, FillCallbackShortChunksAreJoinedWithoutGapOrRepeat) {
    const int bufferFrames = 8;
    g_script = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    useFill(&scriptedFill, &countingTap);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 2, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);  // the path is ignored with a fill callback
    run(4 * bufferFrames, bufferFrames);
    EXPECT_EQ(sim::played(), counterFrames(0, 4 * bufferFrames));
    // The source is never asked for more than the buffer can still take.
    ASSERT_GE(g_asked.size(), 6u);
    EXPECT_EQ(std::vector<int>(g_asked.begin(), g_asked.begin() + 6), (std::vector<int>{8, 5, 2, 8, 5, 2}));
    EXPECT_EQ(g_tapped, g_counter);
}

TEST_F(Play, FillCallbackEndingMidBuffer) {
    const int bufferFrames = 8;
    g_script = {8, 8, 3, 0};
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    EXPECT_EQ(status(), 5);  // the source ran dry while priming
    EXPECT_EQ(sim::counters().outputQueued, 2);
    ASSERT_EQ(orbiPlayPause(), 0u);
    EXPECT_EQ(status(), 4);
    ASSERT_EQ(orbiPlayContinue(), 0u);
    EXPECT_EQ(status(), 5);  // still draining: the ended source is not asked again
    sim::advance(bufferFrames);
    platform::PumpMessages();
    EXPECT_EQ(status(), 5);
    sim::advance(bufferFrames);
    platform::PumpMessages();
    EXPECT_EQ(status(), 6);
    EXPECT_EQ(sim::played(), counterFrames(0, 16));
    EXPECT_EQ(g_asked.size(), 4u);  // not asked again after the end
}

TEST_F(Play, FillCallbackNegativeDeliversSilenceAndPlaysOn) {
    const int bufferFrames = 8;
    g_script = {8, -1, 5, -3, 8, 0};
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    run(6 * bufferFrames, bufferFrames);
    std::vector<short> expect = counterFrames(0, 8);
    expect.insert(expect.end(), 2 * bufferFrames, 0);
    auto part = counterFrames(8, 5);
    expect.insert(expect.end(), part.begin(), part.end());
    expect.insert(expect.end(), 2 * 3, 0);
    part = counterFrames(13, 8);
    expect.insert(expect.end(), part.begin(), part.end());
    EXPECT_EQ(sim::played(), expect);
    EXPECT_EQ(status(), 6);
}

TEST_F(Play, PauseAndContinue) {
    const int bufferFrames = 64;
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    EXPECT_EQ(orbiPlayPause(), 0u);  // nothing playing: nothing to pause
    EXPECT_EQ(status(), 0);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    EXPECT_EQ(orbiPlayContinue(), 0u);  // while playing: nothing changes
    EXPECT_EQ(status(), 1);
    run(bufferFrames, bufferFrames);
    ASSERT_EQ(orbiPlayPause(), 0u);
    EXPECT_EQ(status(), 4);
    run(10 * bufferFrames, bufferFrames);
    EXPECT_EQ(sim::counters().playedFrames, static_cast<std::uint64_t>(bufferFrames));
    ASSERT_EQ(orbiPlayContinue(), 0u);
    EXPECT_EQ(status(), 1);
    run(2 * bufferFrames, bufferFrames);
    EXPECT_EQ(sim::counters().playedFrames, static_cast<std::uint64_t>(3 * bufferFrames));
    EXPECT_EQ(sim::played(), counterFrames(0, 3 * bufferFrames));
    sim::failNext(sim::FailPause);
    EXPECT_EQ(orbiPlayPause(), 1u);  // the device's own error passes through
    EXPECT_EQ(status(), 1);
}

TEST_F(Play, PositionRoundsDownTo1024AndLevelsFollowWhatIsAudible) {
    useFill(&loudFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(4096, 2, &hostWindow(), 48000), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    ushort16 l = 0, r = 0;
    ASSERT_EQ(orbiGetPlayLevel(&l, &r), 0u);
    EXPECT_EQ(l, 0);  // nothing has finished playing yet
    ulong32 pos = 7, under;
    ushort16 st;
    sim::advance(1023);
    orbiGetPlayStatus(&pos, &st, &under);
    EXPECT_EQ(pos, 0u);
    sim::advance(1);
    orbiGetPlayStatus(&pos, &st, &under);
    EXPECT_EQ(pos, 1024u);
    sim::advance(4096 - 1024);
    platform::PumpMessages();
    ASSERT_EQ(orbiGetPlayLevel(&l, &r), 0u);
    EXPECT_EQ(l, 32768);
    EXPECT_EQ(r, 100);
}

TEST_F(Play, CallbackSlotRules) {
    orbiDllRegisterPlayCallBack(nullptr, nullptr);  // both empty now (results ignored)
    orbiDllRegisterPlayCallBack(nullptr, nullptr);
    // Fill stored, then the empty tap slot refuses a null.
    EXPECT_EQ(orbiDllRegisterPlayCallBack(&scriptedFill, nullptr), 0x10001u);
    EXPECT_EQ(orbiDllRegisterPlayCallBack(&scriptedFill, nullptr), 0x10000u);
    EXPECT_EQ(orbiDllRegisterPlayCallBack(nullptr, &countingTap), 0u);          // clears fill, sets tap
    EXPECT_EQ(orbiDllRegisterPlayCallBack(nullptr, &countingTap), 0x10001u);    // fill slot empty
    EXPECT_EQ(orbiDllRegisterPlayCallBack(&loudFill, &countingTap), 0x10000u);  // fill set, tap taken
    EXPECT_EQ(orbiDllRegisterPlayCallBack(nullptr, nullptr), 0u);
}

TEST_F(Play, ZeroBuffersQueueNothing) {
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(256, 0, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    run(1024, 256);
    EXPECT_EQ(sim::counters().playedFrames, 0u);
    EXPECT_TRUE(g_asked.empty());
    EXPECT_EQ(status(), 1);
}

TEST_F(Play, UnderrunCountedWhenTheLoopIsNotPumped) {
    const int bufferFrames = 32;
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    sim::advance(4 * bufferFrames);  // every buffer returns before the host looks
    ulong32 pos, under = 0;
    ushort16 st;
    orbiGetPlayStatus(&pos, &st, &under);
    EXPECT_EQ(under, 1u);
    platform::PumpMessages();  // refills all four
    EXPECT_EQ(sim::counters().outputQueued, 4);
    run(8 * bufferFrames, bufferFrames);  // a pumped loop keeps up
    orbiGetPlayStatus(&pos, &st, &under);
    EXPECT_EQ(under, 1u);
    EXPECT_EQ(sim::played(), counterFrames(0, 12 * bufferFrames));
}

TEST_F(Play, StopFlushesAndANewStartPlaysOn) {
    const int bufferFrames = 32;
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    run(bufferFrames, bufferFrames);
    ASSERT_EQ(orbiPlayStop(), 0u);
    EXPECT_EQ(status(), 6);
    EXPECT_EQ(orbiPlayStart(nullptr), 0x20006u);  // buffers not yet handed back
    platform::PumpMessages();
    EXPECT_EQ(sim::counters().outputQueued, 0);
    run(4 * bufferFrames, bufferFrames);
    EXPECT_EQ(sim::counters().playedFrames, static_cast<std::uint64_t>(bufferFrames));
    // Start again: the queue is refilled for as long as it plays.
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    EXPECT_EQ(status(), 1);
    run(10 * bufferFrames, bufferFrames);
    EXPECT_EQ(sim::counters().playedFrames, static_cast<std::uint64_t>(11 * bufferFrames));
    EXPECT_EQ(sim::counters().outputQueued, 4);
}

// A stop while the engine is still pumping: the buffers its own reset hands
// back all at once are no underrun, and the position stays where the stop
// found it (status 6), also once the returned buffers are handled; the next
// start plays from 0 again.
TEST_F(Play, StopDuringPlaybackKeepsThePositionAndCountsNoUnderrun) {
    const int bufferFrames = 1024;
    useFill(&scriptedFill);
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames * 4, 4, &hostWindow(), 44100), 0u);
    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    run(3 * bufferFrames, bufferFrames / 4);
    ulong32 pos = 0, under = 7;
    ushort16 st = 0;
    orbiGetPlayStatus(&pos, &st, &under);
    ASSERT_EQ(pos, 3u * bufferFrames);
    ASSERT_EQ(under, 0u);

    ASSERT_EQ(orbiPlayStop(), 0u);
    for (int pumped = 0; pumped < 2; ++pumped) {
        SCOPED_TRACE(pumped ? "returned buffers handled" : "right after the stop");
        orbiGetPlayStatus(&pos, &st, &under);
        EXPECT_EQ(st, 6);
        EXPECT_EQ(pos, 3u * bufferFrames);
        EXPECT_EQ(under, 0u);
        platform::PumpMessages();
    }
    EXPECT_EQ(sim::counters().outputQueued, 0);

    ASSERT_EQ(orbiPlayStart(nullptr), 0u);
    run(bufferFrames, bufferFrames / 4);
    orbiGetPlayStatus(&pos, &st, &under);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(pos, 1u * bufferFrames);
    EXPECT_EQ(under, 0u);
}

}  // namespace

// With the equaliser on, the device plays the equalised source: flat gains
// give the source back, a cut of 18 dB in the 4 kHz band takes a tone at that
// band's centre down by 18 dB, and the host reads the band levels of what was
// audible.
TEST_F(Play, EqualiserOnPlaysTheEqualisedSignal) {
    const int bufferFrames = 1024;
    const double hz = 371 * 44100.0 / 4096;  // the 4 kHz band's anchor bin
    const std::vector<std::int16_t> tone = ts::sine(bufferFrames * 40, 2, 44100, hz, 16000);
    struct Case {
        int cut;        // tenths of a dB, band 8
        double gain;    // expected factor at the tone
        int tolerance;  // per sample
    } cases[] = {{0, 1.0, 3}, {-180, std::pow(10.0, -0.9), 100}, {-400, std::pow(10.0, -0.9), 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        sim::reset();
        orbiEnableEQ(1);
        ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 4, &hostWindow(), 44100), 0u);
        int gains[11] = {0, 0, 0, 0, 0, 0, 0, 0, c.cut, 0, 0};
        ASSERT_EQ(orbiSetBandGains(gains), 0u);
        g_source = tone;
        g_sourceAt = 0;
        useFill(&sourceFill);
        ASSERT_EQ(orbiPlayStart(nullptr), 0u);
        run(bufferFrames * 24, bufferFrames);
        const std::vector<std::int16_t> played = sim::played();
        ASSERT_EQ(played.size(), 2u * bufferFrames * 24);
        // Flat: everything after the first frame's 16-frame fade-in. Cut:
        // from the second frame on (the first frame's unwindowed half is not
        // a clean tone to the filter).
        int worst = 0;
        for (std::size_t i = c.cut ? 2 * 4000 : 2 * 16; i < played.size(); ++i)
            worst = std::max(worst, std::abs(played[i] - static_cast<int>(tone[i] * c.gain)));
        EXPECT_LE(worst, c.tolerance);

        int levels[2][11];
        ASSERT_EQ(orbiGetBandLevel(levels), 0u);
        const double want = 10 * (20 * std::log10(16000 * 1000 * c.gain) - 10 * std::log10(std::pow(2.0, 54) / 64));
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(levels[ch][8], want, 5);
            EXPECT_EQ(std::max_element(levels[ch], levels[ch] + 11) - levels[ch], 8);
        }
        ASSERT_EQ(orbiClosePlayAudioDevice(), 0u);
        platform::PumpMessages();
    }
    int flat[11] = {};
    orbiSetBandGains(flat);
}
