// The simulated waveform-audio backend: one output and one input device at a
// time, a virtual clock that moves on `sim::advance` (or, for a host that
// never takes the clock, in real time), and every notification delivered on
// one simulator thread.
#include "platform/waveaudio_impl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform {

namespace {

class SimDevice;

// State shared by the single output and the single input device, guarded by `m`. `out` and `in`
// are the open devices, or null when none is open. `feed` and `feedPos` supply the samples that
// input reads. `played` collects every sample that output consumes.
struct SimState {
    std::mutex m;
    SimDevice* out = nullptr;
    SimDevice* in = nullptr;
    std::uint32_t failOps = 0;
    bool stalled = false;
    std::vector<std::int16_t> feed;
    std::size_t feedPos = 0;
    std::vector<std::int16_t> played;
    sim::Counters counters;
};

SimState& state() {
    // Allocated once and never freed, like the simulator thread below.
    static auto* s = new SimState();
    return *s;
}

// Never destroyed: a device left open at exit may still be ticking in real
// time while static objects go away.
TaskThread& simThread() {
    static auto* t = new TaskThread();
    return *t;
}

// Once set, nothing here clears it. Each real-time clock loop ends at its next wake, and a device
// opened afterwards starts no clock.
std::atomic<bool> g_manualClock{false};

// Takes a failure switch: true when the operation is to fail this time.
bool takeFailure(std::uint32_t op) {
    std::lock_guard<std::mutex> lk(state().m);
    if (!(state().failOps & op)) return false;
    state().failOps &= ~op;
    return true;
}

class SimDevice : public WaveDevice {
public:
    // `frameBytes_` comes from `nBlockAlign`, and `tick` reads samples as 16-bit values. For
    // example, stereo 16-bit gives a `frameBytes_` of 4 and a `channels_` of 2.
    SimDevice(bool input, const WAVEFORMATEX& f, WaveCallback cb, std::uintptr_t inst)
        : WaveDevice(input, cb, inst), frameBytes_(f.nBlockAlign), channels_(f.nChannels), rate_(f.nSamplesPerSec) {}

    // Joins the clock thread, so `runClock` cannot touch this object after it is gone.
    ~SimDevice() override { stopClock(); }

    // Plays or records in real time on a thread of its own, until the device
    // is closed or a test takes the clock.
    void startClock() {
        clock_ = std::thread([this] { runClock(); });
    }

    void announceOpen() {
        simThread().run([this] { notify(input_ ? WIM_OPEN : WOM_OPEN); });
    }

    // Queuing works whether or not the device is running. A header stays queued until `tick` fills
    // or plays it, or until `stop` or `reset` returns it.
    std::uint32_t queue(WAVEHDR* hdr) override {
        if (takeFailure(sim::FailWrite)) return MMSYSERR_ERROR;
        std::lock_guard<std::mutex> lk(state().m);
        queue_.push_back(hdr);
        return MMSYSERR_NOERROR;
    }
    std::uint32_t pause() override {
        if (takeFailure(sim::FailPause)) return MMSYSERR_ERROR;
        std::lock_guard<std::mutex> lk(state().m);
        running_ = false;
        return MMSYSERR_NOERROR;
    }
    std::uint32_t restart() override {
        // On an input device, `restart` acts as the start, so it consumes the `FailStart` switch
        // rather than `FailRestart`.
        if (takeFailure(input_ ? sim::FailStart : sim::FailRestart)) return MMSYSERR_ERROR;
        std::lock_guard<std::mutex> lk(state().m);
        running_ = true;
        return MMSYSERR_NOERROR;
    }
    // Output only pauses. Input returns just the front buffer, and only if it holds recorded
    // bytes; the other buffers stay queued. Unlike `reset`, `position_` is kept, and no failure
    // switch is consulted on input.
    std::uint32_t stop() override {
        if (!input_) return pause();
        std::vector<WAVEHDR*> back;
        {
            std::lock_guard<std::mutex> lk(state().m);
            running_ = false;
            if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) {
                back.push_back(queue_.front());
                queue_.pop_front();
            }
            offset_ = 0;
        }
        giveBackAll(back);
        return MMSYSERR_NOERROR;
    }
    // Returns every queued header, including one that was partly played, and zeroes the position.
    // Output keeps its running flag; input stops.
    std::uint32_t reset() override {
        if (takeFailure(sim::FailReset)) return MMSYSERR_ERROR;
        std::vector<WAVEHDR*> back;
        {
            std::lock_guard<std::mutex> lk(state().m);
            back.assign(queue_.begin(), queue_.end());
            queue_.clear();
            offset_ = 0;
            position_ = 0;
            if (input_) running_ = false;
            ++state().counters.resets;
        }
        giveBackAll(back);
        return MMSYSERR_NOERROR;
    }
    // Closing is refused while any header is queued. Clearing the slot lets a later `simOpen`
    // succeed. The object itself is not deleted here.
    std::uint32_t close() override {
        if (takeFailure(sim::FailClose)) return MMSYSERR_ERROR;
        {
            std::lock_guard<std::mutex> lk(state().m);
            if (!queue_.empty()) return WAVERR_STILLPLAYING;
            (input_ ? state().in : state().out) = nullptr;
            ++state().counters.closes;
        }
        stopClock();
        simThread().run([this] { notify(input_ ? WIM_CLOSE : WOM_CLOSE); });
        return MMSYSERR_NOERROR;
    }
    std::uint32_t position(std::uint32_t* samples) override {
        if (takeFailure(sim::FailPosition)) return MMSYSERR_ERROR;
        std::lock_guard<std::mutex> lk(state().m);
        *samples = static_cast<std::uint32_t>(position_);
        return MMSYSERR_NOERROR;
    }

    // Runs on the simulator thread, state lock held by the caller; returns the
    // headers to hand back (after the lock is released).
    void tick(std::uint32_t frames, std::vector<WAVEHDR*>& back) {
        SimState& s = state();
        // While paused or stalled, the elapsed frames are lost rather than deferred, and the
        // position does not move.
        if (!running_ || s.stalled) return;
        while (frames > 0) {
            if (queue_.empty()) {
                if (input_)
                    s.counters.droppedFrames += frames, skipFeed(frames);
                else
                    s.counters.idleFrames += frames;
                return;
            }
            WAVEHDR* h = queue_.front();
            std::uint32_t total = h->dwBufferLength / frameBytes_;
            std::uint32_t take = std::min(frames, total - offset_);
            char* at = h->lpData + static_cast<std::size_t>(offset_) * frameBytes_;
            if (input_) {
                fillFromFeed(reinterpret_cast<std::int16_t*>(at), take);
                s.counters.capturedFrames += take;
                // Updated on every tick, so a partly filled buffer always states how much of it is
                // valid; `stop` relies on this.
                h->dwBytesRecorded = (offset_ + take) * frameBytes_;
            } else {
                const auto* p = reinterpret_cast<const std::int16_t*>(at);
                s.played.insert(s.played.end(), p, p + static_cast<std::size_t>(take) * channels_);
                s.counters.playedFrames += take;
            }
            position_ += take;
            offset_ += take;
            frames -= take;
            if (offset_ >= total) {
                queue_.pop_front();
                offset_ = 0;
                back.push_back(h);
            }
        }
    }

    // Every caller calls this only after releasing the state lock.
    void giveBackAll(const std::vector<WAVEHDR*>& back) {
        simThread().run([&] {
            for (WAVEHDR* h : back) giveBack(h);
        });
    }

    int queued() const { return static_cast<int>(queue_.size()); }
    bool running() const { return running_; }

private:
    // Wakes about every 10 ms and converts elapsed time into frames, keeping the fractional part.
    // For example, at 44100 Hz, 10.5 ms gives 463.05 frames: 463 are ticked and 0.05 carries to
    // the next wake.
    void runClock() {
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        double carry = 0;  // the fraction of a frame not yet played
        std::unique_lock<std::mutex> lk(clockMutex_);
        while (!clockStop_ && !g_manualClock.load()) {
            clockCv_.wait_for(lk, std::chrono::milliseconds(10));
            if (clockStop_ || g_manualClock.load()) break;
            const auto now = Clock::now();
            const double due = std::chrono::duration<double>(now - last).count() * rate_ + carry;
            last = now;
            // A single wake ticks at most a million frames. Any whole frames beyond that are not
            // carried forward.
            const auto frames = static_cast<std::uint32_t>(std::min(due, 1e6));
            carry = due - std::floor(due);
            if (frames == 0) continue;
            // The clock mutex is released while the tick is handed to the simulator thread, so
            // `stopClock` can set the stop flag in the meantime.
            lk.unlock();
            simThread().run([this, frames] {
                std::vector<WAVEHDR*> back;
                {
                    std::lock_guard<std::mutex> slk(state().m);
                    tick(frames, back);
                }
                giveBackAll(back);
            });
            lk.lock();
        }
    }

    void stopClock() {
        {
            std::lock_guard<std::mutex> lk(clockMutex_);
            clockStop_ = true;
        }
        clockCv_.notify_all();
        // A thread cannot join itself; `join` on the clock's own thread would throw.
        if (clock_.joinable() && clock_.get_id() != std::this_thread::get_id()) clock_.join();
    }

    // Copies up to `frames * channels_` samples and fills the rest with silence once the feed runs
    // out. For example, mono with 16 frames and 10 samples left copies 10 samples and zeroes 6.
    void fillFromFeed(std::int16_t* dst, std::uint32_t frames) {
        SimState& s = state();
        std::size_t n = static_cast<std::size_t>(frames) * channels_;
        std::size_t have = s.feedPos < s.feed.size() ? s.feed.size() - s.feedPos : 0;
        std::size_t take = std::min(n, have);
        if (take) std::memcpy(dst, s.feed.data() + s.feedPos, take * sizeof(std::int16_t));
        if (n > take) std::memset(dst + take, 0, (n - take) * sizeof(std::int16_t));
        s.feedPos += take;
    }
    void skipFeed(std::uint32_t frames) {
        SimState& s = state();
        // Clamped so `feedPos` never passes the end of the feed.
        s.feedPos = std::min(s.feed.size(), s.feedPos + static_cast<std::size_t>(frames) * channels_);
    }

    const std::uint32_t frameBytes_;
    const std::uint32_t channels_;
    const std::uint32_t rate_;
    std::thread clock_;
    std::mutex clockMutex_;
    std::condition_variable clockCv_;
    bool clockStop_ = false;
    std::deque<WAVEHDR*> queue_;
    std::uint32_t offset_ = 0;  // frames already played or filled of the front buffer
    std::uint64_t position_ = 0;
    bool running_ = false;  // output: not paused; input: started
};

}  // namespace

// Only the name "default" exists. An armed open failure answers `MMSYSERR_ALLOCATED`, the same as
// an occupied slot. On that early return, the `unique_ptr` deletes the new device.
std::uint32_t simOpen(bool input, const std::string& name, const WAVEFORMATEX& format, WaveCallback cb,
                      std::uintptr_t instance, WaveDevice** out) {
    if (name != "default") return MMSYSERR_BADDEVICEID;
    if (takeFailure(sim::FailOpen)) return MMSYSERR_ALLOCATED;
    auto dev = std::make_unique<SimDevice>(input, format, cb, instance);
    {
        std::lock_guard<std::mutex> lk(state().m);
        SimDevice*& slot = input ? state().in : state().out;
        if (slot) return MMSYSERR_ALLOCATED;
        slot = dev.get();
        ++state().counters.opens;
    }
    // An output device plays as soon as buffers arrive; input waits for a start.
    if (!input) dev->restart();
    dev->announceOpen();
    if (!g_manualClock.load()) dev->startClock();
    *out = dev.release();
    return MMSYSERR_NOERROR;
}

std::vector<std::string> simList(bool capture) {
    return {std::string("default\tSimulated ") + (capture ? "input" : "output") + " device (ORBI_AUDIO=sim)"};
}

// Every `sim::` entry point below calls this, so any test call switches the whole backend to
// manual time for good.
void simTakeClock() { g_manualClock.store(true); }

namespace sim {

PLATFORM_EXPORT void failNext(std::uint32_t ops) {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    state().failOps |= ops;
}

PLATFORM_EXPORT void setStalled(bool stalled) {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    state().stalled = stalled;
}

// Output ticks before input, and both do so under one hold of the state lock, so they cover the
// same span.
PLATFORM_EXPORT void advance(std::uint32_t frames) {
    simTakeClock();
    simThread().run([frames] {
        std::vector<WAVEHDR*> outBack, inBack;
        SimDevice *out, *in;
        {
            std::lock_guard<std::mutex> lk(state().m);
            out = state().out;
            in = state().in;
            if (out) out->tick(frames, outBack);
            if (in) in->tick(frames, inBack);
        }
        if (out) out->giveBackAll(outBack);
        if (in) in->giveBackAll(inBack);
    });
}

PLATFORM_EXPORT void setInputFeed(const std::vector<std::int16_t>& samples) {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    state().feed = samples;
    state().feedPos = 0;
}

PLATFORM_EXPORT Counters counters() {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    Counters c = state().counters;
    c.outputOpen = state().out != nullptr;
    c.inputOpen = state().in != nullptr;
    // False when no output device is open, not merely when one is running.
    c.outputPaused = state().out && !state().out->running();
    c.inputStarted = state().in && state().in->running();
    c.outputQueued = state().out ? state().out->queued() : 0;
    c.inputQueued = state().in ? state().in->queued() : 0;
    return c;
}

PLATFORM_EXPORT std::vector<std::int16_t> played() {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    return state().played;
}

// Clears only the test counters, the feed and the switches. Open devices, their queues and the
// manual clock are left untouched.
PLATFORM_EXPORT void reset() {
    simTakeClock();
    std::lock_guard<std::mutex> lk(state().m);
    state().counters = Counters();
    state().played.clear();
    state().feed.clear();
    state().feedPos = 0;
    state().failOps = 0;
    state().stalled = false;
}

}  // namespace sim

}  // namespace platform
