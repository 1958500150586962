// Test and benchmark support for the codec: deterministic synthetic signals,
// a plug-in-style round trip through the C calls (with a frame packer that
// follows the frame layout bit by bit), and the quality metrics (SNR,
// segmental SNR, a simple noise-to-mask ratio, lag by cross-correlation).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tvq/codec.h"

namespace tvq::quality {

struct Signal {
    int rate = 44100;
    int channels = 1;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Signals (fixed seeds; levels well inside 16 bits unless noted).
Signal musicLike(int rate, int channels, double seconds, std::uint32_t seed = 1);
Signal speechLike(int rate, double seconds, std::uint32_t seed = 2);
Signal threeSines(int rate, int channels, double seconds);
Signal pinkNoise(int rate, double seconds, std::uint32_t seed = 3);
// Logarithmic sweep from f0 to f1 over the whole length.
Signal sweep(int rate, double seconds, double f0, double f1);
double sweepFrequency(double t, double seconds, double f0, double f1);
// Clicks every 0.5 s (first at 0.25 s) over a quiet tone; clickPositions gets
// their sample frames.
Signal clicks(int rate, double seconds, std::vector<std::size_t>* clickPositions);
// A full-scale square wave (+-32767).
Signal fullScaleSquare(int rate, int channels, double seconds, double freq);
Signal silence(int rate, int channels, double seconds);

// Frame packing in the layout the plug-in's frame coder uses.
struct BitStream {
    std::vector<std::uint8_t> bytes;
    std::size_t bits = 0;
    void put(std::uint32_t value, int width);
    std::uint32_t get(std::size_t& pos, int width) const;
};
// Appends one frame; returns the number of bits written. Sets *overflow when a
// value does not fit its width.
int packFrame(const TvqFrameIndex& idx, TvqConfig& config, int32* const* s0, int32* const* s1, bool encoder,
              BitStream& out, bool* overflow);
// Reads one frame at pos into idx; returns the bits read (-1 on a bad window type).
int unpackFrame(const BitStream& in, std::size_t& pos, TvqFrameIndex& idx, TvqConfig& config, int32* const* s0,
                int32* const* s1);

struct RoundTrip {
    bool ok = false;
    std::vector<std::int16_t> output;  // interleaved, (full frames + 1) x N frames
    int frameSize = 0;
    int fixedBits = 0;
    int framesCoded = 0;
    bool everyFrameExact = true;  // every packed frame had exactly F bits
    bool overflow = false;        // some value did not fit its field
    bool repackIdentical = true;  // every unpacked record packs to the same bits
    int blockTypeCounts[3] = {};
    int msFrames = 0;
    BitStream stream;  // the packed frames
};

// Encodes through tvqenc (mode), packs and unpacks every frame, decodes through
// tvqdec, discards the first two outputs and converts to 16 bits like the
// plug-in (limit +-32700, rounding half away from zero).
RoundTrip roundTrip(const Signal& in, int totalKbps, int mode, int revision = kCurrentRevision);
// The same with the encoder classes and explicit options (for experiments and
// the block-switching comparison); decoding still goes through tvqdec.
RoundTrip roundTripWith(const Signal& in, int totalKbps, const EncoderOptions& options,
                        int revision = kCurrentRevision);

// Header for a configuration in a format revision (the variant follows the rate).
TvqHeader makeHeader(int rate, int channels, int totalKbps, int revision = kCurrentRevision);

// Metrics. Lengths: the shorter of the two is used.
double snr(const Signal& ref, const std::vector<std::int16_t>& out);
double segmentalSnr(const Signal& ref, const std::vector<std::int16_t>& out);
// Lag of out against ref (samples per channel) maximising cross-correlation.
int bestLag(const Signal& ref, const std::vector<std::int16_t>& out, int maxLag);
struct Nmr {
    double meanDb = 0.0;        // 10 log10 of the mean noise-to-mask ratio
    double percentAbove = 0.0;  // band-frames above 0 dB
};
Nmr nmr(const Signal& ref, const std::vector<std::int16_t>& out);
// Audio bandwidth: the upper edge of the highest 100 Hz band whose level in
// out is within 30 dB of its level in ref. Bands where ref is more than 90 dB
// below its strongest band, or less than 30 dB above the rounding noise of
// 16-bit samples, do not count; that noise is taken off both levels.
// Long-term spectra, all channels.
double bandwidthHz(const Signal& ref, const std::vector<std::int16_t>& out);

}  // namespace tvq::quality
