// Playback through the real ALSA backend into ALSA's file plugin (no sound
// card needed): the WAV file's samples must arrive in the plugin's output
// file byte for byte.
#include "recplay/orbi.h"

#include "platform/waveaudio.h"
#include "testing/testing.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ts = testing_support;

TEST(PlayAlsa, WavArrivesByteExactInTheFilePlugin) {
    ts::TempDir dir;
    std::string outRaw = dir.file("out.raw");
    ts::useAlsaFilePlugin(dir.path(), outRaw, dir.file("in.raw"));
    platform::setAudioBackend(platform::AudioBackend::Alsa);

    const int bufferFrames = 1024, buffers = 20;
    std::vector<std::int16_t> pcm = ts::musicLike(bufferFrames * buffers, 2, 44100);
    std::string wav = dir.file("music.wav");
    ts::writeWav16(wav, 2, 44100, pcm);

    CWnd host;
    ASSERT_TRUE(host.Create(nullptr, "host", 0, RECT{0, 0, 0, 0}, nullptr, 0));
    orbiEnableEQ(0);  // byte-exact: the equaliser (on at load) stays out of the way
    ASSERT_EQ(orbiOpenPlayAudioDevice(bufferFrames, 8, &host, 44100), 0u);
    ASSERT_EQ(orbiPlayStart(wav.data()), 0u);
    ulong32 pos = 0, under = 0;
    ushort16 st = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (st != 6 && std::chrono::steady_clock::now() < deadline) {
        platform::WaitMessage(50);
        platform::PumpMessages();
        orbiGetPlayStatus(&pos, &st, &under);
    }
    ASSERT_EQ(st, 6);
    EXPECT_EQ(pos, static_cast<ulong32>(bufferFrames * buffers));
    ASSERT_EQ(orbiClosePlayAudioDevice(), 0u);
    for (int i = 0; i < 100 && st != 7; ++i) {
        platform::WaitMessage(50);
        platform::PumpMessages();
        orbiGetPlayStatus(&pos, &st, &under);
    }
    EXPECT_EQ(st, 7);
    std::vector<std::uint8_t> expect(reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                     reinterpret_cast<const std::uint8_t*>(pcm.data() + pcm.size()));
    EXPECT_EQ(ts::readFile(outRaw), expect);
}
