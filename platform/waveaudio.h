// Waveform-audio output and input devices with the buffer-queue contract of
// the waveOut / waveIn function families.
//
// A device is opened with a PCM format, a callback and instance data. The
// caller owns the buffers: it prepares a header, hands it to the device
// (`waveOutWrite` / `waveInAddBuffer`), and gets it back through a done
// notification (WOM_DONE / WIM_DATA) with WHDR_DONE set; then it unprepares
// it. Open, done and close notifications are delivered on a device thread,
// never on the caller's thread. Open and close return only after their
// notification has been delivered.
//
// Two backends, chosen at run time:
//   sim   a deterministic device whose clock only moves when a test calls
//         `platform::sim::advance`; it can refuse opens, stall, fail single
//         operations, and records what it played. The clock is the test's
//         once the program chooses the simulator itself (`setAudioBackend`)
//         or calls any of the `sim::` controls; until then (a host that only
//         finds ORBI_AUDIO=sim in its environment) each open device plays or
//         records in real time at its own rate, so such a host runs to the
//         end. Its one device, for output and for input, is "default".
//   alsa  a real ALSA PCM (the default device or a named one), fed or read by
//         a device thread.
//   On Windows the system's own waveOut/waveIn take the place of ALSA
//   (platform/win32/waveaudio.cpp): every call goes to the system, headers
//   included; "alsa" selects it there.
// The backend is the one set by `setAudioBackend`, else the environment
// variable ORBI_AUDIO ("alsa" or "sim"), else alsa. The ALSA device is the one
// set by `setAudioDeviceName`, else ORBI_AUDIO_DEVICE (output) or
// ORBI_AUDIO_INPUT_DEVICE (input), else "default".
//
// As with message windows, the device layer is one per process: its functions
// have default visibility, so a library that links it exports them and a host
// (or a test) reaches the library's devices and simulator controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/abi.h"

namespace platform {

// Result codes of the device functions (the multimedia system's numbers).
enum : std::uint32_t {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_NOTENABLED = 3,
    MMSYSERR_ALLOCATED = 4,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_NOTSUPPORTED = 8,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11,
    WAVERR_BADFORMAT = 32,
    WAVERR_STILLPLAYING = 33,
    WAVERR_UNPREPARED = 34,
};

constexpr std::uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
constexpr std::uint32_t CALLBACK_FUNCTION = 0x00030000u;
constexpr std::uint32_t WAVE_ALLOWSYNC = 0x0002u;
constexpr std::uint32_t MAXERRORLENGTH = 128;

// Notifications.
constexpr std::uint32_t WOM_OPEN = 0x3BB;
constexpr std::uint32_t WOM_CLOSE = 0x3BC;
constexpr std::uint32_t WOM_DONE = 0x3BD;
constexpr std::uint32_t WIM_OPEN = 0x3BE;
constexpr std::uint32_t WIM_CLOSE = 0x3BF;
constexpr std::uint32_t WIM_DATA = 0x3C0;

// Header flags.
constexpr std::uint32_t WHDR_DONE = 0x01;
constexpr std::uint32_t WHDR_PREPARED = 0x02;
constexpr std::uint32_t WHDR_INQUEUE = 0x10;

constexpr std::uint32_t TIME_SAMPLES = 0x0002;

struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};

struct WAVEHDR {
    char* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwLoops;
    WAVEHDR* lpNext;
    std::uintptr_t reserved;
};

struct MMTIME {
    std::uint32_t wType;
    std::uint32_t sample;  // the position when wType is TIME_SAMPLES
};

class WaveDevice;  // opaque; one class per backend
typedef WaveDevice* HWAVEOUT;
typedef WaveDevice* HWAVEIN;

// The device callback: (device, notification, instance, param1, param2).
// For WOM_DONE and WIM_DATA param1 is the returned WAVEHDR*.
typedef void (*WaveCallback)(WaveDevice* device, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t param1,
                             std::uintptr_t param2);

// Output devices.
PLATFORM_EXPORT std::uint32_t waveOutOpen(HWAVEOUT* out, std::uint32_t deviceId, const WAVEFORMATEX* format,
                                          WaveCallback callback, std::uintptr_t instance, std::uint32_t flags);
PLATFORM_EXPORT std::uint32_t waveOutPrepareHeader(HWAVEOUT dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveOutUnprepareHeader(HWAVEOUT dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveOutWrite(HWAVEOUT dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveOutPause(HWAVEOUT dev);
PLATFORM_EXPORT std::uint32_t waveOutRestart(HWAVEOUT dev);
// Stops at once and returns every queued buffer (WOM_DONE each); position 0.
PLATFORM_EXPORT std::uint32_t waveOutReset(HWAVEOUT dev);
// Refused with WAVERR_STILLPLAYING while buffers are queued.
PLATFORM_EXPORT std::uint32_t waveOutClose(HWAVEOUT dev);
PLATFORM_EXPORT std::uint32_t waveOutGetPosition(HWAVEOUT dev, MMTIME* time, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveOutGetErrorText(std::uint32_t err, char* text, std::uint32_t size);

// Input devices.
PLATFORM_EXPORT std::uint32_t waveInOpen(HWAVEIN* out, std::uint32_t deviceId, const WAVEFORMATEX* format,
                                         WaveCallback callback, std::uintptr_t instance, std::uint32_t flags);
PLATFORM_EXPORT std::uint32_t waveInPrepareHeader(HWAVEIN dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveInUnprepareHeader(HWAVEIN dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveInAddBuffer(HWAVEIN dev, WAVEHDR* hdr, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveInStart(HWAVEIN dev);
// Stops input; the buffer being filled is returned with what it holds.
PLATFORM_EXPORT std::uint32_t waveInStop(HWAVEIN dev);
// Stops input and returns every queued buffer (WIM_DATA each).
PLATFORM_EXPORT std::uint32_t waveInReset(HWAVEIN dev);
PLATFORM_EXPORT std::uint32_t waveInClose(HWAVEIN dev);
PLATFORM_EXPORT std::uint32_t waveInGetPosition(HWAVEIN dev, MMTIME* time, std::uint32_t size);
PLATFORM_EXPORT std::uint32_t waveInGetErrorText(std::uint32_t err, char* text, std::uint32_t size);

// Backend selection.
enum class AudioBackend { Alsa, Sim };
PLATFORM_EXPORT void setAudioBackend(AudioBackend backend);
// "alsa" or "sim" (case-sensitive); false for anything else.
PLATFORM_EXPORT bool setAudioBackend(const char* name);
PLATFORM_EXPORT AudioBackend audioBackend();
// The devices that WAVE_MAPPER (and device id 0) opens for output and input
// ("default" unless set): this is how a host selects a device by name for a
// library that opens WAVE_MAPPER. A name the backend does not have makes the
// open fail with MMSYSERR_BADDEVICEID. A null name leaves that direction
// unchanged; "" goes back to default.
PLATFORM_EXPORT void setAudioDeviceName(const char* outputName, const char* inputName = nullptr);
// The ALSA PCMs that can be opened, as "name<TAB>description" lines.
PLATFORM_EXPORT std::vector<std::string> listAlsaDevices(bool capture);
// The devices of the backend in use, as "name<TAB>description" lines: the
// ALSA list, or the simulator's one "default" device. A name that is not
// listed may still open (ALSA takes "hw:0,0", "plughw:…" and the like).
PLATFORM_EXPORT std::vector<std::string> listAudioDevices(bool capture);

// The simulated backend's test controls. Every call affects the devices that
// are open at the time (at most one output and one input) and, for the
// failure switches, the next matching call.
namespace sim {

enum Op : std::uint32_t {
    FailOpen = 1u << 0,
    FailPause = 1u << 1,
    FailRestart = 1u << 2,
    FailReset = 1u << 3,
    FailClose = 1u << 4,
    FailWrite = 1u << 5,    // waveOutWrite / waveInAddBuffer
    FailStart = 1u << 6,    // waveInStart
    FailPosition = 1u << 7  // GetPosition reports an error
};

// Makes the next call of each listed operation fail (MMSYSERR_ERROR, or
// MMSYSERR_ALLOCATED for an open). Cleared by `reset`.
PLATFORM_EXPORT void failNext(std::uint32_t ops);
// A stalled device keeps its buffers and lets no time pass on advance.
PLATFORM_EXPORT void setStalled(bool stalled);
// Moves the virtual clock by the given number of frames: the output device
// plays that many frames from its queue (unless paused or stalled), returning
// every buffer it finishes; the input device fills its queued buffers with
// frames from the feed, returning each one that becomes full. Notifications
// are delivered on the device thread and have all run when this returns.
PLATFORM_EXPORT void advance(std::uint32_t frames);

// Input feed: the samples (interleaved, as many channels as the device was
// opened with) that the input device delivers in order; after the feed is
// exhausted it delivers silence.
PLATFORM_EXPORT void setInputFeed(const std::vector<std::int16_t>& samples);

struct Counters {
    std::uint64_t playedFrames = 0;    // frames consumed from output buffers
    std::uint64_t idleFrames = 0;      // output frames with nothing queued while running
    std::uint64_t capturedFrames = 0;  // input frames stored into buffers
    std::uint64_t droppedFrames = 0;   // input frames lost because no buffer was queued
    std::uint32_t opens = 0, closes = 0, resets = 0;
    bool outputOpen = false, inputOpen = false;
    bool outputPaused = false, inputStarted = false;
    int outputQueued = 0, inputQueued = 0;
};
PLATFORM_EXPORT Counters counters();
// Every sample the output device has played since the last `reset`.
PLATFORM_EXPORT std::vector<std::int16_t> played();
// Clears the counters, the played samples, the feed, the failure switches and
// the stall. Devices that are open stay open.
PLATFORM_EXPORT void reset();

}  // namespace sim

}  // namespace platform
