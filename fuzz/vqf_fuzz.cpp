// libFuzzer target: arbitrary bytes as a VQF file. Reads the header container,
// indexes it, fills the codec's header record and, when the codec accepts the
// header, unpacks frames until the file ends. Also runs the frame reader over
// the same bytes with a small configuration that switches on every optional
// part of a frame (segments, intensities, pitch, pb).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tvq/tvq.h"
#include "vqfplugin/bitfile.h"
#include "vqfplugin/frame_coder.h"
#include "vqfplugin/header.h"

using namespace harmel;

namespace {

// block[0] and block[2] are given g_testBounds + 1, so they see the three bounds 24, 56 and 64,
// matching their count of 3.
int32 g_testBounds[4] = {0, 24, 56, 64};
// Rows of eight where only the leading entries are set and the rest are zero; testVec hands the
// rows of w0 and w1 out as the two vector tables.
int32 w0[4][8] = {{3, 3}, {5, 4}, {4, 4, 4}, {3, 2}};
int32 w1[4][8] = {{2, 2}, {4, 3}, {4, 4, 4}, {2, 2}};

int32 testCheck(const char* id) { return id[0] == 'T' ? 1 : (id[0] == 'U' ? 0 : -1); }
void testConf(TvqConfig* c) {
    *c = TvqConfig{};
    c->channels = 2;
    c->windowTypeBits = 4;
    c->lsp0Bits = c->lsp1Bits = 1;
    c->lsp2Bits = 3;
    c->lsp2Count = 3;
    c->fwArBits = 1;
    c->firstPowerBits = 6;
    c->subPowerBits = 2;
    c->pitchCodebookCount = 2;
    c->pitchIndexBits = 3;
    c->pitchGainBits = 2;
    c->block[0] = {0, 2, 2, 3, 1, 3, 2, 1, 1, 1, 2, 1, 36, 3, g_testBounds + 1};
    c->block[1] = {0, 2, 2, 3, 1, 3, 2, 1, 1, 1, 2, 0, 0, 0, nullptr};
    c->block[2] = {0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 54, 3, g_testBounds + 1};
}
void testVec(int32* a[4], int32* b[4]) {
    for (int i = 0; i < 4; ++i) a[i] = w0[i], b[i] = w1[i];
}
int32 testWtype(int32 w, int32* bt) {
    // With 4 window-type bits, w runs from 0 to 15, so 14 and 15 are refused. For example, w = 10
    // gives bt = 1, and w = 13 gives bt = 0.
    if (w > 13) return 1;
    *bt = w <= 8 ? 2 : (w <= 12 ? 1 : 0);
    return 0;
}
// The count is 2 when side is above 40 and 3 otherwise; the other two outputs are left untouched.
void testUpdate(int32 side, int32* count, int32*, int32*) { *count = side > 40 ? 2 : 3; }
int32 testFixed() { return 97; }
// The lambdas adapt the entries that take an instance to the same test functions, so both call
// forms see one configuration.
const TvqCoderCalls kTestCalls = {
    testCheck,
    [](TvqDecoderInstance*, TvqConfig* c) { testConf(c); },
    [](TvqDecoderInstance*, int32* a[4], int32* b[4]) { testVec(a, b); },
    testWtype,
    [](TvqDecoderInstance*, int32 s, int32* n, int32* a, int32* b) { testUpdate(s, n, a, b); },
    [](TvqDecoderInstance*) { return testFixed(); },
    testConf,
    testVec,
    testUpdate};

// Storage for the test configuration's index tables.
struct TestIndex {
    // idx points into these arrays of the same object, so a copy's idx would still point at the
    // original's storage.
    int32 sw[2][64], flag[2][8], inten[2][8], shape[16], fws[16], ar[8], power[8], lsp[2][8], cb[8], pb[2][16];
    TvqFrameIndex idx{};
    TestIndex() {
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

std::string inputPath() {
    char path[64];
    // The process id keeps parallel fuzzing processes from writing over each other's input file.
    std::snprintf(path, sizeof path, "/tmp/vqf_fuzz_%d.vqf", static_cast<int>(getpid()));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = inputPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The pool outlives both coders, and each file is closed through it.
    CBitFilePool pool;
    {
        CFrameCoder coder(pool);
        CBitFile* file = pool.OpenBitFile(path, "rb");
        if (!file) return 0;
        // Each stage gates the next, so frames are read only when the container, the index and the
        // codec all accept the header.
        if (auto container = coder.ReadContainer(file)) {
            if (auto manager = CHeaderManager::Create(*container)) {
                TvqHeader header{};
                TvqFrameIndex index{};
                if (fillHeaderFromManager(*manager, header) && TvqInitialize(&header, &index, 1) == 0 &&
                    coder.PrepareDecoding(header)) {
                    // The cap bounds run time when a header declares far more frames than the file
                    // holds.
                    for (int frames = 0; frames < 4096 && coder.ReadFrame(&index, file); ++frames) {}
                }
            }
        }
        pool.CloseBitFile(file);
    }
    {
        CFrameCoder coder(pool, kTestCalls);
        CBitFile* file = pool.OpenBitFile(path, "rb");
        if (!file) return 0;
        TvqHeader header{};
        // Copies two bytes, the letter and its terminator; an empty input gets "T".
        std::memcpy(header.headerId, size > 0 && data[0] == 'U' ? "U" : "T", 2);
        TestIndex index;
        if (coder.PrepareDecoding(header)) {
            for (int frames = 0; frames < 4096 && coder.ReadFrame(&index.idx, file); ++frames) {}
        }
        pool.CloseBitFile(file);
    }
    return 0;
}
