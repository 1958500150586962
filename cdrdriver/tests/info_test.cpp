// Information exports against hand-made drive replies: the full-TOC session
// search stays inside its buffer whatever length the drive reports.
#include <gtest/gtest.h>

#include "cdrdriver/internal.h"
#include "cdrdriver/tests/fake_transport.h"

namespace {

using tarrow::putBe16;
using tarrow::putBe32;

// A two-session disc of five audio tracks (session 1: tracks 1-2 with its
// lead-out at 2500, session 2: 3-5) whose full TOC header claims
// `declaredLength` bytes of data.
struct FullTocDrive {
    ulong32 declaredLength;
    int fullTocReads = 0;
    int operator()(DrvRequest& r) {
        unsigned char* d = static_cast<unsigned char*>(r.data);
        if (r.cdb[0] == 0x1A) {
            std::memset(d, 0, r.byteLength);
            if (r.cdb[2] == 0x22) d[12 + 16] = 0x40, d[12 + 6] = 2;  // appendable, two sessions
            return 0;
        }
        if (r.cdb[0] != 0x43) return 0;
        std::vector<unsigned char> reply(4, 0);
        const int format = r.cdb[9];
        if (format == 0x40) {
            reply = {0, 10, 1, 2};
        } else if (format == 0x00) {
            reply.assign(12, 0);
            reply[2] = 1;
            reply[3] = 5;
            reply[5] = 0x10;
            putBe32(&reply[8], r.cdb[6] == 0xAA ? 9000 : r.cdb[6] * 1000u);
        } else if (format == 0x80) {
            ++fullTocReads;
            putBe16(&reply[0], declaredLength);
            const int session = r.cdb[6];
            for (int s = session; s <= 2; ++s) {
                // The session's lead-out (POINT A2, absolute time = address + 150).
                const ulong32 leadOut = (s == 1 ? 2500 : 9000) + 150;
                unsigned char a2[11] = {(unsigned char)s,
                                        0x10,
                                        0,
                                        0xA2,
                                        0,
                                        0,
                                        0,
                                        0,
                                        tarrow::toBcd(leadOut / 4500),
                                        tarrow::toBcd(leadOut / 75 % 60),
                                        tarrow::toBcd(leadOut % 75)};
                reply.insert(reply.end(), a2, a2 + 11);
                for (int t : s == 1 ? std::vector<int>{1, 2} : std::vector<int>{3, 4, 5}) {
                    unsigned char desc[11] = {(unsigned char)s, 0x10, 0, tarrow::toBcd(t)};
                    reply.insert(reply.end(), desc, desc + 11);
                }
            }
        }
        std::memcpy(d, reply.data(), std::min<size_t>(reply.size(), r.byteLength));
        return 0;
    }
};

TEST(Info, FullTocSessionSearchHonoursTheReportedLength) {
    struct Row {
        ulong32 declared;
        unsigned char session;
    };
    // Complete data of session 2 (2 + 4 x 11), a drive claiming far more than
    // it sends, a length cut inside the first descriptor, and one cut after it.
    for (const Row& row : std::vector<Row>{{46, 2}, {0xFFFF, 2}, {5, 0}, {2 + 11, 0}}) {
        SCOPED_TRACE(row.declared);
        FakeTransport fake;
        FullTocDrive drive{row.declared};
        fake.respond = [&](DrvRequest& r) { return drive(r); };
        DrvTrackInfo3 info{};
        ASSERT_EQ(DrvS2GetTrackInfo3(&fake.ctx, 4, &info), 0);
        EXPECT_EQ(info.session, row.session);
        EXPECT_EQ(info.mode, 15);
        EXPECT_EQ(info.start, 4000u);
        EXPECT_EQ(info.length, 1000u);
        for (const auto& c : fake.log) {
            if (c.opcode() == 0x43 && c.cdb[9] == 0x80 && c.byteLength != 4) {
                EXPECT_EQ(c.byteLength, row.declared + 2);
            }
        }
    }
}

TEST(Info, FullTocSearchLooksAtEverySessionFromTheLast) {
    FakeTransport fake;
    FullTocDrive drive{0xFFFF};
    fake.respond = [&](DrvRequest& r) { return drive(r); };
    DrvTrackInfo3 info{};
    ASSERT_EQ(DrvS2GetTrackInfo3(&fake.ctx, 2, &info), 0);
    EXPECT_EQ(info.session, 1);
    // Header and data from session 1 for the track's lead-out, then for
    // session 2 and session 1 in the search.
    EXPECT_EQ(drive.fullTocReads, 6);
    EXPECT_EQ(info.length, 500u) << "up to the first session's lead-out, not to track 3";
}

// The last track of an earlier session ends at its session's lead-out; a
// reply cut before the session's tracks leaves the next track's start as the
// end.
TEST(Info, LastTrackOfASessionEndsAtItsLeadOut) {
    struct Row {
        ulong32 declared;
        ulong32 length;
    };
    for (const Row& row : std::vector<Row>{{0xFFFF, 500}, {2 + 11, 1000}, {5, 1000}}) {
        SCOPED_TRACE(row.declared);
        FakeTransport fake;
        FullTocDrive drive{row.declared};
        fake.respond = [&](DrvRequest& r) { return drive(r); };
        DrvTrackInfo info{};
        info.flags = 3;
        ASSERT_EQ(DrvS2GetTrackInfo(&fake.ctx, 2, &info), 0);
        EXPECT_EQ(info.start, 2000u);
        EXPECT_EQ(info.length, row.length);
    }
}

// No disc ready: the readiness check fails (1102, returned), the presence
// word and offsets 0x18 and 0x33 are written, everything else keeps what the
// host left in the record.
TEST(Info, MediaInfo2WithoutAReadyDiscWritesOnlyPresenceAndTheZeroFields) {
    FakeTransport fake;
    fake.respond = [&](DrvRequest& r) {
        if (r.cdb[0] != 0x00) return 0;
        fake.setSense(2, 0x3A, 0);  // medium not present
        return 1102;
    };
    DrvMediaInfo2 info;
    std::memset(&info, 0x5A, sizeof info);
    info.flags = 0;
    ASSERT_EQ(DrvS2GetMediaInfo2(&fake.ctx, &info), 1102);
    EXPECT_EQ(info.ready, 0u);
    EXPECT_EQ(info.zero, 0u);
    EXPECT_EQ(info.returnZero, 0);
    DrvMediaInfo2 kept;
    std::memset(&kept, 0x5A, sizeof kept);
    EXPECT_EQ(info.noFreeSpace, kept.noFreeSpace);
    EXPECT_EQ(info.present, kept.present);
    EXPECT_EQ(info.writable, kept.writable);
    EXPECT_EQ(info.hasAudio, kept.hasAudio);
    EXPECT_EQ(info.discTypeCode, kept.discTypeCode);
    EXPECT_EQ(info.discId, kept.discId);
    EXPECT_EQ(0, std::memcmp(info.mcn, kept.mcn, sizeof info.mcn));
}

}  // namespace
