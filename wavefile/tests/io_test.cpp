// Sample, frame and channel I/O, the block cache, the written header, and
// system errors.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/tests/shortcut_builder.h"
#include "testing/testing.h"
#include "wavefile/wavefile.h"

using testing_support::getLE16;
using testing_support::getLE32;
using testing_support::readFile;
using testing_support::TempDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Exercises WaveFile end to end on real temporary files. setFormat fills the public fields Create
// reads, and Read and Write calls move samples through the file's cursors and a cache of
// kBlock-byte blocks. Close stores cached blocks and, for a created file, rewrites the header from
// frames, so writers set frames before closing. Results are checked against raw bytes, an
// independent reader and, when installed, SoX. Other tests cover seeking, truncated data, shortcut
// files, and the codes in the global lastSystemError, which keeps its first code until cleared,
// including failures injected through the platform fault hooks.
constexpr int kBlock = CacheBlock::kSize;

// frames is reset because Close writes whatever the caller later stores there; the bit count is
// narrowed to short16.
void setFormat(WaveFile& w, int channels, int bits, double rate) {
    w.channels = channels;
    w.bitsPerSample = static_cast<short16>(bits);
    w.sampleRate = rate;
    w.frames = 0;
}

// Deterministic 16-bit value of sample i.
short16 val(std::int64_t i) { return static_cast<short16>((i * 2654435761LL) >> 7); }

}  // namespace

TEST(WaveIo, EightBitConversionBothWays) {
    TempDir dir;
    // Reading: stored 0x00, 0x80, 0xFF are -128, 0, 127.
    const std::string in = dir.file("in8.wav");
    testing_support::writeWav(in, 1, 8, 8000, {-128, 0, 127});
    WaveFile r;
    ASSERT_TRUE(r.Open(in.c_str(), 0));
    short16 mono[3] = {};
    short16* bufs[] = {mono};
    // 8-bit data is stored unsigned with 128 added, and both ReadChannels and ReadSample8 give it
    // back signed.
    EXPECT_EQ(r.ReadChannels(3, bufs), 3);
    EXPECT_EQ(mono[0], -128);
    EXPECT_EQ(mono[1], 0);
    EXPECT_EQ(mono[2], 127);
    // SeekFrame takes channel, frame and cursor, as the FrameOffset and seek checks in the
    // single-sample test show.
    ASSERT_TRUE(r.SeekFrame(0, 0, 0));
    signed char s = 0;
    ASSERT_TRUE(r.ReadSample8(&s));
    EXPECT_EQ(s, -128);
    ASSERT_TRUE(r.ReadSample8(&s));
    ASSERT_TRUE(r.ReadSample8(&s));
    EXPECT_EQ(s, 127);
    // Reading past the last sample fails and leaves errRead.
    EXPECT_FALSE(r.ReadSample8(&s));
    EXPECT_EQ(r.error, Waveform_::errRead);

    // Writing: -128, 0, 127, 200 are stored 0x00, 0x80, 0xFF, 0x48 (stereo).
    const std::string out = dir.file("out8.wav");
    WaveFile w;
    setFormat(w, 2, 8, 8000);
    ASSERT_TRUE(w.Create(out.c_str()));
    // Writing adds 128 and keeps the low byte without clamping: 200 + 128 = 328, stored as 328 -
    // 256 = 72 (0x48).
    const short16 left[] = {-128, 127}, right[] = {0, 200};
    const short16* wb[] = {left, right};
    EXPECT_EQ(w.WriteChannels(2, wb), 2);
    w.frames = 2;
    ASSERT_TRUE(w.Close());
    const Bytes f = readFile(out);
    // A 58-byte header, then 4 interleaved bytes for 2 frames of 2 channels.
    ASSERT_EQ(f.size(), 62u);
    EXPECT_EQ(Bytes(f.begin() + 58, f.end()), (Bytes{0x00, 0x80, 0xFF, 0x48}));
    // WriteSample8 stores the byte unchanged.
    WaveFile m;
    setFormat(m, 1, 8, 8000);
    ASSERT_TRUE(m.Create(out.c_str()));
    EXPECT_TRUE(m.WriteSample8(0x12));
    m.frames = 1;
    ASSERT_TRUE(m.Close());
    EXPECT_EQ(readFile(out).back(), 0x12);
}

TEST(WaveIo, ChannelLayoutsRoundTrip) {
    TempDir dir;
    const struct {
        int channels, bits;
        bool supported;
    } cases[] = {{1, 8, true},  {1, 16, true}, {2, 8, true},   {2, 16, true}, {3, 16, true},
                 {6, 16, true}, {3, 8, false}, {2, 24, false}, {1, 12, false}};
    const int n = 40000;  // several pieces of 16,384 frames
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.bits << " bits");
        std::vector<std::vector<short16>> data(c.channels, std::vector<short16>(n));
        for (int j = 0; j < c.channels; ++j)
            for (int i = 0; i < n; ++i) {
                short16 v = val(i * 13 + j);
                // 8-bit cases keep the top byte so values fit -128..127.
                if (c.bits == 8) v = static_cast<short16>(v >> 8);
                data[j][i] = v;
            }
        std::vector<const short16*> in;
        for (auto& d : data) in.push_back(d.data());
        const std::string p = dir.file("c.wav");
        WaveFile w;
        setFormat(w, c.channels, c.bits, 44100);
        ASSERT_TRUE(w.Create(p.c_str()));
        // Unsupported layouts write nothing and return 0 rather than -1, leaving a header-only
        // file of 58 bytes.
        const int put = w.WriteChannels(n, in.data());
        EXPECT_EQ(put, c.supported ? n : 0);
        w.frames = put;
        ASSERT_TRUE(w.Close());
        if (!c.supported) {
            EXPECT_EQ(readFile(p).size(), 58u);
            // Reading a file of that layout delivers nothing either.
            Bytes raw = readFile(p);
            // Appends 3 frames of 0x11 and sets the data size at offset 54 to their length. For 2
            // channels of 24-bit that is 3*3*2 = 18 bytes, small enough for the low byte alone.
            raw.resize(58 + 3 * ((c.bits + 7) / 8) * c.channels, 0x11);
            for (int k = 0; k < 4; ++k) raw[54 + k] = 0;
            raw[54] = static_cast<std::uint8_t>(3 * ((c.bits + 7) / 8) * c.channels);
            testing_support::writeFile(p, raw);
            WaveFile r;
            ASSERT_TRUE(r.Open(p.c_str(), 0));
            EXPECT_EQ(r.frames, 3);
            std::vector<std::vector<short16>> got(c.channels, std::vector<short16>(3));
            std::vector<short16*> out;
            for (auto& g : got) out.push_back(g.data());
            // The file opens and reports 3 frames, but ReadChannels converts none of them.
            EXPECT_EQ(r.ReadChannels(3, out.data()), 0);
            continue;
        }
        // An independent reader sees the interleaved samples.
        const auto wav = testing_support::readWav(p);
        ASSERT_TRUE(wav.ok);
        ASSERT_EQ(wav.frames(), static_cast<std::uint32_t>(n));
        for (int i = 0; i < n; i += 997)
            for (int j = 0; j < c.channels; ++j) ASSERT_EQ(wav.samples[i * c.channels + j], data[j][i]);
        // ReadChannels gives them back, asked for more than there is.
        WaveFile r;
        ASSERT_TRUE(r.Open(p.c_str(), 0));
        std::vector<std::vector<short16>> got(c.channels, std::vector<short16>(n + 100));
        std::vector<short16*> out;
        for (auto& g : got) out.push_back(g.data());
        // Asking for 100 frames more than exist returns n and leaves the extra slots untouched; a
        // count of 0 returns 0.
        EXPECT_EQ(r.ReadChannels(n + 100, out.data()), n);
        for (int j = 0; j < c.channels; ++j)
            EXPECT_TRUE(std::equal(data[j].begin(), data[j].end(), got[j].begin())) << "channel " << j;
        EXPECT_EQ(r.ReadChannels(0, out.data()), 0);
    }
}

TEST(WaveIo, SingleSamplesSeekAndFrameOffset) {
    TempDir dir;
    const std::string p = dir.file("s.wav");
    testing_support::writeWav(p, 2, 16, 8000, {10, -10, 20, -20, 30, -30});
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 0));
    // writeWav writes a 44-byte header. The offset is 44 + channel*2 + frame*4, so channel 1 of
    // frame 2 is 54, and a stereo file has no channel 2.
    EXPECT_EQ(w.FrameOffset(0, 0), 44);
    EXPECT_EQ(w.FrameOffset(1, 2), 44 + 2 + 2 * 4);
    EXPECT_EQ(w.FrameOffset(2, 0), -1) << "no such channel";
    ASSERT_TRUE(w.SeekFrame(1, 1, 0));
    short16 v = 0;
    ASSERT_TRUE(w.ReadSample16(&v));
    EXPECT_EQ(v, -20);
    ASSERT_TRUE(w.ReadSample16(&v));
    EXPECT_EQ(v, 30);
    EXPECT_FALSE(w.SeekFrame(0, -12, 0)) << "a position before the file";
    EXPECT_FALSE(w.SeekFrame(0, 0, 1)) << "no such cursor";
    // INT64_MAX/2 frames times a 4-byte frame exceeds int64, so the seek is refused.
    EXPECT_FALSE(w.SeekFrame(0, INT64_MAX / 2, 0)) << "offset overflow";
    ASSERT_TRUE(w.SeekFrame(0, 2, 0));
    short16 buf[8] = {};
    // From frame 2, the last of three, only one frame remains; buf[1] is its channel 1 sample.
    EXPECT_EQ(w.ReadFrames16(4, buf), 1) << "stops at the end of the file";
    EXPECT_EQ(buf[1], -30);
    EXPECT_EQ(w.ReadFrames16(4, buf), 0);
    EXPECT_FALSE(w.ReadSample16(&v));
    EXPECT_EQ(w.error, Waveform_::errRead);
}

TEST(WaveIo, TruncatedDataReadsStopAtTheEnd) {
    TempDir dir;
    const std::string p = dir.file("t.wav");
    Bytes b = testing_support::makeWav(1, 16, 8000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    b.resize(44 + 7);  // three whole samples and half of one
    testing_support::writeFile(p, b);
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 0));
    // frames comes from the declared size (10), but reads deliver only the 3 whole samples
    // present; the half sample is dropped.
    EXPECT_EQ(w.frames, 10);
    short16 buf[10] = {};
    short16* bufs[] = {buf};
    EXPECT_EQ(w.ReadChannels(10, bufs), 3);
    EXPECT_EQ(buf[2], 3);
}

TEST(WaveIo, CrossesBlockBoundariesWithOneCursor) {
    TempDir dir;
    const std::string p = dir.file("big.wav");
    // 3.5 blocks of stereo 16-bit written in odd-sized pieces.
    const std::int64_t total = (7LL * kBlock / 2) / 4;
    WaveFile w;
    setFormat(w, 2, 16, 44100);
    ASSERT_TRUE(w.Create(p.c_str()));
    std::vector<short16> buf(2 * 10007);
    std::int64_t done = 0;
    while (done < total) {
        const int k = static_cast<int>(std::min<std::int64_t>(10007, total - done));
        for (int i = 0; i < 2 * k; ++i) buf[i] = val(2 * done + i);
        ASSERT_EQ(w.WriteFrames16(k, buf.data()), k);
        done += k;
    }
    EXPECT_EQ(w.file().blockCount(), 1) << "one cursor uses one block";
    w.frames = done;
    ASSERT_TRUE(w.Close());
    const Bytes f = readFile(p);
    // All data follows the 58-byte header; every 4099th sample is compared.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(58 + total * 4));
    for (std::int64_t i = 0; i < 2 * total; i += 4099)
        ASSERT_EQ(static_cast<short16>(getLE16(&f[58 + 2 * i])), val(i)) << i;

    WaveFile r;
    ASSERT_TRUE(r.Open(p.c_str(), 0));
    EXPECT_EQ(r.frames, total);
    done = 0;
    for (;;) {
        // Reads in pieces until 0 comes back; a negative count fails the test.
        const int got = r.ReadFrames16(10007, buf.data());
        ASSERT_GE(got, 0);
        if (got == 0) break;
        for (int i = 0; i < 2 * got; ++i) ASSERT_EQ(buf[i], val(2 * done + i)) << done;
        done += got;
    }
    EXPECT_EQ(done, total);
    EXPECT_EQ(r.file().blockCount(), 1);
}

TEST(WaveIo, TwoCursorsKeepTheirOwnBlocks) {
    TempDir dir;
    const std::string p = dir.file("two.wav");
    const int samples = 3 * kBlock / 2;  // 3 blocks of mono 16-bit
    {
        std::vector<short16> all(samples);
        for (int i = 0; i < samples; ++i) all[i] = val(i);
        testing_support::writeWav16(p, 1, 8000, all);
    }
    WaveFile w;
    // Mode 1 opens for reading and writing; AddCursor returns the new cursor's index, 1 beside
    // cursor 0.
    ASSERT_TRUE(w.Open(p.c_str(), 1));
    const int c1 = w.file().AddCursor();
    ASSERT_EQ(c1, 1);
    // Cursor 0 reads from just before the first boundary, cursor 1 from just
    // before the second, in alternation, each crossing its boundary.
    const std::int64_t s0 = (kBlock - 44 - 6) / 2, s1 = (2 * kBlock - 44 - 10) / 2;
    ASSERT_TRUE(w.SeekFrame(0, s0, 0));
    ASSERT_TRUE(w.SeekFrame(0, s1, c1));
    FileCursor& a = w.file().cursor(0);
    for (int step = 0; step < 6; ++step) {
        unsigned char x[4], y[4];
        ASSERT_EQ(a.Read(4, x), 4);
        ASSERT_EQ(w.file().cursor(c1).Read(4, y), 4);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(static_cast<short16>(getLE16(x + 2 * k)), val(s0 + 2 * step + k));
            EXPECT_EQ(static_cast<short16>(getLE16(y + 2 * k)), val(s1 + 2 * step + k));
        }
    }
    EXPECT_EQ(w.file().blockCount(), 2) << "two cursors, two blocks";
    // Writes through both cursors across the same boundaries, then Close
    // stores them (mode 1: the header stays as it was).
    ASSERT_TRUE(w.SeekFrame(0, s0, 0));
    ASSERT_TRUE(w.SeekFrame(0, s1, c1));
    const unsigned char ones[8] = {1, 1, 1, 1, 1, 1, 1, 1}, twos[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    // 4 writes of 8 bytes per cursor overwrite 16 samples each, the 0 <= i < 16 range checked
    // afterwards; the 2 samples on either side keep their values.
    for (int step = 0; step < 4; ++step) {
        ASSERT_EQ(a.Write(8, ones), 8);
        ASSERT_EQ(w.file().cursor(c1).Write(8, twos), 8);
    }
    ASSERT_TRUE(w.Close());
    const Bytes f = readFile(p);
    ASSERT_EQ(f.size(), static_cast<std::size_t>(44 + 2 * samples));
    for (int i = -2; i < 18; ++i) {
        const std::int64_t i0 = s0 + i, i1 = s1 + i;
        const short16 e0 = (i >= 0 && i < 16) ? 0x0101 : val(i0);
        const short16 e1 = (i >= 0 && i < 16) ? 0x0202 : val(i1);
        EXPECT_EQ(static_cast<short16>(getLE16(&f[44 + 2 * i0])), e0) << i;
        EXPECT_EQ(static_cast<short16>(getLE16(&f[44 + 2 * i1])), e1) << i;
    }
    // Offset 40 is the data size in the 44-byte header; mode 1 does not rewrite it.
    EXPECT_EQ(getLE32(&f[40]), static_cast<std::uint32_t>(2 * samples)) << "header untouched";
}

TEST(WaveIo, CreatedHeaderIsRewrittenOnClose) {
    TempDir dir;
    const std::string p = dir.file("h.wav");
    WaveFile w;
    setFormat(w, 2, 16, 44100);
    ASSERT_TRUE(w.Create(p.c_str()));
    // Created files carry a 58-byte header, so channel 0 starts at 58 and channel 1 one 16-bit
    // sample later.
    EXPECT_EQ(w.channelStart, (std::vector<std::int64_t>{58, 60}));
    // After Flush the file holds only the header: a RIFF size of 58 - 8 = 50 and a data size of 0.
    ASSERT_TRUE(w.file().Flush());
    Bytes f = readFile(p);
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(getLE32(&f[4]), 50u);
    EXPECT_EQ(getLE32(&f[54]), 0u);
    const short16 s[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(w.WriteFrames16(3, s), 3);
    w.frames = 3;
    ASSERT_TRUE(w.Close());
    f = readFile(p);
    // 58 header bytes plus 3 frames of 4 bytes.
    ASSERT_EQ(f.size(), 70u);
    Bytes expect = {'R', 'I', 'F', 'F', 62,   0,    0, 0, 'W',  'A',  'V',  'E', 'f', 'm', 't', ' ', 18, 0, 0,   0,
                    1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,   4,   0,   16,  0,   0,  0, 'f', 'a',
                    'c', 't', 4,   0,   0,    0,    3, 0, 0,    0,    'd',  'a', 't', 'a', 12,  0,   0,  0};
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 58), expect);
    EXPECT_EQ(w.file().openState(), 0);
    EXPECT_TRUE(w.Close()) << "closing a closed object is harmless";

    // A writer that never sets frames leaves data behind a header that
    // declares none; the sample rate is truncated.
    WaveFile z;
    // Rate 11025.9 is stored as 11025, and with 1 channel of 8 bits the byte rate at offset 28 is
    // the same number.
    setFormat(z, 1, 8, 11025.9);
    ASSERT_TRUE(z.Create(p.c_str()));
    const unsigned char b[4] = {1, 2, 3, 4};
    ASSERT_EQ(z.WriteFrames8(4, b), 4);
    ASSERT_TRUE(z.Close());
    f = readFile(p);
    // The 4 written bytes are kept (58 + 4 = 62) while the data size stays 0, since frames was
    // never set.
    ASSERT_EQ(f.size(), 62u);
    EXPECT_EQ(getLE32(&f[54]), 0u);
    EXPECT_EQ(getLE32(&f[24]), 11025u);
    EXPECT_EQ(getLE32(&f[28]), 11025u);

    // Create with a negative channel count fails without an error.
    WaveFile n;
    setFormat(n, -1, 16, 8000);
    // A negative channel count makes Create fail without setting error.
    EXPECT_FALSE(n.Create(p.c_str()));
    EXPECT_EQ(n.error, Waveform_::errNone);
}

TEST(WaveIo, OpenReadWriteChangesInPlace) {
    TempDir dir;
    const std::string p = dir.file("rw.wav");
    testing_support::writeWav(p, 1, 16, 8000, {1, 2, 3, 4});
    const Bytes before = readFile(p);
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 1));
    ASSERT_TRUE(w.SeekFrame(0, 2, 0));
    ASSERT_TRUE(w.WriteSample16(-2));
    w.frames = 99;  // not written back for an opened file
    ASSERT_TRUE(w.Close());
    Bytes after = readFile(p);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(static_cast<short16>(getLE16(&after[44 + 4])), -2);
    // Only bytes 48-49, the sample at frame 2 (44 + 2*2), may differ; the rest, header included,
    // must match.
    after[48] = before[48];
    after[49] = before[49];
    EXPECT_EQ(after, before);
}

TEST(WaveIo, ReadOnlyOpenRefusesWrites) {
    TempDir dir;
    const std::string p = dir.file("ro.wav");
    testing_support::writeWav(p, 1, 16, 8000, {1, 2});
    const Bytes before = readFile(p);
    lastSystemError = 0;
    WaveFile w;
    ASSERT_TRUE(w.Open(p.c_str(), 0));
    // A read-only file refuses writes: the single-sample call returns false with errWrite, and the
    // frame call returns -1 and records access denied.
    EXPECT_FALSE(w.WriteSample16(7));
    EXPECT_EQ(w.error, Waveform_::errWrite);
    const short16 s[2] = {5, 6};
    EXPECT_EQ(w.WriteFrames16(2, s), -1);
    EXPECT_EQ(lastSystemError, platform::kErrorAccessDenied);
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(readFile(p), before);
}

TEST(WaveIo, SoxReadsWhatTheLibraryWrites) {
    if (!testing_support::haveProgram("soxi") || !testing_support::haveProgram("sox")) GTEST_SKIP() << "no SoX";
    TempDir dir;
    const std::string p = dir.file("sox.wav");
    const int n = 3000;
    WaveFile w;
    setFormat(w, 2, 16, 32000);
    ASSERT_TRUE(w.Create(p.c_str()));
    std::vector<short16> buf(2 * n);
    for (int i = 0; i < 2 * n; ++i) buf[i] = val(i);
    ASSERT_EQ(w.WriteFrames16(n, buf.data()), n);
    w.frames = n;
    ASSERT_TRUE(w.Close());
    std::string out;
    // Each soxi query reads back one field: channels, rate, bits, sample count and encoding.
    ASSERT_EQ(testing_support::runCommand("soxi -c '" + p + "'", &out), 0);
    EXPECT_EQ(std::stoi(out), 2);
    ASSERT_EQ(testing_support::runCommand("soxi -r '" + p + "'", &out), 0);
    EXPECT_EQ(std::stoi(out), 32000);
    ASSERT_EQ(testing_support::runCommand("soxi -b '" + p + "'", &out), 0);
    EXPECT_EQ(std::stoi(out), 16);
    ASSERT_EQ(testing_support::runCommand("soxi -s '" + p + "'", &out), 0);
    EXPECT_EQ(std::stoi(out), n);
    ASSERT_EQ(testing_support::runCommand("soxi -e '" + p + "'", &out), 0);
    EXPECT_NE(out.find("Signed Integer PCM"), std::string::npos) << out;
    const std::string raw = dir.file("sox.raw");
    // Converting to raw little-endian signed 16-bit must give the samples in interleaved order.
    ASSERT_EQ(testing_support::runCommand("sox '" + p + "' -t raw -e signed -b 16 -L '" + raw + "' 2>&1", &out), 0)
        << out;
    const Bytes r = readFile(raw);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(4 * n));
    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(static_cast<short16>(getLE16(&r[2 * i])), buf[i]) << i;
}

TEST(WaveIo, ShortcutsResolveToTheirTarget) {
    TempDir dir;
    const std::string target = dir.file("target.wav");
    testing_support::writeWav(target, 1, 16, 8000, {5, 6, 7});
    const std::string lnk = dir.file("Target.LNK");
    // A capitalised .LNK name is still opened through to its target, and path() then names the
    // target as the system spells it.
    ASSERT_TRUE(testing_support::writeShortcut(lnk, target));
    WaveFile w;
    ASSERT_TRUE(w.Open(lnk.c_str(), 0));
    EXPECT_EQ(w.file().path(), testing_support::systemPath(target));
    EXPECT_EQ(w.frames, 3);
#if !defined(_WIN32)
    // This system's reader resolves a relative target against the shortcut's
    // folder (on Windows the shell link object decides).
    testing_support::writeFile(dir.file("rel.lnk"),
                               shortcut_builder::build({false, "", "", "", ".\\target.wav", true, {}}));
    ASSERT_TRUE(w.Open(dir.file("rel.lnk").c_str(), 0));
    EXPECT_EQ(w.frames, 3);
#endif
    // Broken and foreign shortcuts fail the open.
    testing_support::writeFile(dir.file("broken.lnk"), {'L', 0, 0, 0, 1, 2, 3});
    testing_support::writeFile(dir.file("drive.lnk"),
                               shortcut_builder::build({false, "C:\\Music\\target.wav", "", "", "", false, {}}));
    for (const char* name : {"broken.lnk", "drive.lnk", "missing.lnk"}) {
        lastSystemError = 0;
        WaveFile b;
        EXPECT_FALSE(b.Open(dir.file(name).c_str(), 0)) << name;
        EXPECT_EQ(b.error, Waveform_::errOpen) << name;
        EXPECT_NE(lastSystemError, 0u) << name;
        EXPECT_EQ(b.file().openState(), 0) << name;
    }
#if defined(_WIN32)
    // The library leaves COM to its host: on a thread that has not
    // initialised it, even a good shortcut cannot be read.
    bool opened = true;
    int error = -1;
    std::thread plain([&] {
        WaveFile t;
        opened = t.Open(lnk.c_str(), 0);
        error = static_cast<int>(t.error);
    });
    plain.join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, static_cast<int>(Waveform_::errOpen));
#endif
}

TEST(WaveSystemErrors, OpenAndCreateFailuresRecordWin32Codes) {
    TempDir dir;
    lastSystemError = 0;
    WaveFile w;
    EXPECT_FALSE(w.Open(dir.file("missing.wav").c_str(), 0));
    EXPECT_EQ(w.error, Waveform_::errOpen);
    // errorDetail carries the Win32 code: 2 for a missing file, then 3 for a missing path.
    EXPECT_EQ(w.errorDetail, 2);
    EXPECT_EQ(lastSystemError, 2u);
    // The slot keeps the first error.
    EXPECT_FALSE(w.Open(dir.file("nofolder/x.wav").c_str(), 0));
    // errorDetail follows the latest failure, while lastSystemError keeps 2 until cleared.
    EXPECT_EQ(w.errorDetail, 3);
    EXPECT_EQ(lastSystemError, 2u);
    lastSystemError = 0;
    setFormat(w, 1, 16, 8000);
    EXPECT_FALSE(w.Create(dir.file("nofolder/x.wav").c_str()));
    EXPECT_EQ(w.error, Waveform_::errCreate);
    EXPECT_EQ(w.errorDetail, 3);
    EXPECT_EQ(lastSystemError, 3u);
}

TEST(WaveSystemErrors, FullDiskIsReportedAtTheFlush) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    lastSystemError = 0;
    WaveFile w;
    setFormat(w, 1, 16, 8000);
    ASSERT_TRUE(w.Create("/dev/full")) << "the header goes into the cache first";
    const short16 s[4] = {1, 2, 3, 4};
    EXPECT_EQ(w.WriteFrames16(4, s), 4);
    w.frames = 4;
    // The cached header and samples meet the full device only when Close flushes them. Close then
    // returns false with disk full and still closes the handle.
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(lastSystemError, platform::kErrorDiskFull);
    EXPECT_EQ(w.file().openState(), 0) << "the handle is closed even though the flush failed";
}

TEST(WaveSystemErrors, InjectedFailuresRecordTheFirstCodeOnly) {
    platform::fault::ScopedDisarm guard;
    TempDir dir;
    const std::string p = dir.file("f.wav");
    // Storing a block on eviction fails: the write reports -1.
    lastSystemError = 0;
    {
        WaveFile w;
        setFormat(w, 1, 16, 8000);
        ASSERT_TRUE(w.Create(p.c_str()));
        // kBlock/2 samples are kBlock bytes; after the 58-byte header they run into block 1, so
        // block 0 has to be stored first, which hits the armed write failure.
        std::vector<short16> big(kBlock / 2, 9);  // exactly one block
        platform::fault::arm(platform::fault::Op::Write, 1, platform::kErrorDiskFull);
        EXPECT_EQ(w.WriteFrames16(static_cast<int>(big.size()), big.data()), -1) << "crossing into block 1";
        EXPECT_EQ(lastSystemError, platform::kErrorDiskFull);
        // A second failure, at Close, leaves lastSystemError unchanged.
        platform::fault::arm(platform::fault::Op::Write, 1, platform::kErrorWriteFault);
        EXPECT_FALSE(w.Close());
        EXPECT_EQ(lastSystemError, platform::kErrorDiskFull) << "the first error stays";
    }
    // Loading a block fails: the read returns what it could, 0 here.
    testing_support::writeWav(p, 1, 16, 8000, {1, 2, 3});
    lastSystemError = 0;
    WaveFile r;
    ASSERT_TRUE(r.Open(p.c_str(), 0));
    ASSERT_TRUE(r.SeekFrame(0, 0, 0));
    // The block is cached; a read elsewhere in the file must load one.
    ASSERT_TRUE(r.file().cursor(0).Seek(3 * kBlock, 0) >= 0);
    platform::fault::arm(platform::fault::Op::Read, 1, platform::kErrorReadFault);
    short16 v[3];
    EXPECT_EQ(r.ReadFrames16(3, v), 0);
    EXPECT_EQ(lastSystemError, platform::kErrorReadFault);
    // The cache is still usable afterwards.
    ASSERT_TRUE(r.SeekFrame(0, 0, 0));
    EXPECT_EQ(r.ReadFrames16(3, v), 3);
    EXPECT_EQ(v[2], 3);
    // Closing the handle fails.
    platform::fault::arm(platform::fault::Op::Close, 1, platform::kErrorInvalidHandle);
    EXPECT_FALSE(r.Close());
    // lastSystemError was not cleared after the read fault, so it still holds that code.
    EXPECT_EQ(lastSystemError, platform::kErrorReadFault);
    // Opening fails with the injected code in errorDetail.
    platform::fault::arm(platform::fault::Op::Open, 1, platform::kErrorSharingViolation);
    lastSystemError = 0;
    EXPECT_FALSE(r.Open(p.c_str(), 0));
    // errorDetail receives the injected code itself.
    EXPECT_EQ(r.errorDetail, static_cast<int>(platform::kErrorSharingViolation));
    EXPECT_EQ(lastSystemError, platform::kErrorSharingViolation);
}

TEST(WaveIo, CreateOnAnOpenObjectClosesItFirst) {
    TempDir dir;
    WaveFile w;
    setFormat(w, 1, 16, 8000);
    ASSERT_TRUE(w.Create(dir.file("a.wav").c_str()));
    const short16 s[2] = {1, 2};
    ASSERT_EQ(w.WriteFrames16(2, s), 2);
    w.frames = 2;
    ASSERT_TRUE(w.Create(dir.file("b.wav").c_str()));
    const auto a = testing_support::readWav(dir.file("a.wav"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.frames(), 2u) << "the first file was finished with its header";
    EXPECT_EQ(w.file().path(), dir.file("b.wav"));
}

TEST(WaveIo, WritingPastTheEndFillsTheGapWithZeros) {
    TempDir dir;
    const std::string p = dir.file("gap.wav");
    WaveFile w;
    setFormat(w, 1, 16, 8000);
    ASSERT_TRUE(w.Create(p.c_str()));
    // 1.2 blocks of non-zero samples: the one cache buffer ends up holding block 1.
    const int junkSamples = kBlock * 6 / 10;
    std::vector<short16> junk(static_cast<std::size_t>(junkSamples), 0x5A5A);
    ASSERT_EQ(w.WriteFrames16(static_cast<int>(junk.size()), junk.data()), junkSamples);
    // Jump 1000 bytes into block 2 and write one sample there: the buffer is
    // reused for block 2 and the 1000 bytes before the sample must be zeros.
    const std::int64_t frame = (2LL * kBlock + 1000 - 58) / 2;
    ASSERT_TRUE(w.SeekFrame(0, frame, 0));
    ASSERT_TRUE(w.WriteSample16(7));
    w.frames = frame + 1;
    ASSERT_TRUE(w.Close());
    const Bytes f = readFile(p);
    // The file ends right after that sample, at 2*kBlock + 1002 bytes. Everything from the end of
    // the junk samples up to the sample must be zero, covering the rest of block 1 and the start
    // of block 2.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(2 * kBlock + 1002));
    EXPECT_EQ(getLE16(&f[58 + 2 * (junkSamples - 1)]), 0x5A5A);
    for (std::size_t i = 58 + 2 * static_cast<std::size_t>(junkSamples); i < 2u * kBlock + 1000; ++i)
        ASSERT_EQ(f[i], 0) << i;
    EXPECT_EQ(getLE16(&f[2 * kBlock + 1000]), 7);
}
