// Internal machinery shared by the decoder and the encoder libraries:
// configurations and frame layout, the transform, the envelope quantisers and
// the shape codebooks. Everything that decides the layout of a frame is integer
// arithmetic on the configuration alone.
#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/vector_clones.h"
#include "tvq/tvq.h"

// The vector kernels (the shape search's dense-entry loops, the LPC envelope)
// are PLATFORM_VECTOR_CLONES: the same bits in every build.

namespace tvq {

// Tables built once per key and kept while the library is loaded (windows,
// transforms, codebooks, rotations). Encoders and decoders on several threads
// share them: the map is only touched under the lock, and an entry never moves
// once built.
template <typename Key, typename Value>
class TableCache {
public:
    template <typename Build>
    const Value& get(const Key& key, Build build) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Value>& slot = map_[key];
        if (!slot) slot = std::make_unique<Value>(build());
        return *slot;
    }

private:
    std::mutex mutex_;
    std::map<Key, std::unique_ptr<Value>> map_;
};

enum BlockType { kShort = 0, kMedium = 1, kLong = 2 };

constexpr int kMaxChannels = 2;
constexpr int kMaxShapes = 1024;  // per book, largest configuration: 545
constexpr int kMaxBark = 20;
constexpr int kMaxLpc = 16;
constexpr int kMaxSubFrames = 8;
constexpr int kMaxFrame = 2048;
constexpr int kMaxPitchVectors = 8;  // revision 4: vectors of the periodic component (index storage)

// Header ids of the two variants (the variants decode identically) per
// revision: kRevisionIds[r - 1] for revision r (1 to kCurrentRevision, the
// latest). Every older revision still decodes exactly as it always did.
constexpr int kCurrentRevision = 4;
extern const char* const kRevisionIds[kCurrentRevision][2];
extern const char* const kVersionIds[2];  // the current revision's
extern const char* const kRevision1Ids[2];

// One valid (rate, per-channel bit rate) row.
struct RateRow {
    int rateCode;    // kHz code of the header
    int sampleRate;  // Hz
    int kbpsPerChannel;
    int cutoffHz;  // coded bandwidth
    int topHz;     // revision 3: the band up to here is filled from a coded envelope
    int lpcOrder;
    int bark[3];  // bark bands per sub-frame: short, medium, long
};

// The per-block-type part of a layout.
struct BlockLayout {
    int subFrames = 1;   // S
    int transform = 0;   // N / S
    int binsPerSub = 0;  // K / S coded bins per sub-frame
    int bark = 0;        // bark bands per sub-frame
    int subPowers = 0;
    int sideBits = 0;
    int shapeBits = 0;
    int shapes = 0;  // V
    int32 shape0Bits[kMaxShapes] = {};
    int32 shape1Bits[kMaxShapes] = {};
    int barkEdges[kMaxBark + 1] = {};  // e_0 .. e_B
    // Revision 3: bins [binsPerSub, topPerSub) of every sub-frame are filled
    // with noise shaped by highBands levels of highBits each (per channel and
    // sub-frame); none where highBands is 0.
    int topPerSub = 0;
    int highBands = 0;
    int highBits = 0;
    // Revision 4 (long and medium blocks of the 11.025 kHz mono layouts): a
    // periodic component of pitchVectors vectors over the bins at the
    // harmonics of a coded fundamental, their widths below; none where
    // pitchVectors is 0.
    int pitchVectors = 0;
    int32 pitchShape0Bits[kMaxPitchVectors] = {};
    int32 pitchShape1Bits[kMaxPitchVectors] = {};
};

struct Layout {
    const RateRow* row = nullptr;
    int channels = 0;
    int frameSize = 0;  // N
    int codedBins = 0;  // K
    int lpcOrder = 0;   // p
    int lsp1Bits = 0;
    int fixedBits = 0;                // F
    int revision = kCurrentRevision;  // 2 adds the noise codebook set, 3 the high band, 4 the periodic component
    int pitchIndexBits = 0;           // revision 4: fundamental (0: none) and gain of the periodic component
    int pitchGainBits = 0;
    BlockLayout block[3];
};

// Result codes of the initialisation calls.
enum InitResult { kInitOk = 0, kBadId = 1, kBadChannels = 2, kBadRate = 3, kBadBitRate = 4, kBadMode = 5 };

// Table of valid rows (rate x per-channel rate).
const std::vector<RateRow>& rateTable();
// Validates a header (id, channel mode, rate, bit rate) and builds its layout.
InitResult buildLayout(const TvqHeader& header, Layout& layout);
// Builds the layout of a valid row; false if no such row.
bool buildLayout(int rateCode, int channels, int totalKbps, Layout& layout, int revision = kCurrentRevision);
// Shape count and widths for a number of shape bits (the V rule).
void shapeWidths(int shapeBits, int* shapes, int32* w0, int32* w1);
// Side bits of a block type.
int sideBits(const Layout& l, int blockType);
// Bits of a block type's periodic-component vectors (revision 4).
int pitchShapeBits(const BlockLayout& b);
// TvqUpdateVectorInfo: the long block's shape count and widths when sideBits
// more bits are taken from its shapes.
void longVectorInfo(const Layout& l, int sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits);
// Fills a TvqConfig (the widths and counts the frame coder follows).
void fillConfig(const Layout& l, TvqConfig& config);
// What the decoder's and the encoder's info calls hand out: the TvqConfig of
// a layout (all zeros for none), and the shape-width tables of the three block
// types followed by an empty fourth. Null destinations are skipped.
void configInfo(const Layout* l, TvqConfig* config);
void vectorInfo(Layout& l, int32* shape0Bits[4], int32* shape1Bits[4]);
// Window type -> block type; -1 for an invalid window type.
int blockTypeOf(int windowType);
// Slope lengths of a window type (left, right), in samples.
void slopesOf(int windowType, int frameSize, int* left, int* right);
// Window type of a block from the natural slopes at its two boundaries.
int windowTypeFor(int prevType, int type, int nextType);
// Variant (0 or 1) of an id of either revision, or -1.
int versionIndex(const char* id);
// Format revision of an id (1 to kCurrentRevision), 0 if it is not accepted.
int revisionOf(const char* id);

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------
class Fft {
public:
    explicit Fft(int n);
    void forward(std::complex<double>* data) const;  // in place, exp(-2 pi i nk/n)
    int size() const { return n_; }

private:
    int n_;
    std::vector<int> rev_;
    std::vector<std::complex<double>> tw_;
};

// Orthonormal MDCT of size m (2m windowed inputs -> m coefficients). One
// transform may be used by several threads at once: its scratch is the
// calling thread's.
class Mdct {
public:
    explicit Mdct(int m);
    int size() const { return m_; }
    // in: 2m already-windowed samples; out: m coefficients.
    void forward(const double* in, double* out) const;
    // in: m coefficients; out: 2m samples (not windowed).
    void inverse(const double* in, double* out) const;

private:
    void dct4(double* u) const;  // in place, unscaled
    int m_;
    Fft fft_;
    std::vector<std::complex<double>> pre_, post_;
};

const Mdct& mdctOfSize(int m);
// The 2m-sample window of a sub-block with the given slope lengths.
void makeWindow(int m, int leftSlope, int rightSlope, double* w);

// Block transform over 2N samples: windows and places the sub-blocks.
// analyse: in = 2N input samples -> coefficients [S][m] (sub-frame major).
void analyseBlock(int frameSize, int windowType, const double* in, double* coeffs);
// synthesise: coefficients [S][m] -> 2N samples added onto out.
void synthesiseBlock(int frameSize, int windowType, const double* coeffs, double* out);

// ---------------------------------------------------------------------------
// Envelope
// ---------------------------------------------------------------------------
// Decoded LSPs from indexes (intra or inter) with the ordering rule applied.
void decodeLsp(int order, int inter, const int32* q, const double* prev, double* lsp);
// Applies the ordering rule in place.
void orderLsp(int order, double* lsp);
// LPC coefficients a[0..p] (a[0] = 1) from LSPs.
void lspToLpc(int order, const double* lsp, double* a);
// LSPs from LPC coefficients; false if the roots were not all found.
bool lpcToLsp(int order, const double* a, double* lsp);
// 1/|A| at bins (k + 1/2) pi / bins, k < bins.
void lpcEnvelope(int order, const double* a, int bins, double* env);
double powerValue(int q);                   // first power -> gain (0 for q = 0)
double subPowerFactor(int q);               // sub-power index -> factor
double barkValue(int q, double h, int ar);  // log2 band value

// ---------------------------------------------------------------------------
// Shape codebooks
// ---------------------------------------------------------------------------
struct Codebook {
    int dim = 0;
    int bits = 0;  // index width w; entries n = 2^(w-1)
    int entries = 0;
    int levels = 0;             // pulse levels L
    std::vector<double> amp;    // pulse amplitude per level
    std::vector<float> values;  // entries x dim (pulses included)
    std::vector<double> mids;   // midpoints between adjacent levels (search aid)
    // Dense entries transposed (coordinate-major) and squared, for the search;
    // each coordinate's row holds denseStride values (a multiple of 8, zero
    // beyond the dense entries).
    std::vector<float> denseT, denseT2;
    int denseStride = 0;
    int dense() const { return entries - levels * dim; }
    int pulses() const { return levels * dim; }
    // The midpoints below the smallest value of each sixteenth of an octave
    // (keyed by a double's exponent and first four fraction bits, from the
    // first midpoint's key on).
    std::vector<std::uint16_t> levelFrom;
    int levelKey = 0;
    // The level whose amplitude is nearest to v (levels > 0): the number of
    // midpoints below it (NaN, -0: none). The table gives the count below v's
    // sixteenth of an octave; the levels lie further apart, so a step or two
    // finishes it.
    int nearestLevel(double v) const {
        if (!(levels > 1 && v > mids[0])) return 0;
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const std::size_t key = static_cast<std::size_t>(bits >> 48) - static_cast<std::size_t>(levelKey);
        int l = levelFrom[key < levelFrom.size() ? key : levelFrom.size() - 1];
        while (l + 1 < levels && v > mids[l]) ++l;
        return l;
    }
};
// SplitMix64: the draws of the dense codebook entries and of the high band's noise.
inline std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// book 0 = shape0, 1 = shape1 of the first set; 2 and 3 the same books of the
// noise set. Cached; valid while the library is loaded.
const Codebook& codebook(int dim, int bits, int book);
// The two books (shape0, shape1) of every vector of a layout, per block type
// and set, looked up (and built, the first time in the process) when a frame
// first needs them: a file of long blocks alone, or an encoder that never
// tries the noise set, builds no other books. Frames then reach them without
// the cache's lock.
class ShapeBooks {
public:
    void clear();
    // The books of vector 0, 1, ... of block type bt and set (two per vector).
    // withPitch: the block's vectors followed by those of its periodic
    // component, one plain interleave (revision 4's frames without the
    // component).
    const Codebook* const* of(const Layout& l, int bt, int set, bool withPitch = false);

private:
    std::vector<const Codebook*> books_[6][2];
    bool ready_[6][2] = {};
};
// Checksum of a codebook's values (format freeze).
std::uint32_t codebookChecksum(const Codebook& b);

// ---------------------------------------------------------------------------
// Index storage bound to a TvqFrameIndex address.
// ---------------------------------------------------------------------------
void bindIndexStorage(TvqFrameIndex* index);
void releaseIndexStorage(TvqFrameIndex* index);

// Vector v of a block: its dimension (its coordinates' places: shapePlace).
inline int vectorDim(int positions, int shapes, int v) { return positions / shapes + (v < positions % shapes ? 1 : 0); }
// The sum of the dimensions of the vectors before v.
inline int vectorStart(int positions, int shapes, int v) {
    return v * (positions / shapes) + std::min(v, positions % shapes);
}
// Coded positions run bin-major, then channel, then sub-frame:
// P = (k * channels + c) * S + s. Neighbouring bins and the two channels of a
// bin thus fall into different vectors.
struct Place {
    int channel, sub, bin;
};
inline Place placeOf(int position, int channels, int subFrames) {
    const int s = position % subFrames, rest = position / subFrames;
    return Place{rest % channels, s, rest / channels};
}
// Coordinate t of vector v in a group of V vectors over the block's
// positions. The plain interleave, position v + t * V, except in revision 4's
// stereo layouts where V is a multiple of a bin's C * S positions: there the
// plain interleave would keep each vector in one channel and one sub-frame
// (half the vectors coding a silent S), so coordinate t takes slot
// (j + t) mod (C * S) of its bin, j = c * S + s its plain slot: the channel
// and sub-frame turn with t.
inline Place shapePlace(int revision, int channels, int subFrames, int V, int v, int t) {
    const int row = channels * subFrames, p = v + t * V;
    if (revision >= 4 && channels == 2 && V % row == 0)
        return placeOf(p - p % row + (p % row + t) % row, channels, subFrames);
    return placeOf(p, channels, subFrames);
}

}  // namespace tvq
