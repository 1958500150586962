// The frame coder against a small codec configuration of the test's own, so
// that every optional part of a frame (segments, intensities, pitch, pb) is
// exercised whatever the real codec uses.
#include "vqfplugin/frame_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "vqfplugin/header.h"

using namespace harmel;

namespace {

using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

// ---- the test codec -------------------------------------------------------
// Mono or stereo; window types 0..8 long (type 2), 9..12 medium (type 1),
// 13 short (type 0); 14 and 15 refused.
struct FakeCodec {
    // Read by fakeConf when the coder asks for its configuration; SetUp resets every field here
    // before each test, so a test that changes channels or fixedBits affects only itself.
    int channels = 1;
    // Returned by the fixed-bits call; the tests keep it equal to one frame's length: 64 for the
    // mono medium frame (8 bytes), and 104 for the stereo long frame (13 bytes).
    int fixedBits = 64;
    // Records the side-bit count last passed to the update call; -1 means it has not been called,
    // which lets a test tell the decoder's report apart from the encoder's.
    int lastSideBits = -1;
    // fakeConf hands out bandBounds + 1, so the coder sees 16, 40, 48 at indices 0..2 and the
    // leading 0 at index -1.
    int32 bandBounds[4] = {0, 16, 40, 48};  // index -1 is bandBounds[0]
    // Rows go by block type: row 1 gives the medium frame's widths 5, 4 (s0) and 4, 3 (s1), and
    // row 2 gives the long frame's 4 + 4 bits per shape. Entries not listed are zero.
    int32 s0[4][4] = {{3, 3}, {5, 4}, {4, 4, 4}, {3}};
    int32 s1[4][4] = {{2, 2}, {4, 3}, {4, 4, 4}, {2}};
} fake;

// Maps the two accepted ids to version indices 0 and 1, which VersionIndex later reports; any
// other id gives -1, which the tests expect ReadContainer and PrepareDecoding to refuse.
int32 fakeCheck(const char* id) {
    if (std::strcmp(id, "TESTVQ-FAKE0") == 0) return 0;
    if (std::strcmp(id, "TESTVQ-FAKE1") == 0) return 1;
    return -1;
}
// Builds the whole configuration from scratch on each call, so it always reflects the current
// fake.channels and fake.bandBounds.
void fakeConf(TvqConfig* c) {
    *c = TvqConfig{};
    c->channels = fake.channels;
    // Every frame starts with this 4-bit window type: "1001" for type 9 in the bit-exact test, and
    // a raw 15 in the skip test.
    c->windowTypeBits = 4;
    // LSP costs 1 + 1 + 3 x 2 = 8 bits per channel, the "LSP 8" in the long frame's size sum.
    c->lsp0Bits = 1;
    c->lsp1Bits = 1;
    c->lsp2Bits = 3;
    c->lsp2Count = 2;
    c->fwArBits = 1;
    // A medium frame carries one 6-bit power followed by two 2-bit sub-powers, e.g. 0x2A, 1, 2 is
    // written as 101010 01 10.
    c->firstPowerBits = 6;
    c->subPowerBits = 2;
    c->pitchCodebookCount = 1;
    // The pitch index takes 3 bits and the gain 2, so index 5 and gain 3 are written as 101 11.
    c->pitchIndexBits = 3;
    c->pitchGainBits = 2;
    // short: plain
    c->block[0] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr};
    // medium: sub-frames 2, shapes 2, fw short 1x3, 2 sub-powers, pitch, pb 1..3 of 2 bits
    c->block[1] = {0, 2, 2, 3, 1, 3, 2, 1, 1, 1, 2, 0, 0, 0, nullptr};
    // long: segments of 36 (2 switches per group), 2 intensity bands
    c->block[2] = {0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 36, 2, fake.bandBounds + 1};
}
// Hands out pointers into the global fake. SetUp assigns a new value to fake rather than moving
// it, so these addresses stay valid across tests.
void fakeVec(int32* a[4], int32* b[4]) {
    for (int i = 0; i < 4; ++i) {
        a[i] = fake.s0[i];
        b[i] = fake.s1[i];
    }
}
// A nonzero result refuses the type. For example, w = 10 gives block type 1 (medium) and w = 3
// gives 2 (long); 14, 15 and negative values are refused.
int32 fakeWtype(int32 w, int32* bt) {
    if (w < 0 || w > 13) return 1;
    *bt = w <= 8 ? 2 : (w <= 12 ? 1 : 0);
    return 0;
}
// Side information costs long-block shapes: more than 18 side bits leave 2.
void fakeUpdate(int32 side, int32* shapeCount, int32*, int32*) {
    fake.lastSideBits = side;
    *shapeCount = side > 18 ? 2 : 3;
}
int32 fakeFixed() { return fake.fixedBits; }

// The instance-taking entries ignore their instance and forward to the same free functions, so
// every entry shares the one global fake state.
const TvqCoderCalls kFake = {
    fakeCheck,
    [](TvqDecoderInstance*, TvqConfig* c) { fakeConf(c); },
    [](TvqDecoderInstance*, int32* a[4], int32* b[4]) { fakeVec(a, b); },
    fakeWtype,
    [](TvqDecoderInstance*, int32 side, int32* n, int32* a, int32* b) { fakeUpdate(side, n, a, b); },
    [](TvqDecoderInstance*) { return fakeFixed(); },
    fakeConf,
    fakeVec,
    fakeUpdate};

// An index record with storage of its own.
struct Index {
    int32 sw[2][64] = {}, flag[2][8] = {}, inten[2][8] = {}, shape[64] = {}, fws[64] = {}, ar[16] = {}, power[16] = {},
          lsp[2][8] = {}, cb[8] = {}, pb[2][16] = {};
    TvqFrameIndex idx{};
    // Points each of idx's pointer fields at this object's own arrays, one array per channel where
    // the field is per channel.
    Index() {
        for (int c = 0; c < 2; ++c) {
            idx.segmentSwitch[c] = sw[c];
            idx.bandFlag[c] = flag[c];
            idx.intensity[c] = inten[c];
            idx.lsp[c] = lsp[c];
            idx.pb[c] = pb[c];
        }
        idx.shape = shape;
        idx.fwShort = fws;
        idx.fwAr = ar;
        idx.power = power;
        idx.pitchCodebook = cb;
    }
};

// Only headerId is set; every other field is zero. The id must fit headerId, and the ids used here
// are 12 characters.
TvqHeader header(const char* id) {
    TvqHeader h{};
    std::strcpy(h.headerId, id);
    return h;
}

// A medium frame whose every field holds a distinct value that fits (64 bits mono).
void fillMedium(Index& in, int seed) {
    in.idx.windowType = 9 + seed % 4;
    in.idx.blockType = 1;
    in.shape[0] = (seed + 1) % 32;
    in.shape[1] = (seed + 2) % 16;
    in.shape[2] = (seed + 3) % 16;
    in.shape[3] = (seed + 4) % 8;
    in.fws[0] = (seed + 5) % 8;
    in.fws[1] = (seed + 6) % 8;
    in.ar[0] = seed % 2;
    in.ar[1] = (seed + 1) % 2;
    in.power[0] = (seed * 7) % 64;
    in.power[1] = seed % 4;
    in.power[2] = (seed + 1) % 4;
    in.lsp[0][0] = 1;
    in.lsp[0][1] = seed % 2;
    in.lsp[0][2] = seed % 8;
    in.lsp[0][3] = (seed + 3) % 8;
    in.cb[0] = (seed + 2) % 8;
    in.cb[1] = seed % 4;
    in.idx.pitchIndex[0] = (seed + 4) % 8;
    in.idx.pitchGain[0] = (seed + 1) % 4;
    in.pb[0][0] = seed % 4;
    in.pb[0][1] = (seed + 1) % 4;
    in.pb[0][2] = (seed + 2) % 4;
    in.pb[0][3] = 3;
}

// Compares only the entries a mono medium frame carries: 4 shapes, 2 forward-short values, 2 AR
// values, 3 powers, 4 LSP values, 2 codebook values, pitch and 4 pb values.
void expectSameMedium(const Index& a, const Index& b) {
    EXPECT_EQ(a.idx.windowType, b.idx.windowType);
    EXPECT_EQ(a.idx.blockType, b.idx.blockType);
    EXPECT_EQ(0, std::memcmp(a.shape, b.shape, 4 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(a.fws, b.fws, 2 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(a.ar, b.ar, 2 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(a.power, b.power, 3 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(a.lsp[0], b.lsp[0], 4 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(a.cb, b.cb, 2 * sizeof(int32)));
    EXPECT_EQ(a.idx.pitchIndex[0], b.idx.pitchIndex[0]);
    EXPECT_EQ(a.idx.pitchGain[0], b.idx.pitchGain[0]);
    EXPECT_EQ(0, std::memcmp(a.pb[0], b.pb[0], 4 * sizeof(int32)));
}

// A fresh temp directory and pool per test, together with resetting the global fake in SetUp,
// keeps one test's codec changes out of the next.
class FrameCoderTest : public ::testing::Test {
protected:
    void SetUp() override { fake = FakeCodec{}; }
    TempDir dir;
    CBitFilePool pool;
};

// The expected bits below show the write order: window type, then shapes as shape[0], shape[2],
// shape[1], shape[3]; then forward short, AR, power, LSP, codebooks, pitch index and gain, and pb.
TEST_F(FrameCoderTest, MediumFrameLayoutIsBitExact) {
    CFrameCoder enc(pool, kFake);
    ASSERT_TRUE(enc.PrepareEncoding());
    Index in;
    in.idx.windowType = 9;
    in.idx.blockType = 1;
    in.shape[0] = 0x1F;
    in.shape[2] = 0xF;  // shape0[0] 5 bits, shape1[0] 4 bits
    in.shape[1] = 0x0;
    in.shape[3] = 0x7;  // shape0[1] 4 bits, shape1[1] 3 bits
    in.fws[0] = 5;
    in.fws[1] = 2;  // 3 bits each
    in.ar[0] = 1;
    in.ar[1] = 0;
    in.power[0] = 0x2A;
    in.power[1] = 1;
    in.power[2] = 2;
    in.lsp[0][0] = 1;
    in.lsp[0][1] = 0;
    in.lsp[0][2] = 7;
    in.lsp[0][3] = 0;
    in.cb[0] = 6;
    in.cb[1] = 1;
    in.idx.pitchIndex[0] = 5;
    in.idx.pitchGain[0] = 3;
    in.pb[0][0] = 1;
    in.pb[0][1] = 2;
    in.pb[0][2] = 3;
    in.pb[0][3] = 0;
    CBitFile* f = pool.OpenBitFile(dir.file("m.bin"), "wb");
    ASSERT_NE(f, nullptr);
    enc.WriteFrame(&in.idx, f);
    pool.CloseBitFile(f);
    // 1001 | 11111 1111 0000 111 | 101 010 | 1 0 | 101010 01 10 | 1 0 111 000 |
    // 110 01 | 101 11 | 01 10 11 00
    const std::string bits =
        "1001"
        "11111"
        "1111"
        "0000"
        "111"
        "101"
        "010"
        "1"
        "0"
        "101010"
        "01"
        "10"
        "1"
        "0"
        "111"
        "000"
        "110"
        "01"
        "101"
        "11"
        "01"
        "10"
        "11"
        "00";
    ASSERT_EQ(bits.size(), 64u);
    // Packs the bit string most significant bit first, 8 characters per byte, giving 8 bytes for
    // 64 bits.
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < bits.size(); i += 8)
        expected.push_back(static_cast<std::uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    EXPECT_EQ(readFile(dir.file("m.bin")), expected);
}

TEST_F(FrameCoderTest, HeaderPlusFramesRoundTripThenEnd) {
    // 300 frames x 8 bytes is 2400 bytes, more than the 2048 of two blocks.
    const int k = 300;  // 300 x 64 bits crosses two 1024-byte blocks
    CFrameCoder enc(pool, kFake);
    ASSERT_TRUE(enc.PrepareEncoding());
    TvqHeader h = header("TESTVQ-FAKE0");
    h.bitRate = 8;
    h.samplingRate = 11;
    std::strcpy(h.title, "frames");
    auto container = composeHeaderContainer(h, dir.file("none"));
    CBitFile* f = pool.OpenBitFile(dir.file("k.vqf"), "wb");
    ASSERT_NE(f, nullptr);
    enc.WriteContainer(f, *container);
    std::vector<Index> frames(k);
    for (int i = 0; i < k; ++i) {
        fillMedium(frames[i], i);
        enc.WriteFrame(&frames[i].idx, f);
    }
    pool.CloseBitFile(f);
    // Header: 12 + 4 + data + "DATA", then k frames of 8 bytes.
    EXPECT_EQ(readFile(dir.file("k.vqf")).size(), 20 + container->getSize() + 8u * k);

    CFrameCoder dec(pool, kFake);
    CBitFile* r = pool.OpenBitFile(dir.file("k.vqf"), "rb");
    ASSERT_NE(r, nullptr);
    auto back = dec.ReadContainer(r);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), "TESTVQ-FAKE0");
    EXPECT_EQ(back->getData(), container->getData());
    // Decoding starts only after ReadContainer has consumed the header, so r is positioned at
    // frame 0.
    ASSERT_TRUE(dec.PrepareDecoding(h));
    for (int i = 0; i < k; ++i) {
        Index out;
        ASSERT_TRUE(dec.ReadFrame(&out.idx, r)) << "frame " << i;
        expectSameMedium(frames[i], out);
    }
    Index tail;
    // Reading past the last frame fails, yet the test expects the frame count to advance to k + 1.
    EXPECT_FALSE(dec.ReadFrame(&tail.idx, r));
    EXPECT_EQ(dec.GetFrameCount(), k + 1);

    // Seeking is absolute: after the failed read at the end, and after a
    // seek past the end, frame 5 is read exactly.
    ASSERT_EQ(dec.SeekFrame(r, 400), 0);
    ASSERT_EQ(dec.SeekFrame(r, 5), 0);
    EXPECT_EQ(dec.GetFrameCount(), 5);
    Index five;
    ASSERT_TRUE(dec.ReadFrame(&five.idx, r));
    expectSameMedium(frames[5], five);
    pool.CloseBitFile(r);
}

// Two channels make the side information count per channel; the long block type brings in the
// segment switches and intensity bands.
TEST_F(FrameCoderTest, SegmentsAndIntensitiesRoundTrip) {
    fake.channels = 2;
    CFrameCoder enc(pool, kFake);
    ASSERT_TRUE(enc.PrepareEncoding());
    Index in;
    in.idx.windowType = 3;
    in.idx.blockType = 2;
    // Band 0 covers switches 0-1, band 1 switches 2-4 (bounds 0, 16, 40).
    // Channel 0: group 0 = {1,0} and group 5 = {0,1}; channel 1: group 1 = {0,1}.
    in.sw[0][0] = 1;
    in.sw[0][11] = 1;
    in.sw[1][3] = 1;
    // Two flagged bands with 6-bit intensities give the 12 intensity bits counted in side.
    in.flag[0][0] = 1;
    in.inten[0][0] = 45;
    in.flag[1][1] = 1;
    in.inten[1][1] = 9;
    for (int i = 0; i < 4; ++i) in.shape[i] = 10 + i;
    in.ar[0] = 1;
    in.power[0] = 33;
    in.power[1] = 12;
    in.lsp[0][2] = 4;
    in.lsp[1][3] = 6;
    CBitFile* f = pool.OpenBitFile(dir.file("s.bin"), "wb");
    enc.WriteFrame(&in.idx, f);
    pool.CloseBitFile(f);
    // side = 18 x 2 channels + 2 switches x 3 groups + 6 x 2 intensities
    EXPECT_EQ(fake.lastSideBits, 36 + 6 + 12);
    // window 4 + side 54 + 2 shapes x 8 + 2 x (AR 1 + power 6 + LSP 8)
    fake.fixedBits = 4 + 54 + 16 + 30;
    EXPECT_EQ(readFile(dir.file("s.bin")).size(), 13u);
    // Cleared so the 54 checked after decoding can only come from the decoder's own call.
    fake.lastSideBits = -1;

    CFrameCoder dec(pool, kFake);
    ASSERT_TRUE(dec.PrepareDecoding(header("TESTVQ-FAKE0")));
    CBitFile* r = pool.OpenBitFile(dir.file("s.bin"), "rb");
    Index out;
    ASSERT_TRUE(dec.ReadFrame(&out.idx, r));
    pool.CloseBitFile(r);
    EXPECT_EQ(fake.lastSideBits, 54);
    EXPECT_EQ(out.idx.blockType, 2);
    EXPECT_EQ(0, std::memcmp(out.sw, in.sw, sizeof in.sw));
    EXPECT_EQ(0, std::memcmp(out.flag, in.flag, sizeof in.flag));
    EXPECT_EQ(out.inten[0][0], 45);
    EXPECT_EQ(out.inten[1][1], 9);
    EXPECT_EQ(0, std::memcmp(out.shape, in.shape, 4 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(out.power, in.power, 2 * sizeof(int32)));
    EXPECT_EQ(0, std::memcmp(out.lsp, in.lsp, sizeof in.lsp));
    EXPECT_EQ(out.ar[0], 1);

    // A band-bounds table wider than the switches stops at the last switch.
    fake.bandBounds[2] = 100000;
    fake.fixedBits = 0;
    CFrameCoder wide(pool, kFake);
    ASSERT_TRUE(wide.PrepareDecoding(header("TESTVQ-FAKE0")));
    CBitFile* w = pool.OpenBitFile(dir.file("s.bin"), "rb");
    Index any;
    EXPECT_FALSE(wide.ReadFrame(&any.idx, w));  // bit count differs; nothing out of bounds
    pool.CloseBitFile(w);
}

// The hand-built first frame is 4 + 30 + 30 = 64 bits, the same length as a medium frame, so the
// second frame starts at bit 64.
TEST_F(FrameCoderTest, WindowType15SkipsOnlyInLaterRevisions) {
    // Frame 1: window type 15 and padding; frame 2: a medium frame. 64 bits each.
    CFrameCoder enc(pool, kFake);
    ASSERT_TRUE(enc.PrepareEncoding());
    CBitFile* f = pool.OpenBitFile(dir.file("n.bin"), "wb");
    f->WriteBits(15, 4);
    f->WriteBits(0, 30);
    f->WriteBits(0, 30);
    Index second;
    fillMedium(second, 3);
    enc.WriteFrame(&second.idx, f);
    pool.CloseBitFile(f);

    CFrameCoder later(pool, kFake);
    ASSERT_TRUE(later.PrepareDecoding(header("TESTVQ-FAKE1")));
    EXPECT_EQ(later.VersionIndex(), 1);
    CBitFile* r = pool.OpenBitFile(dir.file("n.bin"), "rb");
    Index out;
    out.shape[0] = 77;
    ASSERT_TRUE(later.ReadFrame(&out.idx, r));
    EXPECT_EQ(out.idx.windowType, 15);
    EXPECT_EQ(out.shape[0], 77);  // nothing else changed
    // The skipped type-15 frame is expected not to count as a frame.
    EXPECT_EQ(later.GetFrameCount(), 0);
    ASSERT_TRUE(later.ReadFrame(&out.idx, r));
    expectSameMedium(second, out);
    pool.CloseBitFile(r);

    CFrameCoder first(pool, kFake);
    ASSERT_TRUE(first.PrepareDecoding(header("TESTVQ-FAKE0")));
    r = pool.OpenBitFile(dir.file("n.bin"), "rb");
    EXPECT_FALSE(first.ReadFrame(&out.idx, r));  // 15 goes to the codec, which refuses it
    pool.CloseBitFile(r);
}

// Each case follows the container layout: 12-byte id, 4-byte length, data of that length, then
// "DATA". Every case breaks one part of it, and each must make ReadContainer return null.
TEST_F(FrameCoderTest, ContainerRefusals) {
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
    } cases[] = {
        {"unknown id", bytes(std::string("OTHERVQ-ID00\0\0\0\0DATA", 20))},
        {"no length", bytes("TESTVQ-FAKE0")},
        {"length past the end", bytes(std::string("TESTVQ-FAKE0\x7f\xff\xff\xff"
                                                  "abc",
                                                  19))},
        {"no DATA", bytes(std::string("TESTVQ-FAKE0\0\0\0\0DAT", 19))},
        {"wrong tag", bytes(std::string("TESTVQ-FAKE0\0\0\0\0data", 20))},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        writeFile(dir.file("c.vqf"), c.file);
        CFrameCoder dec(pool, kFake);
        CBitFile* r = pool.OpenBitFile(dir.file("c.vqf"), "rb");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(dec.ReadContainer(r), nullptr) << c.name;
        pool.CloseBitFile(r);
    }
    // The smallest accepted container has zero-length data followed directly by "DATA"; the FAKE1
    // id gives version index 1.
    writeFile(dir.file("ok.vqf"), bytes(std::string("TESTVQ-FAKE1\0\0\0\0DATA", 20)));
    CFrameCoder dec(pool, kFake);
    CBitFile* r = pool.OpenBitFile(dir.file("ok.vqf"), "rb");
    auto c = dec.ReadContainer(r);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getSize(), 0u);
    EXPECT_EQ(dec.VersionIndex(), 1);
    pool.CloseBitFile(r);
}

// Each value too wide for its field is expected to be reported in write order, giving the field
// name, its position where it has one, the bit width and the value. For example, "shape0 0, 5 32"
// means shape 0 is 5 bits wide and holds 32.
TEST_F(FrameCoderTest, DiagnosticsForFieldsThatDoNotFit) {
    fake.channels = 1;
    CFrameCoder enc(pool, kFake);
    ASSERT_TRUE(enc.PrepareEncoding());
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    enc.setDiagnosticStream(sink);
    CBitFile* f = pool.OpenBitFile(dir.file("d.bin"), "wb");

    Index m;
    m.idx.windowType = 99;  // never reported
    m.idx.blockType = 1;
    m.shape[0] = 32;
    m.shape[2] = 16;
    m.shape[1] = 16;
    m.shape[3] = 8;
    m.fws[1] = 8;
    m.ar[1] = 2;
    m.power[0] = 64;
    m.power[2] = 4;
    m.lsp[0][0] = 2;
    m.lsp[0][1] = 3;
    m.lsp[0][3] = 9;
    m.cb[0] = 8;
    m.cb[1] = 4;
    m.idx.pitchIndex[0] = 8;
    m.idx.pitchGain[0] = 4;
    m.pb[0][2] = 5;
    enc.WriteFrame(&m.idx, f);

    // A long frame adds segment-switch and intensity checks: switch value 2 in 1 bit, and
    // intensity 64 in 6 bits.
    Index l;
    l.idx.windowType = 0;
    l.idx.blockType = 2;
    l.sw[0][0] = 2;  // group 0 present; switch value 2 does not fit
    l.flag[0][0] = 1;
    l.inten[0][0] = 64;
    enc.WriteFrame(&l.idx, f);
    pool.CloseBitFile(f);

    // The diagnostics were written to the tmpfile, so it is rewound before being read back.
    std::rewind(sink);
    std::string got;
    char buf[256];
    while (std::fgets(buf, sizeof buf, sink)) got += buf;
    std::fclose(sink);
    EXPECT_EQ(got,
              "shape0 0, 5 32\n"
              "shape1 0, 4 16\n"
              "shape0 1, 4 16\n"
              "shape1 1, 3 8\n"
              "forward short 0, 1, 0, 8\n"
              "forward AR param. ch: 0, sh_no: 1, ind: 2\n"
              "power  6 64\n"
              "power 1, 2 4\n"
              "lsp0 1 2\n"
              "lsp1 1 3\n"
              "lsp2 1, 3 9\n"
              "codebook0_pit 0, 3 8\n"
              "codebook1_pit 0, 2 4\n"
              "index_pitch 3 8\n"
              "index_pgain 2 4\n"
              "index_pb 2 5"
              "index_segment_sw 1 2\n"
              "index_fg_intensity 6 64\n");
}

TEST_F(FrameCoderTest, RefusesConfigurationsItCannotFollow) {
    // Copies the working table and replaces only the configuration call, so the negative medium
    // shapeCount is the only fault PrepareDecoding can find.
    static TvqCoderCalls bad = kFake;
    bad.getConfInfo = [](TvqDecoderInstance*, TvqConfig* c) {
        fakeConf(c);
        c->block[1].shapeCount = -4;
    };
    CFrameCoder dec(pool, bad);
    EXPECT_FALSE(dec.PrepareDecoding(header("TESTVQ-FAKE0")));
    CFrameCoder unknown(pool, kFake);
    // An id that fakeCheck maps to -1 must also make PrepareDecoding fail.
    EXPECT_FALSE(unknown.PrepareDecoding(header("SOMETHINGELS")));
}

}  // namespace
