// The device backend on Windows: the system's own waveOut/waveIn, reached
// through this layer's handles (so the simulated backend can stand beside it
// for tests). Each call goes straight to the system; the headers are the
// system's own records (the layouts are the same), so their flags are the
// system's. The device callback is a function callback whose instance data is
// the device object; it calls this layer's callback with the device, the
// notification and the caller's instance data.
//
// The system forbids calling waveOut/waveIn functions from inside the device
// callback (it may deadlock): callers only count and post there, as Orbi's
// engines do. Open and close notifications may arrive on the calling thread
// (inside waveOutOpen/waveOutClose), the others on a thread of the system.
#define PLATFORM_WITH_MMSYSTEM
#include "platform/win32/windows_api.h"

#include <cstddef>
#include <mutex>
#include <vector>

// The system's values, taken before its macros are dropped: this layer's
// header defines the same names as constants of its own.
namespace sys {
constexpr DWORD kCallbackTypeMask = CALLBACK_TYPEMASK;
constexpr DWORD kCallbackFunction = CALLBACK_FUNCTION;
constexpr DWORD kCallbackNull = CALLBACK_NULL;
constexpr DWORD kAllowSync = WAVE_ALLOWSYNC;
constexpr UINT kWaveMapper = WAVE_MAPPER;
constexpr UINT kTimeSamples = TIME_SAMPLES;
constexpr UINT kTimeBytes = TIME_BYTES;
constexpr MMRESULT kOk = MMSYSERR_NOERROR;
constexpr MMRESULT kNotSupported = MMSYSERR_NOTSUPPORTED;
constexpr DWORD kDone = WHDR_DONE, kPrepared = WHDR_PREPARED, kInQueue = WHDR_INQUEUE;
constexpr UINT kWomOpen = MM_WOM_OPEN, kWomDone = MM_WOM_DONE, kWomClose = MM_WOM_CLOSE;
constexpr UINT kWimOpen = MM_WIM_OPEN, kWimData = MM_WIM_DATA, kWimClose = MM_WIM_CLOSE;
constexpr MMRESULT kStillPlaying = WAVERR_STILLPLAYING, kUnprepared = WAVERR_UNPREPARED, kBadFormat = WAVERR_BADFORMAT;
}  // namespace sys

#undef MMSYSERR_NOERROR
#undef MMSYSERR_ERROR
#undef MMSYSERR_BADDEVICEID
#undef MMSYSERR_NOTENABLED
#undef MMSYSERR_ALLOCATED
#undef MMSYSERR_INVALHANDLE
#undef MMSYSERR_NODRIVER
#undef MMSYSERR_NOMEM
#undef MMSYSERR_NOTSUPPORTED
#undef MMSYSERR_INVALFLAG
#undef MMSYSERR_INVALPARAM
#undef WAVERR_BADFORMAT
#undef WAVERR_STILLPLAYING
#undef WAVERR_UNPREPARED
#undef WAVE_MAPPER
#undef WAVE_FORMAT_PCM
#undef CALLBACK_FUNCTION
#undef WAVE_ALLOWSYNC
#undef MAXERRORLENGTH
#undef WOM_OPEN
#undef WOM_CLOSE
#undef WOM_DONE
#undef WIM_OPEN
#undef WIM_CLOSE
#undef WIM_DATA
#undef WHDR_DONE
#undef WHDR_PREPARED
#undef WHDR_INQUEUE
#undef TIME_SAMPLES
#undef waveOutGetErrorText
#undef waveInGetErrorText

#include "platform/waveaudio.h"
#include "platform/waveaudio_impl.h"

namespace platform {

namespace {

// This layer's header is the system's header.
static_assert(sizeof(platform::WAVEHDR) == sizeof(::WAVEHDR));
static_assert(offsetof(platform::WAVEHDR, lpData) == offsetof(::WAVEHDR, lpData));
static_assert(offsetof(platform::WAVEHDR, dwBufferLength) == offsetof(::WAVEHDR, dwBufferLength));
static_assert(offsetof(platform::WAVEHDR, dwBytesRecorded) == offsetof(::WAVEHDR, dwBytesRecorded));
static_assert(offsetof(platform::WAVEHDR, dwUser) == offsetof(::WAVEHDR, dwUser));
static_assert(offsetof(platform::WAVEHDR, dwFlags) == offsetof(::WAVEHDR, dwFlags));
static_assert(offsetof(platform::WAVEHDR, dwLoops) == offsetof(::WAVEHDR, dwLoops));
static_assert(offsetof(platform::WAVEHDR, lpNext) == offsetof(::WAVEHDR, lpNext));
static_assert(offsetof(platform::WAVEHDR, reserved) == offsetof(::WAVEHDR, reserved));
static_assert(sizeof(platform::WAVEFORMATEX) >= 18);
// The numbers this layer shares with the system.
static_assert(WHDR_DONE == sys::kDone && WHDR_PREPARED == sys::kPrepared && WHDR_INQUEUE == sys::kInQueue);
static_assert(WOM_OPEN == sys::kWomOpen && WOM_DONE == sys::kWomDone && WOM_CLOSE == sys::kWomClose &&
              WIM_OPEN == sys::kWimOpen && WIM_DATA == sys::kWimData && WIM_CLOSE == sys::kWimClose);
static_assert(CALLBACK_FUNCTION == sys::kCallbackFunction && WAVE_ALLOWSYNC == sys::kAllowSync &&
              WAVE_MAPPER == sys::kWaveMapper && TIME_SAMPLES == sys::kTimeSamples);
static_assert(WAVERR_STILLPLAYING == sys::kStillPlaying && WAVERR_UNPREPARED == sys::kUnprepared &&
              WAVERR_BADFORMAT == sys::kBadFormat && MMSYSERR_NOTSUPPORTED == sys::kNotSupported &&
              MMSYSERR_NOERROR == sys::kOk);

::WAVEHDR* native(platform::WAVEHDR* h) { return reinterpret_cast<::WAVEHDR*>(h); }

class SystemDevice : public WaveDevice {
public:
    SystemDevice(bool input, WaveCallback cb, std::uintptr_t instance) : WaveDevice(input, cb, instance) {}

    std::uint32_t open(std::uint32_t deviceId, const WAVEFORMATEX& f, std::uint32_t flags) {
        ::WAVEFORMATEX nf{};
        nf.wFormatTag = f.wFormatTag;
        nf.nChannels = f.nChannels;
        nf.nSamplesPerSec = f.nSamplesPerSec;
        nf.nAvgBytesPerSec = f.nAvgBytesPerSec;
        nf.nBlockAlign = f.nBlockAlign;
        nf.wBitsPerSample = f.wBitsPerSample;
        nf.cbSize = 0;
        const DWORD mode =
            (flags & ~sys::kCallbackTypeMask) | (callback_ ? sys::kCallbackFunction : sys::kCallbackNull);
        const DWORD_PTR proc = callback_ ? reinterpret_cast<DWORD_PTR>(&SystemDevice::deviceProc) : 0;
        const DWORD_PTR self = reinterpret_cast<DWORD_PTR>(this);
        return input_ ? ::waveInOpen(&in_, deviceId, &nf, proc, self, mode)
                      : ::waveOutOpen(&out_, deviceId, &nf, proc, self, mode);
    }

    std::uint32_t queue(WAVEHDR* hdr) override {
        const MMRESULT r = input_ ? ::waveInAddBuffer(in_, native(hdr), sizeof(::WAVEHDR))
                                  : ::waveOutWrite(out_, native(hdr), sizeof(::WAVEHDR));
        if (r == sys::kOk) {
            std::lock_guard<std::mutex> lk(mutex_);
            given_.push_back(hdr);
        }
        return r;
    }
    std::uint32_t pause() override { return input_ ? ::waveInStop(in_) : ::waveOutPause(out_); }
    std::uint32_t restart() override { return input_ ? ::waveInStart(in_) : ::waveOutRestart(out_); }
    std::uint32_t stop() override { return input_ ? ::waveInStop(in_) : ::waveOutPause(out_); }
    std::uint32_t reset() override { return input_ ? ::waveInReset(in_) : ::waveOutReset(out_); }
    // Refused while buffers are queued, as this layer promises (not every
    // implementation of the system's call refuses).
    std::uint32_t close() override {
        {
            // A header the system still holds keeps its in-queue flag (a reset
            // clears it on every header before it returns).
            std::lock_guard<std::mutex> lk(mutex_);
            std::erase_if(given_, [](const WAVEHDR* h) { return !(h->dwFlags & sys::kInQueue); });
            if (!given_.empty()) return sys::kStillPlaying;
        }
        return input_ ? ::waveInClose(in_) : ::waveOutClose(out_);
    }
    std::uint32_t position(std::uint32_t* samples) override {
        ::MMTIME t{};
        t.wType = sys::kTimeSamples;
        const MMRESULT r = input_ ? ::waveInGetPosition(in_, &t, sizeof t) : ::waveOutGetPosition(out_, &t, sizeof t);
        if (r != sys::kOk) return r;
        // A driver may answer in another unit; bytes are turned into samples
        // with the block size of the open format.
        if (t.wType == sys::kTimeSamples)
            *samples = t.u.sample;
        else if (t.wType == sys::kTimeBytes && blockAlign)
            *samples = t.u.cb / blockAlign;
        else
            return MMSYSERR_NOTSUPPORTED;
        return MMSYSERR_NOERROR;
    }

    bool systemHeaders() const override { return true; }
    std::uint32_t prepareHeader(WAVEHDR* hdr, std::uint32_t) override {
        return input_ ? ::waveInPrepareHeader(in_, native(hdr), sizeof(::WAVEHDR))
                      : ::waveOutPrepareHeader(out_, native(hdr), sizeof(::WAVEHDR));
    }
    std::uint32_t unprepareHeader(WAVEHDR* hdr, std::uint32_t) override {
        return input_ ? ::waveInUnprepareHeader(in_, native(hdr), sizeof(::WAVEHDR))
                      : ::waveOutUnprepareHeader(out_, native(hdr), sizeof(::WAVEHDR));
    }

    std::uint32_t blockAlign = 0;

private:
    // The system's callback (the same shape for output and input): on to
    // this layer's callback with the device object.
    static void CALLBACK deviceProc(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* d = reinterpret_cast<SystemDevice*>(instance);
        if (!d) return;
        if (msg == sys::kWomDone || msg == sys::kWimData) d->returned(reinterpret_cast<WAVEHDR*>(p1));
        d->notify(msg, static_cast<std::uintptr_t>(p1));
    }

    void returned(WAVEHDR* hdr) {
        std::lock_guard<std::mutex> lk(mutex_);
        std::erase(given_, hdr);
    }

    std::mutex mutex_;
    std::vector<WAVEHDR*> given_;  // headers with the system, not yet called back
    ::HWAVEOUT out_ = nullptr;
    ::HWAVEIN in_ = nullptr;
};

}  // namespace

std::uint32_t systemOpen(bool input, std::uint32_t deviceId, const WAVEFORMATEX& format, WaveCallback cb,
                         std::uintptr_t instance, std::uint32_t flags, WaveDevice** out) {
    auto* d = new SystemDevice(input, cb, instance);
    d->blockAlign = format.nBlockAlign;
    const std::uint32_t r = d->open(deviceId, format, flags);
    if (r != MMSYSERR_NOERROR) {
        delete d;
        return r;
    }
    *out = d;
    return MMSYSERR_NOERROR;
}

std::uint32_t systemErrorText(bool input, std::uint32_t err, char* text, std::uint32_t size) {
    return input ? ::waveInGetErrorTextA(err, text, size) : ::waveOutGetErrorTextA(err, text, size);
}

}  // namespace platform
