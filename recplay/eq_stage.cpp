// The real-time equaliser stage: an eleven-band graphic equaliser applied by
// overlap-add of 4000-frame frames (Hann window, hop 2000) through a 4096-point
// transform, with the peak spectral level of each band measured on the way.
//
// Flow of one call: new frames go into the input rings; once 4000 frames are
// waiting one frame is taken (the read point then moves on by one hop),
// windowed, transformed, multiplied by the gain curve, measured, transformed
// back and added into the output rings; then up to 2000 finished frames are
// handed to the caller. The hop of a Hann window of period 4000 sums to one,
// so with every gain at 0 dB the output is the input to within a few least
// significant bits. The very first frame after a reset keeps its first half
// unwindowed, so the stream starts at full level at once instead of fading in
// over 2000 frames.
//
// All state is static and made once; nothing is allocated per call.
#include "recplay/eq_stage.h"

#include "nsp/nsp.h"
#include "recplay/orbi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace orbi {

namespace {

constexpr int kRing = 16384;  // frames per ring; indices run modulo kRing
constexpr int kRingMask = kRing - 1;
constexpr int kFrame = 4000;  // frames per analysis frame
constexpr int kHop = 2000;    // frames between frames
constexpr int kOrder = 12;
constexpr int kSize = 1 << kOrder;    // 4096
constexpr int kBins = kSize / 2 + 1;  // 0 … 2048
constexpr int kTaper = 16;            // overlap-add taper at both ends of a frame
constexpr float kGainLimitDb = 18.0f;

// Band centres in Hz, lowest first.
constexpr double kCentres[kBands] = {16, 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// trunc(hz × 4096 / rate), at most 2048 (also for a rate of 0).
int binOf(double hz, std::uint32_t rate) {
    const double b = hz * kSize / static_cast<double>(rate);
    if (!(b < kBins - 1)) return kBins - 1;
    return static_cast<int>(b);
}

struct Stage {
    int enabled = 1;
    std::uint32_t rate = 44100;
    alignas(64) float curve[kBins];
    alignas(64) float window[kFrame];
    int edges[kBands];  // upper bin of each band for the current rate

    short inL[kRing], inR[kRing];
    int inWrite = 0, inRead = 0, fill = 0;
    short outL[kRing], outR[kRing];
    int outWrite = 0, outRead = 0;
    std::uint64_t framesDone = 0;  // output frames finished (0: the next frame is the first)

    alignas(64) float timeL[kSize], timeR[kSize];
    alignas(64) SCplx specL[kSize], specR[kSize];
    float lastLevels[2 * kBands];
    float readout[2 * kBands];

    Stage() {
        for (float& g : curve) g = 1.0f;
        for (int i = 0; i < kFrame; ++i)
            window[i] = static_cast<float>(0.5 * (1.0 - std::cos(i * std::numbers::pi / kHop)));
        placeEdges();
        for (float& l : lastLevels) l = kLevelFloor;
        for (float& l : readout) l = -1200.0f;
        std::memset(inL, 0, sizeof inL);
        std::memset(inR, 0, sizeof inR);
        std::memset(outL, 0, sizeof outL);
        std::memset(outR, 0, sizeof outR);
    }

    // Upper band edges: the geometric mean of neighbouring centres, as a bin.
    void placeEdges() {
        for (int j = 0; j < kBands - 1; ++j) edges[j] = binOf(std::sqrt(kCentres[j] * kCentres[j + 1]), rate);
        edges[kBands - 1] = kBins - 1;
    }

    void buildCurve(const int* gains) {
        int prevAnchor = -1;
        double prevFactor = 1.0;
        for (int i = 0; i < kBands; ++i) {
            const int anchor = i < kBands - 1 ? binOf(kCentres[i], rate) : kBins - 1;
            double db = gains[i] * 0.1;
            db = std::clamp(db, -static_cast<double>(kGainLimitDb), static_cast<double>(kGainLimitDb));
            const double factor = std::pow(10.0, db * 0.05);
            for (int j = prevAnchor + 1; j <= anchor; ++j)
                curve[j] = static_cast<float>(prevFactor + (factor - prevFactor) * (j - prevAnchor) /
                                                               static_cast<double>(anchor - prevAnchor));
            prevAnchor = anchor;
            prevFactor = factor;
        }
    }

    void reset() {
        inWrite = inRead = fill = 0;
        outWrite = outRead = 0;
        framesDone = 0;
        std::memset(outL, 0, sizeof outL);
        std::memset(outR, 0, sizeof outR);
    }

    // Appends frames to the input rings (silence when src is null); returns
    // how many were taken: never more than the rings have free.
    int append(const short* src, int n) {
        n = std::min(n, kRing - fill);
        for (int i = 0; i < n; ++i) {
            const int w = (inWrite + i) & kRingMask;
            inL[w] = src ? src[2 * i] : 0;
            inR[w] = src ? src[2 * i + 1] : 0;
        }
        inWrite = (inWrite + n) & kRingMask;
        fill += n;
        return n;
    }

    int available() const { return (outWrite - outRead) & kRingMask; }

    static void ringToFloat(const short* ring, int start, float* out) {
        const int first = std::min(kFrame, kRing - start);
        nspsbIntToFloat(ring + start, out, first, 16, 0);
        if (first < kFrame) nspsbIntToFloat(ring, out + first, kFrame - first, 16, 0);
    }

    // Level of each band of one spectrum, in dB: the largest bin power of the
    // band on a scale where a bin magnitude of 2^24 reads about 0 dB.
    void measure(const SCplx* s, float* levels) {
        int lo = 1;
        for (int j = 0; j < kBands; ++j) {
            float p = 0.0f;
            for (int k = lo; k <= edges[j]; ++k) p = std::max(p, s[k].re * s[k].re + s[k].im * s[k].im);
            lo = std::max(lo, edges[j] + 1);
            levels[j] = static_cast<float>(10.0 * std::log10(p * 64.0 / 18014398509481984.0 + 1e-12));
        }
    }

    // The equalised frame, y = real parts of the inverse transform, added into
    // one output ring at the write point.
    void overlapAdd(const SCplx* y, short* out) {
        for (int k = 0; k < kFrame; ++k) {
            const int o = (outWrite + k) & kRingMask;
            float v = y[k].re;
            if (k < kTaper)
                v *= static_cast<float>(k) / kTaper;
            else if (kFrame - k < kTaper)
                v *= static_cast<float>(kFrame - k) / kTaper;
            if (k < kHop) v += out[o];
            v = std::clamp(v, -32768.0f, 32767.0f);
            out[o] = static_cast<short>(v);  // truncation toward zero
        }
    }

    void filterChannel(float* t, SCplx* s, short* out, float* levels) {
        if (framesDone == 0) {
            nspsbMpy2(window + kHop, t + kHop, kFrame - kHop);
        } else {
            nspsbMpy2(window, t, kFrame);
        }
        std::memset(t + kFrame, 0, (kSize - kFrame) * sizeof(float));
        nspsRealFftNip(t, s, kOrder, NSP_Forw | NSP_NaturalOrder);
        for (int k = 0; k < kBins; ++k) {
            s[k].re *= curve[k];
            s[k].im *= curve[k];
        }
        for (int k = 1; k < kBins; ++k) s[kSize - k] = SCplx{s[k].re, -s[k].im};
        measure(s, levels);
        nspcFft(s, kOrder, NSP_Inv | NSP_NaturalOrder);
        overlapAdd(s, out);
    }

    // Processes one frame from the read point; sets *more while a backlog
    // of more than one frame is still waiting.
    void processFrame(float* slot, int* more) {
        ringToFloat(inL, inRead, timeL);
        ringToFloat(inR, inRead, timeR);
        inRead = (inRead + kHop) & kRingMask;
        fill -= kHop;
        if (fill > kFrame) *more = 1;
        filterChannel(timeL, specL, outL, lastLevels);
        filterChannel(timeR, specR, outR, lastLevels + kBands);
        std::memcpy(slot, lastLevels, sizeof lastLevels);
        outWrite = (outWrite + kHop) & kRingMask;
        framesDone += kHop;
    }

    int process(int n, const short* chunk, int room, short* dest, float* slot, int* more) {
        *more = 0;
        room = std::max(room, 0);
        if (!enabled) {
            if (n < 0) {
                if (room > 0) std::memset(dest, 0, static_cast<std::size_t>(room) * 2 * sizeof(short));
            } else if (n > 0) {
                n = std::min(n, room);
                if (dest != chunk) std::memmove(dest, chunk, static_cast<std::size_t>(n) * 2 * sizeof(short));
            }
            clearBandLevels(slot);
            return n > 0 ? n : room;
        }
        if (n > 0) append(chunk, n);
        if (n < 0 && fill < kFrame) append(nullptr, kFrame - fill);
        // A frame is processed only when the output rings can take it without
        // overwriting frames the caller has not collected yet.
        const bool outputHasRoom = available() + kFrame <= kRing;
        if (fill >= kFrame && outputHasRoom) {
            processFrame(slot, more);
        } else {
            std::memcpy(slot, lastLevels, sizeof lastLevels);
            if (fill > kFrame) *more = 1;
        }
        const int avail = available();
        const int c = std::min({avail, room, kHop});
        for (int i = 0; i < c; ++i) {
            const int r = (outRead + i) & kRingMask;
            dest[2 * i] = outL[r];
            dest[2 * i + 1] = outR[r];
        }
        outRead = (outRead + c) & kRingMask;
        if (avail > room) *more = 1;
        return c;
    }
};

// Made at load, as the rest of the library's static state.
Stage g_stage;

Stage& stage() { return g_stage; }

}  // namespace

void clearBandLevels(float* bands) {
    for (int i = 0; i < 2 * kBands; ++i) bands[i] = kLevelFloor;
}

int EqProcess(int n, short* chunk, int room, short* dest, float* slot, int* more) {
    return stage().process(n, chunk, room, dest, slot, more);
}

void EqReset() { stage().reset(); }

void EqSetRate(std::uint32_t rate) {
    Stage& s = stage();
    s.rate = rate;
    s.placeEdges();
}

void EqPublishLevels(const float* slot) { std::memcpy(stage().readout, slot, sizeof stage().readout); }

void EqReadLevels(float* out22) { std::memcpy(out22, stage().readout, sizeof stage().readout); }

const float* EqGainCurve() { return stage().curve; }

void EqBandEdges(int* out11) { std::memcpy(out11, stage().edges, sizeof stage().edges); }

}  // namespace orbi

PLATFORM_EXPORT void orbiEnableEQ(int on) { orbi::stage().enabled = on; }

PLATFORM_EXPORT ulong32 orbiSetBandGains(int* const gains) {
    if (gains) orbi::stage().buildCurve(gains);
    return ORBI_OK;
}

PLATFORM_EXPORT ulong32 orbiGetBandLevel(int (*const levels)[11]) {
    if (!levels) return ORBI_OK;
    const float* r = orbi::stage().readout;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < orbi::kBands; ++i)
            levels[ch][i] = static_cast<int>(std::max(r[ch * orbi::kBands + i] * 10.0f, -1200.0f));
    return ORBI_OK;
}
