// Reading data and raw audio, eject, the eject button and the self test.
#include "cdrdriver/internal.h"

namespace tarrow {

namespace {

// One raw CD-DA sector, 2352 bytes, the block length the warm-up read in readCdda sets before it
// reads.
constexpr ulong32 kRawBlock = protocol::kRawSectorSize;
// 2364 bytes: 12 more than one raw block, so the single warm-up block always fits.
constexpr ulong32 kWarmUpScratch = 2364;

// Type 0 sets the host's block length, type 1 reads blocks at whatever length is current, type 2
// puts the length back to 2048. Address, blocks and buffer count only for type 1; any other type
// sends nothing and returns 0.
int readEx(DrvContext& ctx, int type, ulong32 address, ulong32 blocks, void* buffer, ulong32 blockLength) {
    switch (type) {
    case 0: return setBlockLength(ctx, blockLength);
    case 1: return readData(ctx, address, blocks, buffer);
    case 2: return setBlockLength(ctx, 2048);
    default: return 0;
    }
}

// Type 0 warms up and then reads, type 1 only reads, type 2 reads and then restores 2048-byte
// blocks. A zero block count sends no read, so type 0 with zero blocks only warms up.
int readCdda(DrvContext& ctx, int type, ulong32 address, ushort16 blocks, void* buffer) {
    if (type < 0 || type > 2) return 0;
    if (blocks != 0 && buffer == nullptr) return DRV_ERR_INVALID;
    if (type == 0) {
        // The drive settles on raw audio with one read of block 0, whose
        // result does not matter.
        ctx.request.blockLength = (ushort16)kRawBlock;
        unsigned char scratch[kWarmUpScratch];
        (void)cmdAudioRead(ctx, 0, 1, scratch);
        // The request block must not keep pointing at the stack buffer once this function returns.
        ctx.request.data = nullptr;
    }
    int r = 0;
    if (blocks != 0) r = cmdAudioRead(ctx, address, blocks, buffer);
    // The restore's own result is dropped so the caller sees the result of the read.
    if (type == 2) (void)setBlockLength(ctx, 2048);
    return r;
}

// Only a CHECK CONDITION fills result, with sense key, ASC and ASCQ, and returns 0. Any other
// result, 0 included, is passed back and result is left as it was. Without sense data all three
// bytes are 0.
int diagnostic(DrvContext& ctx, unsigned char* result) {
    namespace sense = protocol::sense;
    int r = cmdSelfTest(ctx, protocol::cdb::kSelfTestBit);
    if (r != DRV_ERR_CHECK) return r;
    const unsigned char* s = ctx.request.sense;
    result[0] = s ? (unsigned char)(s[sense::kKey] & sense::kKeyMask) : 0;
    result[1] = s ? s[sense::kAsc] : 0;
    result[2] = s ? s[sense::kAscq] : 0;
    return 0;
}

}  // namespace

}  // namespace tarrow

using namespace tarrow;

extern "C" {

PLATFORM_EXPORT int DrvS2ReadEx(DrvContext* ctx, int type, ulong32 address, ulong32 blocks, void* buffer,
                                ulong32 blockLength) {
    return guarded(ctx, [&](DrvContext& c) { return readEx(c, type, address, blocks, buffer, blockLength); });
}

PLATFORM_EXPORT int DrvS2ReadCDDA(DrvContext* ctx, int type, ulong32 address, ushort16 blocks, void* buffer) {
    return guarded(ctx, [&](DrvContext& c) { return readCdda(c, type, address, blocks, buffer); });
}

PLATFORM_EXPORT int DrvS2Eject(DrvContext* ctx) {
    return guarded(ctx, [](DrvContext& c) { return cmdEject(c, protocol::cdb::kLoadEject); });
}

PLATFORM_EXPORT int DrvS2CtlEjectButton(DrvContext* ctx, int prevent) {
    return guarded(ctx, [&](DrvContext& c) { return cmdEjectButton(c, prevent & 0xFF); });
}

PLATFORM_EXPORT int DrvS2Diagnostic(DrvContext* ctx, unsigned char* result) {
    return guarded(ctx, [&](DrvContext& c) {
        if (result == nullptr) return int(DRV_ERR_INVALID);
        return diagnostic(c, result);
    });
}

}  // extern "C"
