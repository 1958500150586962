// The encoder's second thread changes no bit, and encoders and decoders on
// several threads at once give exactly what each gives alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "tvq/codec.h"
#include "tvq/quality.h"

namespace {

using namespace tvq;
namespace q = tvq::quality;

struct Case {
    const char* what;
    q::Signal in;
    int kbps, mode, revision;
};

std::vector<Case> cases() {
    // Every mode, both channel counts, the three revisions, block switching
    // (the music's drums) and the noise set (speech at low rates).
    return {
        {"music 44.1 kHz stereo 80 standard", q::musicLike(44100, 2, 0.4), 80, 264, 3},
        {"music 44.1 kHz stereo 128 quality", q::musicLike(44100, 2, 0.2), 128, 32, 3},
        {"music 48 kHz stereo 192 speed", q::musicLike(48000, 2, 0.4), 192, 4, 3},
        {"music 22.05 kHz mono 24 quality", q::musicLike(22050, 1, 0.4), 24, 32, 2},
        {"speech 22.05 kHz mono 32 standard", q::speechLike(22050, 0.6), 32, 264, 3},
        {"speech 11.025 kHz mono 8 standard", q::speechLike(11025, 0.6), 8, 264, 1},
        {"music 11.025 kHz stereo 20 quality", q::musicLike(11025, 2, 0.6), 20, 32, 3},
    };
}

// What encoding and decoding a case with the codec classes alone share: its
// layout, a frame index bound to its storage, the configuration and vector
// tables the frame layout is packed with.
struct Session {
    explicit Session(const Case& c) {
        const TvqHeader h = q::makeHeader(c.in.rate, c.in.channels, c.kbps, c.revision);
        ok = buildLayout(h, l) == kInitOk;
        bindIndexStorage(&idx);
        if (ok) {
            fillConfig(l, cf);
            vectorInfo(l, s0, s1);
        }
    }
    ~Session() { releaseIndexStorage(&idx); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ok = false;
    Layout l;
    TvqFrameIndex idx{};
    TvqConfig cf;
    int32 *s0[4], *s1[4];
};

// The packed frames of an encoding with the encoder class alone (no library-wide
// state but the codebooks and the index storage), so that several may run at once.
std::vector<std::uint8_t> encode(const Case& c, int threads, int shareFrom) {
    Session z(c);
    if (!z.ok) return {};
    EncoderOptions o = EncoderOptions::forMode(c.mode);
    o.threads = threads;
    o.shareFrom = shareFrom;
    Encoder e;
    e.reset(z.l, o);
    const int N = z.l.frameSize, C = z.l.channels;
    std::vector<float> planar(static_cast<size_t>(C) * N);
    q::BitStream out;
    const size_t frames = c.in.frames();
    for (size_t at = 0; at < frames + 2 * N; at += N) {
        for (int k = 0; k < N; ++k)
            for (int ch = 0; ch < C; ++ch)
                planar[ch * N + k] = at + k < frames ? c.in.samples[(at + k) * C + ch] : 0.0f;
        e.encode(planar.data(), z.idx);
        q::packFrame(z.idx, z.cf, z.s0, z.s1, true, out, nullptr);
    }
    return out.bytes;
}

// The samples of a packed stream decoded with the decoder class alone.
std::vector<float> decode(const Case& c, const std::vector<std::uint8_t>& bytes) {
    Session z(c);
    if (!z.ok) return {};
    Decoder d;
    d.reset(z.l);
    q::BitStream in;
    in.bytes = bytes;
    in.bits = bytes.size() * 8;
    std::vector<float> frame(static_cast<size_t>(z.l.channels) * z.l.frameSize), out;
    for (std::size_t pos = 0; pos + static_cast<std::size_t>(z.l.fixedBits) <= in.bits;) {
        if (q::unpackFrame(in, pos, z.idx, z.cf, z.s0, z.s1) < 0) break;
        d.decode(z.idx, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(EncoderThreads, SecondThreadCodesTheSameBytes) {
    for (const Case& c : cases()) {
        const std::vector<std::uint8_t> one = encode(c, 1, 0);
        ASSERT_FALSE(one.empty()) << c.what;
        // Every search shared, and the default rule of what is worth sharing.
        EXPECT_EQ(encode(c, 2, 0), one) << c.what;
        EXPECT_EQ(encode(c, 2, EncoderOptions().shareFrom), one) << c.what;
    }
}

TEST(EncoderThreads, EncodersOnSeveralThreadsAtOnceCodeWhatEachCodesAlone) {
    const std::vector<Case> all = cases();
    std::vector<std::vector<std::uint8_t>> alone;
    for (const Case& c : all) alone.push_back(encode(c, 1, 0));
    std::vector<std::vector<std::uint8_t>> together(all.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < all.size(); ++i)
        threads.emplace_back([&, i] { together[i] = encode(all[i], i % 2 ? 2 : 1, 0); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(together[i], alone[i]) << all[i].what;
}

TEST(DecoderThreads, DecodersOnSeveralThreadsAtOnceGiveWhatEachGivesAlone) {
    const std::vector<Case> all = cases();
    std::vector<std::vector<std::uint8_t>> streams;
    std::vector<std::vector<float>> alone;
    for (const Case& c : all) {
        streams.push_back(encode(c, 1, 0));
        alone.push_back(decode(c, streams.back()));
        ASSERT_FALSE(alone.back().empty()) << c.what;
    }
    std::vector<std::vector<float>> together(all.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < all.size(); ++i) threads.emplace_back([&, i] { together[i] = decode(all[i], streams[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(together[i], alone[i]) << all[i].what;
}

}  // namespace
