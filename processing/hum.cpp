// Hum removal: steady tonal lines are found as the per-bin minimum magnitude
// (the floor profile) over up to about 32 frames spread across the range,
// then every frame of the range is filtered with large FFTs: a bin whose
// magnitude is below V times its floor is notched out with its neighbours,
// the lowest bins and those next to Nyquist are cut, and the frames are
// added back together. Frames holding loud samples pass through untouched.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "processing/call_frame.h"
#include "processing/lumo.h"
#include "processing/spectral.h"
#include "platform/vector_clones.h"

namespace lumo::spectral {

OlaSizes humSizes(std::int64_t totalFrames) {
    OlaSizes s;
    const std::int64_t eighth = totalFrames > 0 ? totalFrames / 8 : 0;
    std::int64_t n = 0;
    if (eighth >= 16384) {
        n = 16384;
    } else if (eighth >= 1) {
        n = 1;
        while (n * 2 <= eighth) n *= 2;
    }
    s.n = static_cast<int>(n);
    int order = 0;
    while ((std::int64_t{1} << (order + 1)) <= n) ++order;
    s.order = std::max(order, 1);
    s.frame = (9 * s.n / 10) & ~1;
    s.hop = s.frame / 2;
    s.taper = s.frame / 32;
    return s;
}

}  // namespace lumo::spectral

namespace lumo {
namespace {

struct HumCall {
    bool maskCleared = false;
};

// Between the preparation report and the worker: nothing is carried over from
// an earlier call (the notch mask is rebuilt for every frame anyway).
ulong32 prepareHum(void* context, CallRecord&) {
    static_cast<HumCall*>(context)->maskCleared = true;
    return 0;
}

constexpr std::uint32_t kHit = 0xFFFFFFFFu;
constexpr std::uint32_t kOne = 0x3F800000u;  // the bits of 1.0f

// hit[k] = kHit where bin k's magnitude lies below v times its floor, else 0,
// for k = from ... to.
PLATFORM_VECTOR_CLONES void markHits(const SCplx* s, const float* profile, float v, std::uint32_t* hit, int from,
                                     int to) {
    for (int k = from; k <= to; ++k) hit[k] = spectral::magnitude(s[k]) < v * profile[k] ? kHit : 0u;
}

// Bins 1 ... half - 1 scaled by their masks: 1 times the factors that hits at
// distance 3, 2, 1, 1, 2, 3 (from k - 3 up to k + 3, the order in which a
// sweep over the hits would scale the bin) give their neighbours (at[d - 1]),
// times 0 on its own hit. Multiplying by 1 changes nothing, and a finite
// non-negative product times 0 is the +0 a hit sets, so the products give the
// sweep's mask bit for bit. The factors are chosen with bit masks, which keeps
// the loop vectorised.
PLATFORM_VECTOR_CLONES void applyMasks(SCplx* s, const std::uint32_t* hit, int half, const float at[3]) {
    const std::uint32_t at1 = std::bit_cast<std::uint32_t>(at[0]), at2 = std::bit_cast<std::uint32_t>(at[1]),
                        at3 = std::bit_cast<std::uint32_t>(at[2]);
    auto factor = [](std::uint32_t hitMask, std::uint32_t onHit) {
        return std::bit_cast<float>((hitMask & onHit) | (~hitMask & kOne));
    };
    for (int k = 1; k < half; ++k) {
        float r = 1.0f;
        r *= factor(hit[k - 3], at3);
        r *= factor(hit[k - 2], at2);
        r *= factor(hit[k - 1], at1);
        r *= factor(hit[k + 1], at1);
        r *= factor(hit[k + 2], at2);
        r *= factor(hit[k + 3], at3);
        r *= factor(hit[k], 0u);
        s[k].re *= r;
        s[k].im *= r;
    }
}

// The notch filter of one channel: spectrum (all N bins) against its floor
// profile (bins 0 ... N/2).
class NotchFilter {
public:
    NotchFilter(int n, double v)
        : n_(n), v_(static_cast<float>(v)), hit_(static_cast<std::size_t>(n / 2 + 1 + 2 * kPad), 0u) {
        at_[0] = static_cast<float>(std::max(0.0, 0.7 - 0.015 * v));
        at_[1] = static_cast<float>(std::max(0.0, 1.0 - 0.013 * v));
        at_[2] = static_cast<float>(std::max(0.0, 1.0 - 0.01 * v));
    }

    void operator()(SCplx* s, const float* profile) {
        const int half = n_ / 2;
        // Only bins 3 ... half - 4 are tested; the others are never hits.
        std::uint32_t* hit = hit_.data() + kPad;
        markHits(s, profile, v_, hit, 3, half - 4);
        // Fixed cuts: DC and the two lowest bins, the four below Nyquist, Nyquist.
        auto scale = [&](int k, float f) {
            s[k].re *= f;
            s[k].im *= f;
        };
        scale(0, 0.0f);
        scale(1, 0.01f);
        scale(2, 0.3f);
        scale(half - 4, 0.5f);
        scale(half - 3, 0.1f);
        scale(half - 2, 0.01f);
        scale(half - 1, 0.001f);
        scale(half, 0.0f);
        applyMasks(s, hit, half, at_);
        spectral::completeSpectrum(s, n_, half);
    }

private:
    static constexpr int kPad = 3;
    int n_;
    float v_;
    float at_[3] = {};                // the factors a hit gives its neighbours at distance 1, 2, 3
    std::vector<std::uint32_t> hit_;  // kHit on a hit, else 0; 0 outside bins 3 ... half - 4
};

// The examining pass: floor profiles of both channels from frames spread over
// the range (the block at start and a block reaching past end are skipped),
// transformed in the engine's buffers before it runs.
ulong32 examine(spectral::StereoReader& reader, spectral::RangeOla& ola, const spectral::OlaSizes& sz,
                std::int64_t start, std::int64_t end, std::vector<float> profile[2]) {
    const std::uint64_t total = static_cast<std::uint64_t>(end - start + 1);
    const int h = sz.hop, n = sz.n, half = sz.n / 2;
    std::int64_t hop2 = h;
    while (total / static_cast<std::uint64_t>(hop2) > 32) hop2 *= 2;
    bool set[2] = {false, false};
    for (int c = 0; c < 2; ++c) profile[c].assign(static_cast<std::size_t>(half + 1), 0.0f);
    for (std::int64_t p = start; p - h <= end; p += hop2) {
        if (progress(static_cast<std::uint64_t>(p - start) * 10 / total) != 0) return LUMO_CANCELLED;
        if (p == start) continue;
        if (p + h - 1 > end) break;  // fewer than M frames left in the range
        ulong32 rc = ola.survey(reader, p - h, [&](int c, const SCplx* spec) {
            // The sum of all N magnitudes, in order: bin N - k is the
            // conjugate of bin k, with the same magnitude, and a sum of
            // non-negative terms never falls, so it stops once it passes the
            // threshold.
            double sum = 0.0;
            for (int k = 0; k < n && !(sum > 0.001); ++k) sum += spectral::magnitude(spec[k <= half ? k : n - k]);
            if (!(sum > 0.001)) return;  // digital silence
            float* pr = profile[c].data();
            for (int k = 0; k <= half; ++k) {
                const float mag = spectral::magnitude(spec[k]);
                pr[k] = set[c] ? std::min(pr[k], mag) : mag;
            }
            set[c] = true;
        });
        if (rc != 0) return rc;
    }
    return 0;
}

// Inputs too short for the transform: the range goes through as 16-bit.
ulong32 passThrough(spectral::StereoReader& reader, Stream& out, std::int64_t start, std::int64_t end,
                    std::uint64_t* written) {
    if (ulong32 rc = progress(10)) return rc;
    const int count = static_cast<int>(end - start + 1);
    std::vector<float> l(static_cast<std::size_t>(count)), r(static_cast<std::size_t>(count));
    double peak = 0;
    if (ulong32 rc = reader.read(start, count, l.data(), r.data(), &peak)) return rc;
    std::vector<short16> buf(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        buf[2 * static_cast<std::size_t>(i)] = static_cast<short16>(l[static_cast<std::size_t>(i)]);
        buf[2 * static_cast<std::size_t>(i) + 1] = static_cast<short16>(r[static_cast<std::size_t>(i)]);
    }
    if (ulong32 rc = out.write(count, buf.data())) return rc;
    *written = static_cast<std::uint64_t>(count);
    return 0;
}

ulong32 humWorker(char* input, char* output, ulong32 start, ulong32 end, ushort16 depth, ushort16 loudSetting,
                  CallRecord& record) {
    Stream s(record.file(0), record.file(1));
    if (ulong32 rc = spectral::openRangeFiles(s, input, output)) return rc;
    const std::int64_t frames = s.in().frames;
    const std::int64_t last = end == kEnd ? frames - 1 : static_cast<std::int64_t>(end);
    const spectral::OlaSizes sz = spectral::humSizes(frames);
    const double v = std::pow(10.0, 0.02 * depth);

    if (s.in().channels == 2) {
        const bool empty = frames == 0 && end == kEnd;
        // A range that does not lie inside the input reads short.
        if (!empty && (static_cast<std::int64_t>(start) > last || last >= frames)) return s.abort(LUMO_SHORT_READ);
        if (ulong32 rc = phase(kTextSurveying)) return s.abort(rc);
        if (!empty) {
            spectral::StereoReader reader(s);
            std::uint64_t written = 0;
            ulong32 rc = 0;
            if (frames < spectral::kHumMinFrames) {
                if ((rc = phase(kTextProcessing)) == 0) rc = passThrough(reader, s, start, last, &written);
            } else {
                // Tables for the order, the window (with the 1/N that the
                // × N after the inverse transform undoes) and the profiles.
                nspsRealFftNip(nullptr, nullptr, sz.order, NSP_Init | NSP_NaturalOrder);
                countAllocation();
                std::vector<float> window(static_cast<std::size_t>(sz.frame));
                spectral::makeWindow(window.data(), sz.frame, 1.0 / sz.n);
                std::vector<float> profile[2];
                spectral::RangeOla ola(sz, window.data(), spectral::RangeOla::FirstBlock::Mirror, sz.n / 2 - 1);
                rc = examine(reader, ola, sz, start, last, profile);
                if (rc == 0) rc = phase(kTextProcessing);
                if (rc == 0) {
                    const std::uint64_t total = static_cast<std::uint64_t>(last - start + 1);
                    NotchFilter notch(sz.n, v);
                    rc = ola.run(
                        reader, s, start, last, spectral::loudLevel(loudSetting),
                        [&](std::uint64_t since) { return since * 90 / total + 10; },
                        [&](int channel, SCplx* x) { notch(x, profile[channel].data()); }, &written);
                }
            }
            if (rc != 0) return s.abort(rc);
        }
    }
    return s.finish();
}

}  // namespace
}  // namespace lumo

PLATFORM_EXPORT ulong32 lumoRemoveHumNoise(char* input, char* output, ulong32 start, ulong32 end, ushort16 depth,
                                           ushort16 loudLevel) {
    char* ins[] = {input};
    char* outs[] = {output};
    lumo::HumCall call;
    lumo::FrameOptions options;
    options.stage0Text = lumo::kTextPreparing;
    options.prepare = &lumo::prepareHum;
    options.prepareContext = &call;
    return lumo::runOperation({ins, outs}, options, [&](lumo::CallRecord& record) -> ulong32 {
        return lumo::humWorker(input, output, start, end, depth, loudLevel, record);
    });
}
