/*
 * Tests the wave-audio layer's open, prepare, queue, play or record, unprepare and close protocol,
 * mostly on the simulator backend, whose clock each test steps by hand with sim::advance. The Log
 * callback records each message with its first parameter and the thread it came on, and the tests
 * compare that record with header flags, positions and the simulator's counters. The SimAudio
 * fixture selects the simulator and resets its state before and after each test, so no queue, feed
 * or armed failure carries over. The last test drives the system backend instead: the system's
 * device on Windows, or ALSA's file plugin elsewhere.
 */
#include "platform/waveaudio.h"

#include "testing/testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
namespace ts = testing_support;

namespace {

// Records every notification with the thread it arrived on.
struct Log {
    // m guards both vectors, because callback runs on the device's thread while the test thread
    // reads them.
    std::mutex m;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> events;
    std::vector<std::thread::id> threads;
    // inst is the Log pointer the test passed as the instance at open. p1 is kept because for
    // WOM_DONE and WIM_DATA it holds the finished header's address.
    static void callback(WaveDevice*, std::uint32_t msg, std::uintptr_t inst, std::uintptr_t p1, std::uintptr_t) {
        auto* self = reinterpret_cast<Log*>(inst);
        std::lock_guard<std::mutex> lk(self->m);
        self->events.emplace_back(msg, p1);
        self->threads.push_back(std::this_thread::get_id());
    }
    // Copies only the message codes, taken under the lock, so the comparison never reads a vector
    // the callback is appending to.
    std::vector<std::uint32_t> msgs() {
        std::lock_guard<std::mutex> lk(m);
        std::vector<std::uint32_t> v;
        for (auto& e : events) v.push_back(e.first);
        return v;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lk(m);
        return events.size();
    }
};

// Two 16-bit channels make a 4-byte frame, so block align is 4 and bytes per second is rate * 4
// (176400 at 44100). These fields pass the layer's format check.
WAVEFORMATEX stereo16(std::uint32_t rate) { return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0}; }

class SimAudio : public ::testing::Test {
protected:
    void SetUp() override {
        // Choosing the simulator hands its clock to the test, so nothing plays or records until
        // sim::advance is called.
        setAudioBackend(AudioBackend::Sim);
        sim::reset();
    }
    void TearDown() override { sim::reset(); }
};

TEST_F(SimAudio, OutputPlaysQueuedBuffersInOrderAndNotifiesOnDeviceThread) {
    Log log;
    HWAVEOUT dev = nullptr;
    WAVEFORMATEX f = stereo16(44100);
    ASSERT_EQ(waveOutOpen(&dev, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log),
                          CALLBACK_FUNCTION | WAVE_ALLOWSYNC),
              MMSYSERR_NOERROR);
    ASSERT_EQ(log.msgs(), std::vector<std::uint32_t>{WOM_OPEN});  // delivered before open returns
    // The open notification ran on another thread, even though it arrived before waveOutOpen
    // returned.
    EXPECT_NE(log.threads[0], std::this_thread::get_id());

    std::vector<std::int16_t> a(200), b(200);
    for (int i = 0; i < 200; ++i) a[i] = static_cast<std::int16_t>(i), b[i] = static_cast<std::int16_t>(-i - 1);
    // 200 int16 samples are 400 bytes, or 100 stereo frames per buffer. hb's user field is 1 and
    // ha's is 0.
    WAVEHDR ha{reinterpret_cast<char*>(a.data()), 400, 0, 0, 0, 0, nullptr, 0};
    WAVEHDR hb{reinterpret_cast<char*>(b.data()), 400, 0, 1, 0, 0, nullptr, 0};
    // A header that was never prepared is refused, and it is not queued.
    EXPECT_EQ(waveOutWrite(dev, &ha, sizeof ha), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(dev, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPrepareHeader(dev, &hb, sizeof hb), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(dev, &ha, sizeof ha), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(dev, &hb, sizeof hb), MMSYSERR_NOERROR);
    // While ha is queued, both unpreparing it and closing the device are refused.
    EXPECT_EQ(waveOutUnprepareHeader(dev, &ha, sizeof ha), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(dev), WAVERR_STILLPLAYING);

    sim::advance(99);  // one frame short of the first buffer
    EXPECT_EQ(log.count(), 1u);
    MMTIME t{TIME_SAMPLES, 0};
    ASSERT_EQ(waveOutGetPosition(dev, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.sample, 99u);
    // The 100th frame finishes ha: WOM_DONE carries its address, DONE is set and INQUEUE is
    // cleared.
    sim::advance(1);
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.events[1], std::make_pair(WOM_DONE, reinterpret_cast<std::uintptr_t>(&ha)));
    EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
    EXPECT_FALSE(ha.dwFlags & WHDR_INQUEUE);

    // While paused, 500 frames of time pass and no buffer completes.
    ASSERT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);
    sim::advance(500);
    EXPECT_EQ(log.count(), 2u);
    ASSERT_EQ(waveOutRestart(dev), MMSYSERR_NOERROR);
    sim::advance(150);  // finishes b, then 50 frames with nothing queued
    ASSERT_EQ(log.count(), 3u);
    EXPECT_EQ(log.events[2].second, reinterpret_cast<std::uintptr_t>(&hb));
    // playedFrames counts only the 200 frames of real data, not the time spent paused. played()
    // holds a's samples followed by b's, which shows the queue order was kept.
    auto c = sim::counters();
    EXPECT_EQ(c.playedFrames, 200u);
    EXPECT_EQ(c.idleFrames, 50u);
    std::vector<std::int16_t> both(a);
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(sim::played(), both);

    // Once both headers are done they can be unprepared. Close then succeeds, sends WOM_CLOSE and
    // drops the handle from the live set.
    EXPECT_EQ(waveOutUnprepareHeader(dev, &ha, sizeof ha), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutUnprepareHeader(dev, &hb, sizeof hb), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(dev), MMSYSERR_NOERROR);
    EXPECT_EQ(log.msgs().back(), WOM_CLOSE);
    EXPECT_EQ(waveOutPause(dev), MMSYSERR_INVALHANDLE);  // the handle is gone
}

TEST_F(SimAudio, ResetReturnsEveryQueuedBufferAndRewindsThePosition) {
    Log log;
    HWAVEOUT dev = nullptr;
    WAVEFORMATEX f = stereo16(48000);
    ASSERT_EQ(
        waveOutOpen(&dev, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION),
        0u);
    // Three buffers of 64 samples are 128 bytes, or 32 frames each. After 10 frames the first is
    // partly played and the other two are still waiting.
    std::vector<std::int16_t> buf(3 * 64);
    WAVEHDR h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = WAVEHDR{
            reinterpret_cast<char*>(buf.data() + 64 * i), 128, 0, static_cast<std::uintptr_t>(i), 0, 0, nullptr, 0};
        waveOutPrepareHeader(dev, &h[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveOutWrite(dev, &h[i], sizeof(WAVEHDR)), 0u);
    }
    sim::advance(10);
    // Reset hands back all three headers with WOM_DONE, in queue order, even the ones that never
    // started.
    ASSERT_EQ(waveOutReset(dev), 0u);
    EXPECT_EQ(log.msgs(), (std::vector<std::uint32_t>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE}));
    // The sample field starts at 99, so reading 0 proves the call rewound the position and wrote
    // it.
    MMTIME t{TIME_SAMPLES, 99};
    waveOutGetPosition(dev, &t, sizeof t);
    EXPECT_EQ(t.sample, 0u);
    EXPECT_EQ(sim::counters().resets, 1u);
    EXPECT_EQ(waveOutClose(dev), 0u);
}

TEST_F(SimAudio, InjectedFailuresAndStall) {
    Log log;
    HWAVEOUT dev = nullptr;
    WAVEFORMATEX f = stereo16(44100);
    // An armed failure makes open fail with ALLOCATED, and no WOM_OPEN is sent.
    sim::failNext(sim::FailOpen);
    EXPECT_EQ(
        waveOutOpen(&dev, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION),
        MMSYSERR_ALLOCATED);
    EXPECT_EQ(log.count(), 0u);
    ASSERT_EQ(
        waveOutOpen(&dev, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION),
        0u);
    HWAVEOUT second = nullptr;
    // A second output open fails while the first is still open.
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &f, nullptr, 0, CALLBACK_FUNCTION), MMSYSERR_ALLOCATED);

    std::vector<std::int16_t> buf(2 * 10);
    // 20 samples are 40 bytes, or 10 frames.
    WAVEHDR h{reinterpret_cast<char*>(buf.data()), 40, 0, 0, 0, 0, nullptr, 0};
    waveOutPrepareHeader(dev, &h, sizeof h);
    // Failures can be armed for several calls at once, and each fires once on its own call. The
    // failed write leaves the header not queued.
    sim::failNext(sim::FailWrite | sim::FailPause);
    EXPECT_EQ(waveOutWrite(dev, &h, sizeof h), MMSYSERR_ERROR);
    EXPECT_FALSE(h.dwFlags & WHDR_INQUEUE);
    EXPECT_EQ(waveOutPause(dev), MMSYSERR_ERROR);
    EXPECT_EQ(waveOutPause(dev), MMSYSERR_NOERROR);  // one failure only
    // Restart undoes the successful pause, so the following write can play.
    waveOutRestart(dev);
    ASSERT_EQ(waveOutWrite(dev, &h, sizeof h), 0u);
    // While stalled, 1000 frames pass and the buffer does not complete. After the stall is lifted,
    // 10 frames finish it.
    sim::setStalled(true);
    sim::advance(1000);
    EXPECT_EQ(log.count(), 1u);
    sim::setStalled(false);
    sim::advance(10);
    EXPECT_EQ(log.count(), 2u);
    sim::failNext(sim::FailClose);
    // The failed close leaves the handle open, so the second close succeeds.
    EXPECT_EQ(waveOutClose(dev), MMSYSERR_ERROR);
    EXPECT_EQ(waveOutClose(dev), 0u);

    char text[MAXERRORLENGTH];
    EXPECT_EQ(waveOutGetErrorText(WAVERR_STILLPLAYING, text, sizeof text), 0u);
    EXPECT_STRNE(text, "");
}

// Devices are chosen by name for WAVE_MAPPER: the simulator has one,
// "default", in each direction; another name is refused as a bad device and
// leaves nothing open, and "" goes back to the default.
TEST_F(SimAudio, DevicesAreChosenByName) {
    // Each direction lists exactly one device, and its entry begins "default" followed by a tab.
    for (const bool capture : {false, true}) {
        const auto list = listAudioDevices(capture);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].substr(0, 8), "default\t");
    }
    WAVEFORMATEX f = stereo16(44100);
    HWAVEOUT out = nullptr;
    HWAVEIN in = nullptr;
    setAudioDeviceName("nosuch", "nosuch");
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    // Device id 0 goes through the same name lookup as WAVE_MAPPER, so input is refused with the
    // unknown name as well.
    EXPECT_EQ(waveInOpen(&in, 0, &f, nullptr, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(sim::counters().outputOpen || sim::counters().inputOpen);
    setAudioDeviceName("default", "");
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, nullptr, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, nullptr, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    // Clears both names so later tests fall back to the environment or the default device.
    setAudioDeviceName("", "");
}

TEST_F(SimAudio, InputFillsBuffersFromTheFeedAndCountsWhatItDrops) {
    Log log;
    HWAVEIN dev = nullptr;
    WAVEFORMATEX f = stereo16(44100);
    // 200 samples make 100 stereo frames. Each sample equals 1000 plus its index, so any copied
    // stretch shows exactly where in the feed it came from.
    std::vector<std::int16_t> feed(2 * 100);
    for (std::size_t i = 0; i < feed.size(); ++i) feed[i] = static_cast<std::int16_t>(1000 + i);
    sim::setInputFeed(feed);
    ASSERT_EQ(
        waveInOpen(&dev, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION),
        0u);
    EXPECT_EQ(log.msgs(), std::vector<std::uint32_t>{WIM_OPEN});
    // Two buffers of 40 frames, 160 bytes each, sit back to back in buf.
    std::vector<std::int16_t> buf(2 * 2 * 40);
    WAVEHDR h[2];
    for (int i = 0; i < 2; ++i) {
        h[i] = WAVEHDR{reinterpret_cast<char*>(buf.data() + 80 * i), 160, 0, 0, 0, 0, nullptr, 0};
        waveInPrepareHeader(dev, &h[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveInAddBuffer(dev, &h[i], sizeof(WAVEHDR)), 0u);
    }
    sim::advance(30);  // not started: nothing happens
    EXPECT_EQ(log.count(), 1u);
    ASSERT_EQ(waveInStart(dev), 0u);
    sim::advance(90);  // two buffers of 40, then 10 frames with no buffer
    ASSERT_EQ(log.msgs(), (std::vector<std::uint32_t>{WIM_OPEN, WIM_DATA, WIM_DATA}));
    // Each filled buffer reports its full 160 bytes, and together the two hold the first 80 frames
    // of the feed. The 10 frames that found no buffer are counted as dropped.
    EXPECT_EQ(h[0].dwBytesRecorded, 160u);
    std::vector<std::int16_t> first160(feed.begin(), feed.begin() + 160);
    EXPECT_EQ(buf, first160);
    EXPECT_EQ(sim::counters().droppedFrames, 10u);

    // Stop returns a partly filled buffer with what it holds.
    waveInAddBuffer(dev, &h[0], sizeof(WAVEHDR));
    // Five frames go into the re-queued h[0]; stopping returns it with 20 bytes recorded. Its
    // first sample is feed frame 90, because the 80 frames recorded and the 10 dropped frames have
    // all been consumed.
    sim::advance(5);
    ASSERT_EQ(waveInStop(dev), 0u);
    ASSERT_EQ(log.count(), 4u);
    EXPECT_EQ(h[0].dwBytesRecorded, 20u);
    EXPECT_EQ(buf[0], feed[2 * 90]);
    EXPECT_EQ(waveInClose(dev), 0u);
    EXPECT_EQ(log.msgs().back(), WIM_CLOSE);
}

#if defined(_WIN32)
// Windows: the system's waveOut/waveIn through this layer. The protocol is
// checked, not the sound (a machine without an audio device skips).
TEST(SystemAudio, WaveOutAndWaveInKeepTheBufferProtocol) {
    // On Windows, any backend other than the simulator opens the system's own device.
    setAudioBackend(AudioBackend::Alsa);  // the system's device on Windows
    Log log;
    WAVEFORMATEX f = stereo16(44100);
    HWAVEOUT out = nullptr;
    const std::uint32_t opened =
        waveOutOpen(&out, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION);
    if (opened == MMSYSERR_NODRIVER || opened == MMSYSERR_BADDEVICEID) GTEST_SKIP() << "no audio device";
    ASSERT_EQ(opened, MMSYSERR_NOERROR);
    // Each of the three headers takes 2000 samples (4000 bytes) of the signal.
    std::vector<std::int16_t> sig = ts::noise(3000, 2, 8000.0, 5);
    WAVEHDR h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = WAVEHDR{
            reinterpret_cast<char*>(sig.data() + 2000 * i), 4000, 0, static_cast<std::uintptr_t>(i), 0, 0, nullptr, 0};
        ASSERT_EQ(waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // The system's devices keep their own headers, so preparing is passed to the system. The
        // flag it sets still shows in the header the caller owns.
        EXPECT_TRUE(h[i].dwFlags & WHDR_PREPARED);  // the system's flags in this layer's record
        ASSERT_EQ(waveOutWrite(out, &h[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Polls every 5 ms, for at most about 10 seconds, until the open notification and three
    // completions have arrived.
    for (int i = 0; i < 2000 && log.count() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(log.msgs(), (std::vector<std::uint32_t>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.events[1 + i].second, reinterpret_cast<std::uintptr_t>(&h[i]));
        EXPECT_TRUE(h[i].dwFlags & WHDR_DONE);
        EXPECT_EQ(waveOutUnprepareHeader(out, &h[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    char text[MAXERRORLENGTH] = {};
    EXPECT_EQ(waveOutGetErrorText(WAVERR_STILLPLAYING, text, sizeof text), MMSYSERR_NOERROR);
    EXPECT_NE(text[0], '\0');
    ASSERT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(log.msgs().back(), WOM_CLOSE);
    EXPECT_EQ(waveOutPause(out), MMSYSERR_INVALHANDLE);

    Log inLog;
    HWAVEIN in = nullptr;
    ASSERT_EQ(
        waveInOpen(&in, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&inLog), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    // Filling got with 0x5555 first makes any sample the device never wrote easy to spot.
    std::vector<std::int16_t> got(2 * 3000, 0x5555);
    WAVEHDR g[2];
    for (int i = 0; i < 2; ++i) {
        g[i] = WAVEHDR{reinterpret_cast<char*>(got.data() + 3000 * i), 6000, 0, 0, 0, 0, nullptr, 0};
        ASSERT_EQ(waveInPrepareHeader(in, &g[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, &g[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Close is refused while the two buffers are queued.
    EXPECT_EQ(waveInClose(in), WAVERR_STILLPLAYING);  // buffers queued
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    for (int i = 0; i < 2000 && inLog.count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reset returns any header still queued. Here both are already full, so the log shows only the
    // two WIM_DATA messages.
    ASSERT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    ASSERT_EQ(inLog.msgs(), (std::vector<std::uint32_t>{WIM_OPEN, WIM_DATA, WIM_DATA}));
    EXPECT_EQ(g[0].dwBytesRecorded, 6000u);
    EXPECT_EQ(g[1].dwBytesRecorded, 6000u);
    for (auto& hdr : g) EXPECT_EQ(waveInUnprepareHeader(in, &hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(inLog.msgs().back(), WIM_CLOSE);
}
#else
// The real backend through ALSA's file plugin: what goes out must land in the
// plugin's output file byte for byte, and what comes in must be the plugin's
// input file.
TEST(AlsaAudio, FilePluginPlaysAndCapturesByteExact) {
    // The signal's bytes become the plugin's input file. Playback must reproduce them in the
    // output file, and capture must return them.
    ts::TempDir dir;
    std::string outRaw = dir.file("out.raw"), inRaw = dir.file("in.raw");
    std::vector<std::int16_t> sig = ts::noise(3000, 2, 20000.0, 99);
    std::vector<std::uint8_t> sigBytes(reinterpret_cast<const std::uint8_t*>(sig.data()),
                                       reinterpret_cast<const std::uint8_t*>(sig.data() + sig.size()));
    ts::writeFile(inRaw, sigBytes);
    ts::useAlsaFilePlugin(dir.path(), outRaw, inRaw);
    setAudioBackend(AudioBackend::Alsa);
    // Empty names make WAVE_MAPPER open the environment's device or "default", whichever applies.
    setAudioDeviceName("", "");

    Log log;
    WAVEFORMATEX f = stereo16(44100);
    HWAVEOUT out = nullptr;
    ASSERT_EQ(
        waveOutOpen(&out, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&log), CALLBACK_FUNCTION),
        0u);
    WAVEHDR h[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = WAVEHDR{reinterpret_cast<char*>(sig.data() + 2000 * i), 4000, 0, 0, 0, 0, nullptr, 0};
        waveOutPrepareHeader(out, &h[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveOutWrite(out, &h[i], sizeof(WAVEHDR)), 0u);
    }
    for (int i = 0; i < 2000 && log.count() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(log.msgs(), (std::vector<std::uint32_t>{WOM_OPEN, WOM_DONE, WOM_DONE, WOM_DONE}));
    MMTIME t{TIME_SAMPLES, 0};
    ASSERT_EQ(waveOutGetPosition(out, &t, sizeof t), 0u);
    // After three buffers of 1000 frames each, the position is 3000 frames.
    EXPECT_EQ(t.sample, 3000u);
    ASSERT_EQ(waveOutClose(out), 0u);
    EXPECT_EQ(ts::readFile(outRaw), sigBytes);

    Log inLog;
    HWAVEIN in = nullptr;
    ASSERT_EQ(
        waveInOpen(&in, WAVE_MAPPER, &f, &Log::callback, reinterpret_cast<std::uintptr_t>(&inLog), CALLBACK_FUNCTION),
        0u);
    std::vector<std::int16_t> got(2 * 3000, 0x5555);
    WAVEHDR g[2];
    for (int i = 0; i < 2; ++i) {
        g[i] = WAVEHDR{reinterpret_cast<char*>(got.data() + 3000 * i), 6000, 0, 0, 0, 0, nullptr, 0};
        waveInPrepareHeader(in, &g[i], sizeof(WAVEHDR));
        ASSERT_EQ(waveInAddBuffer(in, &g[i], sizeof(WAVEHDR)), 0u);
    }
    ASSERT_EQ(waveInStart(in), 0u);
    for (int i = 0; i < 2000 && inLog.count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(waveInReset(in), 0u);
    ASSERT_EQ(inLog.msgs(), (std::vector<std::uint32_t>{WIM_OPEN, WIM_DATA, WIM_DATA}));
    EXPECT_EQ(g[1].dwBytesRecorded, 6000u);
    // The two capture buffers, read in order, equal the signal written to the input file.
    EXPECT_EQ(got, sig);
    EXPECT_EQ(waveInClose(in), 0u);
}
#endif

}  // namespace
