// libFuzzer target: the Tarrow information, writing, diagnostic and message
// exports against a transport whose every answer comes from the input: the result of
// each command (success, CHECK CONDITION with sense bytes, adapter error,
// rejection, a host code) and every byte a data-in command receives. The
// driver must stay inside the buffers it hands out and the buffers the host
// gives it, whatever the drive answers.
//
// Input: byte 0 model digit, byte 1 device type, byte 2 request flags of the
// information records, byte 3 track number; the rest feeds the transport.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrdriver/tarrow.h"

namespace {

struct Feed {
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    int commands = 0;
    std::uint8_t byte() { return n ? (--n, *p++) : 0; }
};

Feed g_feed;
unsigned char g_sense[32];

int transport(DrvRequest* r) {
    // A drive that never stops answering would make some walks long; the
    // driver must cope with a transport that fails from some point on.
    if (++g_feed.commands > 2000) return DRV_ERR_ADAPTER;
    const std::uint8_t sel = g_feed.byte();
    if ((r->direction == DRV_DIR_IN || r->direction == DRV_DIR_IN_BLOCKS) && r->byteLength > 0) {
        if (r->data == nullptr) std::abort();  // a data-in command without a buffer
        // The transport writes exactly byteLength bytes: the driver promised
        // that much room.
        auto* d = static_cast<unsigned char*>(r->data);
        const std::size_t n = r->byteLength;
        const std::size_t take = n < g_feed.n ? n : g_feed.n;
        std::memcpy(d, g_feed.p, take);
        std::memset(d + take, 0, n - take);
        g_feed.p += take;
        g_feed.n -= take;
    }
    if (sel < 0xD0) return 0;
    switch (sel & 3) {
    case 0:
        if (r->sense) {
            for (int i = 0; i < 18; ++i) r->sense[i] = g_feed.byte();
        }
        return DRV_ERR_CHECK;
    case 1: return DRV_ERR_ADAPTER;
    case 2: return DRV_ERR_REJECTED;
    default: return 0x7000 + g_feed.byte();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    g_feed.p = data + 4;
    g_feed.n = size - 4;
    g_feed.commands = 0;
    std::memset(g_sense, 0, sizeof g_sense);

    std::vector<unsigned char> work(64 * 1024);
    DrvTrackEntry tracks[2] = {};
    DrvContext ctx{};
    ctx.request.transport = transport;
    ctx.request.sense = g_sense;
    ctx.request.blockLength = 2048;
    ctx.request.identity[DRV_IDENTITY_MODEL_DIGIT] = data[0];
    ctx.request.identity[DRV_IDENTITY_DEVICE_TYPE] = data[1] & 0x1F;
    ctx.workBuffer = work.data();
    ctx.workBufferSize = static_cast<ulong32>(work.size());
    ctx.tracks = tracks;
    ctx.trackCount = 1;
    ctx.firstTrackNumber = 1;
    DrvModuleHandle texts = DrvGetModuleHandle();
    ctx.mainTexts = ctx.adviceTexts = ctx.transportTexts = texts;
    const unsigned char flags = data[2];
    const int track = data[3];

    DrvS2Init(&ctx);
    DrvS2Ready(&ctx);
    {
        DrvDriveInfo3 i3;
        DrvS3GetDriveInfo3(&ctx, &i3);
        DrvDriveInfo i;
        DrvS3GetDriveInfo(&ctx, &i);
    }
    ulong32 blocks = 0;
    DrvS2GetAllArea(&ctx, &blocks);
    DrvS2GetFreeArea(&ctx, &blocks);
    DrvS2GetFreeAreaMultiSes(&ctx, &blocks);
    short16 a = 0, b = 0;
    DrvS2GetFirstTrackNo(&ctx, &a, &b);
    DrvS2GetNumSession(&ctx, &a);
    DrvS2GetNumTrack(&ctx, &a);
    {
        DrvMediaInfo m{};
        m.flags = flags & 3;
        DrvS2GetMediaInfo(&ctx, &m);
        DrvMediaInfo2 m2{};
        m2.flags = flags & 3;
        DrvS2GetMediaInfo2(&ctx, &m2);
        DrvMediaInfo3 m3{};
        m3.flags = flags & 7;
        DrvS3GetMediaInfo3(&ctx, &m3);
        DrvSessionInfo s{};
        s.flags = (flags >> 3) & 1;
        DrvS2GetSessionInfo(&ctx, &s);
    }
    {
        DrvTrackInfo t{};
        t.flags = (flags >> 4) & 3;
        t.mode = (flags >> 6) & 1;
        DrvS2GetTrackInfo(&ctx, track, &t);
        DrvTrackInfo3 t3{};
        t3.flags = (flags >> 4) & 3;
        DrvS2GetTrackInfo3(&ctx, track, &t3);
        ulong32 length = 0;
        DrvS2GetRealTrackLength(&ctx, track, flags & 3, 0, 0x1000, &length);
    }
    DrvS2GetFirstWriteAddress(&ctx, &blocks);
    DrvS2IsPacket(&ctx, &a);
    DrvS2IsRW(&ctx, &a);
    {
        ulong32 length = 0;
        DrvS3GetCDText(&ctx, nullptr, &length);
        // A host buffer of exactly the size the host asks for.
        const ulong32 asked = (length & 0xFFFF) ? (length & 0xFFFF) : 4;
        std::vector<unsigned char> text(asked);
        ulong32 len2 = asked;
        DrvS3GetCDText(&ctx, text.data(), &len2);
    }
    // Writing: a track-at-once session and a disc-at-once one (cue sheet,
    // CD-TEXT lead-in) against the same answering transport, each followed by
    // recovery. Track modes and host block sizes come from the input.
    {
        static const ushort16 kHostBlocks[4] = {2352, 2048, 2336, 2340};
        tracks[0].mode = flags & 3;
        tracks[0].hostBlockSize = kHostBlocks[(flags >> 2) & 3];
        tracks[0].pregap1 = 150;
        tracks[0].length1 = 3;
        tracks[1] = tracks[0];
        tracks[1].pregap1 = 0;
        ctx.trackCount = 1 + (track & 1);
        ctx.mcn[0] = (track & 2) ? '4' : 0;
        const char* isrc = (track & 4) ? "JPXX01900001" : "";
        std::memset(tracks[0].isrc, 0, sizeof tracks[0].isrc);
        std::memcpy(tracks[0].isrc, isrc, std::strlen(isrc));
        std::vector<unsigned char> data(3 * 2352);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
        ctx.multiSession = (track >> 3) & 1;
        ctx.recoveryMethod = (track >> 4) & 1;
        ctx.testWrite = (track >> 5) & 1;

        DrvS2Init(&ctx);
        DrvS2StartSession(&ctx);
        for (int t = 0; t < ctx.trackCount; ++t) {
            DrvS2WriteNewTrack(&ctx);
            DrvS2WriteContinue(&ctx, 3, data.data());
            DrvS2EndTrack(&ctx);
        }
        DrvS2EndSession(&ctx);
        DrvS3Recover(&ctx);

        std::vector<unsigned char> packs(2 * 24);
        for (std::size_t i = 0; i < packs.size(); ++i) packs[i] = g_feed.byte();
        ctx.cdTextLeadIn = (track >> 6) & 1;
        ctx.cdTextPackCount = 2;
        ctx.cdTextPacks = packs.data();
        DrvS2Init(&ctx);
        DrvS3StartSessionDO(&ctx);
        for (int t = 0; t < ctx.trackCount; ++t) {
            DrvS3WriteNewTrackDO(&ctx);
            DrvS3WriteContinueDO(&ctx, 3, data.data());
            DrvS3EndTrackDO(&ctx);
        }
        DrvS3EndSessionDO(&ctx);
        DrvS3Recover(&ctx);
        DrvS2Verify(&ctx, 0, 2);
    }
    ushort16 blockLength = 0;
    DrvS2GetIOBlockSize(&ctx, &blockLength);
    unsigned char diag[3];
    DrvS2Diagnostic(&ctx, diag);
    {
        DrvErrorInfo e{};
        std::uint8_t raw[sizeof e];
        for (auto& x : raw) x = g_feed.byte();
        std::memcpy(&e, raw, sizeof e);
        std::vector<char> text(DRV_ERRMSG_TEXT_SIZE), advice(DRV_ERRMSG_ADVICE_SIZE);
        DrvS2GetErrMsgStr(&ctx, &e, text.data(), advice.data());
        if (std::memchr(text.data(), 0, text.size()) == nullptr) std::abort();
        if (std::memchr(advice.data(), 0, advice.size()) == nullptr) std::abort();
    }
    return 0;
}
