// Track-at-once and disc-at-once sessions on the virtual drive with the
// transport failing at every command index, one index per run.
//
// After the failing command:
//   - the export that sent it returns the transport's code, or the session
//     completes and the disc is exactly what a clean run gives (the driver
//     may ignore only results it is meant to ignore);
//   - the writer state is the one that export moved to before its commands;
//   - with the transport healthy again, DrvS3Recover and then DrvS2Init and a
//     whole new track-at-once session succeed, and the disc is consistent:
//     complete sessions, consecutive track numbers, tracks in address order
//     within the capacity, and the new session's track holds exactly the data
//     sent. Disc-at-once is recovered with the drive's recover command; a
//     drive that closed the disc with what it had received only has to show a
//     sound layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"
#include "platform/fault_injection.h"

namespace {

using Block = std::vector<unsigned char>;

// The transport between the driver and the drive: counts commands and fails
// the chosen one without passing it on.
struct Gate {
    DrvTransportProc inner = nullptr;
    int failAt = 0;  // 1-based command index; 0: never
    int seen = 0;
    int code = DRV_ERR_ADAPTER;
};
Gate gate;

int gatedTransport(DrvRequest* r) {
    ++gate.seen;
    if (gate.seen == gate.failAt) return gate.code;
    return gate.inner(r);
}

struct Rig {
    emulator::VirtualDrive drive{'8'};
    DrvContext ctx{};
    Block work = Block(64 * 2352);
    DrvTrackEntry track{};
    Rig() {
        drive.insertBlank();
        emulator::attach(&ctx, &drive);
        gate.inner = ctx.request.transport;
        ctx.request.transport = gatedTransport;
        ctx.request.blockLength = 2048;
        ctx.workBuffer = work.data();
        ctx.workBufferSize = ulong32(work.size());
        ctx.speed = 8;
        ctx.firstTrackNumber = 1;
        ctx.recoveryMethod = 1;
        ctx.multiSession = 1;  // leave the disc open so another session can follow
        track.mode = 0;
        track.length1 = kBlocks;
        track.pregap1 = 150;
        track.hostBlockSize = 2352;
        ctx.tracks = &track;
        ctx.trackCount = 1;
    }
    ~Rig() {
        ctx.request.transport = gate.inner;
        emulator::detach(&ctx);
    }
    static constexpr ulong32 kBlocks = 40;
};

Block audio(int seed) {
    Block b(size_t(Rig::kBlocks) * 2352);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (unsigned char)((i * 13 + size_t(seed) * 101) ^ (i >> 7));
    return b;
}

enum Step { kInit, kStart, kNewTrack, kData, kEndTrack, kEndSession, kDone };
const char* const kStepNames[] = {"init", "session start", "track start", "data", "track end", "session end", "-"};
// The writer state each export moves to before it sends anything.
const int kStateAfter[] = {DRV_STATE_IDLE, DRV_STATE_SESSION,   DRV_STATE_TRACK,
                           DRV_STATE_DATA, DRV_STATE_TRACK_END, DRV_STATE_SESSION_END};

struct Outcome {
    Step failedIn = kDone;
    int rc = 0;
};

// One session: init, start, one track sent in four pieces, end track, end
// session; track-at-once or disc-at-once.
Outcome session(Rig& rig, const Block& data, bool dao = false) {
    if (int r = DrvS2Init(&rig.ctx)) return {kInit, r};
    if (int r = dao ? DrvS3StartSessionDO(&rig.ctx) : DrvS2StartSession(&rig.ctx)) return {kStart, r};
    if (int r = dao ? DrvS3WriteNewTrackDO(&rig.ctx) : DrvS2WriteNewTrack(&rig.ctx)) return {kNewTrack, r};
    for (ulong32 done = 0; done < Rig::kBlocks; done += 10) {
        void* piece = const_cast<unsigned char*>(data.data() + done * 2352);
        if (int r = dao ? DrvS3WriteContinueDO(&rig.ctx, 10, piece) : DrvS2WriteContinue(&rig.ctx, 10, piece))
            return {kData, r};
    }
    if (int r = dao ? DrvS3EndTrackDO(&rig.ctx) : DrvS2EndTrack(&rig.ctx)) return {kEndTrack, r};
    if (int r = dao ? DrvS3EndSessionDO(&rig.ctx) : DrvS2EndSession(&rig.ctx)) return {kEndSession, r};
    return {};
}

// The disc's layout is sound: complete sessions, consecutive track numbers
// from 1, tracks in address order within the capacity.
void expectLayout(const emulator::Disc& d, const std::string& what) {
    if (d.tracks().empty()) return;
    int number = d.tracks().front().number;
    EXPECT_EQ(number, 1) << what;
    std::int32_t previousEnd = -150;
    for (const auto& t : d.tracks()) {
        EXPECT_EQ(t.number, number++) << what;
        EXPECT_GE(t.start - t.pregap, previousEnd) << what << ": track " << t.number << " overlaps";
        EXPECT_GE(t.recorded(), 0) << what;
        EXPECT_LE(t.end(), d.capacity()) << what;
        previousEnd = t.end();
    }
    for (const auto& s : d.sessions()) EXPECT_TRUE(s.complete) << what << ": session " << s.number << " open";
}

// A sound layout whose last track holds `data`.
void expectConsistent(const emulator::Disc& d, const Block& data, const std::string& what) {
    ASSERT_FALSE(d.tracks().empty()) << what;
    expectLayout(d, what);
    const auto& last = d.tracks().back();
    ASSERT_EQ(last.recorded(), std::int32_t(Rig::kBlocks)) << what;
    Block raw(emulator::kRawSector);
    for (ulong32 i = 0; i < Rig::kBlocks; ++i) {
        ASSERT_TRUE(d.readRaw(last.start + std::int32_t(i), raw.data(), nullptr)) << what << " block " << i;
        ASSERT_EQ(0, std::memcmp(raw.data(), data.data() + size_t(i) * 2352, 2352)) << what << " block " << i;
    }
}

class SessionFaults : public ::testing::TestWithParam<bool> {};

TEST_P(SessionFaults, TransportFailureAtEveryCommandIndex) {
    const bool dao = GetParam();
    const Block first = audio(1), second = audio(2);
    // Clean run: how many commands a session takes, and what it leaves.
    int commands = 0;
    std::vector<std::int32_t> cleanLayout;
    {
        Rig rig;
        gate = Gate{gate.inner, 0, 0};
        ASSERT_EQ(session(rig, first, dao).failedIn, kDone);
        commands = gate.seen;
        expectConsistent(rig.drive.disc(), first, "clean run");
        for (const auto& t : rig.drive.disc().tracks()) cleanLayout.insert(cleanLayout.end(), {t.start, t.length});
    }
    ASSERT_GT(commands, 10);

    for (int n = 1; n <= commands; ++n) {
        Rig rig;
        gate.failAt = n;
        gate.seen = 0;
        const Outcome o = session(rig, first, dao);
        const std::string what = "command #" + std::to_string(n) + " failing, in " + kStepNames[o.failedIn];
        gate.failAt = 0;
        if (o.failedIn == kDone) {
            // The failure was absorbed: the disc must be the clean one.
            std::vector<std::int32_t> layout;
            for (const auto& t : rig.drive.disc().tracks()) layout.insert(layout.end(), {t.start, t.length});
            EXPECT_EQ(layout, cleanLayout) << what;
            expectConsistent(rig.drive.disc(), first, what);
            continue;
        }
        EXPECT_EQ(o.rc, DRV_ERR_ADAPTER) << what;
        EXPECT_EQ(rig.ctx.writerState, kStateAfter[o.failedIn]) << what;

        // Recovery with a healthy transport, then a whole new session (track
        // at once: it appends to whatever the failed one left).
        // Disc-at-once: the drive's own recovery ends the interrupted pass
        // (the closing commands of track-at-once do not apply to it).
        if (dao) rig.ctx.recoveryMethod = 0;
        const int recovered = DrvS3Recover(&rig.ctx);
        if (dao) {
            EXPECT_EQ(recovered, 0) << what;
            if (rig.drive.disc().finalized()) {
                // The drive closes the disc with what it received: a sound
                // layout, and no new session to try.
                expectLayout(rig.drive.disc(), what + ", after recovery");
                continue;
            }
        }
        const Outcome again = session(rig, second);
        EXPECT_EQ(again.failedIn, kDone) << what << "; recovery gave " << recovered << ", then "
                                         << kStepNames[again.failedIn] << " failed with " << again.rc;
        expectConsistent(rig.drive.disc(), second, what + ", after recovery and a new session");
    }
}

// The driver's temporary buffers failing: the disc-at-once cue sheet makes
// the session start return 1003 before anything is sent, in the state it
// found (and the drive then takes two track-at-once sessions); the full TOC
// read for a track's session on that two-session disc returns 1003.
// Everything works again once memory is back.
TEST(SessionAllocationFaults, CueSheetAndFullTocWithoutMemory) {
    namespace fault = platform::fault;
    Rig rig;
    gate = Gate{gate.inner, 0, 0};
    ASSERT_EQ(DrvS2Init(&rig.ctx), 0);
    const int before = gate.seen;
    {
        fault::ScopedDisarm guard;
        fault::arm(fault::Op::Alloc, 1, 0);
        EXPECT_EQ(DrvS3StartSessionDO(&rig.ctx), 1003);
    }
    EXPECT_EQ(gate.seen, before) << "commands sent without a cue sheet";
    EXPECT_EQ(rig.ctx.writerState, DRV_STATE_IDLE);
    const Block first = audio(3), second = audio(4);
    ASSERT_EQ(session(rig, first).failedIn, kDone);
    ASSERT_EQ(session(rig, second).failedIn, kDone);
    ASSERT_EQ(rig.drive.disc().sessions().size(), 2u);

    DrvTrackInfo3 clean{};
    int allocs = 0;
    {
        fault::ScopedDisarm guard;
        fault::arm(fault::Op::Alloc, 1 << 30, 0);
        ASSERT_EQ(DrvS2GetTrackInfo3(&rig.ctx, 2, &clean), 0);
        allocs = fault::callsSinceArm(fault::Op::Alloc);
    }
    EXPECT_EQ(clean.session, 2);
    ASSERT_GE(allocs, 1) << "no full TOC buffer";
    int refused = 0;
    for (int nth = 1; nth <= allocs; ++nth) {
        DrvTrackInfo3 info{};
        int rc;
        {
            fault::ScopedDisarm guard;
            fault::arm(fault::Op::Alloc, nth, 0);
            rc = DrvS2GetTrackInfo3(&rig.ctx, 2, &info);
        }
        if (rc == 0) {
            // Only the readable-length search may go without its buffer: it
            // then answers the end it was given.
            EXPECT_EQ(info.session, clean.session) << "allocation #" << nth;
            continue;
        }
        EXPECT_EQ(rc, 1003) << "allocation #" << nth;
        ++refused;
    }
    EXPECT_GE(refused, 1) << "a missing TOC buffer went unreported";
    DrvTrackInfo3 again{};
    ASSERT_EQ(DrvS2GetTrackInfo3(&rig.ctx, 2, &again), 0);
    EXPECT_EQ(0, std::memcmp(&again, &clean, sizeof clean));
}

INSTANTIATE_TEST_SUITE_P(Modes, SessionFaults, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "DiscAtOnce" : "TrackAtOnce"); });

}  // namespace
