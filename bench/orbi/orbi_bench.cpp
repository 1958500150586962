// The time the host's message thread spends per buffer: a playback refill
// (fill callback + equaliser hook + peaks + queueing) and a recording data
// handler (analysis, level logic, cache), each set beside the audio time one
// buffer holds (4096 frames at 44100 Hz: about 93 ms).
#include "recplay/orbi.h"

#include "platform/waveaudio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

CWnd& host() {
    static CWnd h;
    if (!h.GetSafeHwnd()) h.Create(nullptr, "bench", 0, RECT{0, 0, 0, 0}, nullptr, 0);
    return h;
}

int PLATFORM_CALLBACK fill(int frames, short* buf) {
    for (int i = 0; i < 2 * frames; ++i) buf[i] = static_cast<short>(i * 7);
    return frames;
}

void BM_PlayRefill(benchmark::State& state) {
    const int F = static_cast<int>(state.range(0));
    platform::setAudioBackend(platform::AudioBackend::Sim);
    orbiDllRegisterPlayCallBack(nullptr, nullptr);
    orbiDllRegisterPlayCallBack(&fill, nullptr);
    if (orbiOpenPlayAudioDevice(F, 8, &host(), 44100) != 0 || orbiPlayStart(nullptr) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        platform::sim::advance(F);
        platform::PumpMessages();
    }
    state.SetItemsProcessed(state.iterations() * F);
    orbiPlayStop();
    platform::PumpMessages();
    orbiClosePlayAudioDevice();
    platform::PumpMessages();
    platform::sim::reset();
}
BENCHMARK(BM_PlayRefill)->Arg(1024)->Arg(4096);

void BM_RecordHandler(benchmark::State& state) {
    const int F = static_cast<int>(state.range(0));
    platform::setAudioBackend(platform::AudioBackend::Sim);
    // The file is a link to the null device: the handler's writes cost a
    // system call each but nothing piles up on disk.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orbi-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string dir = tmpl;
    std::string base = dir + "/take";
    if (symlink("/dev/null", (base + ".001").c_str()) != 0) {
        state.SkipWithError("no link to the null device");
        return;
    }
    std::vector<short> feed(2 * 44100 * 4);
    for (std::size_t i = 0; i < feed.size(); ++i) feed[i] = static_cast<short>((i * 13) % 20000 - 10000);
    platform::sim::setInputFeed(feed);
    if (orbiOpenRecDevice(F, 8, &host(), 44100, 0) != 0 ||
        orbiRecStart(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, base.data(), 44100) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        platform::sim::advance(F);
        platform::PumpMessages();
    }
    state.SetItemsProcessed(state.iterations() * F);
    orbiRecStop();
    platform::PumpMessages();
    orbiCloseRecDevice();
    platform::PumpMessages();
    std::remove((base + ".001").c_str());
    rmdir(dir.c_str());
    platform::sim::reset();
}
BENCHMARK(BM_RecordHandler)->Arg(4410);

}  // namespace

BENCHMARK_MAIN();
