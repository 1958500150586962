// Configurations: valid rate rows, the frame layout (side bits, shape count and
// widths), window types and the index storage bound to a frame-index record.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "tvq/core.h"
#include "tvq/pinned_math.h"

namespace tvq {

// Row r - 1 holds revision r's two variant ids, variant 0 first; revisionOf and versionIndex
// search this table in that order.
const char* const kRevisionIds[kCurrentRevision][2] = {{"IVQ-SI-R1-V0", "IVQ-SI-R1-V1"},
                                                       {"IVQ-SI-R2-V0", "IVQ-SI-R2-V1"},
                                                       {"IVQ-SI-R3-V0", "IVQ-SI-R3-V1"},
                                                       {"IVQ-SI-R4-V0", "IVQ-SI-R4-V1"}};
const char* const kVersionIds[2] = {"IVQ-SI-R4-V0", "IVQ-SI-R4-V1"};
const char* const kRevision1Ids[2] = {"IVQ-SI-R1-V0", "IVQ-SI-R1-V1"};

// The rows live in a function-local static that is built once and lives for the rest of the
// program, so the pointers that buildLayout keeps in Layout::row stay valid.
const std::vector<RateRow>& rateTable() {
    static const std::vector<RateRow> rows = {
        {48, 48000, 40, 15000, 20500, 16, {4, 10, 20}}, {48, 48000, 48, 16000, 20500, 16, {4, 10, 20}},
        {48, 48000, 64, 18000, 20500, 16, {4, 10, 20}}, {48, 48000, 80, 19500, 20500, 16, {4, 10, 20}},
        {48, 48000, 96, 20000, 20500, 16, {4, 10, 20}}, {44, 44100, 40, 15000, 20500, 16, {4, 10, 20}},
        {44, 44100, 48, 16000, 20500, 16, {4, 10, 20}}, {44, 44100, 64, 18000, 20500, 16, {4, 10, 20}},
        {44, 44100, 80, 19500, 20500, 16, {4, 10, 20}}, {44, 44100, 96, 20000, 20500, 16, {4, 10, 20}},
        {22, 22050, 20, 8000, 10800, 16, {3, 8, 16}},   {22, 22050, 24, 9000, 10800, 16, {3, 8, 16}},
        {22, 22050, 32, 10000, 10800, 16, {3, 8, 16}},  {11, 11025, 8, 4000, 5400, 12, {0, 5, 10}},
        {11, 11025, 10, 4500, 5400, 12, {0, 5, 10}},
    };
    return rows;
}

// The first id that matches in its first TVQ_HEADER_ID_LEN characters wins. A null or unmatched id
// gives 0, so callers treat 0 as rejection.
int revisionOf(const char* id) {
    if (!id) return 0;
    for (int r = 0; r < kCurrentRevision; ++r)
        for (int v = 0; v < 2; ++v)
            if (std::strncmp(id, kRevisionIds[r][v], TVQ_HEADER_ID_LEN) == 0) return r + 1;
    return 0;
}

int versionIndex(const char* id) {
    const int r = revisionOf(id);
    if (r == 0) return -1;
    // revisionOf has already matched one of row r - 1's two ids, so an id that does not match
    // variant 0 must be variant 1.
    return std::strncmp(id, kRevisionIds[r - 1][0], TVQ_HEADER_ID_LEN) == 0 ? 0 : 1;
}

// Spreads shapeBits over V = ceil(bits / 16) vectors, capped at kMaxShapes. The first r vectors
// take one extra bit, and shape0 takes a vector's odd bit. Example: 1946 bits gives V = 122, q =
// 15 and r = 116, so 116 vectors get 8 + 8 bits and 6 get 8 + 7. With no bits, only shapes is set,
// to 0.
void shapeWidths(int shapeBits, int* shapes, int32* w0, int32* w1) {
    if (shapeBits <= 0) {
        *shapes = 0;
        return;
    }
    int v = (shapeBits + 15) / 16;
    if (v > kMaxShapes) v = kMaxShapes;
    int q = shapeBits / v, r = shapeBits - q * v;
    for (int i = 0; i < v; ++i) {
        int b = q + (i < r ? 1 : 0);
        w0[i] = (b + 1) / 2;
        w1[i] = b / 2;
    }
    *shapes = v;
}

// The terms match fillConfig's widths: 4 window-type bits, then per channel lsp0 (1), lsp1, 3 bits
// per LSP, the 8-bit first power, 4 bits per sub-power, and per sub-frame 2 bits per bark band,
// fwAr (1) and the high-band levels. Pitch index and gain are added where the block has a periodic
// component. Example: revision 1, 48 kHz mono, long block: 4 + 1 + 48 + 8 + 41 = 102.
int sideBits(const Layout& l, int bt) {
    const BlockLayout& b = l.block[bt];
    return 4 + l.channels * (1 + l.lsp1Bits + 3 * l.lpcOrder + 8 + 4 * b.subPowers +
                             b.subFrames * (2 * b.bark + 1 + b.highBands * b.highBits) +
                             (b.pitchVectors > 0 ? l.pitchIndexBits + l.pitchGainBits : 0));
}

int pitchShapeBits(const BlockLayout& b) {
    int bits = 0;
    for (int i = 0; i < b.pitchVectors; ++i) bits += b.pitchShape0Bits[i] + b.pitchShape1Bits[i];
    return bits;
}

void longVectorInfo(const Layout& l, int sideBits, int32* shapeCount, int32* shape0Bits, int32* shape1Bits) {
    int shapes = 0;
    // A non-positive sideBits takes nothing away.
    shapeWidths(l.block[kLong].shapeBits - (sideBits > 0 ? sideBits : 0), &shapes, shape0Bits, shape1Bits);
    *shapeCount = shapes;
}

namespace {

double barkOf(double f) { return 13.0 * pinnedAtan(0.00076 * f) + 3.5 * pinnedAtan((f / 7500.0) * (f / 7500.0)); }

// barkOf(f) < z. Only the comparison matters: the C library's atan (within a
// few units in the last place, so the sum within 1e-14) decides it wherever
// its value stands more than 1e-11 from z; nearer, the pinned one does.
bool barkBelow(double f, double z) {
    const double fast = 13.0 * std::atan(0.00076 * f) + 3.5 * std::atan((f / 7500.0) * (f / 7500.0));
    if (std::fabs(fast - z) > 1e-11) return fast < z;  // NaN falls through
    return barkOf(f) < z;
}

// Bisects [0, fc] on the increasing Bark curve. Sixty halvings narrow the bracket below a double's
// spacing. A z above barkOf(fc) converges to fc.
double barkInverse(double z, double fc) {
    double lo = 0.0, hi = fc;
    for (int i = 0; i < 60; ++i) {
        double mid = 0.5 * (lo + hi);
        if (barkBelow(mid, z))
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Writes bands + 1 edges into e. The bark range up to fc is split evenly, and each split is mapped
// linearly to bins, so bins maps to fc. With bands <= 0, only e[0] is written.
void barkEdges(int bins, int bands, double fc, int* e) {
    e[0] = 0;
    if (bands <= 0) return;
    double top = barkOf(fc);
    for (int b = 1; b < bands; ++b) {
        double f = barkInverse(b * top / bands, fc);
        // Example: with bins 1024 and fc 20000, f = 5000 gives edge 256.
        int edge = static_cast<int>(std::lround(bins * f / fc));
        // The two clamps keep each band at least one bin wide and leave one bin for each band
        // still to come. Example: with bins 10 and bands 8, e[1] is at most 3.
        if (edge < e[b - 1] + 1) edge = e[b - 1] + 1;
        if (edge > bins - (bands - b)) edge = bins - (bands - b);
        e[b] = edge;
    }
    e[bands] = bins;
}

// Revision 3's high band: from the coded bandwidth up to the row's top, in
// levels about 1.4 kHz wide in long blocks, 2.8 kHz in medium ones and one
// per short sub-frame (4, 4 and 3 bits).
void highBandLayout(const RateRow& row, int frameSize, int bt, BlockLayout& b) {
    // Rounded to a multiple of 8 like codedBins. Example: 20500 Hz at N 2048 and 48 kHz gives
    // 1749.3 / 8, which rounds to 219, so topBins is 1752.
    const int topBins =
        8 * static_cast<int>(std::lround(static_cast<double>(row.topHz) * frameSize / (row.sampleRate / 2.0) / 8.0));
    const int width = row.topHz - row.cutoffHz;
    if (width <= 0) return;
    // These arrays are indexed by BlockType: short 0, medium 1, long 2. perBand[kShort] is never
    // read.
    const int perBand[3] = {0, 2800, 1400}, most[3] = {1, 2, 4}, bits[3] = {3, 4, 4};
    b.topPerSub = topBins / b.subFrames;
    b.highBands =
        bt == kShort ? 1 : std::clamp(static_cast<int>(std::lround(width / double(perBand[bt]))), 1, most[bt]);
    b.highBits = bits[bt];
}

// Revision 4's periodic component: in long and medium blocks of the
// 11.025 kHz mono layouts, six vectors of 8 + 8 bits over the harmonics'
// bins, a 9-bit fundamental and a 3-bit gain.
void pitchLayout(Layout& l, BlockLayout& b) {
    // This runs for both long and medium blocks. The layout-wide pitch fields get the same values
    // each time.
    if (l.channels != 1 || l.row->sampleRate != 11025) return;
    l.pitchIndexBits = 9;
    l.pitchGainBits = 3;
    b.pitchVectors = 6;
    for (int i = 0; i < b.pitchVectors; ++i) b.pitchShape0Bits[i] = b.pitchShape1Bits[i] = 8;
}

}  // namespace

// Picks the row whose rate code matches and whose per-channel rate times channels equals
// totalKbps; if several rows match, the last one wins.
bool buildLayout(int rateCode, int channels, int totalKbps, Layout& l, int revision) {
    if (channels < 1 || channels > 2) return false;
    const RateRow* row = nullptr;
    for (const RateRow& r : rateTable())
        if (r.rateCode == rateCode && r.kbpsPerChannel * channels == totalKbps) row = &r;
    if (!row) return false;
    // Resetting first keeps high-band or pitch fields from an earlier layout from surviving a
    // rebuild.
    l = Layout();
    l.row = row;
    l.channels = channels;
    l.frameSize = row->sampleRate >= 44100 ? 2048 : row->sampleRate >= 22050 ? 1024 : 512;
    // The cutoff's share of Nyquist in bins, rounded to a multiple of 8. Example: 16000 Hz at N
    // 2048 and 48 kHz gives 1365.3, which becomes 171 × 8 = 1368.
    l.codedBins =
        8 *
        static_cast<int>(std::lround(static_cast<double>(row->cutoffHz) * l.frameSize / (row->sampleRate / 2.0) / 8.0));
    l.lpcOrder = row->lpcOrder;
    l.revision = revision;
    // Revision 2 gives mono an lsp1 bit too: the last channel's lsp1 selects
    // the frame's codebook set.
    l.lsp1Bits = channels == 2 || revision >= 2 ? 1 : 0;
    // Bits per frame, truncated. The product is taken in 64 bits. Example: 48 kbps at 44.1 kHz and
    // N 2048 gives 2229.
    l.fixedBits = static_cast<int>(static_cast<std::int64_t>(totalKbps) * 1000 * l.frameSize / row->sampleRate);
    // Indexed by BlockType: short 8, medium 2, long 1.
    static const int subFrames[3] = {8, 2, 1};
    for (int bt = 0; bt < 3; ++bt) {
        BlockLayout& b = l.block[bt];
        b.subFrames = subFrames[bt];
        b.transform = l.frameSize / b.subFrames;
        b.binsPerSub = l.codedBins / b.subFrames;
        b.bark = row->bark[bt];
        b.subPowers = bt == kLong ? 0 : b.subFrames;
        // The high band and the pitch fields must be set before sideBits, because sideBits reads
        // highBands, pitchVectors and the pitch bits. The shapes get what is left of fixedBits.
        if (revision >= 3) highBandLayout(*row, l.frameSize, bt, b);
        if (revision >= 4 && bt != kShort) pitchLayout(l, b);
        b.sideBits = sideBits(l, bt);
        b.shapeBits = l.fixedBits - b.sideBits - pitchShapeBits(b);
        shapeWidths(b.shapeBits, &b.shapes, b.shape0Bits, b.shape1Bits);
        // The sub-frame's coded bins span 0 to cutoffHz.
        barkEdges(b.binsPerSub, b.bark, row->cutoffHz, b.barkEdges);
    }
    return true;
}

// The checks run in this order, so the result names the first one that fails. channelMode 0 or 1
// becomes 1 or 2 channels, and the revision comes from the id.
InitResult buildLayout(const TvqHeader& h, Layout& l) {
    if (versionIndex(h.headerId) < 0) return kBadId;
    if (h.channelMode != 0 && h.channelMode != 1) return kBadChannels;
    if (h.samplingRate != 11 && h.samplingRate != 22 && h.samplingRate != 44 && h.samplingRate != 48) return kBadRate;
    if (!buildLayout(h.samplingRate, h.channelMode + 1, h.bitRate, l, revisionOf(h.headerId))) return kBadBitRate;
    return kInitOk;
}

void fillConfig(const Layout& l, TvqConfig& c) {
    // The bandBounds of every block in every config point at the second entry of this one static
    // array.
    static int32 bounds[2] = {0, 0};
    // Zeroing first leaves the pb fields at 0 in blocks without a high band.
    std::memset(&c, 0, sizeof c);
    c.channels = l.channels;
    c.windowTypeBits = 4;
    c.lsp0Bits = 1;
    c.lsp1Bits = l.lsp1Bits;
    c.lsp2Bits = 3;
    c.lsp2Count = l.lpcOrder;
    c.fwArBits = 1;
    c.firstPowerBits = 8;
    c.subPowerBits = 4;
    c.pitchIndexBits = l.pitchIndexBits;
    c.pitchGainBits = l.pitchGainBits;
    // pitchLayout gives long and medium blocks the same count.
    c.pitchCodebookCount = l.block[kLong].pitchVectors;
    for (int bt = 0; bt < 3; ++bt) {
        const BlockLayout& b = l.block[bt];
        TvqBlockConfig& s = c.block[bt];
        s.transformLength = b.transform;
        s.subFrameCount = b.subFrames;
        s.shapeCount = b.shapes;
        s.fwShortCount = b.bark;
        s.fwShortBits = 2;
        s.subPowerCount = b.subPowers;
        s.bandBounds = bounds + 1;
        s.pitchFlag = b.pitchVectors > 0 ? 1 : 0;
        if (b.highBands > 0) {
            // The high band's levels travel in the pb field: per channel and
            // sub-frame, entries pbStart..pbEnd-1.
            s.pbFlag = 1;
            s.pbStart = 0;
            s.pbEnd = b.highBands;
            s.pbBits = b.highBits;
        }
    }
}

void configInfo(const Layout* l, TvqConfig* config) {
    if (!config) return;
    if (l)
        fillConfig(*l, *config);
    else
        std::memset(config, 0, sizeof *config);
}

// The entries point into l's own arrays, so they stay valid only while l does.
void vectorInfo(Layout& l, int32* shape0Bits[4], int32* shape1Bits[4]) {
    for (int bt = 0; bt < 3; ++bt) {
        if (shape0Bits) shape0Bits[bt] = l.block[bt].shape0Bits;
        if (shape1Bits) shape1Bits[bt] = l.block[bt].shape1Bits;
    }
    // Entry 3: the periodic component's widths (an empty table where there is none).
    if (shape0Bits) shape0Bits[3] = l.block[kLong].pitchShape0Bits;
    if (shape1Bits) shape1Bits[3] = l.block[kLong].pitchShape1Bits;
}

// Nine long types (3 × 3 slopes), four medium types (2 × 2) and one short type make 14 values,
// which fits the 4 window-type bits.
int blockTypeOf(int w) {
    if (w >= 0 && w <= 8) return kLong;
    if (w >= 9 && w <= 12) return kMedium;
    if (w == 13) return kShort;
    return -1;
}

// The long index is 3 × left + right over {n, n/2, n/8}, and the medium index is 9 + 2 × left +
// right over {n/2, n/8}. Example: w 5 gives n/2 and n/8, and w 10 gives n/2 and n/8. Short and
// invalid types both get n/8.
void slopesOf(int w, int n, int* left, int* right) {
    const int longSlopes[3] = {n, n / 2, n / 8};
    const int mediumSlopes[2] = {n / 2, n / 8};
    switch (blockTypeOf(w)) {
    case kLong:
        *left = longSlopes[w / 3];
        *right = longSlopes[w % 3];
        break;
    case kMedium:
        *left = mediumSlopes[(w - 9) / 2];
        *right = mediumSlopes[(w - 9) % 2];
        break;
    default: *left = *right = n / 8; break;
    }
}

// Because short < medium < long as values, the min of two types is the shorter one. The result
// inverts slopesOf. Example: short, medium, long gives a = 2 and c = 1, so the type is 11, which
// slopesOf turns into n/8 and n/2.
int windowTypeFor(int prev, int type, int next) {
    // Slope code at a boundary: 0 long, 1 medium, 2 short (the shorter type wins).
    auto code = [](int a, int b) {
        int m = a < b ? a : b;
        return 2 - m;
    };
    int a = code(prev, type), c = code(type, next);
    switch (type) {
    case kLong: return 3 * a + c;
    case kMedium: return 9 + 2 * (a - 1) + (c - 1);
    default: return 13;
    }
}

// ---------------------------------------------------------------------------
// Index storage: sized for the largest configuration, owned per record address.
// ---------------------------------------------------------------------------
namespace {
// Every array is sized for two channels and the largest configuration. Value-initialisation zeroes
// them.
struct IndexStorage {
    int32 segment[2][64] = {};
    int32 bandFlag[2][64] = {};
    int32 intensity[2][64] = {};
    int32 shape[2 * kMaxShapes] = {};
    int32 fwShort[2 * kMaxSubFrames * kMaxBark] = {};
    int32 fwAr[2 * kMaxSubFrames] = {};
    int32 power[2 * (kMaxSubFrames + 1)] = {};
    int32 lsp[2][2 + kMaxLpc] = {};
    int32 pitchCodebook[2 * kMaxPitchVectors] = {};
    int32 pb[2][8] = {};
};
// Never destroyed: a record may be released (TvqTerminate) by a host's own
// static objects after this library's statics are gone.
std::map<TvqFrameIndex*, std::unique_ptr<IndexStorage>>& storageMap() {
    static auto* m = new std::map<TvqFrameIndex*, std::unique_ptr<IndexStorage>>();
    return *m;
}
// Records of several encoders and decoders are bound and released from
// several threads.
std::mutex& storageLock() {
    static auto* m = new std::mutex();
    return *m;
}
}  // namespace

// Storage is created once per record address and held by unique_ptr, so its address survives map
// changes. Binding the same address again reuses the storage and zeroes it.
void bindIndexStorage(TvqFrameIndex* index) {
    IndexStorage* storage;
    {
        std::lock_guard<std::mutex> lock(storageLock());
        auto& slot = storageMap()[index];
        if (!slot) slot = std::make_unique<IndexStorage>();
        storage = slot.get();
    }
    IndexStorage& s = *storage;
    s = IndexStorage();
    index->windowType = 0;
    index->blockType = kLong;
    for (int c = 0; c < 2; ++c) {
        index->segmentSwitch[c] = s.segment[c];
        index->bandFlag[c] = s.bandFlag[c];
        index->intensity[c] = s.intensity[c];
        index->lsp[c] = s.lsp[c];
        // These two are plain values in the record, not pointers into storage.
        index->pitchIndex[c] = 0;
        index->pitchGain[c] = 0;
        index->pb[c] = s.pb[c];
    }
    index->shape = s.shape;
    index->fwShort = s.fwShort;
    index->fwAr = s.fwAr;
    index->power = s.power;
    index->pitchCodebook = s.pitchCodebook;
}

// Erasing frees the storage, so the record's pointers must not be used afterwards. An address that
// was never bound is ignored.
void releaseIndexStorage(TvqFrameIndex* index) {
    std::lock_guard<std::mutex> lock(storageLock());
    storageMap().erase(index);
}

}  // namespace tvq
