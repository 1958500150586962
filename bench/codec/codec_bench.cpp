// codec-bench: prints, for every valid configuration, the quality (SNR,
// segmental SNR, NMR, bandwidth) of the codec on the synthetic music-like
// signal and the encoder and decoder speed (CPU time, one core, as multiples
// of real time). With --peers, the same metrics for ffmpeg's Opus, Vorbis and
// MP3 encoders at the same bit rate, when ffmpeg is installed.
//
//   codec-bench [--seconds S] [--mode M] [--peers] [--only RATE] [--revision R]
//   codec-bench --wav FILE --kbps TOTAL [--mode M] [--peers] [--revision R]...
//
// With --wav, a 16-bit PCM recording at a valid rate is measured at one total
// bit rate (no speeds); --revision may be given several times to compare
// format revisions side by side.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "wavefile/wav_header.h"
#include "tvq/quality.h"

using namespace tvq::quality;

namespace {

// Encoder and decoder throughput as multiples of real time. Both stay 0.0 when initialisation
// fails or no CPU time was measured, and printRow then shows them as 0.0x.
struct Speed {
    double encoder = 0.0, decoder = 0.0;
};

// Encoder and decoder speed through the C calls, in CPU time.
Speed measureSpeed(const Signal& s, int kbps, int mode, int revision) {
    Speed sp;
    TvqHeader h = makeHeader(s.rate, s.channels, kbps, revision);
    TvqFrameIndex e{}, d{};
    // Any non-zero result from either initialisation returns the zero Speed at once, without
    // coding anything.
    if (TvqEncInitialize(&h, mode, &e, 0) != 0 || TvqInitialize(&h, &d, 1) != 0) return sp;
    TvqConfig ecf, dcf;
    TvqEncGetConfInfo(&ecf);
    TvqGetConfInfo(&dcf);
    // The vector pointers are fetched once and reused by every packFrame and unpackFrame call
    // below.
    int32 *es0[4], *es1[4], *ds0[4], *ds1[4];
    TvqEncGetVectorInfo(es0, es1);
    TvqGetVectorInfo(ds0, ds1);
    const int N = TvqEncGetFrameSize(), C = s.channels;
    // Only whole frames are coded and any trailing partial frame is dropped. If N were 1024, 5 s
    // at 44100 Hz (220500 frames) would give 215 frames and leave 340 out.
    const size_t frames = s.frames() / N;
    std::vector<float> in(static_cast<size_t>(C) * N), out(in.size());
    BitStream stream;
    double encCpu = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        // Turns the interleaved input into channel-planar order for the encoder: channel c of
        // frame k goes to in[c * N + k].
        for (int k = 0; k < N; ++k)
            for (int c = 0; c < C; ++c) in[c * N + k] = s.samples[(f * N + k) * C + c];
        // Only TvqEncodeFrame falls inside the timed span, so bit packing is not counted as
        // encoder time.
        std::clock_t t0 = std::clock();
        TvqEncodeFrame(in.data(), &e);
        encCpu += static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        // Every frame is packed into one stream before any decoding, so the decode loop below
        // times decoding alone, on the bits the encoder really produced.
        packFrame(e, ecf, es0, es1, true, stream, nullptr);
    }
    // Read cursor into the stream, advanced by each unpackFrame call.
    size_t pos = 0;
    double decCpu = 0.0;
    for (size_t f = 0; f < frames; ++f) {
        unpackFrame(stream, pos, d, dcf, ds0, ds1);
        // Unpacking stays outside the timed span, just as packing does on the encoder side.
        std::clock_t t0 = std::clock();
        TvqDecodeFrame(&d, out.data());
        decCpu += static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    }
    // Audio duration of the frames actually coded. For example, 215 frames × 1024 / 44100 ≈ 4.99
    // s, and 0.5 s of encoder CPU then gives about 10x real time.
    const double seconds = static_cast<double>(frames) * N / s.rate;
    // A zero CPU total, which a coarse clock can produce, yields 0.0 instead of a division by
    // zero.
    sp.encoder = encCpu > 0 ? seconds / encCpu : 0.0;
    sp.decoder = decCpu > 0 ? seconds / decCpu : 0.0;
    TvqTerminate(&d);
    TvqEncTerminate(&e);
    return sp;
}

// Writes a 16-bit PCM WAV for ffmpeg: a canonical 44-byte header, then the samples as raw bytes in
// the host's byte order. The byte count is the sample count × 2.
void writeWav(const std::string& path, const Signal& s) {
    std::ofstream f(path, std::ios::binary);
    const std::uint32_t bytes = static_cast<std::uint32_t>(s.samples.size() * 2);
    const wavhdr::Header h =
        wavhdr::buildPcm(wavhdr::Form::Canonical44, s.channels, static_cast<std::uint32_t>(s.rate), 16, bytes);
    f.write(reinterpret_cast<const char*>(h.bytes), h.size);
    f.write(reinterpret_cast<const char*>(s.samples.data()), bytes);
}

// Runs a peer encoder and decodes back to the input's rate and channels;
// the result is aligned to the input by cross-correlation.
bool peer(const Signal& s, int kbps, const char* codec, const char* ext, std::vector<std::int16_t>* out) {
    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set, otherwise /tmp.
    const std::string dir = tmp ? tmp : "/tmp";
    const std::string wav = dir + "/codec-bench-in.wav", coded = dir + "/codec-bench-out." + std::string(ext),
                      raw = dir + "/codec-bench-out.raw";
    writeWav(wav, s);
    // Opus codes at 48 kHz only; ffmpeg resamples on the way in and back.
    const std::string rate = std::string(codec) == "libopus" ? " -ar 48000" : "";
    // Two chained ffmpeg runs: encode at the total bit rate, then decode to raw s16le at the
    // input's rate and channel count. Because of &&, the decode runs only if the encode succeeded.
    // A non-zero status from either run makes this return false, which printPeers reports as "not
    // available".
    std::string cmd = "ffmpeg -y -loglevel error -i " + wav + " -c:a " + codec + rate + " -b:a " +
                      std::to_string(kbps) + "k " + coded + " && ffmpeg -y -loglevel error -i " + coded + " -ar " +
                      std::to_string(s.rate) + " -ac " + std::to_string(s.channels) + " -f s16le " + raw;
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream f(raw, std::ios::binary);
    // Reads the whole raw file. The division by 2 drops an odd trailing byte.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> decoded(bytes.size() / 2);
    std::memcpy(decoded.data(), bytes.data(), decoded.size() * 2);
    // The peer's delay, from the first second (covers every peer's delay).
    Signal head = s;
    // The lag is searched on at most the first second, or on the whole signal if it is shorter.
    const size_t headFrames = std::min<size_t>(s.frames(), static_cast<size_t>(s.rate));
    head.samples.resize(headFrames * s.channels);
    // The decoded head holds 2048 frames more than the reference head, so an output delayed by up
    // to 2048 frames still covers the compared span.
    std::vector<std::int16_t> decodedHead(decoded.begin(),
                                          decoded.begin() + std::min(decoded.size(), (headFrames + 2048) * s.channels));
    // bestLag gets 2048, the same margin that was added to decodedHead.
    const int lag = bestLag(head, decodedHead, 2048);
    out->clear();
    // Output frame i takes decoded frame i + lag. Positions outside the decoded data become 0, so
    // the result always has exactly frames × channels samples. With lag 312, frame 0 is decoded
    // frame 312, and the last 312 frames are zero unless the decoded stream is that much longer.
    for (size_t i = 0; i < s.frames(); ++i)
        for (int c = 0; c < s.channels; ++c) {
            const long j = static_cast<long>(i) + lag;
            out->push_back(
                j >= 0 && static_cast<size_t>(j) * s.channels + c < decoded.size() ? decoded[j * s.channels + c] : 0);
        }
    // The temporary files are deleted only once alignment is done.
    std::remove(wav.c_str());
    std::remove(coded.c_str());
    std::remove(raw.c_str());
    return true;
}

// Prints one result row: SNR, segmental SNR, NMR with the share of values above 0 dB, and
// bandwidth in kHz. Speed columns appear only when sp is non-null; peer rows and --wav rows pass
// null.
void printRow(const char* who, const Signal& s, const std::vector<std::int16_t>& out, const Speed* sp) {
    const Nmr n = nmr(s, out);
    std::printf("  %-8s SNR %6.2f dB  segSNR %6.2f dB  NMR %6.2f dB (%4.1f%% > 0)  bw %5.1f kHz", who, snr(s, out),
                segmentalSnr(s, out), n.meanDb, n.percentAbove, bandwidthHz(s, out) / 1000.0);
    if (sp) std::printf("  enc %6.1fx  dec %6.1fx", sp->encoder, sp->decoder);
    std::printf("\n");
}

void printPeers(const Signal& s, int total) {
    // The fixed peer list: display name, ffmpeg encoder, and file extension of the coded file.
    const struct {
        const char *name, *codec, *ext;
    } peerCodecs[] = {{"opus", "libopus", "opus"}, {"vorbis", "libvorbis", "ogg"}, {"mp3", "libmp3lame", "mp3"}};
    for (const auto& p : peerCodecs) {
        std::vector<std::int16_t> out;
        // Each peer is coded at the same total bit rate as the tvq rows it sits under.
        if (peer(s, total, p.codec, p.ext, &out))
            printRow(p.name, s, out, nullptr);
        else
            std::printf("  %-8s (not available at this rate)\n", p.name);
    }
}

// A 16-bit PCM recording; false with the reason on stderr.
bool readWav(const std::string& path, Signal* s) {
    wavhdr::Info info;
    std::string why;
    // The reason from readFile goes to stderr and the caller exits with status 1.
    if (!wavhdr::readFile(path, info, &why)) {
        std::fprintf(stderr, "codec-bench: %s\n", why.c_str());
        return false;
    }
    // Only the PCM tag with 16 bits and one or two channels is accepted; anything else is named by
    // its format and rejected.
    if (info.encoding() != wavhdr::kTagPcm || info.bits != 16 || info.channels < 1 || info.channels > 2) {
        std::fprintf(stderr, "codec-bench: %s is %s with %d channels; 16-bit PCM mono or stereo needed\n", path.c_str(),
                     wavhdr::formatName(info).c_str(), info.channels);
        return false;
    }
    std::ifstream f(path, std::ios::binary);
    // Sample data starts at the offset given by the header, not at a fixed position.
    f.seekg(info.dataOffset);
    s->rate = static_cast<int>(info.rate);
    s->channels = info.channels;
    // Sized for the frames the header says are available.
    s->samples.resize(static_cast<size_t>(info.availableFrames()) * info.channels);
    f.read(reinterpret_cast<char*>(s->samples.data()), static_cast<std::streamsize>(s->samples.size() * 2));
    // Trims to what was actually read, rounded down to whole frames. For stereo, 10 bytes read
    // give 5 samples, which become 2 frames, so 4 samples are kept.
    s->samples.resize(static_cast<size_t>(f.gcount()) / 2 / info.channels * info.channels);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    // only = 0 means every rate. kbps = 0 is passed through unchanged when --wav is given without
    // --kbps.
    int mode = 264, only = 0, kbps = 0;
    bool peers = false;
    std::string wav;
    std::vector<int> revisions;
    // An option missing its value, or any unknown argument, prints usage and exits with status 2.
    // atoi and atof turn non-numeric values into 0.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wav") && i + 1 < argc)
            wav = argv[++i];
        else if (!std::strcmp(argv[i], "--kbps") && i + 1 < argc)
            kbps = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--revision") && i + 1 < argc)
            revisions.push_back(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--mode") && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--peers"))
            peers = true;
        else {
            std::fprintf(
                stderr,
                "usage: codec-bench [--seconds S] [--mode 4|16|32|264] [--peers] [--only RATE] [--revision R]\n"
                "       codec-bench --wav FILE --kbps TOTAL [--mode M] [--peers] [--revision R]...\n");
            return 2;
        }
    }
    // Without --revision, only the current revision is measured.
    if (revisions.empty()) revisions.push_back(tvq::kCurrentRevision);
    // Every requested revision must lie in 1 to kCurrentRevision; one outside that range exits
    // with status 2 before any work is done.
    for (int r : revisions)
        if (r < 1 || r > tvq::kCurrentRevision) {
            std::fprintf(stderr, "codec-bench: no revision %d (1 to %d)\n", r, tvq::kCurrentRevision);
            return 2;
        }
    // Line buffering makes each row appear as soon as it is printed, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // ffmpeg is probed once here, so a missing ffmpeg costs one message instead of a failure on
    // every row.
    if (peers && std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "ffmpeg not found: peers skipped (apt-get install ffmpeg)\n");
        peers = false;
    }
    // --wav mode measures a single file at one total rate and reports no speeds.
    if (!wav.empty()) {
        Signal s;
        if (!readWav(wav, &s)) return 1;
        std::printf("%s: %d Hz, %s, %.1f s, %d kbit/s\n", wav.c_str(), s.rate, s.channels == 2 ? "stereo" : "mono",
                    static_cast<double>(s.frames()) / s.rate, kbps);
        for (int r : revisions) {
            // The first revision that cannot code the file at this rate ends the run with status
            // 1; rows already printed stay.
            const RoundTrip rt = roundTrip(s, kbps, mode, r);
            if (!rt.ok) {
                std::fprintf(stderr, "codec-bench: %d kbit/s is not a valid rate for this file\n", kbps);
                return 1;
            }
            char who[16];
            // "tvq R" plus a revision number fits easily in 16 bytes.
            std::snprintf(who, sizeof who, "tvq R%d", r);
            printRow(who, s, rt.output, nullptr);
        }
        if (peers) printPeers(s, kbps);
        return 0;
    }
    const struct {
        int rate;
        std::vector<int> perChannel;
    } rows[] = {{48000, {40, 48, 64, 80, 96}}, {44100, {40, 48, 64, 80, 96}}, {22050, {20, 24, 32}}, {11025, {8, 10}}};
    std::printf("music-like signal, %.1f s, encoder mode %d\n", seconds, mode);
    for (const auto& row : rows) {
        // --only skips every row whose sample rate differs.
        if (only && row.rate != only) continue;
        // Stereo rows come before mono rows for each sample rate.
        for (int ch = 2; ch >= 1; --ch) {
            // One signal per sample rate and channel count, shared by all its bit rates and
            // revisions.
            const Signal s = musicLike(row.rate, ch, seconds);
            for (int kbps : row.perChannel) {
                const int total = kbps * ch;
                std::printf("%d Hz, %s, %d kbit/s\n", row.rate, ch == 2 ? "stereo" : "mono", total);
                for (int r : revisions) {
                    const RoundTrip rt = roundTrip(s, total, mode, r);
                    // The speed run codes the signal again, independently of roundTrip, whose
                    // output alone feeds the quality columns.
                    const Speed sp = measureSpeed(s, total, mode, r);
                    char who[16];
                    std::snprintf(who, sizeof who, "tvq R%d", r);
                    printRow(who, s, rt.output, &sp);
                }
                if (peers) printPeers(s, total);
            }
        }
    }
    // The encoder modes side by side on the default export setting.
    const Signal s = musicLike(44100, 2, seconds);
    std::printf("modes, 44100 Hz stereo 160 kbit/s\n");
    // Modes 4, 264 and 32, in that order, are compared at 160 kbit/s.
    for (int m : {4, 264, 32}) {
        // revisions.back() is the last --revision given, not necessarily the highest.
        const RoundTrip rt = roundTrip(s, 160, m, revisions.back());
        const Speed sp = measureSpeed(s, 160, m, revisions.back());
        char who[16];
        std::snprintf(who, sizeof who, "mode %d", m);
        printRow(who, s, rt.output, &sp);
    }
    return 0;
}
