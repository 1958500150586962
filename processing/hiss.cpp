// Hiss removal: a spectral gate over a range of a stereo file. Frames of 3800
// samples overlapping by half are transformed with a 4096-point FFT; bins
// below a threshold are pushed down quadratically (with a gain memory that
// lets a falling gain move only 30 % of the way per frame), the threshold is
// lowered around the harmonics of strong peaks so tones keep their overtones,
// and frames holding loud samples pass through untouched.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "processing/call_frame.h"
#include "processing/lumo.h"
#include "processing/spectral.h"

namespace lumo {
namespace {

constexpr int kOrder = 12;
constexpr int kN = 1 << kOrder;
constexpr int kFrame = 3800;
constexpr int kHop = 1900;
constexpr int kBins = kN / 2 + 1;

struct HissCall {
    std::vector<float> window;  // built by the preparation step
};

ulong32 prepareHiss(void* context, CallRecord&) {
    HissCall& h = *static_cast<HissCall*>(context);
    h.window.resize(kFrame);
    // (1 - cos) / 8192: with the inverse transform's 1/4096 undone by × 4096
    // the effective window is 0.5 × (1 - cos), whose halves sum to 1.
    spectral::makeWindow(h.window.data(), kFrame, 1.0 / 4096.0);
    return 0;
}

// The gate for one channel's spectrum (bins 0 ... 2048), with its gain memory.
class BinProcessor {
public:
    explicit BinProcessor(double threshold) : t_(static_cast<float>(threshold)) {
        for (auto& g : gain_) g.fill(-1.0f);
    }

    void operator()(int channel, SCplx* s) {
        float* g = gain_[static_cast<std::size_t>(channel)].data();
        w_.fill(t_);
        for (int k = 0; k < kBins; ++k) mag_[static_cast<std::size_t>(k)] = spectral::magnitude(s[k]);
        // Harmonic protection: lower the threshold around the harmonics of
        // every bin that stands above it.
        for (int j = 2; j <= 1024; ++j) {
            const float m = mag_[static_cast<std::size_t>(j)];
            if (!(m > t_)) continue;
            float d = std::pow(t_ / m, 0.3f);
            // Once d reaches 1 it stays there and every factor left is 1, which
            // changes nothing: the rest of the harmonics are skipped.
            for (int h = 1; h <= 11 && h * j + 2 < 2048 && d < 1.0f; ++h) {
                const int c = h * j - 1;
                const float side = 1.0f - 0.75f * (1.0f - d);
                w_[static_cast<std::size_t>(c - 1)] *= side;
                w_[static_cast<std::size_t>(c + 1)] *= side;
                w_[static_cast<std::size_t>(c)] *= d;
                d = std::min(1.0f, 1.2f * d);
            }
        }
        // Bin 0 is gated without the memory.
        if (mag_[0] < w_[0]) {
            const float r = mag_[0] / w_[0];
            s[0].re *= r;
            s[0].im *= r;
        }
        // A bin at or above its threshold passes and resets its memory; below
        // it, a gain under the remembered one moves only 30 % of the way down.
        // Written as selects so the loop vectorises.
        for (int k = 1; k < kBins; ++k) {
            const float r = mag_[static_cast<std::size_t>(k)] / w_[static_cast<std::size_t>(k)];
            const float held = r < g[k] ? 0.7f * g[k] + 0.3f * r : r;
            const bool pass = r >= 1.0f;
            s[k].re = pass ? s[k].re : s[k].re * held;
            s[k].im = pass ? s[k].im : s[k].im * held;
            g[k] = pass ? 1.0f : held;
        }
        spectral::completeSpectrum(s, kN, kN / 2);
    }

private:
    float t_;
    std::array<std::array<float, kBins>, 2> gain_;
    std::array<float, kBins> w_;
    std::array<float, kBins> mag_;
};

ulong32 hissWorker(char* input, char* output, ulong32 start, ulong32 end, ushort16 setting, ushort16 loudSetting,
                   const HissCall& call, CallRecord& record) {
    Stream s(record.file(0), record.file(1));
    if (ulong32 rc = spectral::openRangeFiles(s, input, output)) return rc;
    const std::int64_t frames = s.in().frames;
    std::int64_t last = end == kEnd ? frames - 1 : static_cast<std::int64_t>(end);
    double threshold = 0.025 * std::pow(10.0, 0.00056 * setting);
    if (s.in().bitsPerSample < 16) threshold *= std::pow(2.0, 16 - s.in().bitsPerSample);

    if (s.in().channels == 2) {
        const bool empty = frames == 0 && end == kEnd;
        // A range that does not lie inside the input reads short.
        if (!empty && (static_cast<std::int64_t>(start) > last || last >= frames)) return s.abort(LUMO_SHORT_READ);
        if (ulong32 rc = phase(kTextProcessing)) return s.abort(rc);
        if (!empty) {
            const std::int64_t first = start;
            const std::uint64_t total = static_cast<std::uint64_t>(last - first + 1);
            spectral::OlaSizes sizes{kOrder, kN, kFrame, kHop, 0};
            spectral::RangeOla ola(sizes, call.window.data(), spectral::RangeOla::FirstBlock::EmptyHalf, kN / 2);
            spectral::StereoReader reader(s);
            countAllocation();
            auto gate = std::make_unique<BinProcessor>(threshold);
            std::uint64_t written = 0;
            const ulong32 rc = ola.run(
                reader, s, first, last, spectral::loudLevel(loudSetting),
                [&](std::uint64_t since) { return since * 100 / total; },
                [&](int channel, SCplx* x) { (*gate)(channel, x); }, &written);
            if (rc != 0) return s.abort(rc);
        }
        s.declareWritten();
        if (ulong32 rc = progress(100)) return s.abort(rc);
    }
    return s.finish();
}

}  // namespace
}  // namespace lumo

PLATFORM_EXPORT ulong32 lumoRemoveHissNoise(char* input, char* output, ulong32 start, ulong32 end, ushort16 threshold,
                                            ushort16 loudLevel) {
    char* ins[] = {input};
    char* outs[] = {output};
    lumo::HissCall call;
    lumo::FrameOptions options;
    options.prepare = &lumo::prepareHiss;
    options.prepareContext = &call;
    return lumo::runOperation({ins, outs}, options, [&](lumo::CallRecord& record) -> ulong32 {
        return lumo::hissWorker(input, output, start, end, threshold, loudLevel, call, record);
    });
}
