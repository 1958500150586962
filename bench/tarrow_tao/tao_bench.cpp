// Track-at-once writing of one audio track through the driver's exports to
// the virtual drive: session start, track start, writes of 26 blocks, track
// and session end. The time per block must not grow with the track length.
#include <benchmark/benchmark.h>

#include <vector>

#include "cdrdriver/tarrow.h"
#include "emulator/virtual_drive.h"

namespace {

// Each iteration burns a complete track onto a fresh blank disc. blocks = minutes × 60 × 75, so
// argument 5 gives 22500 blocks.
void BM_TaoWriteMinutes(benchmark::State& state) {
    const ulong32 blocks = static_cast<ulong32>(state.range(0)) * 60 * 75;
    constexpr ulong32 kChunk = 26;
    // One chunk of 26 blocks of 2352 bytes with a fixed pattern, written again and again. The
    // driver's work buffer holds 64 such blocks.
    std::vector<unsigned char> data(kChunk * 2352);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> work(64 * 2352);
    for (auto _ : state) {
        // The drive is created inside the loop, so every iteration starts from an empty disc.
        emulator::VirtualDrive drive('8');
        drive.setLogging(false);
        drive.insertBlank();
        DrvContext ctx{};
        emulator::attach(&ctx, &drive);
        ctx.request.blockLength = 2048;
        ctx.workBuffer = work.data();
        ctx.workBufferSize = static_cast<ulong32>(work.size());
        DrvTrackEntry track{};
        track.mode = 0;
        track.length1 = blocks;
        track.pregap1 = 150;
        track.hostBlockSize = 2352;
        ctx.tracks = &track;
        ctx.trackCount = 1;
        ctx.firstTrackNumber = 1;
        ctx.speed = 8;
        ctx.recoveryMethod = 1;
        bool ok = DrvS2Init(&ctx) == 0 && DrvS2StartSession(&ctx) == 0 && DrvS2WriteNewTrack(&ctx) == 0;
        // Stops at the first failing call. The last write may be short: 4500 blocks are 173 writes
        // of 26 plus one of 2.
        for (ulong32 done = 0; ok && done < blocks; done += kChunk) {
            const ulong32 n = std::min(kChunk, blocks - done);
            ok = DrvS2WriteContinue(&ctx, static_cast<ushort16>(n), data.data()) == 0;
        }
        ok = ok && DrvS2EndTrack(&ctx) == 0 && DrvS2EndSession(&ctx) == 0;
        emulator::detach(&ctx);
        // The disc must end with exactly one track of the requested length, otherwise the
        // benchmark is skipped.
        if (!ok || drive.disc().tracks().size() != 1 || drive.disc().tracks()[0].length != std::int32_t(blocks)) {
            state.SkipWithError("the track was not written");
            return;
        }
    }
    // Items are blocks, so the reported rate is blocks per second.
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_TaoWriteMinutes)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
