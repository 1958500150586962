// Inside the waveform-audio layer: the device base class that each backend
// implements, and the backends' open functions. Not for users of the layer.
#pragma once

#include "platform/waveaudio.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <deque>

namespace platform {

class WaveDevice {
public:
    WaveDevice(bool input, WaveCallback cb, std::uintptr_t instance)
        : input_(input), callback_(cb), instance_(instance) {}
    virtual ~WaveDevice() = default;

    bool isInput() const { return input_; }

    // Queue a prepared header (output: to play; input: to fill).
    virtual std::uint32_t queue(WAVEHDR* hdr) = 0;
    // Output: pause / restart. Input: stop / start.
    virtual std::uint32_t pause() = 0;
    virtual std::uint32_t restart() = 0;
    virtual std::uint32_t stop() { return pause(); }
    virtual std::uint32_t reset() = 0;
    // Refuses while buffers are queued; on success the caller deletes the
    // object after the close notification has been delivered.
    virtual std::uint32_t close() = 0;
    virtual std::uint32_t position(std::uint32_t* samples) = 0;

    // A backend over the system's own device layer (Windows) leaves the
    // headers' flags to the system: prepare, unprepare and queue go to it
    // as they come, with no bookkeeping here.
    virtual bool systemHeaders() const { return false; }
    virtual std::uint32_t prepareHeader(WAVEHDR*, std::uint32_t) { return MMSYSERR_NOTSUPPORTED; }
    virtual std::uint32_t unprepareHeader(WAVEHDR*, std::uint32_t) { return MMSYSERR_NOTSUPPORTED; }

protected:
    void notify(std::uint32_t msg, std::uintptr_t p1 = 0) {
        if (callback_) callback_(this, msg, instance_, p1, 0);
    }
    // Marks a header as returned and notifies the owner.
    void giveBack(WAVEHDR* hdr) {
        hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        notify(input_ ? WIM_DATA : WOM_DONE, reinterpret_cast<std::uintptr_t>(hdr));
    }

    const bool input_;
    WaveCallback callback_;
    std::uintptr_t instance_;
};

// A thread that runs tasks in order; `run` waits for the task to finish (and
// runs it inline when called on the thread itself).
class TaskThread {
public:
    TaskThread();
    ~TaskThread();
    void run(const std::function<void()>& task);
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>*> tasks_;
    bool quit_ = false;
    std::thread thread_;
};

// Backends. Each returns MMSYSERR_NOERROR and the device, after the open
// notification has been delivered, or an error code.
std::uint32_t simOpen(bool input, const std::string& name, const WAVEFORMATEX& format, WaveCallback cb,
                      std::uintptr_t instance, WaveDevice** out);
std::vector<std::string> simList(bool capture);
// From now on the simulated devices' clock moves only on `sim::advance`
// (until then each device plays or records in real time by itself).
void simTakeClock();
std::uint32_t alsaOpen(bool input, const std::string& name, const WAVEFORMATEX& format, WaveCallback cb,
                       std::uintptr_t instance, WaveDevice** out);
std::vector<std::string> alsaList(bool capture);
#if defined(_WIN32)
// The system's waveOut/waveIn (platform/win32/waveaudio.cpp): the device
// backend on Windows in place of ALSA.
std::uint32_t systemOpen(bool input, std::uint32_t deviceId, const WAVEFORMATEX& format, WaveCallback cb,
                         std::uintptr_t instance, std::uint32_t flags, WaveDevice** out);
std::uint32_t systemErrorText(bool input, std::uint32_t err, char* text, std::uint32_t size);
#endif

}  // namespace platform
