// Opening files: the RIFF/WAVE header walk, its failures and the mended
// cases (sizes that would walk backwards, empty formats).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "wavefile/wav_header.h"
#include "wavefile/wavefile.h"

using testing_support::putLE16;
using testing_support::putLE32;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds RIFF/WAVE images byte by byte from chunk lists and checks two readers of them:
// WaveFile::Open on a temporary file, and wavhdr::read over an in-memory ReadAt callback.
// Table-driven cases pair each image with the expected outcome. On success that is format fields
// and frame counts; on failure it is the error detail or step. Together they pin the chunk walk,
// odd padding, oversized and wrapping sizes, and the format checks. Further tests cover how errors
// persist across opens, the PcmOnly tag rule, the byte-exact header forms from buildPcm and
// writeFields, and the reason text from readFile.
struct Chunk {
    std::string id;
    Bytes body;
    std::optional<std::uint32_t> size;  // declared size when it differs from the body
};

// Builds the 16-byte classic fmt body. bps rounds bits up to whole bytes, so 24 gives 3 and 12
// gives 2. Block align is bps*channels and byte rate is rate times that: 2 channels of 16-bit at
// 44100 give 4 and 176400. Zero channels or zero bits yield a zero align.
Bytes fmt(int tag, int channels, std::uint32_t rate, int bits) {
    Bytes b;
    const int bps = (bits + 7) / 8;
    putLE16(b, static_cast<std::uint16_t>(tag));
    putLE16(b, static_cast<std::uint16_t>(channels));
    putLE32(b, rate);
    putLE32(b, rate * static_cast<std::uint32_t>(bps * channels));
    putLE16(b, static_cast<std::uint16_t>(bps * channels));
    putLE16(b, static_cast<std::uint16_t>(bits));
    return b;
}

// Fills n bytes with i*7+1 truncated to 8 bits (1, 8, 15, ...), so the payload's first byte is
// never zero and each offset has a recognisable value.
Bytes ramp(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Lays out the 12-byte RIFF preamble, then each chunk as the first four characters of its id, a
// little-endian size and the body; an id shorter than four characters would be read past its end.
// An explicit size replaces the body length in the chunk header only, so the body bytes still
// follow and a walk that trusts the size lands elsewhere.
Bytes riff(const char* riffId, const char* waveId, const std::vector<Chunk>& chunks) {
    Bytes b(riffId, riffId + 4);
    putLE32(b, 0);  // the RIFF size is not used by readers
    b.insert(b.end(), waveId, waveId + 4);
    for (const Chunk& c : chunks) {
        b.insert(b.end(), c.id.begin(), c.id.begin() + 4);
        putLE32(b, c.size.value_or(static_cast<std::uint32_t>(c.body.size())));
        b.insert(b.end(), c.body.begin(), c.body.end());
        // RIFF keeps chunks at even offsets, so an odd body gets one zero pad byte. With an
        // explicit size no pad is added and the next chunk follows the body directly: {"junk",
        // ramp(3)} takes 12 bytes but {"junk", ramp(3), 3} takes 11.
        if (!c.size && (c.body.size() & 1)) b.push_back(0);
    }
    return b;
}

// Outcome of one open. On success the format fields and frames are compared; on failure only error
// and detail are, so the unused half stays zero. Aggregate initialisers fill the fields in
// declared order.
struct Expect {
    bool ok;
    int error;  // when !ok
    int detail;
    int channels = 0, bits = 0, bytesPerSample = 0;
    std::int64_t frames = 0;
};

}  // namespace

TEST(WaveHeader, Cases) {
    const Bytes fmt16 = fmt(1, 2, 44100, 16);
    // Frames are data bytes divided by fmt16's 4-byte frame, remainder dropped: 43 bytes give 10.
    // The declared size wins over bytes held, so 4000 gives 1000 though only 16 are present, and
    // 0x80000000 gives 0x20000000 only if read unsigned. 0xFFFFFFF8 is -8 when taken signed: the
    // junk body starts at 20, and 20 - 8 is 12, the junk header again. A signed reader would loop
    // there; the table expects a plain failure instead.
    const struct {
        const char* what;
        Bytes file;
        Expect e;
    } cases[] = {
        {"canonical",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(400), {}}}),
         {true, 0, 0, 2, 16, 2, 100}},
        {"small-letter riff and wave",
         riff("riff", "wave", {{"fmt ", fmt16, {}}, {"data", ramp(40), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"mixed-case riff and wave",
         riff("RiFf", "WaVe", {{"fmt ", fmt16, {}}, {"data", ramp(40), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"capital FMT", riff("RIFF", "WAVE", {{"FMT ", fmt16, {}}, {"data", ramp(40), {}}}), {false, 4, 2}},
        {"no data chunk", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(12), {}}}), {false, 4, 9}},
        {"capital DATA is not data",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"DATA", ramp(40), {}}}),
         {false, 4, 9}},
        {"float format tag",
         riff("RIFF", "WAVE", {{"fmt ", fmt(3, 2, 44100, 32), {}}, {"data", ramp(40), {}}}),
         {false, 4, 3}},
        {"odd chunk and its pad byte before fmt and data",
         riff("RIFF", "WAVE",
              {{"junk", ramp(3), {}}, {"fmt ", fmt16, {}}, {"odd ", ramp(5), {}}, {"data", ramp(8), {}}}),
         {true, 0, 0, 2, 16, 2, 2}},
        {"fact chunk skipped, frames from data",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"fact", {0xE8, 0x03, 0, 0}, {}}, {"data", ramp(12), {}}}),
         {true, 0, 0, 2, 16, 2, 3}},
        {"fmt with extension",
         riff("RIFF", "WAVE",
              {{"fmt ",
                [&] {
                    // Appends a zero cbSize, giving an 18-byte fmt body that declares no extra
                    // fields.
                    Bytes f = fmt16;
                    putLE16(f, 0);
                    return f;
                }(),
                {}},
               {"data", ramp(8), {}}}),
         {true, 0, 0, 2, 16, 2, 2}},
        {"24-bit opens",
         riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 48000, 24), {}}, {"data", ramp(60), {}}}),
         {true, 0, 0, 2, 24, 3, 10}},
        {"data size not a multiple of the frame",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(43), {}}}),
         {true, 0, 0, 2, 16, 2, 10}},
        {"data chunk cut short keeps the declared frames",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 4000}}),
         {true, 0, 0, 2, 16, 2, 1000}},
        {"data size above 2 GiB counts unsigned",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 0x80000000u}}),
         {true, 0, 0, 2, 16, 2, 0x20000000}},
        {"negative chunk size before fmt (would loop back onto itself)",
         riff("RIFF", "WAVE", {{"junk", ramp(8), 0xFFFFFFF8u}, {"fmt ", fmt16, {}}, {"data", ramp(8), {}}}),
         {false, 4, 2}},
        {"negative fmt size",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, 0xFFFFFFECu}, {"data", ramp(8), {}}}),
         {false, 4, 2}},
        {"negative chunk size after fmt (would loop back onto itself)",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0xFFFFFFF8u}, {"data", ramp(8), {}}}),
         {false, 4, 9}},
        {"chunk size far beyond the file",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0x7FFFFFFFu}}),
         {false, 4, 9}},
        {"zero channels",
         riff("RIFF", "WAVE", {{"fmt ", fmt(1, 0, 44100, 16), {}}, {"data", ramp(8), {}}}),
         {false, 4, 4}},
        {"zero bits", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 44100, 0), {}}, {"data", ramp(8), {}}}), {false, 4, 8}},
        {"negative bits",
         riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 44100, 0x8000), {}}, {"data", ramp(8), {}}}),
         {false, 4, 8}},
        {"not RIFF", riff("RIFX", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), {false, 4, 0}},
        {"not WAVE", riff("RIFF", "AVI ", {{"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), {false, 4, 1}},
        {"empty file", Bytes{}, {false, 4, 0}},
        {"ends in the RIFF size", Bytes{'R', 'I', 'F', 'F', 1}, {false, 4, 0}},
        {"ends before fmt", riff("RIFF", "WAVE", {}), {false, 4, 2}},
    };
    // One directory serves the whole table; every case overwrites case.wav before opening it.
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        const std::string p = dir.file("case.wav");
        testing_support::writeFile(p, c.file);
        // lastSystemError is global and keeps a code once set, so it is cleared per case to show
        // that header failures never record one.
        lastSystemError = 0;
        WaveFile w;
        const bool ok = w.Open(p.c_str(), 0);
        EXPECT_EQ(ok, c.e.ok) << c.what;
        EXPECT_EQ(lastSystemError, 0u) << c.what << ": a format failure is no system error";
        if (c.e.ok) {
            EXPECT_EQ(w.channels, c.e.channels) << c.what;
            EXPECT_EQ(w.bitsPerSample, c.e.bits) << c.what;
            EXPECT_EQ(w.bytesPerSample, c.e.bytesPerSample) << c.what;
            EXPECT_EQ(w.frames, c.e.frames) << c.what;
            // One start offset per channel, adjacent channels one sample apart: 2 bytes for
            // 16-bit, 3 for 24-bit. Every successful case has two channels, so index 1 exists once
            // the size check passes.
            ASSERT_EQ(w.channelStart.size(), static_cast<std::size_t>(w.channels)) << c.what;
            EXPECT_EQ(w.channelStart[1] - w.channelStart[0], w.bytesPerSample) << c.what;
            // Cursor 0 sits on the first payload byte (ramp starts 1, 8, 15 ...).
            unsigned char b[2] = {};
            // The expected bytes are the first two ramp values whatever the sample width, so this
            // pins where the payload begins rather than how samples are decoded.
            EXPECT_EQ(w.ReadFrames8(1, b), 1) << c.what;
            EXPECT_EQ(b[0], 1) << c.what;
            EXPECT_EQ(b[1], 8) << c.what;
        } else {
            // Every failing case here carries error 4. The detail tells which check failed and
            // matches the step wavhdr::read reports for the same images further down.
            EXPECT_EQ(w.error, c.e.error) << c.what;
            EXPECT_EQ(w.errorDetail, c.e.detail) << c.what;
        }
        // Close succeeds after a failed open as well as after a successful one.
        EXPECT_TRUE(w.Close()) << c.what;
    }
}

// writeWav makes a plain file. The file() accessors show that a read-only open (mode 0) holds one
// cursor and one cached block, and sampleRate comes back as a double.
TEST(WaveHeader, SampleRateAndFieldsOfTheCanonicalFixture) {
    testing_support::TempDir dir;
    const std::string p = dir.file("m.wav");
    testing_support::writeWav(p, 1, 8, 22050, {-128, 0, 127});
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 0));
    EXPECT_EQ(w.sampleRate, 22050.0);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.frames, 3);
    EXPECT_EQ(w.error, Waveform_::errNone);
    EXPECT_EQ(w.file().openState(), 1);
    EXPECT_EQ(w.file().writable(), 0);
    EXPECT_EQ(w.file().blockCount(), 1);
    EXPECT_EQ(w.file().cursorCount(), 1);
}

// bad.wav has a float fmt and no data chunk, yet fails with detail 3, so the format tag is checked
// before any search for data. The later successful open leaves error at errHeader; only the return
// value tells whether the last open worked.
TEST(WaveHeader, ErrorsStickUntilTheNextFailure) {
    testing_support::TempDir dir;
    testing_support::writeWav(dir.file("ok.wav"), 1, 16, 8000, {1, 2});
    testing_support::writeFile(dir.file("bad.wav"), riff("RIFF", "WAVE", {{"fmt ", fmt(3, 1, 8000, 32), {}}}));
    WaveFile w;
    EXPECT_FALSE(w.Open(dir.file("bad.wav").c_str(), 0));
    EXPECT_EQ(w.error, Waveform_::errHeader);
    EXPECT_EQ(w.errorDetail, 3);
    // Open on an open object closes it first; success leaves the old error.
    EXPECT_TRUE(w.Open(dir.file("ok.wav").c_str(), 0));
    EXPECT_EQ(w.error, Waveform_::errHeader);
    // ok.wav is mono 16-bit with two samples: 4 data bytes, 2 frames.
    EXPECT_EQ(w.frames, 2);
}

// ---- the header module on its own: what commands and writers see ---------

namespace {

// fmt of WAVE_FORMAT_EXTENSIBLE: the classic fields, cbSize 22, valid bits,
// channel mask and a sub-format GUID starting with the classic tag.
Bytes fmtExtensible(int subTag, int channels, std::uint32_t rate, int bits, int cbSize = 22) {
    // The extension always takes 22 bytes whatever cbSize says, 40 bytes of body in all. A cbSize
    // of 6 therefore declares a short extension over bytes that are still present, and the reader
    // is expected to trust cbSize and find no sub-format.
    Bytes b = fmt(0xFFFE, channels, rate, bits);
    putLE16(b, static_cast<std::uint16_t>(cbSize));
    putLE16(b, static_cast<std::uint16_t>(bits));
    putLE32(b, 3);
    putLE16(b, static_cast<std::uint16_t>(subTag));
    const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), rest, rest + 14);
    return b;
}

// Serves reads from the vector: 0 at or past the end, otherwise up to n bytes, fewer near the end,
// like a short file read. The lambda holds a reference, so the vector must outlive the callback;
// each test passes it straight into read.
wavhdr::ReadAt bytesReader(const Bytes& file) {
    return [&file](std::int64_t offset, void* dst, std::int64_t n) -> std::int64_t {
        if (offset >= static_cast<std::int64_t>(file.size())) return 0;
        const std::int64_t take = std::min<std::int64_t>(n, static_cast<std::int64_t>(file.size()) - offset);
        std::memcpy(dst, file.data() + offset, static_cast<std::size_t>(take));
        return take;
    };
}

}  // namespace

TEST(WavHeaderModule, ReadsFormatsAndNamesWhatItCannotHandle) {
    const Bytes fmt16 = fmt(1, 2, 44100, 16);
    // declared comes from the data chunk's size and available from the bytes actually in the file,
    // both in frames. 4000 declared bytes over 16 held give 1000 and 4, and 0xFFFFFFFC gives
    // 0x3FFFFFFF. Under TagRule::Any, formats WaveFile cannot handle still read as ok and are only
    // named by unhandled().
    const struct {
        const char* what;
        Bytes file;
        bool ok;
        int step;               // when !ok
        const char* unhandled;  // Unhandled(): "" for 8/16-bit PCM
        std::int64_t declared, available;
    } cases[] = {
        {"canonical 16-bit", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(400), {}}}), true, -1, "", 100,
         100},
        {"8-bit mono", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 1, 8000, 8), {}}, {"data", ramp(7), {}}}), true, -1, "", 7,
         7},
        {"extensible 16-bit PCM is PCM",
         riff("RIFF", "WAVE", {{"fmt ", fmtExtensible(1, 2, 48000, 16), {}}, {"data", ramp(40), {}}}), true, -1, "", 10,
         10},
        {"extensible 24-bit PCM",
         riff("RIFF", "WAVE", {{"fmt ", fmtExtensible(1, 2, 48000, 24), {}}, {"data", ramp(60), {}}}), true, -1,
         "24-bit PCM", 10, 10},
        {"extensible float",
         riff("RIFF", "WAVE", {{"fmt ", fmtExtensible(3, 2, 48000, 32), {}}, {"data", ramp(16), {}}}), true, -1,
         "32-bit float", 2, 2},
        {"extensible with a short extension has no sub-format",
         riff("RIFF", "WAVE", {{"fmt ", fmtExtensible(1, 2, 48000, 16, 6), {}}, {"data", ramp(8), {}}}), true, -1,
         "an extensible format without a sub-format", 2, 2},
        {"24-bit PCM", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 2, 48000, 24), {}}, {"data", ramp(60), {}}}), true, -1,
         "24-bit PCM", 10, 10},
        {"32-bit PCM", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 1, 48000, 32), {}}, {"data", ramp(8), {}}}), true, -1,
         "32-bit PCM", 2, 2},
        {"32-bit float", riff("RIFF", "WAVE", {{"fmt ", fmt(3, 2, 44100, 32), {}}, {"data", ramp(16), {}}}), true, -1,
         "32-bit float", 2, 2},
        {"mu-law", riff("RIFF", "WAVE", {{"fmt ", fmt(7, 1, 8000, 8), {}}, {"data", ramp(5), {}}}), true, -1, "mu-law",
         5, 5},
        {"unknown tag", riff("RIFF", "WAVE", {{"fmt ", fmt(0x55, 2, 44100, 0x10), {}}, {"data", ramp(4), {}}}), true,
         -1, "format 0x0055", 1, 1},
        {"alignment that is not the frame size",
         riff("RIFF", "WAVE",
              {{"fmt ",
                [] {
                    Bytes f = fmt(1, 2, 44100, 16);
                    // Byte 12 of the fmt body is the low byte of block align, after tag, channels,
                    // rate and byte rate, so this declares a 3-byte frame for a 4-byte layout.
                    f[12] = 3;
                    return f;
                }(),
                {}},
               {"data", ramp(8), {}}}),
         true, -1, "a frame size of 3 bytes for 2 channels of 16-bit PCM", 2, 2},
        {"odd chunks padded before fmt and data",
         riff("RIFF", "WAVE",
              {{"junk", ramp(3), {}}, {"fmt ", fmt16, {}}, {"odd ", ramp(5), {}}, {"data", ramp(8), {}}}),
         true, -1, "", 2, 2},
        {"data cut short: declared and held differ",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 4000}}), true, -1, "", 1000, 4},
        {"data above 2 GiB on a short file",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"data", ramp(16), 0xFFFFFFFCu}}), true, -1, "", 0x3FFFFFFF, 4},
        {"zero channels", riff("RIFF", "WAVE", {{"fmt ", fmt(1, 0, 44100, 16), {}}, {"data", ramp(8), {}}}), false, 4,
         "", 0, 0},
        {"negative size before fmt",
         riff("RIFF", "WAVE", {{"junk", ramp(8), 0xFFFFFFF8u}, {"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), false, 2,
         "", 0, 0},
        {"negative size after fmt",
         riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0xFFFFFFF8u}, {"data", ramp(8), {}}}), false, 9,
         "", 0, 0},
        {"chunk far beyond the file", riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}, {"LIST", ramp(8), 0x7FFFFFFFu}}),
         false, 9, "", 0, 0},
        {"fmt cut short",
         [&] {
             Bytes f = riff("RIFF", "WAVE", {{"fmt ", fmt16, {}}});
             // 12 bytes of RIFF preamble and 8 of fmt chunk header leave 6 of the 16 fmt body
             // bytes.
             f.resize(26);
             return f;
         }(),
         false, 5, "", 0, 0},
        {"not WAVE", riff("RIFF", "AVI ", {{"fmt ", fmt16, {}}, {"data", ramp(8), {}}}), false, 1, "", 0, 0},
    };
    for (const auto& c : cases) {
        wavhdr::Info info;
        const wavhdr::Status s =
            wavhdr::read(bytesReader(c.file), static_cast<std::int64_t>(c.file.size()), info, wavhdr::TagRule::Any);
        EXPECT_EQ(s.ok, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(s.step, c.step) << c.what;
            // Every failure also comes with non-empty text.
            EXPECT_FALSE(wavhdr::failureText(s).empty()) << c.what;
            continue;
        }
        // Empty for layouts WaveFile handles, otherwise a phrase naming the format.
        EXPECT_EQ(wavhdr::unhandled(info), c.unhandled) << c.what;
        EXPECT_EQ(info.declaredFrames(), c.declared) << c.what;
        EXPECT_EQ(info.availableFrames(), c.available) << c.what;
        EXPECT_EQ(info.truncated(), c.declared != c.available) << c.what;
        // The payload starts where the data chunk's body starts.
        EXPECT_EQ(c.file[static_cast<std::size_t>(info.dataOffset) - 8], 'd') << c.what;
    }
}

// Under PcmOnly, extensible PCM is accepted and reported with kTagPcm, so encoding() gives the
// sub-format's tag. Float, extensible float and an extensible format whose cbSize leaves out the
// sub-format all fail at the tag step with tagRefused set.
TEST(WavHeaderModule, PcmOnlyTakesExtensiblePcmAndRefusesOtherEncodingsAtTheTagStep) {
    const struct {
        const char* what;
        Bytes fmt;
        bool ok;
    } cases[] = {
        {"plain PCM", fmt(1, 2, 48000, 16), true},
        {"extensible PCM", fmtExtensible(1, 2, 48000, 16), true},
        {"extensible float", fmtExtensible(3, 2, 48000, 32), false},
        {"extensible without its sub-format", fmtExtensible(1, 2, 48000, 16, 6), false},
        {"plain float", fmt(3, 2, 48000, 32), false},
    };
    for (const auto& c : cases) {
        const Bytes file = riff("RIFF", "WAVE", {{"fmt ", c.fmt, {}}, {"data", ramp(8), {}}});
        wavhdr::Info info;
        const wavhdr::Status s =
            wavhdr::read(bytesReader(file), static_cast<std::int64_t>(file.size()), info, wavhdr::TagRule::PcmOnly);
        EXPECT_EQ(s.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(info.encoding(), wavhdr::kTagPcm) << c.what;
            EXPECT_EQ(info.declaredFrames(), 2) << c.what;
            continue;
        }
        EXPECT_TRUE(s.tagRefused) << c.what;
        EXPECT_EQ(s.step, wavhdr::kStepTag) << c.what;
        EXPECT_EQ(wavhdr::failureText(s), "not PCM") << c.what;
    }
}

TEST(WavHeaderModule, WrittenFormsAreByteExactAndReadBack) {
    // Golden bytes of each form for 2 channels of 16-bit at 44100 Hz holding
    // 3 frames (12 bytes).
    const struct {
        wavhdr::Form form;
        Bytes golden;
    } cases[] = {
        {wavhdr::Form::Canonical44,
         {'R', 'I', 'F',  'F',  48, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0,  0, 1, 0,
          2,   0,   0x44, 0xAC, 0,  0, 0x10, 0xB1, 2,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a', 12, 0, 0, 0}},
        {wavhdr::Form::Fact56,
         {'R', 'I', 'F', 'F', 60, 0,    0,    0, 'W', 'A',  'V',  'E', 'f', 'm', 't', ' ', 16, 0,   0,
          0,   1,   0,   2,   0,  0x44, 0xAC, 0, 0,   0x10, 0xB1, 2,   0,   4,   0,   16,  0,  'f', 'a',
          'c', 't', 4,   0,   0,  0,    3,    0, 0,   0,    'd',  'a', 't', 'a', 12,  0,   0,  0}},
        {wavhdr::Form::Extended58,
         {'R', 'I', 'F', 'F', 62,   0,    0, 0, 'W',  'A',  'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0,   0,
          1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 2,   0,   4,   0,   16,  0,   0,  0, 'f', 'a',
          'c', 't', 4,   0,   0,    0,    3, 0, 0,    0,    'd', 'a', 't', 'a', 12,  0,   0,  0}},
    };
    for (const auto& c : cases) {
        // 12 data bytes are 3 frames of 2 channels at 16 bits.
        const wavhdr::Header h = wavhdr::buildPcm(c.form, 2, 44100, 16, 12);
        ASSERT_EQ(h.size, wavhdr::headerSize(c.form));
        EXPECT_EQ(Bytes(h.bytes, h.bytes + h.size), c.golden) << h.size;
        // The RIFF size counts everything after its own 8 bytes, so the rest of the header takes
        // h.size - 8 of the 32-bit range and data may have the remainder. A 58-byte header leaves
        // 0xFFFFFFFF - 50.
        EXPECT_EQ(wavhdr::maxDataBytes(c.form), 0xFFFFFFFFu - static_cast<std::uint32_t>(h.size - 8));

        // The field table covers every byte once, in order.
        const wavhdr::FieldSpan* spans = nullptr;
        // Spans must start at 0, follow each other without gaps or overlap, and end at h.size.
        const int n = wavhdr::fieldSpans(c.form, &spans);
        int at = 0;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(spans[i].at, at) << h.size;
            at += spans[i].size;
        }
        EXPECT_EQ(at, h.size);

        // Written field by field: the same bytes, one call a field; the
        // first field whose write fails is the one named.
        Bytes written;
        int calls = 0;
        // nullptr means every field was written; the callback gets each field's bytes and length,
        // one call per span.
        EXPECT_EQ(wavhdr::writeFields(c.form, h,
                                      [&](const unsigned char* p, int k) {
                                          ++calls;
                                          written.insert(written.end(), p, p + k);
                                          return true;
                                      }),
                  nullptr);
        EXPECT_EQ(written, c.golden);
        EXPECT_EQ(calls, n);
        calls = 0;
        // The callback fails on its sixth call (++calls < 6 is false once calls reaches 6).
        // Writing stops there with no further calls, and the returned pointer is the sixth span.
        EXPECT_EQ(wavhdr::writeFields(c.form, h, [&](const unsigned char*, int) { return ++calls < 6; }), &spans[5]);
        EXPECT_EQ(calls, 6);

        // Finalising rewrites the three sizes; the result reads back.
        wavhdr::Header g = wavhdr::buildPcm(c.form, 2, 44100, 16, 0);
        g.setSizes(12, 3);
        EXPECT_EQ(Bytes(g.bytes, g.bytes + g.size), c.golden) << h.size;
        Bytes file(g.bytes, g.bytes + g.size);
        // 12 zero bytes of payload, so available frames are 3 and nothing is truncated.
        file.resize(file.size() + 12);
        wavhdr::Info info;
        ASSERT_TRUE(
            wavhdr::read(bytesReader(file), static_cast<std::int64_t>(file.size()), info, wavhdr::TagRule::Any).ok);
        EXPECT_EQ(info.dataOffset, h.size);
        EXPECT_EQ(info.availableFrames(), 3);
        EXPECT_FALSE(info.truncated());
    }
}

// readFile reports its reason through why, and only substrings are checked. The cases are a
// missing path, a directory, a 5-byte non-RIFF file, then a stereo 16-bit file of four samples
// giving 2 frames.
TEST(WavHeaderModule, ReadFileNamesTheReason) {
    testing_support::TempDir dir;
    wavhdr::Info info;
    std::string why;
    EXPECT_FALSE(wavhdr::readFile(dir.file("missing.wav"), info, &why));
    EXPECT_NE(why.find("no such file or directory"), std::string::npos) << why;
    EXPECT_FALSE(wavhdr::readFile(dir.path(), info, &why));
    EXPECT_NE(why.find("is a directory"), std::string::npos) << why;
    testing_support::writeFile(dir.file("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(wavhdr::readFile(dir.file("text.wav"), info, &why));
    EXPECT_NE(why.find("not a RIFF/WAVE file"), std::string::npos) << why;
    testing_support::writeWav(dir.file("ok.wav"), 2, 16, 44100, {1, 2, 3, 4});
    EXPECT_TRUE(wavhdr::readFile(dir.file("ok.wav"), info, &why));
    EXPECT_EQ(info.availableFrames(), 2);
    EXPECT_EQ(info.rate, 44100u);
}
