// Recording through the exports with the simulated input device fed scripted
// samples and a message loop pumped by the test.
#include "recplay/orbi.h"

#include "platform/clock.h"
#include "platform/waveaudio.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace sim = platform::sim;
namespace ts = testing_support;

namespace {

constexpr ulong32 kOff = 0xFFFFFFFFu;

CWnd& hostWindow() {
    static CWnd host;
    if (!host.GetSafeHwnd()) host.Create(nullptr, "host", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    return host;
}

struct RecStatus {
    ulong32 file = 0, frames = 0, overruns = 0, result = 0;
    ushort16 status = 0;
};
RecStatus recStatus() {
    RecStatus s;
    s.result = orbiGetRecStatus(&s.file, &s.frames, &s.status, &s.overruns);
    return s;
}

// Signal pieces (interleaved stereo).
std::vector<std::int16_t> loud(int frames, int seed = 0) {
    std::vector<std::int16_t> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(static_cast<std::int16_t>(8000 + (i * 37 + seed) % 1000));
        v.push_back(static_cast<std::int16_t>(-9000 - (i * 11 + seed) % 1000));
    }
    return v;
}
std::vector<std::int16_t> quiet(int frames) {
    return std::vector<std::int16_t>(2 * static_cast<std::size_t>(frames), 0);
}
std::vector<std::int16_t> cat(std::initializer_list<std::vector<std::int16_t>> parts) {
    std::vector<std::int16_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}
std::vector<int> slice(const std::vector<std::int16_t>& v, int fromFrame, int frames) {
    return std::vector<int>(v.begin() + 2 * fromFrame, v.begin() + 2 * (fromFrame + frames));
}

class Rec : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setAudioBackend(platform::AudioBackend::Sim);
        sim::reset();
        base = dir.file("take");
    }
    void TearDown() override {
        if (orbiRecStop() == ORBI_OK) {
            platform::PumpMessages();
            orbiCloseRecDevice();
        }
        platform::PumpMessages();
        orbiDllRegisterRecCallBack(nullptr);
        sim::reset();
    }
    // Lets `buffers` buffers of bufferFrames frames arrive, the host pumping after each.
    void run(int buffers, int bufferFrames) {
        for (int i = 0; i < buffers; ++i) {
            sim::advance(bufferFrames);
            platform::PumpMessages();
        }
    }
    void finish() {
        orbiRecStop();
        platform::PumpMessages();
        ASSERT_EQ(orbiCloseRecDevice(), 0u);
        platform::PumpMessages();
        ASSERT_EQ(recStatus().status, 7);
    }
    std::string name(int n) {
        char b[16];
        std::snprintf(b, sizeof b, ".%03d", n);
        return base + b;
    }
    ts::TempDir dir;
    std::string base;
};

// Runs first: nothing has been opened in this process.
TEST_F(Rec, BeforeAnyOpen) {
    RecStatus s = recStatus();
    EXPECT_EQ(s.result, 0u);
    EXPECT_EQ(s.file, 0u);
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.status, 7);
    EXPECT_EQ(s.overruns, 0xFFFFFFFFu);  // zero, reported one lower without a device
    ushort16 l = 9, r = 9;
    EXPECT_EQ(orbiGetRecLevel(&l, &r), 0u);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 1000), 0x20007u);
    EXPECT_EQ(orbiRecPause(), 0x20007u);
    EXPECT_EQ(orbiRecContinue(), 0x20007u);
    EXPECT_EQ(orbiRecStop(), 0x20007u);
    EXPECT_EQ(orbiCloseRecDevice(), 0x20007u);
    EXPECT_EQ(orbiOpenRecDevice(441, 2, nullptr, 44100, 0), 0x20000u);
}

TEST_F(Rec, OpenArguments) {
    struct Case {
        ulong32 frames;
        ushort16 count;
        ulong32 expect;
    } cases[] = {{440, 2, 0x20004}, {0, 8, 0x20004}, {441, 1, 0x20005}, {441, 0, 0x20005}, {441, 2, 0}};
    for (auto& c : cases) {
        EXPECT_EQ(orbiOpenRecDevice(c.frames, c.count, &hostWindow(), 44100, 0), c.expect)
            << c.frames << "/" << c.count;
        if (c.expect == 0) {
            EXPECT_EQ(recStatus().status, 0);
            EXPECT_EQ(recStatus().file, 1u);
            EXPECT_EQ(orbiOpenRecDevice(441, 2, &hostWindow(), 44100, 0), 0x20006u);  // one device at a time
            EXPECT_TRUE(sim::counters().inputStarted);
            EXPECT_EQ(sim::counters().inputQueued, 2);
            finish();
        }
    }
    sim::failNext(sim::FailOpen);
    EXPECT_EQ(orbiOpenRecDevice(441, 2, &hostWindow(), 44100, 0), 0x20006u);
    sim::failNext(sim::FailStart);
    EXPECT_EQ(orbiOpenRecDevice(441, 2, &hostWindow(), 44100, 0), 0x20006u);
    platform::PumpMessages();
    EXPECT_FALSE(sim::counters().inputOpen);  // not left open and unusable
    EXPECT_EQ(recStatus().status, 7);
}

TEST_F(Rec, RateSnapsTo44100Or48000) {
    struct Case {
        ulong32 rate, header;
    } cases[] = {{46050, 48000}, {46049, 44100}, {22050, 44100}, {96000, 48000},
                 {44100, 44100}, {48000, 48000}, {0, 44100}};
    for (auto& c : cases) {
        sim::setInputFeed(loud(441));
        ASSERT_EQ(orbiOpenRecDevice(441, 2, &hostWindow(), c.rate, 0), 0u);
        ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 4410), 0u);
        run(1, 441);
        finish();
        auto w = ts::readWav(name(1));
        EXPECT_EQ(w.rate, c.header) << c.rate;
        EXPECT_EQ(w.frames(), 441u);
    }
}

TEST_F(Rec, StartChecks) {
    ASSERT_EQ(orbiOpenRecDevice(441, 4, &hostWindow(), 44100, 0), 0u);
    EXPECT_EQ(orbiRecPause(), 0u);  // monitoring: no file to pause
    EXPECT_EQ(recStatus().status, 0);
    EXPECT_EQ(orbiRecStart(kOff, 200, 1000, 200, 1000, base.data(), 4410), 0x20008u);
    EXPECT_EQ(orbiRecStart(kOff, 200, 1000, 200, 999, base.data(), 4410), 0x20008u);
    EXPECT_FALSE(ts::fileExists(name(1)));
    std::string nowhere = dir.file("no/such/folder/take");
    EXPECT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, nowhere.data(), 4410), 0x30001u);
    // With stop off the durations are not compared.
    ASSERT_EQ(orbiRecStart(kOff, 200, 1000, kOff, 5, base.data(), 4410), 0u);
    EXPECT_EQ(recStatus().status, 2);
    // A second start would empty the file being recorded: refused.
    EXPECT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 4410), 0x20006u);
    EXPECT_EQ(orbiRecContinue(), 0u);  // not paused: nothing changes
    EXPECT_EQ(recStatus().status, 2);
}

// A level x becomes the threshold trunc(10^(-x/200) * 32768); a sample at the
// threshold does not start the recording, one above it does, at its frame.
TEST_F(Rec, StartLevelThresholds) {
    struct Case {
        ulong32 level;
        int threshold;
    } cases[] = {{60, 16422}, {200, 3276}, {400, 327}, {0, 32768}};
    const int bufferFrames = 500;
    for (auto& c : cases) {
        std::vector<std::int16_t> feed = quiet(3 * bufferFrames);
        feed[2 * 100] = static_cast<std::int16_t>(c.threshold > 32767 ? -32768 : c.threshold);  // at the threshold
        feed[2 * (bufferFrames + 250) + 1] =
            static_cast<std::int16_t>(c.threshold >= 32767 ? -32768 : -(c.threshold + 1));
        sim::setInputFeed(feed);
        ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
        ASSERT_EQ(orbiRecStart(c.level, kOff, 0, kOff, 0, base.data(), 8 * bufferFrames), 0u);
        run(1, bufferFrames);
        EXPECT_EQ(recStatus().status, 2) << c.level;
        run(2, bufferFrames);
        finish();
        auto w = ts::readWav(name(1));
        if (c.threshold >= 32768) {
            EXPECT_EQ(w.frames(), 0u);  // nothing exceeds full scale
        } else {
            ASSERT_EQ(w.frames(), static_cast<std::uint32_t>(2 * bufferFrames - 250)) << c.level;
            EXPECT_EQ(w.samples, slice(feed, bufferFrames + 250, 2 * bufferFrames - 250));
        }
    }
}

TEST_F(Rec, WithoutStartLevelTheNextFullBufferStarts) {
    const int bufferFrames = 441;
    std::vector<std::int16_t> feed = loud(4 * bufferFrames);
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    run(1, bufferFrames);  // monitoring: measured, not written
    ushort16 l = 0, r = 0;
    orbiGetRecLevel(&l, &r);
    EXPECT_GT(l, 8000);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 10 * bufferFrames), 0u);
    run(2, bufferFrames);
    EXPECT_EQ(recStatus().status, 3);
    finish();
    auto w = ts::readWav(name(1));
    EXPECT_EQ(w.samples, slice(feed, bufferFrames, 2 * bufferFrames));
}

// Splitting needs at least splitFrames of silence (>=); the first loud sample
// after it begins the next file, the rest of its buffer going there.
TEST_F(Rec, SplitAfterExactlySplitFramesOfSilenceAndNotBefore) {
    const int bufferFrames = 1000, quietFrames = 300;
    std::vector<std::int16_t> feed =
        cat({loud(200, 1), quiet(quietFrames - 1), loud(301, 2),  // quietFrames-1: no split
             quiet(quietFrames), loud(1900, 3)});                 // quietFrames: split at frame 1100
    ASSERT_EQ(feed.size(), 2u * 3000);
    feed[2 * 1100 + 1] = 0;  // only the left sample of the first frame is loud: it alone must split
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 48000, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, 400, quietFrames, kOff, 0, base.data(), 1500), 0u);
    run(3, bufferFrames);
    RecStatus s = recStatus();
    EXPECT_EQ(s.file, 2u);
    EXPECT_EQ(s.status, 3);
    finish();
    auto w1 = ts::readWav(name(1));
    auto w2 = ts::readWav(name(2));
    EXPECT_EQ(w1.samples, slice(feed, 0, 1100));
    EXPECT_EQ(w2.samples, slice(feed, 1100, 1900));
    EXPECT_FALSE(ts::fileExists(name(3)));
    // The recorder's 58-byte header, rewritten with the final counts.
    auto h = ts::readFile(name(2));
    ASSERT_GE(h.size(), 58u);
    EXPECT_EQ(std::memcmp(h.data(), "RIFF", 4), 0);
    EXPECT_EQ(ts::getLE32(&h[4]), 1900u * 4 + 50);
    EXPECT_EQ(ts::getLE32(&h[16]), 18u);
    EXPECT_EQ(ts::getLE16(&h[20]), 1);
    EXPECT_EQ(ts::getLE16(&h[22]), 2);
    EXPECT_EQ(ts::getLE32(&h[24]), 48000u);
    EXPECT_EQ(ts::getLE32(&h[28]), 192000u);
    EXPECT_EQ(ts::getLE16(&h[32]), 4);
    EXPECT_EQ(ts::getLE16(&h[34]), 16);
    EXPECT_EQ(ts::getLE16(&h[36]), 0);
    EXPECT_EQ(std::memcmp(&h[38], "fact", 4), 0);
    EXPECT_EQ(ts::getLE32(&h[42]), 4u);
    EXPECT_EQ(ts::getLE32(&h[46]), 1900u);
    EXPECT_EQ(std::memcmp(&h[50], "data", 4), 0);
    EXPECT_EQ(ts::getLE32(&h[54]), 1900u * 4);
    EXPECT_EQ(h.size(), 58u + 1900 * 4);
}

// The automatic stop needs more than stopFrames of silence (>); the file keeps
// everything up to the end of the buffer in which it is reached.
TEST_F(Rec, AutomaticStopOnlyAfterMoreThanStopFrames) {
    const int bufferFrames = 500, quietFrames = 700;
    std::vector<std::int16_t> feed = cat({loud(300), quiet(quietFrames), quiet(bufferFrames)});
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, 400, quietFrames, base.data(), 10 * bufferFrames), 0u);
    run(2, bufferFrames);  // exactly quietFrames frames of silence so far
    EXPECT_EQ(recStatus().status, 3);
    sim::advance(bufferFrames);
    platform::PumpMessages(1);
    EXPECT_EQ(recStatus().status, 5);
    platform::PumpMessages();  // the buffers the stop returned
    EXPECT_EQ(recStatus().status, 6);
    EXPECT_EQ(sim::counters().inputQueued, 0);
    finish();
    auto w = ts::readWav(name(1));
    EXPECT_EQ(w.samples, slice(feed, 0, 3 * bufferFrames));
}

TEST_F(Rec, PauseContinueAndCacheSmallerThanABuffer) {
    const int bufferFrames = 441;
    std::vector<std::int16_t> feed = loud(6 * bufferFrames, 5);
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 3, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 100), 0u);  // cache < buffer
    run(2, bufferFrames);
    ASSERT_EQ(orbiRecPause(), 0u);
    EXPECT_EQ(recStatus().status, 4);
    run(2, bufferFrames);
    ASSERT_EQ(orbiRecContinue(), 0u);
    EXPECT_EQ(recStatus().status, 3);
    run(2, bufferFrames);
    finish();
    auto expect = slice(feed, 0, 2 * bufferFrames);
    auto more = slice(feed, 4 * bufferFrames, 2 * bufferFrames);
    expect.insert(expect.end(), more.begin(), more.end());
    EXPECT_EQ(ts::readWav(name(1)).samples, expect);
}

TEST_F(Rec, CloseWithoutStopKeepsEverythingRecorded) {
    const int bufferFrames = 441;
    std::vector<std::int16_t> feed = loud(5 * bufferFrames, 9);
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 2 * bufferFrames), 0u);
    run(2, bufferFrames);
    sim::advance(bufferFrames + 100);  // one more full buffer and part of the next, not yet handled
    ASSERT_EQ(orbiCloseRecDevice(), 0u);
    platform::PumpMessages();
    EXPECT_EQ(recStatus().status, 7);
    EXPECT_EQ(ts::readWav(name(1)).samples, slice(feed, 0, 3 * bufferFrames + 100));
}

TEST_F(Rec, OverrunsCountedWhenTheLoopIsNotPumped) {
    const int bufferFrames = 441;
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 3, &hostWindow(), 44100, 0), 0u);
    sim::advance(3 * bufferFrames);
    EXPECT_EQ(recStatus().overruns, 1u);
    platform::PumpMessages();
    EXPECT_EQ(sim::counters().inputQueued, 3);
    run(5, bufferFrames);
    EXPECT_EQ(recStatus().overruns, 1u);
    orbiRecStop();  // the device returns all three buffers at once: one more
    platform::PumpMessages();
    EXPECT_EQ(recStatus().overruns, 2u);
    ASSERT_EQ(orbiCloseRecDevice(), 0u);
    EXPECT_EQ(recStatus().overruns, 1u);  // one lower once the device is gone
}

TEST_F(Rec, PeaksWhileMonitoringAndDataCallback) {
    static int seen = 0;
    seen = 0;
    struct Cb {
        static void PLATFORM_CALLBACK fn(int frames, short* buf) {
            seen += frames;
            buf[1] = 1234;  // the callback may change what is recorded
        }
    };
    EXPECT_EQ(orbiDllRegisterRecCallBack(nullptr), 0x10001u);
    ASSERT_EQ(orbiDllRegisterRecCallBack(&Cb::fn), 0u);
    EXPECT_EQ(orbiDllRegisterRecCallBack(&Cb::fn), 0x10000u);
    std::vector<std::int16_t> feed = quiet(441);
    feed[10] = -32768;
    feed[11] = 5;
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(441, 2, &hostWindow(), 44100, 0), 0u);
    run(1, 441);
    ushort16 l = 0, r = 0;
    orbiGetRecLevel(&l, &r);
    EXPECT_EQ(l, 32768);
    EXPECT_EQ(r, 1234);
    EXPECT_EQ(seen, 441);
    EXPECT_EQ(recStatus().status, 0);
}

TEST_F(Rec, ThousandthFileAndLongNames) {
    // Split level with no split length: every buffer begins a new file.
    std::string deep = dir.path();
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    base = deep + "/" + std::string(100, 't');
    ASSERT_GT(base.size(), 264u);
    const int bufferFrames = 441;
    sim::setInputFeed(loud(1000 * bufferFrames));
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, 400, 0, kOff, 0, base.data(), bufferFrames), 0u);
    run(999, bufferFrames);  // the first loud sample already begins file 2
    EXPECT_EQ(recStatus().file, 1000u);
    finish();
    EXPECT_TRUE(ts::fileExists(base + ".999"));
    EXPECT_TRUE(ts::fileExists(base + ".1000"));
    EXPECT_FALSE(ts::fileExists(base + ".1001"));
}

// A split whose next file cannot be written ends the recording like any write
// failure, with everything before it kept.
TEST_F(Rec, WriteFailureOnAFullDiskAtASplit) {
    if (!ts::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::filesystem::create_symlink("/dev/full", name(2));
    const int bufferFrames = 500;
    std::vector<std::int16_t> feed = cat({loud(600), quiet(300), loud(1100)});
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, 400, 300, kOff, 0, base.data(), 2 * bufferFrames), 0u);
    run(1, bufferFrames);
    sim::advance(bufferFrames);
    platform::PumpMessages(1);  // the buffer with the split, not yet the ones the stop returns
    RecStatus s = recStatus();
    EXPECT_EQ(s.result, 0x30006u);
    EXPECT_EQ(s.status, 5);
    EXPECT_EQ(s.file, 2u);
    platform::PumpMessages();
    EXPECT_EQ(recStatus().status, 6);
    EXPECT_EQ(sim::counters().inputQueued, 0);
    finish();
    EXPECT_EQ(ts::readWav(name(1)).samples, slice(feed, 0, 900));
}

// A cache flush that the disk cannot take (file size limit) ends the
// recording; the frames flushed before stay in a well-formed file.
TEST_F(Rec, WriteFailureWhenTheCacheIsFlushed) {
    const int bufferFrames = 500;
    std::vector<std::int16_t> feed = loud(6 * bufferFrames, 4);
    sim::setInputFeed(feed);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 2 * bufferFrames), 0u);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 58 + 3 * bufferFrames * 4;  // room for the first flush, not the second
    setrlimit(RLIMIT_FSIZE, &lim);
    run(4, bufferFrames);
    sim::advance(bufferFrames);
    platform::PumpMessages(1);
    RecStatus s = recStatus();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(s.result, 0x30006u);
    EXPECT_EQ(s.status, 5);
    finish();
    EXPECT_EQ(recStatus().result, 0x30006u);
    auto w = ts::readWav(name(1));
    EXPECT_EQ(w.dataBytes, 2u * bufferFrames * 4);
    EXPECT_EQ(std::vector<int>(w.samples.begin(), w.samples.begin() + 4 * bufferFrames),
              slice(feed, 0, 2 * bufferFrames));
}

// The cache written at close fails: the close still succeeds, the error is
// reported, and the header is rewritten with what really reached the file.
TEST_F(Rec, WriteFailureWhenTheCacheIsWrittenAtClose) {
    const int bufferFrames = 500;
    sim::setInputFeed(loud(3 * bufferFrames, 6));
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 10 * bufferFrames), 0u);
    run(3, bufferFrames);  // everything still in the cache
    orbiRecStop();
    platform::PumpMessages();
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 58 + bufferFrames * 4;
    setrlimit(RLIMIT_FSIZE, &lim);
    ulong32 r = orbiCloseRecDevice();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, 0u);
    platform::PumpMessages();
    RecStatus s = recStatus();
    EXPECT_EQ(s.result, 0x30006u);
    EXPECT_EQ(s.status, 7);
    auto h = ts::readFile(name(1));
    ASSERT_GE(h.size(), 58u);
    EXPECT_EQ(ts::getLE32(&h[46]), 0u);
    EXPECT_EQ(ts::getLE32(&h[54]), 0u);
}

// With rate detection on, the header's rate follows the rate at which cache
// flushes arrive (measured on the millisecond clock), when one rate wins more
// than twice as often as the other.
ulong32 g_fakeMs = 0;
ulong32 fakeClock() { return g_fakeMs; }

TEST_F(Rec, DetectedRateInTheHeader) {
    struct Case {
        ulong32 openRate;
        int detect;
        ulong32 msPerBuffer;  // 4800 frames per buffer
        ulong32 header;
    } cases[] = {{44100, 1, 100, 48000}, {48000, 1, 109, 44100}, {44100, 0, 100, 44100}, {44100, 1, 0, 48000}};
    platform::SetClockForTesting(&fakeClock);
    const int bufferFrames = 4800;
    for (auto& c : cases) {
        g_fakeMs = 0;
        sim::setInputFeed(loud(5 * bufferFrames));
        ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 2, &hostWindow(), c.openRate, c.detect), 0u);
        ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), bufferFrames), 0u);
        for (int i = 0; i < 5; ++i) {
            g_fakeMs += c.msPerBuffer;
            sim::advance(bufferFrames);
            platform::PumpMessages();
        }
        finish();
        auto h = ts::readFile(name(1));
        ASSERT_GE(h.size(), 58u);
        EXPECT_EQ(ts::getLE32(&h[24]), c.header) << c.openRate << " " << c.msPerBuffer;
        EXPECT_EQ(ts::getLE32(&h[28]), c.header * 4);
        EXPECT_EQ(ts::getLE32(&h[46]), 5u * bufferFrames);
    }
    platform::SetClockForTesting(nullptr);
}

}  // namespace

// The equaliser analyses what comes in, with the gains applied to the band
// levels, but the recorded samples are never equalised.
TEST_F(Rec, EqualiserAnalysesButNeverAltersTheRecording) {
    const int bufferFrames = 4410;
    const std::vector<std::int16_t> feed = ts::sine(bufferFrames * 6, 2, 44100, 92 * 44100.0 / 4096, 20000);
    sim::setInputFeed(feed);
    orbiEnableEQ(1);
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 4, &hostWindow(), 44100, 0), 0u);
    int boost[11] = {180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180};
    ASSERT_EQ(orbiSetBandGains(boost), 0u);
    ASSERT_EQ(orbiRecStart(kOff, kOff, 0, kOff, 0, base.data(), 4 * bufferFrames), 0u);
    run(5, bufferFrames);
    int levels[2][11];
    ASSERT_EQ(orbiGetBandLevel(levels), 0u);
    // 1 kHz band: amplitude 20000, +18 dB, on the scale where a full-scale
    // sine on a bin reads +5.8 dB.
    const double want =
        10 * (20 * std::log10(20000 * 1000 * std::pow(10.0, 0.9)) - 10 * std::log10(std::pow(2.0, 54) / 64));
    EXPECT_NEAR(levels[0][6], want, 5);
    EXPECT_NEAR(levels[1][6], want, 5);
    int flat[11] = {};
    orbiSetBandGains(flat);
    finish();
    auto w = ts::readWav(name(1));
    EXPECT_EQ(w.samples, slice(feed, 0, 5 * bufferFrames));
}
