// Signals, plug-in-style round trip and quality metrics for tests and the
// benchmark tool.
#include "tvq/quality.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace tvq::quality {

namespace {
// Single-precision copy of π for the signal generators and the metrics' windows; the codec's
// envelope file keeps its own.
constexpr double kPi = 3.14159265358979323846;

// 64-bit linear congruential generator: each seed is mixed by a multiply and +1, and every draw
// advances the state once, so a given seed always yields the same signal as long as the draws are
// made in the same order.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the state's top 53 bits, which are the best-mixed ones in a congruential
        // step.
        return s >> 11;
    }
    // The low 52 bits of a draw over 2^52, so the result lies in [0, 1) and never reaches 1.
    double uniform() { return static_cast<double>(next() & ((1ull << 52) - 1)) / static_cast<double>(1ull << 52); }
    double symmetric() { return 2.0 * uniform() - 1.0; }
};

// Interleaves per-channel buffers frame by frame, rounding each value to the nearest integer
// (halves away from zero, -12.5 gives -13) and clamping to ±32767, so -32768 never appears; the
// length comes from ch[0], and every channel must be at least that long.
Signal toSignal(int rate, int channels, const std::vector<double>* ch) {
    Signal s;
    s.rate = rate;
    s.channels = channels;
    const size_t n = ch[0].size();
    s.samples.resize(n * channels);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) {
            double v = std::round(ch[c][i]);
            s.samples[i * channels + c] = static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0));
        }
    return s;
}

// Equal-tempered note number to frequency: note 69 gives 440 Hz, and note 57, twelve below, gives
// 220 Hz.
double midiToHz(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }
}  // namespace

// Builds one-second chords of four notes, a bass note each half second, a kick on every beat and a
// hi-hat on its off-beat; all voices add into L and R, so loud overlaps may reach the clamp in
// toSignal.
Signal musicLike(int rate, int channels, double seconds, std::uint32_t seed) {
    Rng rng(seed);
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> L(n, 0.0), R(n, 0.0);
    const double nyq = rate / 2.0;
    // Adds one note as a stack of harmonics whose amplitude falls as h^-tilt, with a 10 ms linear
    // attack and an exponential decay; pan sends (1 - pan) of it to L and pan to R.
    auto addVoice = [&](size_t start, size_t len, double freq, double amp, double decay, double pan, int harmonics,
                        double tilt) {
        for (int h = 1; h <= harmonics; ++h) {
            const double f = freq * h;
            // Harmonics only rise with h, so the first one near Nyquist ends the stack; for 220 Hz
            // at 22050 Hz (Nyquist 11025) all eight harmonics pass, the top one at 1760 Hz.
            if (f >= nyq * 0.95) break;
            const double a = amp / std::pow(h, tilt);
            // One random phase per harmonic, drawn even for samples that fall past the end, keeps
            // the draw sequence the same for any length.
            const double ph = 2.0 * kPi * rng.uniform();
            for (size_t i = 0; i < len && start + i < n; ++i) {
                const double t = static_cast<double>(i) / rate;
                const double env = std::min(1.0, t / 0.01) * std::exp(-t / decay);
                const double v = a * env * std::sin(2.0 * kPi * f * t + ph);
                L[start + i] += v * (1.0 - pan);
                R[start + i] += v * pan;
            }
        }
    };
    // Chord roots as note numbers; each chord is a major triad on the root plus its octave.
    const int roots[5] = {57, 60, 62, 65, 55};
    const size_t chordLen = static_cast<size_t>(rate * 1.0), beat = static_cast<size_t>(rate * 0.5);
    for (size_t start = 0; start < n; start += chordLen) {
        const int root = roots[rng.next() % 5];
        const int notes[4] = {root, root + 4, root + 7, root + 12};
        // The four chord notes are panned at 0.2, 0.4, 0.6 and 0.8 from left to right.
        for (int k = 0; k < 4; ++k) addVoice(start, chordLen, midiToHz(notes[k]), 1400.0, 0.9, 0.2 + 0.2 * k, 8, 1.2);
        for (size_t b = start; b < start + chordLen && b < n; b += beat) {
            // The bass sits two octaves below the root and is centred.
            addVoice(b, beat, midiToHz(root - 24), 4000.0, 0.3, 0.5, 3, 1.5);
            // Kick: a falling sine burst.
            double ph = 0.0;
            for (size_t i = 0; i < beat && b + i < n; ++i) {
                const double t = static_cast<double>(i) / rate;
                // The kick's frequency glides from 120 Hz at its start towards 45 Hz; the phase is
                // summed sample by sample because the frequency changes under it.
                const double f = 45.0 + 75.0 * std::exp(-t / 0.03);
                ph += 2.0 * kPi * f / rate;
                const double v = 8000.0 * std::exp(-t / 0.08) * std::sin(ph);
                L[b + i] += 0.5 * v;
                R[b + i] += 0.5 * v;
            }
            // Hi-hat on the off-beat: differenced noise.
            const size_t hat = b + beat / 2;
            double prev = 0.0;
            for (size_t i = 0; i < beat / 2 && hat + i < n; ++i) {
                const double t = static_cast<double>(i) / rate;
                const double w = rng.symmetric();
                // Differencing white noise tilts it towards high frequencies, giving the hat its
                // bright sound.
                const double v = 1500.0 * std::exp(-t / 0.03) * (w - prev);
                prev = w;
                L[hat + i] += 0.3 * v;
                R[hat + i] += 0.7 * v;
            }
        }
    }
    // Mono sums both sides, so the pans no longer matter.
    if (channels == 1) {
        for (size_t i = 0; i < n; ++i) L[i] = L[i] + R[i];
        return toSignal(rate, 1, &L);
    }
    std::vector<double> both[2] = {std::move(L), std::move(R)};
    return toSignal(rate, 2, both);
}

// Syllables of 180 to 300 ms, each a vowel picked from five formant triples, with a pitch that
// glides linearly between two values in 110 to 170 Hz; a third of them open with a noise burst and
// a quarter are followed by 100 ms of silence; the result is normalised to a peak of 14000.
Signal speechLike(int rate, double seconds, std::uint32_t seed) {
    Rng rng(seed);
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> x(n, 0.0);
    const double formants[5][3] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}, {570, 840, 2410}};
    const double bw[3] = {90, 110, 170};
    const double top = std::min(4000.0, rate * 0.45);
    size_t pos = static_cast<size_t>(0.05 * rate);
    while (pos < n) {
        const size_t len = static_cast<size_t>(rate * (0.18 + 0.12 * rng.uniform()));
        const int vowel = static_cast<int>(rng.next() % 5);
        const double f0a = 110.0 + 60.0 * rng.uniform(), f0b = 110.0 + 60.0 * rng.uniform();
        // Voiced part: harmonics shaped by three formant resonances.
        for (int h = 1; h * std::max(f0a, f0b) < top; ++h) {
            double phase = 2.0 * kPi * rng.uniform();
            for (size_t i = 0; i < len && pos + i < n; ++i) {
                const double u = static_cast<double>(i) / len;
                const double f0 = f0a + (f0b - f0a) * u;
                const double f = h * f0;
                double gain = 0.0;
                for (int k = 0; k < 3; ++k) {
                    // Each formant is a resonance whose magnitude at f = F reduces to F / bw; for
                    // 730 Hz and a 90 Hz width that is about 8.1, and the second and third
                    // formants count half.
                    const double F = formants[vowel][k], r = f / F;
                    gain += (k == 0 ? 1.0 : 0.5) /
                            std::sqrt((1 - r * r) * (1 - r * r) + (f * bw[k] / (F * F)) * (f * bw[k] / (F * F)));
                }
                const double t = static_cast<double>(i) / rate;
                // A 20 ms rise and a 40 ms fall at the end of the syllable.
                const double env = std::min(1.0, t / 0.02) * std::min(1.0, (len - i) / (0.04 * rate));
                // The phase is accumulated because the harmonic's frequency moves with the pitch
                // glide.
                phase += 2.0 * kPi * f / rate;
                x[pos + i] += 220.0 * env * gain / h * std::sin(phase);
            }
        }
        // A short fricative before some syllables: noise through a resonance
        // near 5 kHz (3.5 kHz at the lowest rate).
        if (rng.next() % 3 == 0) {
            const double fc = std::min(5000.0, rate * 0.3), r = 0.9;
            // Two-pole resonator with pole radius 0.9 at fc, driven by uniform noise; its output
            // is shaped by a half-sine over the burst's 50 ms.
            const double a1 = 2.0 * r * std::cos(2.0 * kPi * fc / rate), a2 = -r * r;
            double y1 = 0.0, y2 = 0.0;
            const size_t fl = static_cast<size_t>(0.05 * rate);
            for (size_t i = 0; i < fl && pos + i < n; ++i) {
                const double y = rng.symmetric() + a1 * y1 + a2 * y2;
                y2 = y1;
                y1 = y;
                x[pos + i] += 150.0 * y * std::sin(kPi * i / fl);
            }
        }
        pos += len;
        if (rng.next() % 4 == 0) pos += static_cast<size_t>(0.1 * rate);
    }
    // Starting the peak at 1.0 means all-zero output just stays zero instead of dividing by zero.
    double peak = 1.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    const double scale = 14000.0 / peak;
    for (double& v : x) v *= scale;
    return toSignal(rate, 1, &x);
}

// At most two channels (the buffer array has two slots); channel c shifts the 440 Hz and 3300 Hz
// phases so stereo channels differ, and the amplitudes sum to 16000, below the clamp.
Signal threeSines(int rate, int channels, double seconds) {
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> ch[2];
    for (int c = 0; c < channels; ++c) {
        ch[c].resize(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            ch[c][i] = 8000.0 * std::sin(2 * kPi * 440.0 * t + c) + 5000.0 * std::sin(2 * kPi * 1250.0 * t) +
                       3000.0 * std::sin(2 * kPi * 3300.0 * t + 0.5 * c);
        }
    }
    return toSignal(rate, channels, ch);
}

// Sums sixteen slowly changing rows and one fresh value per sample; rows that change less often
// carry the lower frequencies, giving a spectrum that falls with frequency; seventeen terms of at
// most 1 times 1200 stay within 20400.
Signal pinkNoise(int rate, double seconds, std::uint32_t seed) {
    Rng rng(seed);
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> x(n);
    double rows[16] = {};
    for (int r = 0; r < 16; ++r) rows[r] = rng.symmetric();
    for (size_t i = 0; i < n; ++i) {
        // Row r changes every 2^r samples (the lowest set bit picks the row).
        if (i > 0) {
            // Sample 12 (binary 1100) renews row 2; row 0 changes at every odd sample and row 15
            // also takes every sample whose low fifteen bits are zero.
            int r = 0;
            while (r < 15 && !((i >> r) & 1)) ++r;
            rows[r] = rng.symmetric();
        }
        double s = rng.symmetric();
        for (double v : rows) s += v;
        x[i] = s * 1200.0;
    }
    return toSignal(rate, 1, &x);
}

// The instantaneous frequency of sweep at time t: f0 at the start, f1 at the end, growing by the
// same ratio each second.
double sweepFrequency(double t, double seconds, double f0, double f1) { return f0 * std::pow(f1 / f0, t / seconds); }

Signal sweep(int rate, double seconds, double f0, double f1) {
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> x(n);
    // Integrating f0 e^{kt} gives the phase 2π f0 (e^{kt} - 1) / k, whose derivative matches
    // sweepFrequency; f0 and f1 must be positive and differ, since k divides the phase.
    const double k = std::log(f1 / f0) / seconds;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = 10000.0 * std::sin(2 * kPi * f0 * (std::exp(k * t) - 1.0) / k);
    }
    return toSignal(rate, 1, &x);
}

// A quiet 300 Hz tone with a 20 ms, 3 kHz burst decaying over 3 ms at 0.25 s and every 0.5 s
// after, none starting in the last 50 ms; the start of each burst is appended to positions, whose
// earlier contents are kept.
Signal clicks(int rate, double seconds, std::vector<std::size_t>* positions) {
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 300.0 * std::sin(2 * kPi * 300.0 * i / rate);
    for (double t0 = 0.25; t0 < seconds - 0.05; t0 += 0.5) {
        const size_t at = static_cast<size_t>(t0 * rate);
        if (positions) positions->push_back(at);
        for (size_t i = 0; i < static_cast<size_t>(0.02 * rate) && at + i < n; ++i) {
            const double t = static_cast<double>(i) / rate;
            x[at + i] += 20000.0 * std::exp(-t / 0.003) * std::sin(2 * kPi * 3000.0 * t);
        }
    }
    return toSignal(rate, 1, &x);
}

Signal fullScaleSquare(int rate, int channels, double seconds, double freq) {
    Signal s;
    s.rate = rate;
    s.channels = channels;
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        // High for the first half of each period, measured in cycles; samples are written straight
        // as ±32767 without going through toSignal.
        const bool high = std::fmod(i * freq / rate, 1.0) < 0.5;
        for (int c = 0; c < channels; ++c) s.samples.push_back(high ? 32767 : -32767);
    }
    return s;
}

Signal silence(int rate, int channels, double seconds) {
    Signal s;
    s.rate = rate;
    s.channels = channels;
    s.samples.assign(static_cast<size_t>(rate * seconds) * channels, 0);
    return s;
}

// ---------------------------------------------------------------------------
// Frame packing
// ---------------------------------------------------------------------------
void BitStream::put(std::uint32_t value, int width) {
    // Writes the low width bits of value, most significant first, into bytes filled from their top
    // bit; higher bits of value are dropped, and a byte is appended whenever bits reaches a
    // multiple of eight.
    for (int b = width - 1; b >= 0; --b) {
        if (bits % 8 == 0) bytes.push_back(0);
        if ((value >> b) & 1) bytes.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
        ++bits;
    }
}

std::uint32_t BitStream::get(std::size_t& pos, int width) const {
    std::uint32_t v = 0;
    for (int b = 0; b < width; ++b) {
        // Reads past the end give zeros while pos still advances, so a caller detects an overrun
        // by pos exceeding bits.
        int bit = pos < bits ? (bytes[pos / 8] >> (7 - pos % 8)) & 1 : 0;
        v = (v << 1) | static_cast<std::uint32_t>(bit);
        ++pos;
    }
    return v;
}

namespace {
// Walks the frame layout; Field(value&, width) is applied to every field.
template <class Field>
bool walkFrame(TvqFrameIndex& idx, TvqConfig& cf, int32* const* s0, int32* const* s1, int bt, bool encoder,
               Field field) {
    // Visits every field of one frame in a fixed order (shapes, short-band weights, their AR
    // flags, powers, LSPs, then pitch and pb fields if the block has them), so packing and
    // unpacking share one layout; field widths come from cf or, for shapes and pitch codebooks,
    // from the s0 and s1 width tables.
    const TvqBlockConfig& sub = cf.block[bt];
    if (sub.segmentFlag) return false;  // not used by this codec
    // For long blocks the vector-info call, handed block 2's shape count and width tables, runs
    // before any count or width is read; encoder and decoder each use their own variant.
    if (bt == kLong) {
        if (encoder)
            TvqEncUpdateVectorInfo(0, &cf.block[2].shapeCount, s0[2], s1[2]);
        else
            TvqUpdateVectorInfo(0, &cf.block[2].shapeCount, s0[2], s1[2]);
    }
    const int V = cf.block[bt].shapeCount, S = sub.subFrameCount, C = cf.channels;
    for (int i = 0; i < V; ++i) {
        // The two parts of shape i are stored V entries apart, the first part's width from s0 and
        // the second's from s1.
        field(idx.shape[i], s0[bt][i]);
        field(idx.shape[V + i], s1[bt][i]);
    }
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < S; ++s)
            for (int k = 0; k < sub.fwShortCount; ++k)
                field(idx.fwShort[(c * S + s) * sub.fwShortCount + k], sub.fwShortBits);
    for (int c = 0; c < C; ++c)
        for (int s = 0; s < S; ++s) field(idx.fwAr[c * S + s], cf.fwArBits);
    for (int c = 0; c < C; ++c) {
        // Each channel stores one first power and then its sub-frame powers, a stride of
        // subPowerCount + 1, the same stride decodeEnvelope reads.
        field(idx.power[(sub.subPowerCount + 1) * c], cf.firstPowerBits);
        for (int k = 0; k < sub.subPowerCount; ++k)
            field(idx.power[(sub.subPowerCount + 1) * c + 1 + k], cf.subPowerBits);
    }
    for (int c = 0; c < C; ++c) {
        // The first two LSP fields precede lsp2Count values from index 2, the offset from which
        // decodeLsp reads the quantised LSPs.
        field(idx.lsp[c][0], cf.lsp0Bits);
        field(idx.lsp[c][1], cf.lsp1Bits);
        for (int k = 0; k < cf.lsp2Count; ++k) field(idx.lsp[c][2 + k], cf.lsp2Bits);
    }
    if (sub.pitchFlag) {
        const int n = cf.pitchCodebookCount;
        for (int i = 0; i < n; ++i) {
            // Pitch codebook widths come from the fourth width table of each side.
            field(idx.pitchCodebook[i], s0[3][i]);
            field(idx.pitchCodebook[n + i], s1[3][i]);
        }
        for (int c = 0; c < C; ++c) {
            field(idx.pitchIndex[c], cf.pitchIndexBits);
            field(idx.pitchGain[c], cf.pitchGainBits);
        }
    }
    if (sub.pbFlag) {
        const int span = sub.pbEnd - sub.pbStart;
        for (int c = 0; c < C; ++c)
            for (int s = 0; s < S; ++s)
                for (int k = 0; k < span; ++k) field(idx.pb[c][s * span + k], sub.pbBits);
    }
    return true;
}
}  // namespace

// Returns the number of bits appended to out, or -1 when the block has the segment flag, in which
// case the window-type bits are already written; the record is copied because walkFrame takes its
// fields by reference.
int packFrame(const TvqFrameIndex& cidx, TvqConfig& cf, int32* const* s0, int32* const* s1, bool encoder,
              BitStream& out, bool* overflow) {
    TvqFrameIndex idx = cidx;
    const size_t start = out.bits;
    auto field = [&](int32& v, int w) {
        // With w = 5 a value of 32 sets the flag and is written as 0, since put keeps only the low
        // five bits.
        if (static_cast<std::int64_t>(v) >= (std::int64_t{1} << w) && overflow) *overflow = true;
        out.put(static_cast<std::uint32_t>(v), w);
    };
    field(idx.windowType, cf.windowTypeBits);
    if (!walkFrame(idx, cf, s0, s1, idx.blockType, encoder, field)) return -1;
    return static_cast<int>(out.bits - start);
}

// Reads the window type, maps it to a block type, and reads the remaining fields from that block's
// layout; returns the bits consumed or -1, and pos moves on even when the data ran out.
int unpackFrame(const BitStream& in, std::size_t& pos, TvqFrameIndex& idx, TvqConfig& cf, int32* const* s0,
                int32* const* s1) {
    const size_t start = pos;
    auto field = [&](int32& v, int w) { v = static_cast<int32>(in.get(pos, w)); };
    field(idx.windowType, cf.windowTypeBits);
    int32 bt = 0;
    if (TvqWtypeToBtype(idx.windowType, &bt) != 0) return -1;
    idx.blockType = bt;
    if (!walkFrame(idx, cf, s0, s1, bt, false, field)) return -1;
    return static_cast<int>(pos - start);
}

TvqHeader makeHeader(int rate, int channels, int totalKbps, int revision) {
    TvqHeader h;
    std::memset(&h, 0, sizeof h);
    // Above 96 kbps in total the second header identifier of a revision is used; a revision out of
    // range leaves the identifier zeroed.
    const int variant = totalKbps > 96 ? 1 : 0;
    if (revision >= 1 && revision <= kCurrentRevision)
        std::memcpy(h.headerId, kRevisionIds[revision - 1][variant], TVQ_HEADER_ID_LEN + 1);
    h.channelMode = channels - 1;
    h.bitRate = totalKbps;
    // Rates are stored in kHz: 44100 becomes 44 and 11025 becomes 11, while any other rate is cut
    // down, 32000 to 32 and 8000 to 8.
    h.samplingRate = rate == 48000 ? 48 : rate == 44100 ? 44 : rate == 22050 ? 22 : rate == 11025 ? 11 : rate / 1000;
    return h;
}

namespace {
// Encodes the whole signal into one bit stream, then decodes it back, checking that every frame
// has the fixed bit count and that each unpacked frame packs to the same bits; with options the
// codec's own Encoder and layout replace the library encoder and mode; an initialisation failure
// returns rt with ok unset.
RoundTrip run(const Signal& in, int totalKbps, int mode, const EncoderOptions* options, int revision) {
    RoundTrip rt;
    TvqHeader h = makeHeader(in.rate, in.channels, totalKbps, revision);
    TvqFrameIndex enc{}, dec{};
    Encoder direct;
    TvqConfig ecf, dcf;
    int32 *es0[4], *es1[4], *ds0[4], *ds1[4];
    Layout layout;
    if (TvqInitialize(&h, &dec, 1) != 0) return rt;
    if (options) {
        if (buildLayout(h, layout) != kInitOk) return rt;
        direct.reset(layout, *options);
        bindIndexStorage(&enc);
        fillConfig(layout, ecf);
        vectorInfo(layout, es0, es1);
    } else {
        if (TvqEncInitialize(&h, mode, &enc, 0) != 0) return rt;
        TvqEncGetConfInfo(&ecf);
        TvqEncGetVectorInfo(es0, es1);
    }
    TvqGetConfInfo(&dcf);
    TvqGetVectorInfo(ds0, ds1);
    const int N = TvqGetFrameSize(), C = TvqGetNumChannels();
    rt.frameSize = N;
    rt.fixedBits = TvqGetNumFixedBitsPerFrame();
    const size_t total = in.frames();
    const size_t full = total / N;
    std::vector<float> planar(static_cast<size_t>(C) * N), outF(static_cast<size_t>(C) * N);
    size_t readPos = 0;
    // Three frames beyond the whole ones flush the zero-padded tail; after the two dropped at
    // decode, (full + 1) frames come out: for 2500 samples and 1024-sample frames, five frames are
    // coded and 3072 samples returned.
    for (size_t i = 0; i < full + 3; ++i) {
        std::fill(planar.begin(), planar.end(), 0.0f);
        for (int k = 0; k < N && readPos < total; ++k, ++readPos)
            for (int c = 0; c < C; ++c) planar[c * N + k] = in.samples[readPos * C + c];
        if (options)
            direct.encode(planar.data(), enc);
        else
            TvqEncodeFrame(planar.data(), &enc);
        // A frame that fails to pack returns -1, which also clears everyFrameExact.
        int bits = packFrame(enc, ecf, es0, es1, options == nullptr, rt.stream, &rt.overflow);
        if (bits != rt.fixedBits) rt.everyFrameExact = false;
        if (enc.blockType >= 0 && enc.blockType < 3) ++rt.blockTypeCounts[enc.blockType];
        // A stereo frame counts as mid/side when its first channel's second LSP field is nonzero.
        if (C == 2 && enc.lsp[0][1]) ++rt.msFrames;
        ++rt.framesCoded;
    }
    size_t pos = 0;
    int decoded = 0;
    while (true) {
        const size_t before = pos;
        int bits = unpackFrame(rt.stream, pos, dec, dcf, ds0, ds1);
        // Decoding stops on an unpack error, on a read past the stream's end, or when no bits
        // remain before the frame.
        if (bits < 0 || pos > rt.stream.bits || before == rt.stream.bits) break;
        if (bits != rt.fixedBits) rt.everyFrameExact = false;
        // Packing the unpacked record again gives the same bits.
        BitStream again;
        packFrame(dec, dcf, ds0, ds1, false, again, nullptr);
        size_t p0 = before, p1 = 0;
        // Compares the stream from the frame's first bit with the repacked bits one at a time.
        for (size_t b = 0; b < again.bits; ++b)
            if (rt.stream.get(p0, 1) != again.get(p1, 1)) rt.repackIdentical = false;
        TvqDecodeFrame(&dec, outF.data());
        // The first two decoded frames are skipped, matching the codec's output delay.
        if (decoded++ < 2) continue;
        for (int k = 0; k < N; ++k)
            for (int c = 0; c < C; ++c) {
                // Clamps to ±32700 and rounds halves away from zero (12.5 gives 13, -0.4 gives 0);
                // NaN becomes 0 and is reported as overflow.
                float x = outF[c * N + k];
                long v;
                if (std::isnan(x))
                    v = 0, rt.overflow = true;
                else if (x >= 0)
                    v = static_cast<long>(std::min(x, 32700.0f) + 0.5f);
                else
                    v = static_cast<long>(std::max(x, -32700.0f) - 0.5f);
                rt.output.push_back(static_cast<std::int16_t>(v));
            }
    }
    TvqTerminate(&dec);
    if (options)
        releaseIndexStorage(&enc);
    else
        TvqEncTerminate(&enc);
    rt.ok = true;
    return rt;
}
}  // namespace

RoundTrip roundTrip(const Signal& in, int totalKbps, int mode, int revision) {
    return run(in, totalKbps, mode, nullptr, revision);
}
RoundTrip roundTripWith(const Signal& in, int totalKbps, const EncoderOptions& options, int revision) {
    // The mode argument is unused on this path, so 0 is passed.
    return run(in, totalKbps, 0, &options, revision);
}

// ---------------------------------------------------------------------------
// Metrics
// ---------------------------------------------------------------------------
double snr(const Signal& ref, const std::vector<std::int16_t>& out) {
    // Compares only the common prefix; no error gives 200 dB even for silence, since that test
    // comes first, and error on a silent reference gives -200 dB.
    const size_t n = std::min(ref.samples.size(), out.size());
    double s = 0.0, e = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = ref.samples[i], d = out[i] - x;
        s += x * x;
        e += d * d;
    }
    if (e <= 0.0) return 200.0;
    if (s <= 0.0) return -200.0;
    return 10.0 * std::log10(s / e);
}

double segmentalSnr(const Signal& ref, const std::vector<std::int16_t>& out) {
    // Averages the SNR of whole 1024-frame blocks, all channels together; a trailing partial block
    // is ignored, and no counted block gives 0.
    const size_t C = ref.channels, frames = std::min(ref.samples.size(), out.size()) / C;
    double sum = 0.0;
    int count = 0;
    for (size_t f0 = 0; f0 + 1024 <= frames; f0 += 1024) {
        double s = 0.0, e = 0.0;
        for (size_t i = f0 * C; i < (f0 + 1024) * C; ++i) {
            const double x = ref.samples[i], d = out[i] - x;
            s += x * x;
            e += d * d;
        }
        // Block level relative to full scale: a sine of amplitude 100 has power 5000, about -53.3
        // dB, so its block is skipped.
        const double level = 10.0 * std::log10(s / (1024.0 * C * 32768.0 * 32768.0) + 1e-30);
        if (level < -50.0) continue;
        // A block without error counts as 60 dB, and each block's value is clamped to -10..60 dB
        // so one block cannot dominate the mean.
        double v = e > 0.0 ? 10.0 * std::log10(s / e) : 60.0;
        sum += std::clamp(v, -10.0, 60.0);
        ++count;
    }
    return count ? sum / count : 0.0;
}

// Unnormalised cross-correlation over every channel for lags -maxLag..maxLag; a positive lag means
// out[i + lag] matches ref[i], and ties keep the smallest lag because only a larger sum replaces
// the best.
int bestLag(const Signal& ref, const std::vector<std::int16_t>& out, int maxLag) {
    const long C = ref.channels;
    const long frames = static_cast<long>(std::min(ref.samples.size(), out.size()) / C);
    double best = -1e300;
    int lag = 0;
    for (int l = -maxLag; l <= maxLag; ++l) {
        double s = 0.0;
        for (long i = std::max(0L, -static_cast<long>(l)); i < frames && i + l < frames; ++i)
            for (long c = 0; c < C; ++c) s += static_cast<double>(ref.samples[i * C + c]) * out[(i + l) * C + c];
        if (s > best) {
            best = s;
            lag = l;
        }
    }
    return lag;
}

// Hann-windowed 2048-sample frames, hop 1024, are split into 25 bands of equal width on a bark
// curve; each band's error energy is divided by a mask spread from the reference's bands and
// floored by an absolute threshold, and the mean ratio in dB and the share of ratios above 1 are
// returned.
Nmr nmr(const Signal& ref, const std::vector<std::int16_t>& out) {
    constexpr int L = 2048, hop = 1024, bands = 25;
    const int C = ref.channels;
    const size_t frames = std::min(ref.samples.size(), out.size()) / C;
    auto bark = [](double f) { return 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0)); };
    const double nyq = ref.rate / 2.0, zmax = bark(nyq);
    std::vector<int> bandOf(L / 2 + 1);
    std::vector<double> centreHz(bands, 0.0), centreZ(bands, 0.0);
    std::vector<int> width(bands, 0);
    for (int k = 0; k <= L / 2; ++k) {
        const double f = k * static_cast<double>(ref.rate) / L;
        // Nyquist maps to 25 and is clamped into band 24.
        int b = static_cast<int>(bark(f) / zmax * bands);
        b = std::clamp(b, 0, bands - 1);
        bandOf[k] = b;
        centreHz[b] += f;
        ++width[b];
    }
    for (int b = 0; b < bands; ++b) {
        // A band with no bins keeps a centre of 0 Hz and is skipped below; its threshold uses the
        // 20 Hz floor.
        if (width[b]) centreHz[b] /= width[b];
        centreZ[b] = bark(centreHz[b]);
    }
    std::vector<double> win(L);
    double sumW2 = 0.0;
    for (int n = 0; n < L; ++n) {
        win[n] = 0.5 - 0.5 * std::cos(2 * kPi * n / L);
        sumW2 += win[n] * win[n];
    }
    // The summed energy of bins 0..L/2 for a full-scale sine: by Parseval all L bins hold L A^2
    // sumW2 / 2, half of it on the positive side.
    const double fullScale = L * 32768.0 * 32768.0 / 4.0 * sumW2;
    std::vector<double> quiet(bands);
    for (int b = 0; b < bands; ++b) {
        const double f = std::max(centreHz[b], 20.0) / 1000.0;
        const double tq =
            3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * f * f * f * f;
        // The threshold curve in dB is read with full scale at 96 dB and multiplied by the band's
        // bin count, because band energies are sums of bins.
        quiet[b] = fullScale * std::pow(10.0, (tq - 96.0) / 10.0) * std::max(1, width[b]);
    }
    std::vector<double> spread(bands * bands);
    for (int i = 0; i < bands; ++i)
        for (int j = 0; j < bands; ++j) {
            // Spreading in dB as a function of bark distance; entry i * bands + j is the share of
            // band j's energy that masks band i.
            const double dz = centreZ[i] - centreZ[j] + 0.474;
            const double db = 15.81 + 7.5 * dz - 17.5 * std::sqrt(1.0 + dz * dz);
            spread[i * bands + j] = std::pow(10.0, db / 10.0);
        }
    Fft fft(L);
    std::vector<std::complex<double>> a(L), e(L);
    double sum = 0.0;
    long count = 0, above = 0;
    for (int c = 0; c < C; ++c) {
        for (size_t f0 = 0; f0 + L <= frames; f0 += hop) {
            for (int n = 0; n < L; ++n) {
                const double x = ref.samples[(f0 + n) * C + c], y = out[(f0 + n) * C + c];
                a[n] = x * win[n];
                e[n] = (y - x) * win[n];
            }
            fft.forward(a.data());
            fft.forward(e.data());
            double es[bands] = {}, en[bands] = {};
            for (int k = 0; k <= L / 2; ++k) {
                es[bandOf[k]] += std::norm(a[k]);
                en[bandOf[k]] += std::norm(e[k]);
            }
            for (int i = 0; i < bands; ++i) {
                if (!width[i]) continue;
                double mask = 0.0;
                for (int j = 0; j < bands; ++j) mask += es[j] * spread[i * bands + j];
                // The mask lies 10 dB below the spread energy and never below the threshold.
                mask = std::max(mask * 0.1, quiet[i]);
                const double r = en[i] / mask;
                sum += r;
                ++count;
                if (r > 1.0) ++above;
            }
        }
    }
    Nmr res;
    if (count) {
        // The linear ratios are averaged before conversion to dB; 1e-30 keeps the log finite when
        // every ratio is zero.
        res.meanDb = 10.0 * std::log10(sum / count + 1e-30);
        res.percentAbove = 100.0 * above / count;
    }
    return res;
}

// Splits both spectra into 100 Hz bands and returns the upper edge of the highest band the output
// still carries, or 0 when none qualifies.
double bandwidthHz(const Signal& ref, const std::vector<std::int16_t>& out) {
    constexpr int L = 2048, hop = 1024;
    const int C = ref.channels;
    const size_t frames = std::min(ref.samples.size(), out.size()) / C;
    const int bands = static_cast<int>(ref.rate / 2 / 100);
    std::vector<double> pr(bands + 1, 0.0), po(bands + 1, 0.0), floor(bands + 1, 0.0), win(L);
    double sumW2 = 0.0;
    for (int n = 0; n < L; ++n) {
        win[n] = 0.5 - 0.5 * std::cos(2 * kPi * n / L);
        sumW2 += win[n] * win[n];
    }
    Fft fft(L);
    std::vector<std::complex<double>> a(L), b(L);
    for (int c = 0; c < C; ++c)
        for (size_t f0 = 0; f0 + L <= frames; f0 += hop) {
            for (int n = 0; n < L; ++n) {
                a[n] = ref.samples[(f0 + n) * C + c] * win[n];
                b[n] = out[(f0 + n) * C + c] * win[n];
            }
            fft.forward(a.data());
            fft.forward(b.data());
            for (int k = 1; k < L / 2; ++k) {
                // Bins above the last band land in the extra slot at index bands, which the search
                // below never reports.
                const int band = std::min(bands, static_cast<int>(static_cast<double>(k) * ref.rate / L / 100.0));
                pr[band] += std::norm(a[k]);
                po[band] += std::norm(b[k]);
                // Rounding to integers adds noise of variance 1/12 per sample, and windowing gives
                // each bin an expected energy of sumW2 / 12.
                floor[band] += sumW2 / 12.0;  // 16-bit rounding noise
            }
        }
    // Both sides carry the rounding noise of 16-bit samples, which is taken
    // off; bands count where the reference stands 30 dB above that noise and
    // less than 90 dB below its strongest band.
    const double peak = *std::max_element(pr.begin(), pr.end());
    // The third test asks the output's energy above the noise to be at least a thousandth (-30 dB)
    // of the reference's.
    for (int band = bands - 1; band >= 0; --band)
        if (pr[band] > peak * 1e-9 && pr[band] > 1000.0 * floor[band] &&
            po[band] - floor[band] >= (pr[band] - floor[band]) * 1e-3)
            return (band + 1) * 100.0;
    return 0.0;
}

}  // namespace tvq::quality
