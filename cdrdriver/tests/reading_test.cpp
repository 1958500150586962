// Reading, raw audio, eject, eject button and the self test against the
// recording fake transport.
#include <gtest/gtest.h>

#include "cdrdriver/tests/fake_transport.h"

namespace {

using Strings = std::vector<std::string>;

// Renders each logged CDB, in order, as hex, so a whole command sequence can be compared at once.
Strings cdbs(const FakeTransport& f) {
    Strings s;
    for (auto& c : f.log) s.push_back(cdbHex(c.cdb));
    return s;
}

// Type 0 with 2336 stores the block length and sends MODE SELECT (0x15). Type 1 sends READ(6) for
// LBA 300 (0x012C) and 2 blocks. Of types 2 and 3, only one issues a command: a MODE SELECT whose
// parameter bytes 10-11 carry 0x0800 = 2048. The block length is reset to 2048 beforehand so the
// read is not sent with 2336.
TEST(Reading, ReadExTypes) {
    FakeTransport fake;
    std::vector<unsigned char> buf(2 * 2048);
    EXPECT_EQ(DrvS2ReadEx(&fake.ctx, 0, 0, 0, nullptr, 2336), 0);
    EXPECT_EQ(fake.ctx.request.blockLength, 2336);
    fake.ctx.request.blockLength = 2048;
    EXPECT_EQ(DrvS2ReadEx(&fake.ctx, 1, 300, 2, buf.data(), 0), 0);
    EXPECT_EQ(DrvS2ReadEx(&fake.ctx, 2, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(DrvS2ReadEx(&fake.ctx, 3, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(cdbs(fake), (Strings{"15 00 00 00 0C 00", "08 00 01 2C 02 00", "15 00 00 00 0C 00"}));
    EXPECT_EQ(fake.log[2].dataOut[11], 0x00);
    EXPECT_EQ(fake.log[2].dataOut[10], 0x08);
    // The read retries once.
    int calls = 0;
    // Only the first transport call fails, so calls == 2 shows exactly one retry and a successful
    // result.
    fake.respond = [&](DrvRequest&) { return ++calls == 1 ? 1102 : 0; };
    EXPECT_EQ(DrvS2ReadEx(&fake.ctx, 1, 300, 2, buf.data(), 0), 0);
    EXPECT_EQ(calls, 2);
}

// The LBA sits in CDB bytes 2-5 and the block count in bytes 6-9. For example, 500 blocks of 3
// appears as 01 F4 and 03. Type 0 sets the block length to 2352 before any read.
TEST(Reading, CddaTypeSequence) {
    FakeTransport fake;
    std::vector<unsigned char> buf(3 * 2352);
    // Type 0 with no blocks still warms the drive up with block 0.
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 0, 500, 0, buf.data()), 0);
    EXPECT_EQ(fake.ctx.request.blockLength, 2352);
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(cdbHex(fake.log[0].cdb), "D8 00 00 00 00 00 00 00 00 01 00 00");
    EXPECT_EQ(fake.log[0].byteLength, 2352u);

    fake.log.clear();
    // Fails only the warm-up read, whose LBA low byte is 0. Type 0 then reads 3 blocks at 500,
    // while type 1 reads at 503 with no warm-up.
    fake.respond = [](DrvRequest& r) { return r.cdb[0] == 0xD8 && r.cdb[5] == 0 ? 1102 : 0; };
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 0, 500, 3, buf.data()), 0);  // warm-up failure ignored
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 1, 503, 3, buf.data()), 0);
    EXPECT_EQ(cdbs(fake), (Strings{"D8 00 00 00 00 00 00 00 00 01 00 00", "D8 00 00 00 01 F4 00 00 00 03 00 00",
                                   "D8 00 00 00 01 F7 00 00 00 03 00 00"}));
    EXPECT_EQ(fake.log[1].byteLength, 3u * 2352);

    // Type 2: the restore of 2048 does not hide the read's result, nor replace it.
    fake.log.clear();
    // For type 2, each read is followed by a MODE SELECT restore. A failing restore (1103) still
    // returns 0, while a failing read (1102) is returned even though the restore then succeeds and
    // sets 2048 again.
    fake.respond = [](DrvRequest& r) { return r.cdb[0] == 0x15 ? 1103 : 0; };
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 2, 506, 1, buf.data()), 0);
    fake.respond = [](DrvRequest& r) { return r.cdb[0] == 0xD8 ? 1102 : 0; };
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 2, 506, 1, buf.data()), 1102);
    EXPECT_EQ(fake.ctx.request.blockLength, 2048);
    EXPECT_EQ(cdbs(fake), (Strings{"D8 00 00 00 01 FA 00 00 00 01 00 00", "15 00 00 00 0C 00",
                                   "D8 00 00 00 01 FA 00 00 00 01 00 00", "15 00 00 00 0C 00"}));
    fake.log.clear();
    // Type 5 sends nothing and reports success.
    EXPECT_EQ(DrvS2ReadCDDA(&fake.ctx, 5, 0, 1, buf.data()), 0);
    EXPECT_TRUE(fake.log.empty());
}

// Eject sends 0x1B with byte 4 = 2, and the eject button sends 0x1E with the argument's low byte.
// The self test sends 0x1D 04. A check condition (1102) returns 0 and copies key, ASC and ASCQ
// into result[0..2]. Any other failure is returned and leaves result unchanged.
TEST(Reading, EjectButtonAndSelfTest) {
    FakeTransport fake;
    EXPECT_EQ(DrvS2Eject(&fake.ctx), 0);
    EXPECT_EQ(DrvS2CtlEjectButton(&fake.ctx, 0x100), 0);  // only the low byte counts
    EXPECT_EQ(DrvS2CtlEjectButton(&fake.ctx, 0x01), 0);
    unsigned char result[3] = {9, 9, 9};
    EXPECT_EQ(DrvS2Diagnostic(&fake.ctx, result), 0);
    EXPECT_EQ(cdbs(fake),
              (Strings{"1B 00 00 00 02 00", "1E 00 00 00 00 00", "1E 00 00 00 01 00", "1D 04 00 00 00 00"}));
    EXPECT_EQ(result[0], 9);  // passed: untouched

    fake.respond = [&](DrvRequest&) {
        fake.setSense(4, 0x40, 0x80);
        return 1102;
    };
    EXPECT_EQ(DrvS2Diagnostic(&fake.ctx, result), 0);
    EXPECT_EQ(result[0], 4);
    EXPECT_EQ(result[1], 0x40);
    EXPECT_EQ(result[2], 0x80);
    result[0] = 9;
    fake.respond = [](DrvRequest&) { return 1101; };
    EXPECT_EQ(DrvS2Diagnostic(&fake.ctx, result), 1101);
    EXPECT_EQ(result[0], 9);
    EXPECT_EQ(DrvS2Eject(&fake.ctx), 1101);
}

}  // namespace
