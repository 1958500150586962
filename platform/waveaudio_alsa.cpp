// The ALSA waveform-audio backend. Each open device has one thread that does
// every PCM call after the open: it feeds queued output buffers to the PCM (or
// fills input buffers from it), returns a buffer once its last frame has been
// played (or once it is full), and carries out pause, restart, stop, reset and
// close when the caller asks; the caller waits for the thread to confirm.
#include "platform/waveaudio_impl.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/shared_library.h"

#if defined(PLATFORM_HAVE_ALSA)
#include <alsa/asoundlib.h>
#endif

namespace platform {

#if defined(PLATFORM_HAVE_ALSA)

namespace {

// libasound, opened by the first device open or device list rather than by
// the loader at start-up: most runs of the commands, and most hosts that load
// the libraries, never touch a device, and ALSA's 800 symbol relocations were
// a third of their start-up. Without it there is no ALSA backend
// (MMSYSERR_NODRIVER, an empty device list), as in a build without ALSA.
#define ALSA_FUNCTIONS(X)          \
    X(snd_device_name_free_hint)   \
    X(snd_device_name_get_hint)    \
    X(snd_device_name_hint)        \
    X(snd_pcm_close)               \
    X(snd_pcm_delay)               \
    X(snd_pcm_drain)               \
    X(snd_pcm_drop)                \
    X(snd_pcm_get_params)          \
    X(snd_pcm_hw_params_can_pause) \
    X(snd_pcm_hw_params_current)   \
    X(snd_pcm_hw_params_get_rate)  \
    X(snd_pcm_open)                \
    X(snd_pcm_pause)               \
    X(snd_pcm_prepare)             \
    X(snd_pcm_readi)               \
    X(snd_pcm_recover)             \
    X(snd_pcm_set_params)          \
    X(snd_pcm_start)               \
    X(snd_pcm_state)               \
    X(snd_pcm_wait)                \
    X(snd_pcm_writei)              \
    X(snd_pcm_hw_params_sizeof)

struct Alsa {
    ALSA_FUNCTIONS(PLATFORM_LIBRARY_FUNCTION)
};

// Null when libasound cannot be had.
const Alsa* alsaLibrary() {
    static const Alsa* const table = []() -> const Alsa* {
        static SharedLibrary lib("libasound.so.2");
        static Alsa a;
#define ALSA_RESOLVE(name) &&lib.resolve(a.name, #name)
        const bool ok = true ALSA_FUNCTIONS(ALSA_RESOLVE);
#undef ALSA_RESOLVE
        return ok ? &a : nullptr;
    }();
    return table;
}

// Only called once alsaLibrary() has been had (by an open or a list).
const Alsa& alsa() { return *alsaLibrary(); }

// A hardware parameter set of the size the library says, on the heap.
class HwParams {
public:
    HwParams() : bytes_(alsa().snd_pcm_hw_params_sizeof(), 0) {}
    operator snd_pcm_hw_params_t*() { return reinterpret_cast<snd_pcm_hw_params_t*>(bytes_.data()); }

private:
    std::vector<unsigned char> bytes_;
};

enum class Cmd { None, Pause, Restart, Stop, Reset, Close };

class AlsaDevice : public WaveDevice {
public:
    AlsaDevice(bool input, snd_pcm_t* pcm, std::uint32_t frameBytes, WaveCallback cb, std::uintptr_t inst)
        : WaveDevice(input, cb, inst), pcm_(pcm), frameBytes_(frameBytes) {
        HwParams hw;
        if (alsa().snd_pcm_hw_params_current(pcm_, hw) == 0) canPause_ = alsa().snd_pcm_hw_params_can_pause(hw) != 0;
        // Output plays as soon as buffers arrive; input waits for a start.
        running_ = !input;
    }

    ~AlsaDevice() override {
        if (thread_.joinable()) thread_.join();
        if (pcm_) alsa().snd_pcm_close(pcm_);
    }

    void start() {
        std::unique_lock<std::mutex> lk(mutex_);
        thread_ = std::thread([this] { loop(); });
        cv_.wait(lk, [&] { return opened_; });
    }

    std::uint32_t queue(WAVEHDR* hdr) override {
        std::lock_guard<std::mutex> lk(mutex_);
        queue_.push_back(hdr);
        cv_.notify_all();
        return MMSYSERR_NOERROR;
    }
    std::uint32_t pause() override { return command(Cmd::Pause); }
    std::uint32_t restart() override { return command(Cmd::Restart); }
    std::uint32_t stop() override { return command(input_ ? Cmd::Stop : Cmd::Pause); }
    std::uint32_t reset() override { return command(Cmd::Reset); }
    std::uint32_t close() override {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            if (!queue_.empty() || !pending_.empty()) return WAVERR_STILLPLAYING;
        }
        std::uint32_t r = command(Cmd::Close);
        if (r == MMSYSERR_NOERROR && thread_.joinable()) thread_.join();
        return r;
    }
    std::uint32_t position(std::uint32_t* samples) override {
        std::lock_guard<std::mutex> lk(mutex_);
        *samples = static_cast<std::uint32_t>(played_ - positionBase_);
        return MMSYSERR_NOERROR;
    }

private:
    std::uint32_t command(Cmd c) {
        std::unique_lock<std::mutex> lk(mutex_);
        if (closed_) return MMSYSERR_INVALHANDLE;
        cmd_ = c;
        ++cmdSeq_;
        cv_.notify_all();
        std::uint64_t mine = cmdSeq_;
        cv_.wait(lk, [&] { return cmdDone_ >= mine; });
        return cmdResult_;
    }

    // Everything below runs on the device thread.

    void loop() {
        notify(input_ ? WIM_OPEN : WOM_OPEN);
        {
            std::lock_guard<std::mutex> lk(mutex_);
            opened_ = true;
        }
        cv_.notify_all();
        std::unique_lock<std::mutex> lk(mutex_);
        for (;;) {
            if (cmdDone_ < cmdSeq_) {
                Cmd c = cmd_;
                std::vector<WAVEHDR*> back;
                if (c == Cmd::Close && !input_ && running_ && queue_.empty() && pending_.empty()) {
                    lk.unlock();
                    playOut();
                    lk.lock();
                }
                cmdResult_ = execute(c, back);
                lk.unlock();
                for (WAVEHDR* h : back) giveBack(h);
                if (c == Cmd::Close) notify(input_ ? WIM_CLOSE : WOM_CLOSE);
                lk.lock();
                cmdDone_ = cmdSeq_;
                cv_.notify_all();
                if (c == Cmd::Close) {
                    closed_ = true;
                    return;
                }
                continue;
            }
            std::vector<WAVEHDR*> back;
            bool busy = input_ ? captureStep(lk, back) : playStep(lk, back);
            if (!back.empty()) {
                lk.unlock();
                for (WAVEHDR* h : back) giveBack(h);
                lk.lock();
                continue;
            }
            if (!busy) cv_.wait_for(lk, std::chrono::milliseconds(5));
        }
    }

    std::uint32_t execute(Cmd c, std::vector<WAVEHDR*>& back) {
        switch (c) {
        case Cmd::Pause:
            if (!input_ && running_ && canPause_ && alsa().snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING)
                alsa().snd_pcm_pause(pcm_, 1);
            running_ = false;
            return MMSYSERR_NOERROR;
        case Cmd::Restart:
            if (input_) {
                if (!running_) {
                    snd_pcm_state_t st = alsa().snd_pcm_state(pcm_);
                    if (st != SND_PCM_STATE_PREPARED) alsa().snd_pcm_prepare(pcm_);
                    if (alsa().snd_pcm_start(pcm_) < 0) return MMSYSERR_ERROR;
                }
            } else if (!running_ && alsa().snd_pcm_state(pcm_) == SND_PCM_STATE_PAUSED) {
                alsa().snd_pcm_pause(pcm_, 0);
            }
            running_ = true;
            return MMSYSERR_NOERROR;
        case Cmd::Stop:  // input only
            alsa().snd_pcm_drop(pcm_);
            alsa().snd_pcm_prepare(pcm_);
            running_ = false;
            if (!queue_.empty() && queue_.front()->dwBytesRecorded > 0) {
                back.push_back(queue_.front());
                queue_.pop_front();
            }
            offset_ = 0;
            return MMSYSERR_NOERROR;
        case Cmd::Reset:
            alsa().snd_pcm_drop(pcm_);
            alsa().snd_pcm_prepare(pcm_);
            for (auto& p : pending_) back.push_back(p.first);
            pending_.clear();
            back.insert(back.end(), queue_.begin(), queue_.end());
            queue_.clear();
            offset_ = 0;
            played_ = written_;
            positionBase_ = played_;
            if (input_) running_ = false;
            return MMSYSERR_NOERROR;
        case Cmd::Close:
            if (!queue_.empty() || !pending_.empty()) return WAVERR_STILLPLAYING;
            alsa().snd_pcm_drop(pcm_);
            return MMSYSERR_NOERROR;
        case Cmd::None: break;
        }
        return MMSYSERR_NOERROR;
    }

    // A close after the last buffer came back: what the PCM still holds (the
    // device's own latency, which a returned buffer's position may not count)
    // plays to the end before the PCM is dropped. Bounded by the PCM's buffer
    // time and a second, so a device that stopped moving cannot hold the close.
    void playOut() {
        snd_pcm_state_t st = alsa().snd_pcm_state(pcm_);
        if (st == SND_PCM_STATE_PREPARED && written_ > 0) {
            if (alsa().snd_pcm_start(pcm_) < 0) return;
        } else if (st != SND_PCM_STATE_RUNNING) {
            return;
        }
        snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
        alsa().snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames);
        unsigned rate = 0;
        HwParams hw;
        if (alsa().snd_pcm_hw_params_current(pcm_, hw) == 0) alsa().snd_pcm_hw_params_get_rate(hw, &rate, nullptr);
        const auto limit = std::chrono::milliseconds(1000 + (rate ? bufferFrames * 1000 / rate : 1000));
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Non-blocking: the drain starts here and ends when the state leaves DRAINING.
        if (alsa().snd_pcm_drain(pcm_) < 0 && alsa().snd_pcm_state(pcm_) != SND_PCM_STATE_DRAINING) return;
        while (alsa().snd_pcm_state(pcm_) == SND_PCM_STATE_DRAINING && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Frames the PCM has really played so far (monotonic).
    void updatePlayed() {
        snd_pcm_sframes_t delay = 0;
        snd_pcm_state_t st = alsa().snd_pcm_state(pcm_);
        std::uint64_t p = played_;
        if (st == SND_PCM_STATE_XRUN || st == SND_PCM_STATE_SETUP) {
            p = written_;  // everything handed over has gone out
        } else if (alsa().snd_pcm_delay(pcm_, &delay) == 0) {
            if (delay < 0) delay = 0;
            p = written_ > static_cast<std::uint64_t>(delay) ? written_ - delay : 0;
        }
        if (p > played_) played_ = p;
    }

    bool playStep(std::unique_lock<std::mutex>& lk, std::vector<WAVEHDR*>& back) {
        if (!pending_.empty()) {
            updatePlayed();
            while (!pending_.empty() && pending_.front().second <= played_) {
                back.push_back(pending_.front().first);
                pending_.pop_front();
            }
            if (!back.empty()) return true;
        }
        if (!running_) return false;
        if (queue_.empty()) {
            // Nothing more to write: make sure what was written starts playing
            // even if it is less than the start threshold.
            if (!pending_.empty() && alsa().snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) alsa().snd_pcm_start(pcm_);
            return false;
        }
        WAVEHDR* h = queue_.front();
        std::uint32_t total = h->dwBufferLength / frameBytes_;
        const char* at = h->lpData + static_cast<std::size_t>(offset_) * frameBytes_;
        snd_pcm_sframes_t n = alsa().snd_pcm_writei(pcm_, at, total - offset_);
        if (n == -EAGAIN) {
            lk.unlock();
            alsa().snd_pcm_wait(pcm_, 5);
            lk.lock();
            return true;
        }
        if (n < 0) {
            if (n == -EPIPE) updatePlayed();
            if (alsa().snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
                // The device is gone: drop the buffer as if played.
                n = total - offset_;
            } else {
                return true;
            }
        }
        offset_ += static_cast<std::uint32_t>(n);
        written_ += static_cast<std::uint64_t>(n);
        if (offset_ >= total) {
            queue_.pop_front();
            offset_ = 0;
            pending_.emplace_back(h, written_);
        }
        return true;
    }

    bool captureStep(std::unique_lock<std::mutex>& lk, std::vector<WAVEHDR*>& back) {
        if (!running_ || queue_.empty()) return false;
        WAVEHDR* h = queue_.front();
        std::uint32_t total = h->dwBufferLength / frameBytes_;
        char* at = h->lpData + static_cast<std::size_t>(offset_) * frameBytes_;
        snd_pcm_sframes_t n = alsa().snd_pcm_readi(pcm_, at, total - offset_);
        if (n == -EAGAIN || n == 0) {
            lk.unlock();
            alsa().snd_pcm_wait(pcm_, 5);
            lk.lock();
            return true;
        }
        if (n < 0) {
            if (alsa().snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0)
                alsa().snd_pcm_start(pcm_);
            else
                running_ = false;
            return true;
        }
        offset_ += static_cast<std::uint32_t>(n);
        written_ += static_cast<std::uint64_t>(n);
        played_ = written_;
        h->dwBytesRecorded = offset_ * frameBytes_;
        if (offset_ >= total) {
            queue_.pop_front();
            offset_ = 0;
            back.push_back(h);
        }
        return true;
    }

    snd_pcm_t* pcm_;
    const std::uint32_t frameBytes_;
    bool canPause_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WAVEHDR*> queue_;
    std::deque<std::pair<WAVEHDR*, std::uint64_t>> pending_;  // written, awaiting their last frame
    std::uint32_t offset_ = 0;
    std::uint64_t written_ = 0, played_ = 0, positionBase_ = 0;
    bool running_ = false;
    bool opened_ = false, closed_ = false;
    Cmd cmd_ = Cmd::None;
    std::uint64_t cmdSeq_ = 0, cmdDone_ = 0;
    std::uint32_t cmdResult_ = 0;
};

std::uint32_t fromAlsaError(int err) {
    switch (-err) {
    case EBUSY: return MMSYSERR_ALLOCATED;
    case ENOENT:
    case ENODEV:
    case ENXIO: return MMSYSERR_BADDEVICEID;
    case ENOMEM: return MMSYSERR_NOMEM;
    case EINVAL: return WAVERR_BADFORMAT;
    default: return MMSYSERR_ERROR;
    }
}

}  // namespace

std::uint32_t alsaOpen(bool input, const std::string& name, const WAVEFORMATEX& f, WaveCallback cb,
                       std::uintptr_t instance, WaveDevice** out) {
    if (!alsaLibrary()) return MMSYSERR_NODRIVER;
    snd_pcm_t* pcm = nullptr;
    int err = alsa().snd_pcm_open(&pcm, name.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                                  SND_PCM_NONBLOCK);
    if (err < 0) return fromAlsaError(err);
    err = alsa().snd_pcm_set_params(pcm, f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                                    SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels, f.nSamplesPerSec, 1, 100000);
    if (err < 0) {
        alsa().snd_pcm_close(pcm);
        return err == -EBUSY ? MMSYSERR_ALLOCATED : WAVERR_BADFORMAT;
    }
    auto* dev = new AlsaDevice(input, pcm, f.nBlockAlign, cb, instance);
    dev->start();
    *out = dev;
    return MMSYSERR_NOERROR;
}

std::vector<std::string> alsaList(bool capture) {
    std::vector<std::string> list;
    if (!alsaLibrary()) return list;
    void** hints = nullptr;
    if (alsa().snd_device_name_hint(-1, "pcm", &hints) < 0) return list;
    for (void** h = hints; *h; ++h) {
        char* name = alsa().snd_device_name_get_hint(*h, "NAME");
        char* desc = alsa().snd_device_name_get_hint(*h, "DESC");
        char* io = alsa().snd_device_name_get_hint(*h, "IOID");
        bool ok = !io || std::strcmp(io, capture ? "Input" : "Output") == 0;
        if (name && ok) {
            std::string line = name;
            line += '\t';
            if (desc) {
                for (const char* p = desc; *p; ++p) line += (*p == '\n') ? ' ' : *p;
            }
            list.push_back(line);
        }
        free(name);
        free(desc);
        free(io);
    }
    alsa().snd_device_name_free_hint(hints);
    return list;
}

#else  // no ALSA at build time

std::uint32_t alsaOpen(bool, const std::string&, const WAVEFORMATEX&, WaveCallback, std::uintptr_t, WaveDevice**) {
    return MMSYSERR_NODRIVER;
}
std::vector<std::string> alsaList(bool) { return {}; }

#endif

}  // namespace platform
