// Opening files: the RIFF/WAVE header walk, its failures and the mended
// cases (sizes that would walk backwards, empty formats).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "wavefile/wavefile.h"

using testing_support::putLE16;
using testing_support::putLE32;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Chunk {
    std::string id;
    Bytes body;
    std::optional<std::uint32_t> size;  // declared size when it differs from the body
};

Bytes fmt(int tag, int channels, std::uint32_t rate, int bits) {
    Bytes b;
    const int bps = (bits + 7) / 8;
    putLE16(b, static_cast<std::uint16_t>(tag));
    putLE16(b, static_cast<std::uint16_t>(channels));
    putLE32(b, rate);
    putLE32(b, rate * static_cast<std::uint32_t>(bps * channels));
    putLE16(b, static_cast<std::uint16_t>(bps * channels));
    putLE16(b, static_cast<std::uint16_t>(bits));
    return b;
}

Bytes ramp(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

Bytes riff(const char* riffId, const char* waveId, const std::vector<Chunk>& chunks) {
    Bytes b(riffId, riffId + 4);
    putLE32(b, 0);  // the RIFF size is not used by readers
    b.insert(b.end(), waveId, waveId + 4);
    for (const Chunk& c : chunks) {
        b.insert(b.end(), c.id.begin(), c.id.begin() + 4);
        putLE32(b, c.size.value_or(static_cast<std::uint32_t>(c.body.size())));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (!c.size && (c.body.size() & 1)) b.push_back(0);
    }
    return b;
}

struct Expect {
    bool ok;
    int error;  // when !ok
    int detail;
    int channels = 0, bits = 0, bytesPerSample = 0;
    std::int64_t frames = 0;
};

}  // namespace

TEST(WaveHeader, Cases) {
    const Bytes fmt16 = fmt(1, 2, 44100, 16);
    const struct {
        const char* what;
        Bytes file;
        Expect e;
    } cases[] = {
        {"canonical", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(400), {}}}),
         {true, 0, 0, 2, 16, 2, 100}},
        {"small-letter riff and wave", riff("riff", "wave", {{"fmt ", fmt16, {}}, {"data", ramp(40), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"mixed-case riff and wave", riff("RiFf", "WaVe", {{"fmt ", fmt16, {}}, {"data", ramp(40), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"capital FMT", riff("RIFF", "WAVE", {{"FMT ", fmt16, {}}, {"data", ramp(40), {}}}), {false, 4, 2}},
        {"no data chunk", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(12), {}}}), {false, 4, 9}},
        {"capital DATA is not data", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"DATA", ramp(40), {}}}),
         {false, 4, 9}},
        {"float format tag", riff("RIFF", "WAVE", {{"fmt ", fmt(3, 2, 44100, 32), {}}, {"data", ramp(40), {}}}),
         {false, 4, 3}},
        {"odd chunk and its pad byte before fmt and data",
         riff("RIFF", "WAVE", {{"junk", ramp(3), {}}, {"fmt ", fmt16, {}}, {"odd ", ramp(5), {}}, {"data", ramp(8), {}}}),
         {true, 0, 0, 2, 16, 2, 2}},
        {"fact chunk skipped, frames from data",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"fact", {0xE8, 0x03, 0, 0}, {}}, {"data", ramp(12), {}}}),
         {true, 0, 0, 2, 16, 2, 3}},
        {"fmt with extension", riff("RIFF", "WAVE", {{"fmt ", [&] { Bytes f = fmt16; putLE16(f, 0); return f; }(), {}},
                                                     {"data", ramp(8), {}}}),
         {true, 0, 0, 2, 16, 2, 2}},
        {"24-bit opens", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 48000, 24), {}}, {"data", ramp(60), {}}}),
         {true, 0, 0, 2, 24, 3, 10}},
        {"data size not a multiple of the frame", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(43), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"data chunk cut short keeps the declared frames",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 4000}}), {true, 0, 0, 2, 16, 2, 1000}},
        {"data size above 2 GiB counts unsigned",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 0x80000000u}}),
         {true, 0, 0, 2, 16, 2, 0x20000000}},
        {"negative chunk size before fmt (would loop back onto itself)",
         riff("RIFF", "WAVE", {{"junk", ramp(8), 0xFFFFFFF8u}, {"fmt ", fmt16, {}}, {"data", ramp(8), {}}}),
         {false, 4, 2}},
        {"negative fmt size", riff("RIFF", "WAVE", {{"fmt ", fmt16, 0xFFFFFFECu}, {"data", ramp(8), {}}}),
         {false, 4, 2}},
        {"negative chunk size after fmt (would loop back onto itself)",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0xFFFFFFF8u}, {"data", ramp(8), {}}}),
         {false, 4, 9}},
        {"chunk size far beyond the file", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0x7FFFFFFFu}}),
         {false, 4, 9}},
        {"zero channels", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 0, 44100, 16), {}}, {"data", ramp(8), {}}}),
         {false, 4, 4}},
        {"zero bits", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 44100, 0), {}}, {"data", ramp(8), {}}}),
         {false, 4, 8}},
        {"negative bits", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 44100, 0x8000), {}}, {"data", ramp(8), {}}}),
         {false, 4, 8}},
        {"not RIFF", riff("RIFX", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), {false, 4, 0}},
        {"not WAVE", riff("RIFF", "AVI ", {{"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), {false, 4, 1}},
        {"empty file", Bytes{}, {false, 4, 0}},
        {"ends in the RIFF size", Bytes{'R', 'I', 'F', 'F', 1}, {false, 4, 0}},
        {"ends before fmt", riff("RIFF", "WAVE", {}), {false, 4, 2}},
    };
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        const std::string p = dir.file("case.wav");
        testing_support::writeFile(p, c.file);
        lastSystemError = 0;
        WaveFile w;
        const bool ok = w.Open(p.c_str(), 0);
        EXPECT_EQ(ok, c.e.ok) << c.what;
        EXPECT_EQ(lastSystemError, 0u) << c.what << ": a format failure is no system error";
        if (c.e.ok) {
            EXPECT_EQ(w.channels, c.e.channels) << c.what;
            EXPECT_EQ(w.bitsPerSample, c.e.bits) << c.what;
            EXPECT_EQ(w.bytesPerSample, c.e.bytesPerSample) << c.what;
            EXPECT_EQ(w.frames, c.e.frames) << c.what;
            ASSERT_EQ(w.channelStart.size(), static_cast<std::size_t>(w.channels)) << c.what;
            EXPECT_EQ(w.channelStart[1] - w.channelStart[0], w.bytesPerSample) << c.what;
            // Cursor 0 sits on the first payload byte (ramp starts 1, 8, 15 ...).
            unsigned char b[2] = {};
            EXPECT_EQ(w.ReadFrames8(1, b), 1) << c.what;
            EXPECT_EQ(b[0], 1) << c.what;
            EXPECT_EQ(b[1], 8) << c.what;
        } else {
            EXPECT_EQ(w.error, c.e.error) << c.what;
            EXPECT_EQ(w.errorDetail, c.e.detail) << c.what;
        }
        EXPECT_TRUE(w.Close()) << c.what;
    }
}

TEST(WaveHeader, SampleRateAndFieldsOfTheCanonicalFixture) {
    testing_support::TempDir dir;
    const std::string p = dir.file("m.wav");
    testing_support::writeWav(p, 1, 8, 22050, {-128, 0, 127});
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 0));
    EXPECT_EQ(w.sampleRate, 22050.0);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.frames, 3);
    EXPECT_EQ(w.error, Waveform_::errNone);
    EXPECT_EQ(w.openState, 1);
    EXPECT_EQ(w.writable, 0);
    EXPECT_EQ(w.blockCount(), 1);
    EXPECT_EQ(w.cursorCount(), 1);
}

TEST(WaveHeader, ErrorsStickUntilTheNextFailure) {
    testing_support::TempDir dir;
    testing_support::writeWav(dir.file("ok.wav"), 1, 16, 8000, {1, 2});
    testing_support::writeFile(dir.file("bad.wav"), riff("RIFF", "WAVE", {{"fmt ", fmt(3, 1, 8000, 32), {}}}));
    WaveFile w;
    EXPECT_FALSE(w.Open(dir.file("bad.wav").c_str(), 0));
    EXPECT_EQ(w.error, Waveform_::errHeader);
    EXPECT_EQ(w.errorDetail, 3);
    // Open on an open object closes it first; success leaves the old error.
    EXPECT_TRUE(w.Open(dir.file("ok.wav").c_str(), 0));
    EXPECT_EQ(w.error, Waveform_::errHeader);
    EXPECT_EQ(w.frames, 2);
}
