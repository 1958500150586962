// Command builders (golden CDB bytes), request preparation, address
// conversions, and the set-up exports: readiness tries, read retry, block length.
#include <gtest/gtest.h>

#include "cdrdriver/internal.h"
#include "cdrdriver/tests/fake_transport.h"

using namespace tarrow;
using Bytes = std::vector<unsigned char>;

namespace {

struct BuilderCase {
    const char* name;
    // Each builder is wrapped so every row has the same call shape; the buffer argument is ignored
    // by builders that move no data.
    std::function<int(DrvContext&, unsigned char*)> call;
    Bytes cdb;
    // Expected transfer direction code as recorded by the fake transport; rows use 0 for the
    // no-data commands, 2 for reads from the device and 3 for writes to it.
    int direction;
    // Rows with unit 2 carry 2048-byte block counts (255 blocks gives 255 * 2048 bytes), while
    // rows with unit 1 always report one block whose byte length is the allocation or parameter
    // length.
    int unit;
    ulong32 byteLength;
    ulong32 blockCount;
};

// The rows also pin edge cases. Address 65535 with 255 blocks still fits the six-byte READ, while
// address 65536 or a count of 256 switches to the ten-byte form. An eject-button argument of 0x100
// yields 1, so the builder tests for nonzero rather than keeping the low byte. The same 0x1FFFFF
// length keeps 0x1F in byte 1 for a write but only 0x0F for a cue sheet.
TEST(Builders, GoldenCdbBytes) {
    // clang-format off: one golden row per line pair
    const std::vector<BuilderCase> cases = {
        {"test ready",
         [](DrvContext& c, unsigned char*) { return cmdTestReady(c); },
         {0x00, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"mode sense",
         [](DrvContext& c, unsigned char* b) { return cmdModeSense(c, 0x22, b, 44); },
         {0x1A, 0, 0x22, 0, 44, 0},
         2,
         1,
         44,
         1},
        {"mode select",
         [](DrvContext& c, unsigned char* b) { return cmdModeSelect(c, 0x10, b, 48); },
         {0x15, 0x10, 0, 0, 48, 0},
         3,
         1,
         48,
         1},
        {"block length select",
         [](DrvContext& c, unsigned char*) { return cmdBlockLengthSelect(c, 2352); },
         {0x15, 0, 0, 0, 12, 0},
         3,
         1,
         12,
         1},
        {"block descriptor sense",
         [](DrvContext& c, unsigned char* b) { return cmdBlockDescriptorSense(c, b); },
         {0x1A, 0, 1, 0, 20, 0},
         2,
         1,
         20,
         1},
        {"capacity",
         [](DrvContext& c, unsigned char* b) { return cmdCapacity(c, b); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         2,
         1,
         8,
         1},
        {"READ(6) at 65535 of 255",
         [](DrvContext& c, unsigned char* b) { return cmdDataRead(c, 65535, 255, b); },
         {0x08, 0x00, 0xFF, 0xFF, 0xFF, 0},
         6,
         2,
         255 * 2048,
         255},
        {"READ(10) at 65536",
         [](DrvContext& c, unsigned char* b) { return cmdDataRead(c, 65536, 1, b); },
         {0x28, 0, 0x00, 0x01, 0x00, 0x00, 0, 0x00, 0x01, 0},
         6,
         2,
         2048,
         1},
        {"READ(10) of 256",
         [](DrvContext& c, unsigned char* b) { return cmdDataRead(c, 0x1234, 256, b); },
         {0x28, 0, 0, 0, 0x12, 0x34, 0, 0x01, 0x00, 0},
         6,
         2,
         256 * 2048,
         256},
        {"probe read",
         [](DrvContext& c, unsigned char* b) { return cmdProbeRead(c, 0x01020304, 20, b); },
         {0x28, 0, 1, 2, 3, 4, 0, 0, 20, 0},
         2,
         2,
         20 * 2048,
         20},
        {"sub-channel",
         [](DrvContext& c, unsigned char* b) { return cmdSubChannel(c, b, 24, 3, 2, 0x40, 7); },
         {0x42, 0x02, 0x40, 0x03, 0, 0, 7, 0, 24, 0},
         2,
         1,
         24,
         1},
        {"table of contents",
         [](DrvContext& c, unsigned char* b) { return cmdToc(c, b, 2, 5, 0xC0, 0x1234); },
         {0x43, 0x02, 0, 0, 0, 0, 5, 0x12, 0x34, 0xC0},
         2,
         1,
         0x1234,
         1},
        {"CD-TEXT read",
         [](DrvContext& c, unsigned char* b) { return cmdCdTextRead(c, b, 4); },
         {0x43, 0, 0x05, 0, 0, 0, 0, 0, 4, 0},
         2,
         1,
         4,
         1},
        {"play",
         [](DrvContext& c, unsigned char*) { return cmdPlay(c, 0x00010203, 170); },
         {0xA5, 0, 0, 1, 2, 3, 0, 0, 0, 170, 0, 0},
         0,
         0,
         0,
         0},
        {"eject", [](DrvContext& c, unsigned char*) { return cmdEject(c, 2); }, {0x1B, 0, 0, 0, 2, 0}, 0, 0, 0, 0},
        {"eject button on",
         [](DrvContext& c, unsigned char*) { return cmdEjectButton(c, 0x100); },
         {0x1E, 0, 0, 0, 1, 0},
         0,
         0,
         0,
         0},
        {"eject button off",
         [](DrvContext& c, unsigned char*) { return cmdEjectButton(c, 0); },
         {0x1E, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"self test",
         [](DrvContext& c, unsigned char*) { return cmdSelfTest(c, 4); },
         {0x1D, 4, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"audio read",
         [](DrvContext& c, unsigned char* b) { return cmdAudioRead(c, 0x10203, 0x10001, b); },
         {0xD8, 0, 0, 1, 2, 3, 0, 1, 0, 1, 0, 0},
         2,
         2,
         0x10001u * 2048,
         0x10001},
        {"write start",
         [](DrvContext& c, unsigned char*) { return cmdWriteStart(c, 0); },
         {0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"track close",
         [](DrvContext& c, unsigned char*) { return cmdTrackClose(c, 5, 3); },
         {0xF0, 0, 1, 0, 0, 3, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"track close repair",
         [](DrvContext& c, unsigned char*) { return cmdTrackCloseRepair(c, 0); },
         {0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"session close",
         [](DrvContext& c, unsigned char*) { return cmdSessionClose(c, 1); },
         {0xF1, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         0,
         0,
         0,
         0},
        {"write 0x1FFFFF bytes",
         [](DrvContext& c, unsigned char* b) { return cmdWrite(c, 0x1FFFFF, b); },
         {0xE1, 0x1F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         3,
         1,
         0x1FFFFF,
         1},
        {"cue sheet keeps four bits",
         [](DrvContext& c, unsigned char* b) { return cmdCueSheet(c, 0x1FFFFF, b); },
         {0xE0, 0x0F, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         3,
         1,
         0x1FFFFF,
         1},
        {"recover",
         [](DrvContext& c, unsigned char*) { return cmdRecover(c); },
         {0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0,
         0,
         0,
         0},
        {"vendor page write",
         [](DrvContext& c, unsigned char* b) { return cmdVendorPageWrite(c, b, 52); },
         {0xF8, 0, 0, 0, 0, 0, 0, 0, 52, 0},
         3,
         1,
         52,
         1},
        {"vendor page read",
         [](DrvContext& c, unsigned char* b) { return cmdVendorPageRead(c, b, 52); },
         {0xF9, 0, 0, 0, 0, 0, 0, 0, 52, 0},
         2,
         1,
         52,
         1},
    };
    // clang-format on
    std::vector<unsigned char> buffer(0x200000);
    // One shared 0x200000-byte buffer is large enough for the biggest transfer in the table,
    // 0x10001 * 2048 bytes for the audio read.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeTransport fake;
        // Every command succeeds, so each row checks only the bytes and request fields the builder
        // produced.
        fake.respond = [](DrvRequest&) { return 0; };
        ASSERT_EQ(tc.call(fake.ctx, buffer.data()), 0);
        // Each builder must issue exactly one command and must not retry or chain a second
        // command.
        ASSERT_EQ(fake.log.size(), 1u);
        const RecordedCommand& c = fake.log[0];
        EXPECT_EQ(c.cdb, tc.cdb);
        EXPECT_EQ(c.direction, tc.direction);
        EXPECT_EQ(c.unit, tc.unit);
        // Lengths are compared only for data-carrying rows, because a no-data command leaves the
        // lengths the previous command set.
        if (tc.unit != 0) {
            EXPECT_EQ(c.byteLength, tc.byteLength);
            EXPECT_EQ(c.blockCount, tc.blockCount);
        }
    }
}

TEST(Builders, BlockLengthSelectListAndCommandsWithoutDataKeepPreviousLengths) {
    FakeTransport fake;
    // 2340 is 0x0924, which appears big-endian in the last three bytes of the 12-byte parameter
    // list, after a block descriptor length of 8 in byte 3.
    ASSERT_EQ(DrvS2SetIOBlockSize(&fake.ctx, 2340), 0);
    EXPECT_EQ(fake.log[0].dataOut, (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x09, 0x24}));
    // A successful select also caches the new length in the request, and later data reads depend
    // on it.
    EXPECT_EQ(fake.ctx.request.blockLength, 2340);

    unsigned char buf[44];
    ASSERT_EQ(cmdModeSense(fake.ctx, 0x22, buf, 44), 0);
    // The order matters: the mode sense sets a data pointer and a 44-byte length, and the
    // test-ready that follows must change only the direction.
    ASSERT_EQ(cmdTestReady(fake.ctx), 0);
    // A command without data leaves pointer and lengths as the previous one set them.
    EXPECT_EQ(fake.ctx.request.data, buf);
    EXPECT_EQ(fake.ctx.request.byteLength, 44u);
    EXPECT_EQ(fake.ctx.request.direction, 0);
}

// kTemplates holds more rows than the builders use, so the indexed checks guard entries that no
// builder test would catch.
TEST(Builders, TemplateTableRows) {
    // Spot rows that builders do not reach: unused templates stay in the table.
    EXPECT_EQ(kTemplates[1].opcode, 0x01);    // REZERO UNIT
    EXPECT_EQ(kTemplates[6].direction, 7);    // WRITE(6), data out
    EXPECT_EQ(kTemplates[26].opcode, 0xD9);   // read CD-DA by MSF
    EXPECT_EQ(kTemplates[28].cdbLength, 10);  // MODE SELECT(10)
    // CDB length follows the opcode group. Opcodes below 0x20 take 6 bytes and 0xA0 to 0xDF take
    // 12, so 0xD8 and 0xD9 are 12; every other opcode, such as 0xF5, takes 10.
    for (const auto& t : kTemplates) {
        EXPECT_TRUE(t.cdbLength == 6 || t.cdbLength == 10 || t.cdbLength == 12);
        EXPECT_EQ(t.cdbLength, t.opcode < 0x20 ? 6 : (t.opcode >= 0xA0 && t.opcode < 0xE0 ? 12 : 10));
    }
}

// With the offset applied, the address is shifted by 150 frames and split at 75 frames per second.
// For example, 4499 + 150 = 4649 = 61 s 74 f, which gives 1:01:74. The lowest accepted address is
// -150, which maps to 0:00:00.
TEST(Addresses, MsfTable) {
    struct Row {
        int32 a;
        int rc, m, s, f;
    };
    for (const Row& r : std::vector<Row>{{-150, 0, 0, 0, 0},
                                         {-151, 1, -1, -1, -1},
                                         {0, 0, 0, 2, 0},
                                         {4499, 0, 1, 1, 74},
                                         {1000, 0, 0, 15, 25},
                                         {3000, 0, 0, 42, 0},
                                         {449849, 0, 99, 59, 74}}) {
        SCOPED_TRACE(r.a);
        // The fields are seeded with -1 so the failing row can prove that an out-of-range address
        // leaves the output untouched.
        Msf msf{-1, -1, -1};
        ASSERT_EQ(blocksToMsf(r.a, true, msf), r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(msf.minutes, r.m);
            EXPECT_EQ(msf.seconds, r.s);
            EXPECT_EQ(msf.frames, r.f);
            // Round trip: msfToBlocks returns the unshifted frame count, so subtracting 150 must
            // give back the original address.
            EXPECT_EQ(int32(msfToBlocks(msf.minutes, msf.seconds, msf.frames)) - 150, r.a);
        } else {
            EXPECT_EQ(msf.minutes, -1);
        }
    }
    Msf raw{};
    // Without the offset, 4499 splits directly into 59 s 74 f, which packs as 0:59:74, hence 5974.
    ASSERT_EQ(blocksToMsf(4499, false, raw), 0);
    EXPECT_EQ(raw.minutes * 10000 + raw.seconds * 100 + raw.frames, 5974);
    EXPECT_EQ(toBcd(0), 0x00);
    EXPECT_EQ(toBcd(42), 0x42);
    EXPECT_EQ(toBcd(99), 0x99);
    EXPECT_EQ(fromBcd(0x99), 99);
    // A byte whose nibbles are not decimal digits is rejected with -1 rather than converted.
    EXPECT_EQ(fromBcd(0xAA), -1);
    EXPECT_EQ(packDigits('4', '9'), 0x49);
}

TEST(Setup, ReadyStopsAtFirstSuccessAfterAtMostThreeTries) {
    struct Row {
        std::vector<int> results;
        int expected;
        size_t sent;
    };
    // Readiness stops at the first zero. If the first three tries all fail, no fourth try is made
    // and the third result is returned, which is why the fourth scripted 0 is never consumed.
    for (const Row& row : std::vector<Row>{{{0}, 0, 1}, {{1102, 0, 0}, 0, 2}, {{1102, 1101, 1103, 0}, 1103, 3}}) {
        FakeTransport fake;
        size_t i = 0;
        // The lambda captures i by reference, so each call to the transport consumes the next
        // scripted result in order.
        fake.respond = [&](DrvRequest&) { return row.results[i++]; };
        EXPECT_EQ(DrvS2Ready(&fake.ctx), row.expected);
        EXPECT_EQ(fake.log.size(), row.sent);
        for (auto& c : fake.log) EXPECT_EQ(c.opcode(), 0x00);
    }
}

TEST(Setup, ReadRetriesOnce) {
    struct Row {
        std::vector<int> results;
        int expected;
        size_t sent;
    };
    // A read is tried at most twice. When both tries fail, the second failure code (1101 here) is
    // returned.
    for (const Row& row : std::vector<Row>{{{0}, 0, 1}, {{1102, 0}, 0, 2}, {{1102, 1101, 0}, 1101, 2}}) {
        FakeTransport fake;
        size_t i = 0;
        fake.respond = [&](DrvRequest&) { return row.results[i++]; };
        std::vector<unsigned char> buf(2048 * 3);
        EXPECT_EQ(DrvS2Read(&fake.ctx, 16, 3, buf.data()), row.expected);
        ASSERT_EQ(fake.log.size(), row.sent);
        // Both tries resend the identical six-byte READ for block 16, count 3; the retry does not
        // change the address or the count.
        for (auto& c : fake.log) EXPECT_EQ(c.cdb, (Bytes{0x08, 0, 0, 16, 3, 0}));
    }
}

TEST(Setup, InitSetsIdleStateAndIgnoresReadiness) {
    FakeTransport fake;
    // A nonzero starting state shows that init overwrites the state rather than only setting it
    // when it is unset.
    fake.ctx.writerState = 6;
    fake.respond = [](DrvRequest&) { return 1102; };
    // Init sends one readiness probe but returns 0 even though the device reports 1102, and it
    // makes no retry.
    EXPECT_EQ(DrvS2Init(&fake.ctx), 0);
    EXPECT_EQ(fake.ctx.writerState, 1);
    EXPECT_EQ(fake.opcodes(), Bytes{0x00});
    EXPECT_EQ(WEP(0), 1);
}

TEST(Setup, BlockLengthQueryByDeviceType) {
    // Device types 0 and 7 take the length from READ CAPACITY. Reply bytes 4 to 7 are big-endian,
    // so 0x00000930 gives 2352.
    for (unsigned char type : {0, 7}) {
        FakeTransport fake('8', type);
        fake.respond = [](DrvRequest& r) {
            unsigned char reply[8] = {0, 0, 0x10, 0, 0, 0, 0x09, 0x30};
            std::memcpy(r.data, reply, 8);
            return 0;
        };
        ushort16 len = 0;
        ASSERT_EQ(DrvS2GetIOBlockSize(&fake.ctx, &len), 0);
        EXPECT_EQ(len, 2352);
        EXPECT_EQ(fake.ctx.request.blockLength, 2352);
        EXPECT_EQ(fake.opcodes(), Bytes{0x25});
    }
    // Device types 4 and 5 read the block descriptor through MODE SENSE instead. The three-byte
    // length at reply bytes 9 to 11, 0x000924, gives 2340.
    for (unsigned char type : {4, 5}) {
        FakeTransport fake('8', type);
        fake.respond = [](DrvRequest& r) {
            unsigned char reply[20] = {};
            reply[9] = 0;
            reply[10] = 0x09;
            reply[11] = 0x24;
            std::memcpy(r.data, reply, 20);
            return 0;
        };
        ushort16 len = 0;
        ASSERT_EQ(DrvS2GetIOBlockSize(&fake.ctx, &len), 0);
        EXPECT_EQ(len, 2340);
        EXPECT_EQ(fake.log[0].cdb, (Bytes{0x1A, 0, 1, 0, 20, 0}));
    }
    {
        FakeTransport fake('8', 5);
        fake.respond = [](DrvRequest&) { return 1102; };
        // The preset value 777 lets the test prove that a failed query leaves the caller's output
        // unwritten.
        ushort16 len = 777;
        EXPECT_EQ(DrvS2GetIOBlockSize(&fake.ctx, &len), 1102);
        EXPECT_EQ(len, 777);
        // 2048 is the request's block length before any query, and neither a failed query nor a
        // failed select changes it.
        EXPECT_EQ(fake.ctx.request.blockLength, 2048);
        EXPECT_EQ(DrvS2SetIOBlockSize(&fake.ctx, 2352), 1102);
        EXPECT_EQ(fake.ctx.request.blockLength, 2048);
    }
    {
        FakeTransport fake('8', 3);  // a processor device: no defined block length
        ushort16 len = 777;
        // This type is refused before any command is sent, so the transport log stays empty.
        EXPECT_EQ(DrvS2GetIOBlockSize(&fake.ctx, &len), DRV_ERR_INVALID);
        EXPECT_EQ(len, 777);
        EXPECT_TRUE(fake.log.empty());
    }
}

TEST(Setup, ExportsRefuseNullAndCatchTransportExceptions) {
    EXPECT_EQ(DrvS2Ready(nullptr), DRV_ERR_INVALID);
    FakeTransport fake;
    // An exception thrown by the transport is caught at the export boundary and returned as an
    // error code, so it does not reach the caller.
    fake.respond = [](DrvRequest&) -> int { throw std::runtime_error("host failure"); };
    EXPECT_EQ(DrvS2Ready(&fake.ctx), DRV_ERR_INTERNAL);
    // A context whose transport is null is rejected in the same way as a null context.
    fake.ctx.request.transport = nullptr;
    EXPECT_EQ(DrvS2Ready(&fake.ctx), DRV_ERR_INVALID);
}

}  // namespace
