// The decoder (which defines the format) and the encoder, as C++ classes. The
// C calls of tvqdec and tvqenc each drive one instance; tests and benchmarks
// may use the classes directly.
#pragma once

#include <memory>
#include <vector>

#include "tvq/core.h"
#include "tvq/envelope.h"

namespace tvq {

// The shape codebook set of a frame: 0, or in revision 2 the noise set (1)
// when the last channel's lsp1 bit is set.
int codebookSet(const Layout& l, const TvqFrameIndex& idx);

// Rebuilds the coefficients of one block from its indexes: coeffs[ch][N]
// (sub-frame major, m = N / S values per sub-frame), updating the predictors.
// books: the layout's, prepared.
void reconstructBlock(const Layout& l, ShapeBooks& books, const TvqFrameIndex& idx, ChannelState* st,
                      double* const* coeffs);

// Revision 3's high band. Bins [b, e) of high band `band` of a sub-frame.
void highBandRange(const BlockLayout& b, int band, int* begin, int* end);
// The level the indexes are relative to: the RMS of the envelope over the
// top coded bins of sub-frame s (env: that channel's S x K_s envelope).
double highBandReference(const BlockLayout& b, const double* env, int s);
// RMS level of index q (0: nothing) of a field of the given width, against
// ref, and the step between two indexes in octaves.
double highBandLevel(int q, int bits, double ref);
double highBandStep(int bits);
// Fills one channel's high bands (coeffs: S x m, sub-frame major) with noise
// at the coded levels.
void fillHighBand(const Layout& l, int blockType, const TvqFrameIndex& idx, int ch, const double* env, double* coeffs);

// Revision 4's periodic component. The coefficients at the harmonics of
// fundamental index q (1 .. 2^bits - 1) in block type bt, as indexes s * m + k
// of channel 0's coefficients: for harmonics h = 1 .. kCombHarmonics, at
// h * D(q) / 64 long-block bins (D in 1/64 bin), in every sub-frame the two
// bins whose centres lie either side of it, while both are coded bins.
// Returns their count.
constexpr int kCombHarmonics = 25;
constexpr int kMaxCombBins = 4 * kCombHarmonics;
int combBins(const Layout& l, int bt, int q, int* bins);
// The spacing of fundamental index q in 1/64 bin, and the gain of gain index g.
int combSpacing(int q);
double pitchGainValue(int g);
// The periodic component's books for a comb of count bins (the noise set's;
// null for a vector without coordinates).
void combBooks(const BlockLayout& b, int count, const Codebook** books);

// A group of interleaved vectors: vector v of count takes coordinates v,
// v + count, ... of `positions`; coordinate P is position P of the block
// (shapePlace) or, with bins, coefficient bins[P] = s * m + k of channel 0.
struct VectorGroup {
    int count = 0, positions = 0;
    const int32* w0 = nullptr;
    const int32* w1 = nullptr;
    const Codebook* const* books = nullptr;  // two per vector
    const int* bins = nullptr;
};
// Adds (or, without accumulate, stores) gain * y * env at every coordinate
// of the group, y the vectors' decoded values for indexes i0 / i1.
void applyVectors(const Layout& l, const BlockLayout& b, const VectorGroup& g, const int32* i0, const int32* i1,
                  double gain, double* const* env, double* const* coeffs, bool accumulate);

class Decoder {
public:
    void reset(const Layout& l);
    const Layout& layout() const { return layout_; }
    // channels x N floats, channel 0 first.
    void decode(const TvqFrameIndex& idx, float* out);

private:
    Layout layout_;
    ChannelState st_[kMaxChannels];
    std::vector<double> coeffs_[kMaxChannels];
    std::vector<double> block_;
    ShapeBooks books_;
};

struct EncoderOptions {
    int candidates = 5;                // per book in the shape search
    int pulsePositions = 1;            // strongest positions of a vector whose pulses are tried as candidates too
    int pulseLevels = 3;               // levels either side of the nearest one tried there
    bool closedLoopLsp = true;         // choose intra/inter by log-spectral error
    bool trialStereo = false;          // try L/R and M/S and keep the lower error
    bool blockSwitching = true;        // transient detection (off: long blocks only)
    double gamma = 1.0;                // shape-search weight exponent
    double shortRatio = 10.0;          // transient ratio choosing short blocks
    double mediumRatio = 4.0;          // transient ratio choosing medium blocks
    bool trialPower = false;           // also code with the neighbouring power indexes, keep the lowest error
    long powerBudget = 17000;          // coded positions per second up to which that is done anyway (0: never)
    double barkDown = -0.5;            // bark targets also moved down and up by these (log2 amplitude, 0: not),
    double barkUp = 0.3;               // the lowest coded error kept
    long shiftBudget = 33000;          // coded positions per second up to which those shifts are tried (0: never)
    int noiseCandidates[2] = {16, 5};  // candidates per book in the noise set's search (0: never tried)
    long noiseBudget = 33000;          // coded positions per second up to which the noise set is tried (0: always)
    double noiseGateDb = 18.0;         // beyond: tried where the first set codes below this SNR (0: never)
    double highBandDb = -3.0;          // revision 3: the high band is coded this far from the input's level
    // Revision 4's periodic component: the fundamentals tried per frame (0:
    // never), whose bins hold more than pitchPenalty times their share of
    // the frame's energy; the gain index aimed at the harmonics' flattened
    // RMS over pitchScale, and the indexes up to pitchGainSpread either side;
    // pitchRefine searches of the component again on what the other vectors
    // leave. Where the component exists, blocks switch at these ratios.
    int pitchCandidates = 2;
    double pitchPenalty = 1.5;
    double pitchScale = 0.75;
    int pitchGainSpread = 1;
    int pitchRefine = 1;
    double periodicShortRatio = 40.0;
    double periodicMediumRatio = 15.0;
    // Threads of the shape search: 1 the calling thread alone, 2 a second
    // thread as well, 0 two where the machine has two or more cores. The
    // output is the same for every count.
    int threads = 0;
    // Coded positions times candidates per book (both books) from which a
    // shape search is shared with the second thread; smaller searches run on
    // the calling thread alone, where waking the other would cost more than
    // it saves.
    int shareFrom = 5000;
    static EncoderOptions forMode(int mode);
};

class Encoder {
public:
    Encoder();
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    void reset(const Layout& l, const EncoderOptions& options);
    // Ends the search thread, if one runs (the next frame that needs it starts
    // it again).
    void release();
    const Layout& layout() const { return layout_; }
    EncoderOptions& options() { return opt_; }
    // in: channels x N floats (channel-planar, 16-bit scale).
    void encode(const float* in, TvqFrameIndex& idx);

private:
    int detectNextType() const;
    bool withinBudget(long positionsPerSecond) const;
    enum NoiseTrial { kNoiseNever, kNoiseAlways, kNoiseWhenPoor };
    NoiseTrial tryNoiseSet(int bt) const;
    double encodeChannels(TvqFrameIndex& idx, int bt, bool ms, ChannelState* st);
    void chooseEnvelope(TvqFrameIndex& idx, int bt, int ch, const double* X, ChannelState& st);
    void chooseHighBand(TvqFrameIndex& idx, int bt, int ch, const double* X) const;
    // How thoroughly the shape search works: candidates per book and the
    // strongest positions whose neighbouring pulse levels are tried.
    struct SearchPlan {
        int candidates[2];
        int pulsePositions;
    };
    // The shapes of a frame (the codebook set chosen by coded error); with
    // withPitch the long block's vectors and its periodic component's as one.
    double codeShapes(TvqFrameIndex& idx, int bt, bool withPitch, double* const* X, double* const* E);
    double searchSet(TvqFrameIndex& idx, int bt, int set, bool withPitch, const SearchPlan& plan, double* const* X,
                     double* const* E);
    // Revision 4: the frame without and with a periodic component at the
    // likeliest fundamentals; the lowest coded error is kept.
    double codePeriodic(TvqFrameIndex& idx, int bt, double* const* X, double* const* E);
    int pickFundamentals(int bt, const double* X, int* best, int most) const;
    double searchShapes(TvqFrameIndex& idx, int bt, int set, const SearchPlan& plan, double* const* X,
                        double* const* env);
    // The same for any group of vectors; their indexes go to out0 / out1.
    double searchGroup(const VectorGroup& g, int bt, const SearchPlan& plan, double* const* X, double* const* env,
                       int32* out0, int32* out1);
    // One vector's search: the pair of entries (index and sign of each book)
    // with the lowest weighted error.
    struct ShapeJob;
    struct Pick {
        int j[2], sign[2];
    };
    Pick searchVector(const ShapeJob& job, int v) const;
    // Whether a search of this many positions and candidates per book is
    // shared with the second thread.
    bool shareSearch(int positions, const int* candidates) const;
    class SearchThread;
    // A trial's coded frame: the index fields encodeChannels writes and the
    // channel states after it, so that the winning trial need not be coded
    // again.
    struct Trial {
        bool held = false;
        bool ms = false;
        int powerOffset = 0;
        double barkShift = 0.0;
        int set = 0;                        // the shape codebook set it chose
        int pitchIndex = 0, pitchGain = 0;  // and the periodic component's fundamental and gain
        std::vector<int32> fields;
        ChannelState st[kMaxChannels];
    };
    template <typename F>
    void forEachCodedField(TvqFrameIndex& idx, int bt, F f) const;
    void keepTrial(TvqFrameIndex& idx, int bt, bool ms, const ChannelState* st);
    void restoreTrial(TvqFrameIndex& idx, int bt);

    Layout layout_;
    EncoderOptions opt_;
    ChannelState st_[kMaxChannels];
    std::vector<double> hist_[kMaxChannels];    // 3N samples: frames j-2, j-1, j
    std::vector<double> coeffs_[kMaxChannels];  // L/R block coefficients
    std::vector<double> coded_[kMaxChannels];   // coded channel coefficients (L/R or M/S)
    std::vector<double> env_[kMaxChannels];
    int prevType_ = kLong, curType_ = kLong;
    std::vector<int32> kept_;                 // the first set's shape indexes while the noise set is tried
    std::vector<int32> allW0_[3], allW1_[3];  // widths of the long block's vectors and its periodic ones
    std::vector<int32> periodicKept_;         // the best coding of the periodic trials so far
    std::vector<double> periodicEnv_, periodicRest_, periodicTarget_;  // scratch of the periodic trials
    int powerOffset_ = 0;     // added to every channel's power index (the quality mode's trial)
    double barkShift_ = 0.0;  // added to every bark target (the envelope scale's trial)
    int shapeSet_ = -1;       // the codebook set searched (-1: the first, and the noise set where it is tried)
    int lastSet_ = 0;         // the set the last coding of the frame chose
    int pitchKept_ = -1;      // the fundamental index coded (0: none; -1: the likeliest ones tried)
    int gainKept_ = 0;        // and its gain index
    Trial best_;              // the best trial of the frame so far
    long frame_ = 0;
    ShapeBooks books_;
    std::vector<Pick> picks_;    // the current search's choice per vector
    std::vector<double> terms_;  // and its squared error per position
    // Scratch of the envelope choice: the mean power spectrum and the LPC
    // envelope of one sub-frame.
    std::vector<double> meanPower_, lpcEnv_;
    int threads_ = 1;
    std::unique_ptr<SearchThread> helper_;  // started on the first frame that is worth sharing
};

}  // namespace tvq
