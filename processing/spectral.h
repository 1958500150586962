// Machinery shared by the spectral operations (graphic equaliser, hiss
// removal, hum removal): the raised-cosine window, conjugate completion of a
// spectrum, the loud-frame level, rounding to a 16-bit sample, and the
// overlap-add engine that hiss and hum removal run over a range of a stereo
// file. Internal to the library; tests reach it through lumo_static.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "nsp/nsp.h"
#include "platform/abi.h"
#include "processing/call_frame.h"
#include "wavefile/wavefile.h"

namespace lumo::spectral {

// w[i] = scale × 0.5 × (1 - cos(2π i / length)), i = 0 ... length - 1.
// At a hop of length / 2 the halves of the window (scale 1) sum to 1.
void makeWindow(float* w, int length, double scale);

// Bin n - k becomes the complex conjugate of bin k for k = 1 ... lastBin
// (lastBin = n / 2 negates bin n/2's own imaginary part).
void completeSpectrum(SCplx* s, int n, int lastBin);

// Transform buffers start on a 64-byte boundary, so that FFTW's vector loads
// never straddle a cache line (malloc's 16-byte alignment made every other
// one do so). FFTW chooses its plan by 16-byte alignment, so the plan and its
// arithmetic stay the same ones.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlign{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlign)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kAlign); }
    friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};
template <class T>
using TransformBuffer = std::vector<T, CacheLineAllocator<T>>;

inline float magnitude(const SCplx& c) { return std::sqrt(c.re * c.re + c.im * c.im); }

// The loud level of hiss and hum removal: 32768 × 10^(-setting / 200), on the
// 16-bit scale on which every input is processed (8-bit inputs included).
double loudLevel(ushort16 setting);

// Hiss and hum removal: opens the stream's input (8- or 16-bit PCM, else
// 0x15000) and creates its output as 16-bit with the input's channels and rate
// (0x15001, the input closed again). 0 when both are open. A failed or
// cancelled call leaves the output declaring no frames.
ulong32 openRangeFiles(Stream& s, const char* input, const char* output);

// v + 0.5 rounded down (i.e. v rounded to the nearest integer), limited to
// -32768 ... 32767. Limiting before rounding down gives the same value, and
// inside the limits rounding down is truncation less one below zero, which
// keeps the output loops free of calls.
inline short16 roundToSample(double v) {
    double y = v + 0.5;
    y = y < -32768.0 ? -32768.0 : (y > 32767.0 ? 32767.0 : y);
    const int t = static_cast<int>(y);
    return static_cast<short16>(t - (static_cast<double>(t) > y ? 1 : 0));
}

// out[i] = roundToSample(a[i] + b[i]) for i < count, the sum taken in double;
// eight at a time with AVX, four with SSE2, by operations that give the same
// value.
void roundSums(const float* a, const float* b, short16* out, int count);

// Reads stereo frames of an 8- or 16-bit input into two float channels on the
// 16-bit scale (an 8-bit byte b enters as (b - 128) × 256), through the
// stream's block buffer.
class StereoReader {
public:
    explicit StereoReader(Stream& s) : s_(s) {}
    // Reads `count` frames (at most the stream's block) starting at `first`
    // (after a seek) into left[0 ...], right[0 ...]. Returns 0, 0x15006 (seek)
    // or 0x15004 (short read). *peak gets the largest absolute sample read.
    ulong32 read(std::int64_t first, int count, float* left, float* right, double* peak);

private:
    Stream& s_;
};

// Sizes of one overlap-add run: transform N = 2^order, frame M (even), hop
// H = M / 2, edge taper K (0: none).
struct OlaSizes {
    int order = 0;
    int n = 0;
    int frame = 0;
    int hop = 0;
    int taper = 0;
};

// The overlap-add engine of hiss and hum removal over frames start ... end
// of a stereo input (see RangeOla::run).
class RangeOla {
public:
    enum class FirstBlock {
        EmptyHalf,  // slots 0 ... H-1 of the first block stay zero
        Mirror,     // slot i < H takes the value of slot M - 1 - i
    };
    // Called with each channel's spectrum (bins 0 ... N/2 set) of a frame that is not
    // loud; must leave a complete (conjugate-symmetric) spectrum.
    using Processor = std::function<void(int channel, SCplx* spectrum)>;
    // Percent to report before the block at p (p - start given).
    using PercentOf = std::function<std::uint64_t(std::uint64_t sinceStart)>;

    RangeOla(const OlaSizes& sizes, const float* window, FirstBlock first, int completeTo);

    // Block at p = start, start + H, ... while p - H <= end: percent report;
    // the frames of p - H ... p + H - 1 that lie in the range in slots
    // 0 ... M - 1 (zeros elsewhere up to N - 1; each frame is read once and
    // kept raw for the next block); loud test against `loud`;
    // window, forward FFT; processor (or only completion up to completeTo
    // when loud); inverse FFT × N (the transform without its 1/N); edge
    // taper; the first block keeps its second half as the tail, later ones
    // write tail + first half, rounded, then keep their second half, all in
    // one pass over the spectrum. Writes exactly end - start + 1 frames.
    // Returns 0 or 0x10002 / 0x15004 / 0x15005 / 0x15006; *written gets the
    // frames written.
    ulong32 run(StereoReader& reader, Stream& out, std::int64_t start, std::int64_t end, double loud,
                const PercentOf& percentOf, const Processor& process, std::uint64_t* written);

    // Before a run: the spectrum (bins 0 ... N/2; the rest is their
    // conjugate mirror) of each channel of the windowed frames first ...
    // first + M - 1 (all inside the input), made in the engine's own buffers
    // and handed to look(channel, spectrum).
    // Returns 0 or the reader's error.
    ulong32 survey(StereoReader& reader, std::int64_t first,
                   const std::function<void(int channel, const SCplx* spectrum)>& look);

private:
    // Slots 0 ... M - 1 of the transform input: the raw halves `before` and
    // `now` of one channel, windowed.
    void windowFrame(const float* before, const float* now);
    // Tapers the back-transformed frame (the real parts of s) and adds its
    // first half to the tail, rounded, into out[0 ... frames - 1] (through
    // `scratch`, H floats); its second half becomes the tail.
    void overlapAdd(const SCplx* s, float* tail, float* scratch, short16* out, int frames) const;

    OlaSizes sz_;
    const float* window_;
    FirstBlock first_;
    int completeTo_;
    TransformBuffer<float> time_;  // one channel's windowed frame; zeros from slot M on
    TransformBuffer<SCplx> spec_;  // one channel's spectrum at a time
    std::vector<float> tail_[2];
    std::vector<float> raw_[2][2];    // per channel: the frames read by two blocks in turn
    std::vector<short16> planar_[2];  // one hop of each channel
    std::vector<short16> outBuf_;     // one hop, interleaved
    std::vector<float> taper_;
};

// ---- Graphic equaliser -------------------------------------------------------

inline constexpr int kEqBands = 11;
inline constexpr int kEqBins = 2049;

// Anchor bins of the eleven bands (centre × 4096 / 44100, truncated; band 11
// at the top bin 2048).
void EqAnchors(int anchors[kEqBands]);
// The 2049-point gain curve from eleven gains in tenths of a decibel (each
// limited to ±18 dB).
void EqGainCurve(const int gains[kEqBands], float curve[kEqBins]);

// The streaming engine: stereo frames go into an input ring, frames of the
// transform run over them in batches, and output frames come out of an
// output ring with no delay between input and output. The two channels share
// nothing while a batch runs: run(0, …) and run(1, …) may run at once on two
// threads, and the caller calls advance() when both have returned.
class EqEngine {
public:
    explicit EqEngine(const int gains[kEqBands]);

    // Input frames the ring can take now.
    int room() const;
    // Splits n interleaved stereo frames (n <= room()) into the rings.
    void feed(const short16* in, int n);
    // How many frames of the transform the next batch runs so that output up
    // to frame `until` exists: only frames whose input is all fed (every one
    // once inputEnded: past the input's end reads as silence), as many as the
    // output ring holds.
    int batch(bool inputEnded, std::uint64_t until) const;
    // Runs the batch's `count` frames on channel c.
    void run(int c, int count);
    // Moves the shared positions past a batch both channels ran.
    void advance(int count);
    // Output frames ready to deliver.
    std::uint64_t ready() const { return processed_ - delivered_; }
    // Joins n ready frames (n <= ready()) into out, interleaved.
    void deliver(short16* out, int n);

    static constexpr int kRing = 44100;

private:
    std::vector<float> window_;
    std::vector<float> curve_;
    std::vector<short16> inRing_[2];
    std::vector<short16> outRing_[2];
    TransformBuffer<float> frame_[2];
    TransformBuffer<SCplx> spec_[2];
    int inWrite_ = 0, inRead_ = 0, outWrite_ = 0, outRead_ = 0;
    std::uint64_t received_ = 0;    // samples per channel fed so far
    std::uint64_t frameStart_ = 0;  // absolute index of the next frame's first sample
    std::uint64_t processed_ = 0;   // output samples final
    std::uint64_t delivered_ = 0;
};

// ---- Hum removal sizes --------------------------------------------------------

// Sizes from the input's total frame count F: N = 16384 if F / 8 >= 16384,
// else the largest power of two not above F / 8; M = 9N/10 rounded down to
// even; H = M / 2; K = M / 32. N = 0 when F / 8 < 1.
OlaSizes humSizes(std::int64_t totalFrames);
// Inputs with fewer frames than this are passed through unprocessed.
inline constexpr std::int64_t kHumMinFrames = 64;

}  // namespace lumo::spectral
