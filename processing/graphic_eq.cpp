// The eleven-band graphic equaliser: frames of 2048 samples overlapping by
// half, windowed, transformed with a 4096-point FFT, multiplied by a gain
// curve built from the band gains, transformed back and added together. The
// engine streams through rings of 44,100 samples per channel and delivers
// output sample t for input sample t (no delay).
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "processing/call_frame.h"
#include "processing/lumo.h"
#include "processing/spectral.h"
#include "platform/vector_clones.h"

namespace lumo::spectral {
namespace {

constexpr int kFrame = 2048;
constexpr int kHop = 1024;
constexpr int kOrder = 12;
constexpr int kN = 1 << kOrder;
constexpr double kMaxBandDb = 18.0;
constexpr float kCentres[kEqBands] = {16.0f,   31.5f,   63.0f,   125.0f,  250.0f,  500.0f,
                                      1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

// Edge taper of every back-transformed frame: g / 16 over the first 16
// samples, (2048 - g) / 16 over the last 15, 1 between; each times 1/N, the
// factor the inverse transform leaves out. The tapers are at least 1/16, so
// taking 1/N here instead of from the transformed value is exact except
// where that value is below 2^-114 in magnitude, which moves the product by
// less than 2^-126: too little to change the sum's truncation.
struct TaperTable {
    float v[kFrame];
    TaperTable() {
        for (int g = 0; g < kFrame; ++g)
            v[g] = (g < 16 ? static_cast<float>(g) / 16.0f
                           : (g > kFrame - 16 ? static_cast<float>(kFrame - g) / 16.0f : 1.0f)) *
                   (1.0f / kN);
    }
};
const TaperTable kTaper;

// Copies count samples of a ring starting at `from` (wrapping at kRing).
void copyFromRing(const short16* ring, int from, int count, float* dst) {
    const int first = std::min(count, EqEngine::kRing - from);
    for (int i = 0; i < first; ++i) dst[i] = ring[from + i];
    for (int i = first; i < count; ++i) dst[i] = ring[i - first];
}

// Splits n interleaved stereo frames into the two rings from position `at`
// (wrapping at kRing); returns the position after them.
int splitIntoRings(const short16* in, int n, short16* left, short16* right, int at) {
    while (n > 0) {
        const int len = std::min(n, EqEngine::kRing - at);
        for (int i = 0; i < len; ++i) {
            left[at + i] = in[2 * i];
            right[at + i] = in[2 * i + 1];
        }
        in += 2 * len;
        n -= len;
        at = at + len == EqEngine::kRing ? 0 : at + len;
    }
    return at;
}

// Joins n frames of the two rings from position `at` into interleaved pairs;
// returns the position after them.
int joinFromRings(const short16* left, const short16* right, int at, int n, short16* out) {
    while (n > 0) {
        const int len = std::min(n, EqEngine::kRing - at);
        for (int i = 0; i < len; ++i) {
            out[2 * i] = left[at + i];
            out[2 * i + 1] = right[at + i];
        }
        out += 2 * len;
        n -= len;
        at = at + len == EqEngine::kRing ? 0 : at + len;
    }
    return at;
}

inline short16 truncateToSample(double v) {
    return static_cast<short16>(v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v));
}

// r[k] += taper[k] × x[k].re, truncated to a sample, for k < len (the
// product is exact in double).
PLATFORM_VECTOR_CLONES void addTapered(short16* r, const float* taper, const SCplx* x, int len) {
    for (int k = 0; k < len; ++k) r[k] = truncateToSample(r[k] + static_cast<double>(taper[k]) * x[k].re);
}

// r[k] = taper[k] × x[k].re, truncated to a sample, for k < len.
PLATFORM_VECTOR_CLONES void storeTapered(short16* r, const float* taper, const SCplx* x, int len) {
    for (int k = 0; k < len; ++k) r[k] = truncateToSample(static_cast<double>(taper[k]) * x[k].re);
}

}  // namespace

void EqAnchors(int anchors[kEqBands]) {
    // The bins are fixed for 44,100 Hz whatever the file's rate.
    const float binsPerHz = 4096.0f / 44100.0f;
    for (int b = 0; b < kEqBands - 1; ++b) anchors[b] = static_cast<int>(kCentres[b] * binsPerHz);
    anchors[kEqBands - 1] = kEqBins - 1;
}

void EqGainCurve(const int gains[kEqBands], float curve[kEqBins]) {
    int anchors[kEqBands];
    EqAnchors(anchors);
    std::fill(curve, curve + kEqBins, 1.0f);
    int prevBin = -1;
    double prevFactor = 1.0;
    for (int b = 0; b < kEqBands; ++b) {
        const double db = std::clamp(gains[b] * 0.1, -kMaxBandDb, kMaxBandDb);
        const double f = factorOfDb(db);
        const int e = anchors[b];
        for (int j = prevBin + 1; j <= e; ++j)
            curve[j] = static_cast<float>(prevFactor + (f - prevFactor) * (j - prevBin) / (e - prevBin));
        prevBin = e;
        prevFactor = f;
    }
}

EqEngine::EqEngine(const int gains[kEqBands]) : window_(kFrame), curve_(kEqBins) {
    // The plans first, while little memory is in use: planning is the
    // moment when most of FFTW's pages are resident (see nsp/README.md).
    nspsRealFftNip(nullptr, nullptr, kOrder, NSP_Init | NSP_NaturalOrder);
    makeWindow(window_.data(), kFrame, 1.0);
    EqGainCurve(gains, curve_.data());
    for (int c = 0; c < 2; ++c) {
        inRing_[c].assign(kRing, 0);
        outRing_[c].assign(kRing, 0);
        frame_[c].assign(kN, 0.0f);
        spec_[c].assign(kN, SCplx{0.0f, 0.0f});
    }
}

int EqEngine::room() const {
    const std::uint64_t held = received_ > frameStart_ ? received_ - frameStart_ : 0;
    return kRing - static_cast<int>(held);
}

void EqEngine::feed(const short16* in, int n) {
    inWrite_ = splitIntoRings(in, n, inRing_[0].data(), inRing_[1].data(), inWrite_);
    received_ += static_cast<std::uint64_t>(n);
}

int EqEngine::batch(bool inputEnded, std::uint64_t until) const {
    if (until <= processed_) return 0;
    // Each frame writes kFrame samples from its start on; the samples not yet
    // delivered before them must stay.
    const std::uint64_t pending = processed_ - delivered_;
    if (pending + kFrame > static_cast<std::uint64_t>(kRing)) return 0;
    std::uint64_t n = std::min((kRing - kFrame - pending) / kHop + 1, (until - processed_ + kHop - 1) / kHop);
    if (!inputEnded) {
        if (received_ < frameStart_ + kFrame) return 0;
        n = std::min(n, (received_ - frameStart_ - kFrame) / kHop + 1);
    }
    return static_cast<int>(n);
}

void EqEngine::run(int c, int count) {
    float* x = frame_[c].data();
    SCplx* s = spec_[c].data();
    const short16* in = inRing_[c].data();
    short16* out = outRing_[c].data();
    std::uint64_t start = frameStart_;
    int inAt = inRead_, outAt = outWrite_;
    for (int f = 0; f < count; ++f) {
        // Positions past the last sample fed hold no sample of this input:
        // they read as silence.
        const int fed = static_cast<int>(received_ > start ? std::min<std::uint64_t>(kFrame, received_ - start) : 0);
        copyFromRing(in, inAt, fed, x);
        std::fill(x + fed, x + kFrame, 0.0f);
        // The very first frame keeps its first half unwindowed, so the start
        // of the file is not faded by the window.
        if (start == 0)
            nspsbMpy2(window_.data() + kHop, x + kHop, kFrame - kHop);
        else
            nspsbMpy2(window_.data(), x, kFrame);
        std::fill(x + kFrame, x + kN, 0.0f);
        nspsRealFftNip(x, s, kOrder, NSP_Forw | NSP_LowerHalf | NSP_NaturalOrder);
        for (int k = 0; k < kEqBins; ++k) {
            s[k].re *= curve_[static_cast<std::size_t>(k)];
            s[k].im *= curve_[static_cast<std::size_t>(k)];
        }
        completeSpectrum(s, kN, kN / 2);
        nspcFft(s, kOrder, NSP_Inv | NSP_Unscaled | NSP_NaturalOrder);

        // The first half adds to the tail of the previous frame, the second
        // half starts the next one; ring positions wrap at kRing.
        const float* taper = kTaper.v;
        for (int g0 = 0; g0 < kFrame;) {
            const int at = (outAt + g0) % kRing;
            const int g1 = std::min({kFrame, g0 + (kRing - at), g0 < kHop ? kHop : kFrame});
            short16* r = out + at;
            const int len = g1 - g0;
            if (g0 < kHop)
                addTapered(r, taper + g0, s + g0, len);
            else
                storeTapered(r, taper + g0, s + g0, len);
            g0 = g1;
        }
        start += kHop;
        inAt = (inAt + kHop) % kRing;
        outAt = (outAt + kHop) % kRing;
    }
}

void EqEngine::advance(int count) {
    const int step = count * kHop;
    inRead_ = (inRead_ + step) % kRing;
    outWrite_ = (outWrite_ + step) % kRing;
    frameStart_ += static_cast<std::uint64_t>(step);
    processed_ += static_cast<std::uint64_t>(step);
}

void EqEngine::deliver(short16* out, int n) {
    outRead_ = joinFromRings(outRing_[0].data(), outRing_[1].data(), outRead_, n, out);
    delivered_ += static_cast<std::uint64_t>(n);
}

}  // namespace lumo::spectral

namespace lumo {
namespace {

constexpr int kEqReadFrames = 4096;
constexpr int kEqWriteFrames = 1024;
// Below this many frames (about 12 s at 44.1 kHz) a second thread gains
// nothing measurable: start-up dominates, and the pair breaks even near 7 s.
constexpr std::uint64_t kEqThreadFrom = 1 << 19;

// Channel 1's share of each batch, on a second thread while the calling
// thread runs channel 0's. Made once per call; the destructor joins it, so no
// return path of the call leaves it running.
class ChannelWorker {
public:
    explicit ChannelWorker(spectral::EqEngine& engine) : engine_(engine), thread_([this] { serve(); }) {}
    ~ChannelWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    // Runs a batch of `count` frames on both channels; returns when both ran.
    void run(int count) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            count_ = count;
            busy_ = true;
        }
        wake_.notify_one();
        engine_.run(0, count);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return !busy_; });
    }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return busy_ || quit_; });
            if (quit_) return;
            const int count = count_;
            lock.unlock();
            engine_.run(1, count);
            lock.lock();
            busy_ = false;
            done_.notify_one();
        }
    }
    spectral::EqEngine& engine_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int count_ = 0;
    bool busy_ = false, quit_ = false;
    std::thread thread_;  // last: started once the members above exist
};

// A second thread for long inputs on a machine with two or more processors,
// unless LUMO_THREADS=1; none (and no failure) when the system will not give
// one. The output is the same either way.
std::unique_ptr<ChannelWorker> channelWorker(spectral::EqEngine& engine, std::uint64_t frames) {
    const char* v = std::getenv("LUMO_THREADS");
    if ((v != nullptr && std::strcmp(v, "1") == 0) || frames < kEqThreadFrom || std::thread::hardware_concurrency() < 2)
        return nullptr;
    try {
        return std::make_unique<ChannelWorker>(engine);
    } catch (...) {
        return nullptr;
    }
}

// The frames the output may hold once `read` frames (fewer than the input's)
// have been read: every frame up to 2048 before the start of the block of
// kEqReadFrames that `read` lies in. An input whose data ends before its
// declared size thus fails (0x15004) with an output of the frames up to 2048
// before the block it ends in, however far the reads ran ahead.
std::uint64_t writableAfter(std::uint64_t read) {
    const std::uint64_t block = read - read % kEqReadFrames;
    return block > 2048 ? block - 2048 : 0;
}

ulong32 graphicEqWorker(char* input, char* output, const int* gains, CallRecord& call) {
    Stream s(call.file(0), call.file(1));
    if (ulong32 rc = phase(kTextProcessing)) return rc;
    int bandGains[spectral::kEqBands] = {};
    if (gains != nullptr) std::copy(gains, gains + spectral::kEqBands, bandGains);
    countAllocation();
    auto engine = std::make_unique<spectral::EqEngine>(bandGains);
    std::vector<short16> outBuf(static_cast<std::size_t>(kEqWriteFrames) * 2);

    if (ulong32 rc = s.openInput(input)) return rc;
    // The engine takes 16-bit left-right pairs: anything else is refused
    // before an output is made, with the codes for a channel count and a
    // sample width the operation does not take (a good file, not an
    // unreadable one).
    if (s.in().channels != 2) return s.abort(LUMO_CONVERT_CHANNELS);
    if (s.in().bitsPerSample != 16) return s.abort(LUMO_CONVERT_BITS);
    if (ulong32 rc = s.createOutput(output, 0, kEqReadFrames)) return rc;
    short16* inBuf = s.buffer().s16();

    const std::uint64_t frames = static_cast<std::uint64_t>(s.in().frames);
    const std::unique_ptr<ChannelWorker> worker = channelWorker(*engine, frames);
    // Fill the input ring, run as many frames as it and the output ring allow
    // (both channels at once with the worker), deliver a hop at a time with a
    // progress report before each.
    std::uint64_t read = 0;
    bool shortRead = false;
    ulong32 readError = 0;  // the system's code for a short read, which progress reports clear
    while (s.framesWritten() < frames) {
        while (!shortRead && read < frames && engine->room() > 0) {
            // Reads keep to the blocks of kEqReadFrames, so a short one lies in
            // the block where the data ends.
            const int n = static_cast<int>(std::min<std::uint64_t>(
                {kEqReadFrames - read % kEqReadFrames, frames - read, static_cast<std::uint64_t>(engine->room())}));
            const int got = std::max(s.in().ReadFrames16(n, inBuf), 0);
            engine->feed(inBuf, got);
            read += static_cast<std::uint64_t>(got);
            if (got != n) {
                shortRead = true;
                readError = lastSystemError;
            }
        }
        const bool ended = read >= frames;
        const std::uint64_t writable = ended ? frames : writableAfter(read);
        const int count = engine->batch(ended, frames);
        if (count > 0) {
            if (worker) {
                worker->run(count);
            } else {
                engine->run(0, count);
                engine->run(1, count);
            }
            engine->advance(count);
        }
        bool delivered = false;
        while (engine->ready() > 0 && s.framesWritten() < writable) {
            const std::uint64_t written = s.framesWritten();
            if (progress(PercentOf(written, frames)) != 0) return s.abort(LUMO_CANCELLED);
            const int k =
                static_cast<int>(std::min<std::uint64_t>({kEqWriteFrames, engine->ready(), writable - written}));
            engine->deliver(outBuf.data(), k);
            if (ulong32 rc = s.write(k, outBuf.data())) return rc;
            delivered = true;
        }
        if (shortRead && (s.framesWritten() >= writable || (count == 0 && !delivered))) {
            if (progress(PercentOf(s.framesWritten(), frames)) != 0) return s.abort(LUMO_CANCELLED);
            recordSystemError(readError);
            return s.abort(LUMO_SHORT_READ);
        }
    }
    return s.finish();
}

}  // namespace
}  // namespace lumo

PLATFORM_EXPORT ulong32 lumoGraphicEQ(char* input, char* output, int* const gains) {
    char* ins[] = {input};
    char* outs[] = {output};
    return lumo::runOperation({ins, outs}, {}, [&](lumo::CallRecord& call) -> ulong32 {
        return lumo::graphicEqWorker(input, output, gains, call);
    });
}
