// Recording through the real ALSA backend from ALSA's file plugin (no sound
// card needed): the recording must hold exactly the samples of the plugin's
// input file. The input ends in a stretch of silence long enough for the
// automatic stop, which ends the recording inside it.
#include "recplay/orbi.h"

#include "platform/waveaudio.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ts = testing_support;

TEST(RecAlsa, RecordingHoldsThePluginsInputFile) {
    ts::TempDir dir;
    std::string inRaw = dir.file("in.raw");
    const int signalFrames = 30000, bufferFrames = 1000, stopFrames = 4000, tailFrames = stopFrames + 3 * bufferFrames;
    std::vector<std::int16_t> sig = ts::noise(signalFrames, 2, 20000.0, 4);
    sig.resize(2 * static_cast<std::size_t>(signalFrames + tailFrames), 0);
    ts::writeFile(inRaw, std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sig.data()),
                                                   reinterpret_cast<const std::uint8_t*>(sig.data() + sig.size())));
    ts::useAlsaFilePlugin(dir.path(), dir.file("out.raw"), inRaw);
    platform::setAudioBackend(platform::AudioBackend::Alsa);

    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, RECT{0, 0, 0, 0}, nullptr, 0));
    ASSERT_EQ(orbiOpenRecDevice(bufferFrames, 8, &host, 44100, 0), 0u);
    std::string base = dir.file("take");
    ASSERT_EQ(orbiRecStart(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 400, stopFrames, base.data(), 10 * bufferFrames), 0u);
    ulong32 file = 0, frames = 0, overruns = 0;
    ushort16 st = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (st != 6 && std::chrono::steady_clock::now() < deadline) {
        platform::WaitMessage(50);
        platform::PumpMessages();
        orbiGetRecStatus(&file, &frames, &st, &overruns);
    }
    EXPECT_EQ(st, 6);  // stopped by the silence at the end of the input
    ASSERT_EQ(orbiCloseRecDevice(), 0u);
    platform::PumpMessages();
    auto w = ts::readWav(base + ".001");
    ASSERT_TRUE(w.ok);
    ASSERT_GT(w.frames(), static_cast<std::uint32_t>(signalFrames + stopFrames));
    ASSERT_LE(w.frames(), static_cast<std::uint32_t>(signalFrames + tailFrames));
    EXPECT_EQ(w.samples, std::vector<int>(sig.begin(), sig.begin() + w.samples.size()));
}
