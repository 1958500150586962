// The device-independent half of the waveform-audio layer: handle checks,
// header bookkeeping, error texts and the choice of backend.
#include "platform/waveaudio.h"
#include "platform/waveaudio_impl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

namespace platform {

// ---- task thread ------------------------------------------------------------

TaskThread::TaskThread() : thread_([this] { loop(); }) {}

// quit_ is set under the lock so loop cannot miss it between its check and its wait. loop still
// runs any tasks already queued before it returns, and only then does join finish.
TaskThread::~TaskThread() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Runs task on the worker thread and blocks until it finishes. A call made from the worker itself
// runs the task inline, since waiting for the loop that is running it would never end. wrapped,
// done and doneCv sit on the caller's stack, which stays valid because the caller does not return
// until done is set. done is set under mutex_, the same lock the wait holds.
void TaskThread::run(const std::function<void()>& task) {
    if (onThread()) {
        task();
        return;
    }
    std::function<void()> wrapped;
    bool done = false;
    std::condition_variable doneCv;
    wrapped = [&] {
        task();
        std::lock_guard<std::mutex> lk(mutex_);
        done = true;
        doneCv.notify_all();
    };
    std::unique_lock<std::mutex> lk(mutex_);
    tasks_.push_back(&wrapped);
    cv_.notify_all();
    doneCv.wait(lk, [&] { return done; });
}

// Tasks run in the order they were queued. The lock is released while a task runs, so other
// callers can queue work and the wrapped task can take mutex_ to signal that it is done.
void TaskThread::loop() {
    std::unique_lock<std::mutex> lk(mutex_);
    for (;;) {
        cv_.wait(lk, [&] { return quit_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        auto* t = tasks_.front();
        tasks_.pop_front();
        lk.unlock();
        (*t)();
        lk.lock();
    }
}

// ---- handles ----------------------------------------------------------------

namespace {

std::mutex g_devMutex;
// The set is allocated once and never destroyed, so it exists for as long as the program runs.
std::set<WaveDevice*>& liveDevices() {
    static auto* s = new std::set<WaveDevice*>();
    return *s;
}

// A handle counts only if it is registered and its direction matches, so an output handle passed
// to a waveIn call, or a null handle, is refused.
bool live(WaveDevice* d, bool input) {
    std::lock_guard<std::mutex> lk(g_devMutex);
    return d && liveDevices().count(d) && d->isInput() == input;
}

// 1 selects the simulator and 0 the system backend (ALSA, or the system's device on Windows).
std::atomic<int> g_backend{-1};  // -1: not chosen yet
std::mutex g_nameMutex;
std::string g_outName, g_inName;

// The device that WAVE_MAPPER opens: the name set, else the environment's,
// else "default".
std::string audioDeviceName(bool input) {
    std::string name;
    {
        std::lock_guard<std::mutex> lk(g_nameMutex);
        name = input ? g_inName : g_outName;
    }
    if (name.empty()) {
        const char* env = std::getenv(input ? "ORBI_AUDIO_INPUT_DEVICE" : "ORBI_AUDIO_DEVICE");
        if (env) name = env;
    }
    return name.empty() ? "default" : name;
}

// Only 8- or 16-bit PCM with 1 to 8 channels at 1000 to 384000 Hz passes. Block align must equal
// channels times bytes per sample, e.g. 2 * 2 = 4 for 16-bit stereo; bytes per second is not
// checked.
bool formatOk(const WAVEFORMATEX* f) {
    return f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels >= 1 && f->nChannels <= 8 &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 1000 &&
           f->nSamplesPerSec <= 384000 && f->nBlockAlign == f->nChannels * (f->wBitsPerSample / 8);
}

// *out is cleared first, so any failure leaves the caller with a null handle. The bits under mask
// 0x00070000 must be CALLBACK_FUNCTION or zero; flags outside that mask are not checked here.
std::uint32_t openDevice(bool input, WaveDevice** out, std::uint32_t deviceId, const WAVEFORMATEX* format,
                         WaveCallback cb, std::uintptr_t instance, std::uint32_t flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if (!formatOk(format)) return WAVERR_BADFORMAT;
    if ((flags & 0x00070000u) != CALLBACK_FUNCTION && (flags & 0x00070000u) != 0) return MMSYSERR_INVALFLAG;
    WaveDevice* dev = nullptr;
    std::uint32_t r;
    // The simulator and ALSA open by name. On Windows the system open gets the device id and flags
    // instead. A device joins the live set only after its open succeeded.
    if (audioBackend() == AudioBackend::Sim) {
        r = simOpen(input, audioDeviceName(input), *format, cb, instance, &dev);
    } else {
#if defined(_WIN32)
        r = systemOpen(input, deviceId, *format, cb, instance, flags, &dev);
#else
        r = alsaOpen(input, audioDeviceName(input), *format, cb, instance, &dev);
#endif
    }
    if (r != MMSYSERR_NOERROR) return r;
    {
        std::lock_guard<std::mutex> lk(g_devMutex);
        liveDevices().insert(dev);
    }
    *out = dev;
    return MMSYSERR_NOERROR;
}

// Devices whose headers belong to the system prepare through the system. Every other device only
// sets the PREPARED flag, after lpData has been checked for null.
std::uint32_t prepare(WaveDevice* d, bool input, WAVEHDR* hdr, std::uint32_t size) {
    if (!live(d, input)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR) || !hdr->lpData) return MMSYSERR_INVALPARAM;
    if (d->systemHeaders()) return d->prepareHeader(hdr, size);
    hdr->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

std::uint32_t unprepare(WaveDevice* d, bool input, WAVEHDR* hdr, std::uint32_t size) {
    if (!live(d, input)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    // System-header devices decide for themselves whether a queued header may be unprepared. For
    // every other device a queued header is refused with STILLPLAYING.
    if (d->systemHeaders()) return d->unprepareHeader(hdr, size);
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Checks run in order: prepared, not already queued, then a non-empty buffer. DONE is cleared and
// INQUEUE set before the device sees the header, and an input header's recorded count restarts at
// 0. If queueing fails, INQUEUE is cleared again, so the header can be retried.
std::uint32_t enqueue(WaveDevice* d, bool input, WAVEHDR* hdr, std::uint32_t size) {
    if (!live(d, input)) return MMSYSERR_INVALHANDLE;
    if (!hdr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (d->systemHeaders()) return d->queue(hdr);
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (!hdr->lpData || hdr->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (input) hdr->dwBytesRecorded = 0;
    std::uint32_t r = d->queue(hdr);
    if (r != MMSYSERR_NOERROR) hdr->dwFlags &= ~WHDR_INQUEUE;
    return r;
}

// The handle is unregistered and deleted only after the device's own close succeeds. A refused
// close, such as STILLPLAYING or an injected failure, leaves it live and usable.
std::uint32_t closeDevice(WaveDevice* d, bool input) {
    if (!live(d, input)) return MMSYSERR_INVALHANDLE;
    std::uint32_t r = d->close();
    if (r != MMSYSERR_NOERROR) return r;
    {
        std::lock_guard<std::mutex> lk(g_devMutex);
        liveDevices().erase(d);
    }
    delete d;
    return MMSYSERR_NOERROR;
}

// The result is always reported as samples, whatever time format the caller asked for in wType.
std::uint32_t getPosition(WaveDevice* d, bool input, MMTIME* t, std::uint32_t size) {
    if (!live(d, input)) return MMSYSERR_INVALHANDLE;
    if (!t || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    std::uint32_t samples = 0;
    std::uint32_t r = d->position(&samples);
    if (r != MMSYSERR_NOERROR) return r;
    t->wType = TIME_SAMPLES;
    t->sample = samples;
    return MMSYSERR_NOERROR;
}

// Off Windows the texts are fixed. strncpy copies at most size - 1 bytes and the last byte is then
// forced to the terminator, so a size of 1 gives an empty string.
std::uint32_t errorText(bool input, std::uint32_t err, char* text, std::uint32_t size) {
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
#if defined(_WIN32)
    return systemErrorText(input, err, text, size);  // the system's own texts
#else
    (void)input;
    const char* s = nullptr;
    switch (err) {
    case MMSYSERR_NOERROR: s = "The specified command was carried out."; break;
    case MMSYSERR_ERROR: s = "Undefined external error."; break;
    case MMSYSERR_BADDEVICEID: s = "A device ID has been used that is out of range for your system."; break;
    case MMSYSERR_NOTENABLED: s = "The driver was not enabled."; break;
    case MMSYSERR_ALLOCATED:
        s = "The specified device is already in use. Wait until it is free, and then try again.";
        break;
    case MMSYSERR_INVALHANDLE: s = "The specified device handle is invalid."; break;
    case MMSYSERR_NODRIVER: s = "There is no driver installed on your system."; break;
    case MMSYSERR_NOMEM: s = "Not enough memory available for this task."; break;
    case MMSYSERR_NOTSUPPORTED: s = "This function is not supported."; break;
    case MMSYSERR_INVALFLAG: s = "An invalid flag was passed to a system function."; break;
    case MMSYSERR_INVALPARAM: s = "An invalid parameter was passed to a system function."; break;
    case WAVERR_BADFORMAT: s = "The specified format is not supported or cannot be translated."; break;
    case WAVERR_STILLPLAYING: s = "Cannot perform this operation while media data is still playing."; break;
    case WAVERR_UNPREPARED: s = "The wave header was not prepared."; break;
    default: text[0] = '\0'; return 9;  // MMSYSERR_BADERRNUM
    }
    std::strncpy(text, s, size - 1);
    text[size - 1] = '\0';
    return MMSYSERR_NOERROR;
#endif
}

}  // namespace

PLATFORM_EXPORT std::uint32_t waveOutOpen(HWAVEOUT* out, std::uint32_t deviceId, const WAVEFORMATEX* format,
                                          WaveCallback cb, std::uintptr_t instance, std::uint32_t flags) {
    return openDevice(false, out, deviceId, format, cb, instance, flags);
}
PLATFORM_EXPORT std::uint32_t waveOutPrepareHeader(HWAVEOUT d, WAVEHDR* h, std::uint32_t s) {
    return prepare(d, false, h, s);
}
PLATFORM_EXPORT std::uint32_t waveOutUnprepareHeader(HWAVEOUT d, WAVEHDR* h, std::uint32_t s) {
    return unprepare(d, false, h, s);
}
PLATFORM_EXPORT std::uint32_t waveOutWrite(HWAVEOUT d, WAVEHDR* h, std::uint32_t s) { return enqueue(d, false, h, s); }
// Pause, restart and reset go straight to the device once the handle has been checked.
PLATFORM_EXPORT std::uint32_t waveOutPause(HWAVEOUT d) { return live(d, false) ? d->pause() : MMSYSERR_INVALHANDLE; }
PLATFORM_EXPORT std::uint32_t waveOutRestart(HWAVEOUT d) {
    return live(d, false) ? d->restart() : MMSYSERR_INVALHANDLE;
}
PLATFORM_EXPORT std::uint32_t waveOutReset(HWAVEOUT d) { return live(d, false) ? d->reset() : MMSYSERR_INVALHANDLE; }
PLATFORM_EXPORT std::uint32_t waveOutClose(HWAVEOUT d) { return closeDevice(d, false); }
PLATFORM_EXPORT std::uint32_t waveOutGetPosition(HWAVEOUT d, MMTIME* t, std::uint32_t s) {
    return getPosition(d, false, t, s);
}
PLATFORM_EXPORT std::uint32_t waveOutGetErrorText(std::uint32_t e, char* t, std::uint32_t s) {
    return errorText(false, e, t, s);
}

PLATFORM_EXPORT std::uint32_t waveInOpen(HWAVEIN* out, std::uint32_t deviceId, const WAVEFORMATEX* format,
                                         WaveCallback cb, std::uintptr_t instance, std::uint32_t flags) {
    return openDevice(true, out, deviceId, format, cb, instance, flags);
}
PLATFORM_EXPORT std::uint32_t waveInPrepareHeader(HWAVEIN d, WAVEHDR* h, std::uint32_t s) {
    return prepare(d, true, h, s);
}
PLATFORM_EXPORT std::uint32_t waveInUnprepareHeader(HWAVEIN d, WAVEHDR* h, std::uint32_t s) {
    return unprepare(d, true, h, s);
}
PLATFORM_EXPORT std::uint32_t waveInAddBuffer(HWAVEIN d, WAVEHDR* h, std::uint32_t s) { return enqueue(d, true, h, s); }
// Starting input reuses the device's restart operation.
PLATFORM_EXPORT std::uint32_t waveInStart(HWAVEIN d) { return live(d, true) ? d->restart() : MMSYSERR_INVALHANDLE; }
PLATFORM_EXPORT std::uint32_t waveInStop(HWAVEIN d) { return live(d, true) ? d->stop() : MMSYSERR_INVALHANDLE; }
PLATFORM_EXPORT std::uint32_t waveInReset(HWAVEIN d) { return live(d, true) ? d->reset() : MMSYSERR_INVALHANDLE; }
PLATFORM_EXPORT std::uint32_t waveInClose(HWAVEIN d) { return closeDevice(d, true); }
PLATFORM_EXPORT std::uint32_t waveInGetPosition(HWAVEIN d, MMTIME* t, std::uint32_t s) {
    return getPosition(d, true, t, s);
}
PLATFORM_EXPORT std::uint32_t waveInGetErrorText(std::uint32_t e, char* t, std::uint32_t s) {
    return errorText(true, e, t, s);
}

// ---- backend choice ---------------------------------------------------------

PLATFORM_EXPORT void setAudioBackend(AudioBackend b) {
    // A program that chooses the simulator itself drives its clock.
    if (b == AudioBackend::Sim) simTakeClock();
    g_backend.store(b == AudioBackend::Sim ? 1 : 0);
}

// Only "sim" and "alsa" are accepted. A null or other name returns false and leaves the current
// choice as it is.
PLATFORM_EXPORT bool setAudioBackend(const char* name) {
    if (!name) return false;
    if (std::strcmp(name, "sim") == 0) {
        setAudioBackend(AudioBackend::Sim);
        return true;
    }
    if (std::strcmp(name, "alsa") == 0) {
        setAudioBackend(AudioBackend::Alsa);
        return true;
    }
    return false;
}

// On first use the backend is read from ORBI_AUDIO, and only "sim" picks the simulator.
// compare_exchange keeps a choice that setAudioBackend stored at the same moment, and the reload
// returns whichever value won.
PLATFORM_EXPORT AudioBackend audioBackend() {
    int b = g_backend.load();
    if (b < 0) {
        const char* env = std::getenv("ORBI_AUDIO");
        b = (env && std::strcmp(env, "sim") == 0) ? 1 : 0;
        int expected = -1;
        g_backend.compare_exchange_strong(expected, b);
        b = g_backend.load();
    }
    return b == 1 ? AudioBackend::Sim : AudioBackend::Alsa;
}

// A null name leaves that direction unchanged. An empty name brings back the environment's device,
// or else "default".
PLATFORM_EXPORT void setAudioDeviceName(const char* outputName, const char* inputName) {
    std::lock_guard<std::mutex> lk(g_nameMutex);
    if (outputName) g_outName = outputName;
    if (inputName) g_inName = inputName;
}

// Always asks ALSA, whichever backend is selected, whereas listAudioDevices follows the current
// backend.
PLATFORM_EXPORT std::vector<std::string> listAlsaDevices(bool capture) { return alsaList(capture); }

PLATFORM_EXPORT std::vector<std::string> listAudioDevices(bool capture) {
    if (audioBackend() == AudioBackend::Sim) return simList(capture);
    return alsaList(capture);
}

}  // namespace platform
