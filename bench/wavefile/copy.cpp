// Copies a 16-bit WAV file through the wave file library the way Lumo's
// workers stream: ReadFrames16 / WriteFrames16 in blocks of 16,384 frames.
//   bench_wavefile_copy <in.wav> <out.wav>
// Prints the frames copied and the seconds taken; exit status 1 on failure.
#include <chrono>
#include <cstdio>
#include <vector>

#include "wavefile/wavefile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <in.wav> <out.wav>\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    WaveFile in, out;
    if (!in.Open(argv[1], 0) || in.bitsPerSample != 16) {
        std::fprintf(stderr, "cannot open %s as 16-bit PCM (error %d, detail %d)\n", argv[1], in.error, in.errorDetail);
        return 1;
    }
    out.channels = in.channels;
    out.bitsPerSample = in.bitsPerSample;
    out.sampleRate = in.sampleRate;
    out.frames = 0;
    if (!out.Create(argv[2])) {
        std::fprintf(stderr, "cannot create %s (error %d, detail %d)\n", argv[2], out.error, out.errorDetail);
        return 1;
    }
    constexpr int kBlock = 16384;
    std::vector<short16> buf(static_cast<std::size_t>(kBlock) * in.channels);
    std::int64_t total = 0;
    for (;;) {
        const int got = in.ReadFrames16(kBlock, buf.data());
        if (got < 0) return 1;
        if (got == 0) break;
        if (out.WriteFrames16(got, buf.data()) != got) return 1;
        total += got;
    }
    out.frames = total;
    if (!out.Close() || !in.Close()) return 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld frames %.6f s\n", static_cast<long long>(total), s);
    return 0;
}
