// The playback engine: one static engine, its hidden "Audio-play" window, the
// static buffer area, and the version and playback exports.
//
// The device callback runs on the device's thread and only counts and posts;
// filling buffers, reading the file, calling the host's callbacks and the
// equaliser stage all happen in the window's handlers, on the thread that
// created the window, when the host's message loop dispatches them.
#include "recplay/orbi.h"

#include "platform/files.h"
#include "recplay/engine_common.h"
#include "recplay/engine_window.h"
#include "recplay/eq_stage.h"
#include "wavefile/wavefile.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace platform;

namespace {

constexpr std::uint32_t WM_AUDIO_PLAY_CLOSED = 1995;  // 0x7CB
constexpr std::uint32_t WM_AUDIO_PLAY_DONE = 1996;    // 0x7CC

constexpr int kMaxBuffers = 64;
constexpr int kMaxFrames = 4096;
constexpr std::size_t kAreaBytes = 1048576;  // 64 buffers of 4096 frames
static_assert(kMaxBuffers * kMaxFrames * orbi::kFrameBytes == kAreaBytes);

// Win32 codes orbiPlayStart returns for a file it cannot play when the file
// layer left no system error behind.
constexpr ulong32 kErrorBadFormat = 11;    // not 16-bit stereo PCM
constexpr ulong32 kErrorInvalidData = 13;  // malformed WAV header

// Module-level playback data, allocated once with the library.
alignas(16) short g_area[kAreaBytes / sizeof(short)];
WAVEHDR g_headers[kMaxBuffers];
orbi::BufferLevels g_slots[kMaxBuffers];
short g_scratch[kMaxFrames * orbi::kChannels];
WaveFile g_wave;

class CAudioPlayWnd : public orbi::EngineWindow {
public:
    CAudioPlayWnd()
        : EngineWindow("Audio-play", {WOM_OPEN, WOM_CLOSE, WOM_DONE, WM_AUDIO_PLAY_CLOSED, WM_AUDIO_PLAY_DONE},
                       BacklogWhileStopping::Ignored) {}

    // Engine state (window thread); the device counters and the generation
    // are the window's, its backlogs the underruns.
    HWAVEOUT device = nullptr;
    int nextBuffer = 0;
    int queued = 0;
    int hold = 0;
    std::uint32_t rate = 0;
    int bufferBytes = 0;
    std::uint16_t peakLeft = 0, peakRight = 0;
    std::uint16_t status = ORBI_STATUS_NO_DEVICE;
    std::uint16_t pausedFrom = ORBI_STATUS_PLAYING;  // the status a pause interrupted
    std::uint32_t position = 0;
    // Set by a stop: the position is the one the stop found, not the device's
    // (its reset takes the device position back to 0). A start clears it.
    bool positionHeld = false;
    PlayFillCallback fill = nullptr;
    PlayTapCallback tap = nullptr;
    short* buffers[kMaxBuffers] = {};

    bool fillBuffer();
    bool startSequence();

protected:
    void onBuffer(WAVEHDR* hdr, std::uintptr_t gen) override;
    void onClosed(std::uintptr_t gen) override;
};

CAudioPlayWnd g_play;

// Fills buffer `nextBuffer` from the source and hands it to the device.
bool CAudioPlayWnd::fillBuffer() {
    const int k = nextBuffer;
    if (!device || k < 0 || k >= count || !buffers[k]) return false;
    const int frames = bufferBytes / static_cast<int>(orbi::kFrameBytes);
    int room = frames;
    short* dst = buffers[k];
    std::uint32_t peak[2] = {0, 0};
    orbi::BufferLevels& slot = g_slots[k];
    while (room > 0) {
        int n = 0;
        if (!hold) {
            if (status < ORBI_STATUS_DRAINING) {
                // Ask for no more than the buffer can still take, so that a
                // source delivering in uneven pieces never overflows it.
                const int ask = room;
                if (fill) {
                    n = fill(ask, g_scratch);
                    if (n > ask) n = ask;
                } else {
                    n = g_wave.ReadFrames16(ask, g_scratch);
                }
            }
            if (tap && n > 0) tap(n, g_scratch);
            if (n == 0) {
                hold = 1;
                status = ORBI_STATUS_DRAINING;
                n = -1;
            } else if (n > 0) {
                position += static_cast<std::uint32_t>(n);
            } else {
                n = -1;  // nothing delivered this time; the stage fills with silence
            }
        }
        int c = orbi::EqProcess(n, g_scratch, room, dst, slot.bands, &hold);
        c = std::clamp(c, 0, room);
        for (int i = 0; i < orbi::kChannels * c; i += orbi::kChannels) {
            peak[0] = std::max(peak[0], orbi::magnitude(dst[i]));
            peak[1] = std::max(peak[1], orbi::magnitude(dst[i + 1]));
        }
        room -= c;
        dst += orbi::kChannels * c;
    }
    slot.peakLeft = static_cast<std::uint16_t>(peak[0]);
    slot.peakRight = static_cast<std::uint16_t>(peak[1]);
    if (status >= ORBI_STATUS_DRAINING) return true;  // the last, partial buffer is not played

    WAVEHDR& h = g_headers[k];
    h = WAVEHDR{reinterpret_cast<char*>(buffers[k]),
                static_cast<std::uint32_t>(frames) * orbi::kFrameBytes,
                0,
                static_cast<std::uintptr_t>(k),
                0,
                0,
                nullptr,
                0};
    if (waveOutPrepareHeader(device, &h, sizeof h) != MMSYSERR_NOERROR) return false;
    if (waveOutWrite(device, &h, sizeof h) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(device, &h, sizeof h);
        return false;
    }
    ++queued;
    outstanding = 1;
    nextBuffer = (k + 1) % count;
    return true;
}

bool CAudioPlayWnd::startSequence() {
    if (!device) return false;
    position = 0;
    hold = 0;
    // A stop leaves the engine marked stopping until its buffers return; a new
    // start begins afresh, or its own buffers would not be refilled.
    stopping = 0;
    for (int i = 0; i < count; ++i) {
        g_slots[i].peakLeft = 1;
        g_slots[i].peakRight = 1;
        orbi::clearBandLevels(g_slots[i].bands);
    }
    if (waveOutPause(device) != MMSYSERR_NOERROR) return false;
    for (int i = 0; i < count; ++i)
        if (!fillBuffer()) break;
    if (waveOutRestart(device) != MMSYSERR_NOERROR) return false;
    // A source that ran dry before any buffer was queued returns nothing to
    // the handler, which would otherwise never report the end.
    if (status >= ORBI_STATUS_DRAINING && queued == 0) {
        outstanding = 0;
        status = ORBI_STATUS_STOPPED;
    }
    return true;
}

void CAudioPlayWnd::onBuffer(WAVEHDR* hdr, std::uintptr_t gen) {
    if (device && isCurrent(gen) && hdr) {
        waveOutUnprepareHeader(device, hdr, sizeof *hdr);
        const std::uintptr_t k = hdr->dwUser;
        --queued;
        if (k < static_cast<std::uintptr_t>(kMaxBuffers)) {
            peakLeft = g_slots[k].peakLeft;
            peakRight = g_slots[k].peakRight;
            orbi::EqPublishLevels(g_slots[k].bands);
        }
        if (queued <= 0) {
            queued = 0;
            outstanding = 0;
            stopping = 0;
            status = ORBI_STATUS_STOPPED;
        } else if (!stopping) {
            fillBuffer();
        }
    }
}

void CAudioPlayWnd::onClosed(std::uintptr_t gen) {
    if (!isCurrent(gen) || device) return;  // a newer device is open
    if (!fill && !g_wave.Close()) return;
    status = ORBI_STATUS_NO_DEVICE;
}

}  // namespace

PLATFORM_EXPORT ulong32 orbiDLLVersion() { return ORBI_VERSION; }

PLATFORM_EXPORT ulong32 orbiOpenPlayAudioDevice(ulong32 frames, ushort16 count, CWnd* parent, ulong32 rate){
    ORBI_GUARDED(ORBI_ERR_DEVICE,
                 {
                     CAudioPlayWnd& e = g_play;
                     // One device at a time: a second open would lose the first device.
                     if (e.device) return ORBI_ERR_DEVICE;
                     if (!e.ensureCreated(parent)) return ORBI_ERR_WINDOW;
                     // The static buffer area holds at most 64 buffers of 4096 frames.
                     if (frames < 1 || frames > kMaxFrames || count > kMaxBuffers) return ORBI_ERR_BUFFERS;
                     const std::uint16_t oldStatus = e.status;
                     e.status = ORBI_STATUS_OPEN;
                     e.bufferBytes = static_cast<int>(frames * orbi::kFrameBytes);
                     e.count = count;
                     e.rate = rate;
                     e.nextBuffer = 0;
                     e.queued = 0;
                     e.peakLeft = e.peakRight = 0;
                     e.backlogs = 0;
                     e.positionHeld = false;
                     e.pending = 0;
                     for (int i = 0; i < kMaxBuffers; ++i)
                         e.buffers[i] = i < count
                                            ? g_area + (static_cast<std::size_t>(e.bufferBytes) * i & ~std::size_t{1}) /
                                                           sizeof(short)
                                            : nullptr;
                     orbi::EqSetRate(rate);
                     const WAVEFORMATEX fmt = orbi::stereoFormat(rate);
                     e.newGeneration();
                     HWAVEOUT dev = nullptr;
                     std::uint32_t r = waveOutOpen(&dev, WAVE_MAPPER, &fmt, &CAudioPlayWnd::deviceProc, e.instance(),
                                                   orbi::kOpenFlags);
                     if (r != MMSYSERR_NOERROR) {
                         char text[MAXERRORLENGTH];
                         waveOutGetErrorText(r, text, sizeof text);  // fetched, not shown
                         e.status = oldStatus;
                         return ORBI_ERR_DEVICE;
                     }
                     e.device = dev;
                     return ORBI_OK;
                 })}

// The fill slot is settled first: a tap that is then refused leaves the
// fill just registered in its slot.
PLATFORM_EXPORT ulong32 orbiDllRegisterPlayCallBack(PlayFillCallback fill, PlayTapCallback tap){
    ORBI_GUARDED(ORBI_SLOT_TAKEN,
                 {
                     const ulong32 r = orbi::registerSlot(g_play.fill, fill);
                     return r != ORBI_OK ? r : orbi::registerSlot(g_play.tap, tap);
                 })}

PLATFORM_EXPORT ulong32 orbiPlayStart(char* path){ORBI_GUARDED(ORBI_ERR_DEVICE,
                                                               {
                                                                   CAudioPlayWnd& e = g_play;
                                                                   orbi::EqReset();
                                                                   if (!e.device) return ORBI_ERR_DEVICE;
                                                                   // The device must hold no buffer: after a stop, the returned buffers
                                                                   // are handed back through the message loop first.
                                                                   if (e.queued > 0) return ORBI_ERR_DEVICE;
                                                                   if (!e.fill) {
                                                                       if (!path) return kErrorInvalidParameter;
                                                                       SetLastError(0);
                                                                       if (!g_wave.Open(path, 0)) {
                                                                           ulong32 err = GetLastError();
                                                                           return err ? err : kErrorInvalidData;
                                                                       }
                                                                       if (g_wave.channels != orbi::kChannels ||
                                                                           g_wave.bitsPerSample != orbi::kBits) {
                                                                           g_wave.Close();
                                                                           return kErrorBadFormat;
                                                                       }
                                                                   }
                                                                   const std::uint16_t oldStatus = e.status;
                                                                   e.position = 0;
                                                                   e.positionHeld = false;
                                                                   e.status = ORBI_STATUS_PLAYING;
                                                                   if (!e.startSequence()) {
                                                                       if (e.queued == 0) e.status = oldStatus;
                                                                       return ORBI_ERR_DEVICE;
                                                                   }
                                                                   return ORBI_OK;
                                                               })}

PLATFORM_EXPORT ulong32
    orbiPlayPause(){ORBI_GUARDED(ORBI_ERR_DEVICE,
                                 {
                                     CAudioPlayWnd& e = g_play;
                                     if (!e.device) return ORBI_ERR_NO_DEVICE;
                                     // Nothing to pause before a start or after the end: a paused state
                                     // there would turn into "playing" at the next continue with nothing
                                     // queued, and never end.
                                     if (e.status != ORBI_STATUS_PLAYING && e.status != ORBI_STATUS_DRAINING &&
                                         e.status != ORBI_STATUS_PAUSED)
                                         return ORBI_OK;
                                     std::uint32_t r = waveOutPause(e.device);
                                     if (r == MMSYSERR_NOERROR && e.status != ORBI_STATUS_PAUSED) {
                                         e.pausedFrom = e.status;
                                         e.status = ORBI_STATUS_PAUSED;
                                     }
                                     return r;
                                 })}

PLATFORM_EXPORT ulong32
    orbiPlayContinue(){ORBI_GUARDED(ORBI_ERR_DEVICE,
                                    {
                                        CAudioPlayWnd& e = g_play;
                                        if (!e.device) return ORBI_ERR_NO_DEVICE;
                                        if (e.status != ORBI_STATUS_PAUSED) return ORBI_OK;
                                        // Back to playing, or to draining when the source had already ended
                                        // (the fill loop must not take up an exhausted source again).
                                        e.status = e.pausedFrom == ORBI_STATUS_DRAINING ? ORBI_STATUS_DRAINING
                                                                                        : ORBI_STATUS_PLAYING;
                                        return waveOutRestart(e.device);
                                    })}

PLATFORM_EXPORT ulong32
    orbiPlayStop(){ORBI_GUARDED(ORBI_ERR_DEVICE,
                                {
                                    CAudioPlayWnd& e = g_play;
                                    if (!e.device) return ORBI_ERR_NO_DEVICE;
                                    // The position where the stop found the device stays the reported one.
                                    if (!e.positionHeld) {
                                        MMTIME t{TIME_SAMPLES, 0};
                                        e.position = waveOutGetPosition(e.device, &t, sizeof t) == MMSYSERR_NOERROR
                                                         ? t.sample
                                                         : 0xFFFFFFFFu;
                                        e.positionHeld = true;
                                    }
                                    e.outstanding = 0;
                                    e.stopping = 0;
                                    e.status = ORBI_STATUS_STOPPED;
                                    e.stopping = 1;
                                    // Stop means now: the device hands back what it still holds (through
                                    // the message loop, where nothing is refilled while stopping).
                                    if (e.queued > 0) waveOutReset(e.device);
                                    return ORBI_OK;
                                })}

PLATFORM_EXPORT ulong32
    orbiClosePlayAudioDevice(){ORBI_GUARDED(ORBI_ERR_CLOSE,
                                            {
                                                CAudioPlayWnd& e = g_play;
                                                if (!e.device) return ORBI_ERR_NO_DEVICE;
                                                if (waveOutReset(e.device) != MMSYSERR_NOERROR) return ORBI_ERR_CLOSE;
                                                std::uint32_t r = waveOutClose(e.device);
                                                e.device = nullptr;
                                                if (r != MMSYSERR_NOERROR) {
                                                    char text[MAXERRORLENGTH];
                                                    waveOutGetErrorText(r, text, sizeof text);  // fetched, not shown
                                                    return ORBI_ERR_CLOSE;
                                                }
                                                return ORBI_OK;
                                            })}

PLATFORM_EXPORT ulong32
    orbiGetPlayLevel(ushort16* left, ushort16* right){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                                                   {
                                                                       CAudioPlayWnd& e = g_play;
                                                                       if (!e.device) return ORBI_ERR_NO_DEVICE;
                                                                       if (left) *left = e.peakLeft;
                                                                       if (right) *right = e.peakRight;
                                                                       return ORBI_OK;
                                                                   })}

PLATFORM_EXPORT ulong32 orbiGetPlayStatus(ulong32* position, ushort16* status, ulong32* underruns) {
    ORBI_GUARDED(ORBI_OK, {
        CAudioPlayWnd& e = g_play;
        if (e.device && !e.positionHeld) {
            MMTIME t{TIME_SAMPLES, 0};
            e.position = waveOutGetPosition(e.device, &t, sizeof t) == MMSYSERR_NOERROR ? t.sample : 0xFFFFFFFFu;
        }
        if (position) *position = e.position & ~ulong32{1023};
        if (status) *status = e.status;
        if (underruns) *underruns = e.backlogs.load();
        return ORBI_OK;
    })
}
