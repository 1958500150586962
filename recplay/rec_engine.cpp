// The recording engine: one static engine on its hidden "Audio-rec" window
// (engine_window.h), made at each open and destroyed at each close, the input
// buffers allocated per open, the status and its moves (rec_status.h), and
// the recording exports. What a buffer means for the recording is decided by
// the trigger (rec_trigger.h); the files and the write cache are the take's
// (rec_take.h).
//
// As with playback, the device callback only counts and posts; every buffer is
// examined and written in the window's handler on the thread that opened the
// device, when the host's message loop dispatches it.
#include "recplay/orbi.h"

#include "recplay/engine_common.h"
#include "recplay/engine_window.h"
#include "recplay/eq_stage.h"
#include "recplay/rec_status.h"
#include "recplay/rec_take.h"
#include "recplay/rec_test_hooks.h"
#include "recplay/rec_trigger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace platform;
using orbi::kChannels;
using orbi::kFrameBytes;
using orbi::kLevelOff;
using orbi::kRate44100;
using orbi::kRate48000;

namespace {

constexpr std::uint32_t WM_AUDIO_REC_CLOSED = 1990;  // 0x7C6
constexpr std::uint32_t WM_AUDIO_REC_DATA = 1991;    // 0x7C7

// Buffers need more than this many frames, and at least this many buffers.
constexpr ulong32 kMinBufferFrames = 441;
constexpr ushort16 kMinBuffers = 2;
// Bound that keeps every byte count inside 32 bits.
constexpr ulong32 kMaxBufferFrames = 1u << 20;
// Pieces handed to the equaliser stage at once (its input ring's comfort).
constexpr int kEqPiece = 4096;
// Frames are reported in whole blocks of this many.
constexpr ulong32 kReportedFramesBlock = 1024;

// 48000 when the rate is at least as near 48000 as 44100 (the differences taken
// as 32-bit signed values, as the interface computes them).
std::uint32_t snapRate(ulong32 rate) {
    auto diff = [](ulong32 a, ulong32 b) {
        return std::llabs(static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b))));
    };
    return diff(rate, kRate44100) >= diff(rate, kRate48000) ? kRate48000 : kRate44100;
}

class CAudioRecWnd : public orbi::EngineWindow {
public:
    CAudioRecWnd()
        : EngineWindow("Audio-rec", {WIM_OPEN, WIM_CLOSE, WIM_DATA, WM_AUDIO_REC_CLOSED, WM_AUDIO_REC_DATA},
                       BacklogWhileStopping::Counts) {}

    // Engine state (window thread); the device counters and the generation
    // are the window's, its backlogs the overruns.
    HWAVEIN device = nullptr;
    short** buffers = nullptr;
    WAVEHDR* headers = nullptr;
    orbi::BufferLevels* slots = nullptr;
    short* analysis = nullptr;  // copy of a buffer for the equaliser's analysis
    int nextBuffer = 0;
    int queued = 0;
    int bufferBytes = 0;
    std::uint16_t peakLeft = 0, peakRight = 0;
    std::uint32_t error = 0;
    orbi::RecStatus status;
    orbi::RecTrigger trigger;
    orbi::TakeFiles take;
    RecDataCallback dataCallback = nullptr;

    void setStatus(std::uint16_t to) { status.set(to); }
    void freeAll();
    bool allocate();
    bool queueBuffer();
    void stopDevice();
    void endRecording(std::uint32_t withError);
    void analyse(int k, int frames);
    void record(const short* b, int frames, const orbi::TriggerDecision& d);
    void handleData(WAVEHDR* hdr);

protected:
    void onBuffer(WAVEHDR* hdr, std::uintptr_t gen) override;
    void onClosed(std::uintptr_t gen) override;
};

CAudioRecWnd g_rec;

void CAudioRecWnd::freeAll() {
    if (buffers) {
        for (int i = 0; i < count; ++i) delete[] buffers[i];
    }
    delete[] buffers;
    delete[] headers;
    delete[] slots;
    delete[] analysis;
    buffers = nullptr;
    headers = nullptr;
    slots = nullptr;
    analysis = nullptr;
    take.dropCache();
}

bool CAudioRecWnd::allocate() {
    const std::size_t shorts = static_cast<std::size_t>(bufferBytes & ~1) / sizeof(short);
    buffers = orbi::newArray<short*>(count, true);
    if (!buffers) return false;
    headers = orbi::newArray<WAVEHDR>(count, true);
    if (!headers) return false;
    slots = orbi::newArray<orbi::BufferLevels>(count, true);
    if (!slots) return false;
    analysis = orbi::newArray<short>(shorts, false);
    if (!analysis) return false;
    for (int i = 0; i < count; ++i) {
        buffers[i] = orbi::newArray<short>(shorts, true);
        if (!buffers[i]) return false;
    }
    return true;
}

// Hands buffer `nextBuffer` to the device.
bool CAudioRecWnd::queueBuffer() {
    const int k = nextBuffer;
    if (!device || !buffers || k < 0 || k >= count || !buffers[k]) return false;
    WAVEHDR& h = headers[k];
    h = WAVEHDR{reinterpret_cast<char*>(buffers[k]),
                static_cast<std::uint32_t>(bufferBytes),
                0,
                static_cast<std::uintptr_t>(k),
                0,
                0,
                nullptr,
                0};
    if (waveInPrepareHeader(device, &h, sizeof h) != MMSYSERR_NOERROR) return false;
    if (waveInAddBuffer(device, &h, sizeof h) != MMSYSERR_NOERROR) {
        waveInUnprepareHeader(device, &h, sizeof h);
        return false;
    }
    ++queued;
    nextBuffer = (k + 1) % count;
    outstanding = 1;
    return true;
}

void CAudioRecWnd::stopDevice() {
    if (!device) return;
    stopping = 1;
    if (outstanding) waveInReset(device);
}

// A stop from within: the automatic stop and the size limit (no error), a
// write failure (0x30006).
void CAudioRecWnd::endRecording(std::uint32_t withError) {
    if (withError) error = withError;
    setStatus(ORBI_STATUS_DRAINING);
    stopDevice();
}

// Band analysis of buffer k on a copy (the recorded samples are never
// equalised), in pieces the stage's input ring takes at once.
void CAudioRecWnd::analyse(int k, int frames) {
    std::memcpy(analysis, buffers[k], static_cast<std::size_t>(frames) * kFrameBytes);
    float* bands = slots[k].bands;
    for (int off = 0; off < frames; off += kEqPiece) {
        const int n = std::min(kEqPiece, frames - off);
        short* piece = analysis + kChannels * static_cast<std::size_t>(off);
        int more = 0;
        orbi::EqProcess(n, piece, n, piece, bands, &more);
        while (more) orbi::EqProcess(0, piece, n, piece, bands, &more);
    }
    orbi::EqPublishLevels(bands);
}

// Writes what the trigger found in a buffer of a running recording: the
// frames up to the split point to the current file, the rest to the next
// one at a split, then the automatic stop.
void CAudioRecWnd::record(const short* b, int frames, const orbi::TriggerDecision& d) {
    using Write = orbi::TakeFiles::Write;
    const Write w =
        take.append(b + kChannels * static_cast<std::size_t>(d.from), static_cast<std::uint32_t>(d.splitAt - d.from));
    if (w == Write::Failed) {
        endRecording(ORBI_ERR_FILE_WRITE);
        return;
    }
    if (w == Write::Limit) endRecording(0);
    if (w == Write::Ok && d.split) {
        const Write s = take.split(b + kChannels * static_cast<std::size_t>(d.splitAt),
                                   static_cast<std::uint32_t>(frames - d.splitAt));
        if (s == Write::Failed) {
            endRecording(ORBI_ERR_FILE_WRITE);
        } else {
            trigger.splitDone();
            if (s == Write::Limit) endRecording(0);
        }
    }
    if (error != ORBI_ERR_FILE_WRITE && d.stop) endRecording(0);
}

// One buffer back from the device.
void CAudioRecWnd::handleData(WAVEHDR* hdr) {
    const std::uintptr_t user = hdr->dwUser;
    const int k = user < static_cast<std::uintptr_t>(count) ? static_cast<int>(user) : nextBuffer;
    short* b = buffers[k];
    const int frames = static_cast<int>(std::min<std::uint32_t>(hdr->dwBytesRecorded, bufferBytes) / kFrameBytes);
    peakLeft = peakRight = 0;

    if (frames > 0) {
        if (dataCallback) dataCallback(frames, b);
        analyse(k, frames);
        using Phase = orbi::RecTrigger::Phase;
        const Phase phase = status.get() == ORBI_STATUS_ARMED       ? Phase::Armed
                            : status.get() == ORBI_STATUS_RECORDING ? Phase::Recording
                                                                    : Phase::Idle;
        const orbi::TriggerDecision d = trigger.examine(b, frames, phase);
        if (d.started) setStatus(ORBI_STATUS_RECORDING);
        if (status.get() == ORBI_STATUS_RECORDING) record(b, frames, d);
        peakLeft = d.peakLeft;
        peakRight = d.peakRight;
    }

    waveInUnprepareHeader(device, hdr, sizeof *hdr);
    --queued;
    if (queued <= 0) {
        queued = 0;
        setStatus(ORBI_STATUS_STOPPED);
        outstanding = 0;
        stopping = 0;
    } else if (!stopping) {
        nextBuffer = k;
        queueBuffer();
    } else {
        nextBuffer = (k + 1) % count;
    }
}

void CAudioRecWnd::onBuffer(WAVEHDR* hdr, std::uintptr_t gen) {
    if (device && isCurrent(gen) && hdr && buffers) handleData(hdr);
}

void CAudioRecWnd::onClosed(std::uintptr_t gen) {
    if (!isCurrent(gen) || device) return;  // a newer open owns the engine now
    freeAll();
    DestroyWindow();
    setStatus(ORBI_STATUS_NO_DEVICE);
}

// Completes the file at a close; a failure is the host's to hear.
void finishFile(CAudioRecWnd& e) {
    if (const std::uint32_t err = e.take.finish()) e.error = err;
}

}  // namespace

bool orbi::recPretendWritten(std::uint32_t frames) { return g_rec.take.pretendWritten(frames); }

std::uint32_t orbi::recRefusedTransitions() { return orbi::RecStatus::refused(); }

PLATFORM_EXPORT ulong32 orbiOpenRecDevice(ulong32 frames, ushort16 count, CWnd* parent, ulong32 rate, int detectRate){
    ORBI_GUARDED(ORBI_ERR_BUFFERS,
                 {
                     CAudioRecWnd& e = g_rec;
                     if (frames < kMinBufferFrames) return ORBI_ERR_FRAMES;
                     if (count < kMinBuffers) return ORBI_ERR_COUNT;
                     // One device at a time: a second open would lose the first device and
                     // whatever it is recording.
                     if (e.device) return ORBI_ERR_DEVICE;
                     if (frames > kMaxBufferFrames) return ORBI_ERR_BUFFERS;
                     const std::uint32_t snapped = snapRate(rate);
                     if (!e.ensureCreated(parent)) return ORBI_ERR_WINDOW;
                     e.newGeneration();
                     finishFile(e);  // a file left open by an earlier session
                     e.freeAll();
                     e.bufferBytes = static_cast<int>(frames * kFrameBytes);
                     e.count = count;
                     e.take.setDevice(snapped, detectRate != 0);
                     e.device = nullptr;
                     e.nextBuffer = 0;
                     e.queued = 0;
                     e.peakLeft = e.peakRight = 0;
                     e.backlogs = 0;
                     e.error = 0;
                     e.pending = 0;
                     if (!e.allocate()) {
                         e.freeAll();
                         return ORBI_ERR_BUFFERS;
                     }
                     orbi::EqSetRate(snapped);
                     e.take.restart();
                     e.trigger.reset();
                     const WAVEFORMATEX fmt = orbi::stereoFormat(snapped);
                     HWAVEIN dev = nullptr;
                     const std::uint32_t r =
                         waveInOpen(&dev, WAVE_MAPPER, &fmt, &CAudioRecWnd::deviceProc, e.instance(), orbi::kOpenFlags);
                     if (r != MMSYSERR_NOERROR) {
                         char text[MAXERRORLENGTH];
                         waveInGetErrorText(r, text, sizeof text);  // fetched, not shown
                         return ORBI_ERR_DEVICE;
                     }
                     e.device = dev;
                     e.setStatus(ORBI_STATUS_OPEN);
                     for (int i = 0; i < e.count; ++i)
                         if (!e.queueBuffer()) break;
                     for (int i = 0; i < e.count; ++i) {
                         e.slots[i].peakLeft = 1;
                         e.slots[i].peakRight = 1;
                         orbi::clearBandLevels(e.slots[i].bands);
                     }
                     if (waveInStart(dev) != MMSYSERR_NOERROR) {
                         // Give the device back rather than leave it open and unusable.
                         waveInReset(dev);
                         e.newGeneration();
                         waveInClose(dev);
                         e.device = nullptr;
                         return ORBI_ERR_DEVICE;
                     }
                     return ORBI_OK;
                 })}

PLATFORM_EXPORT ulong32 orbiDllRegisterRecCallBack(RecDataCallback cb){
    ORBI_GUARDED(ORBI_SLOT_TAKEN, { return orbi::registerSlot(g_rec.dataCallback, cb); })}

PLATFORM_EXPORT ulong32 orbiRecStart(ulong32 startLevel, ulong32 splitLevel, ulong32 splitFrames, ulong32 stopLevel,
                                     ulong32 stopFrames, char* baseName, ulong32 cacheFrames){
    ORBI_GUARDED(ORBI_ERR_FILE_CREATE,
                 {
                     CAudioRecWnd& e = g_rec;
                     orbi::EqReset();
                     if (!e.device) return ORBI_ERR_NO_DEVICE;
                     if (splitLevel != kLevelOff && stopLevel != kLevelOff && stopFrames <= splitFrames)
                         return ORBI_ERR_DURATIONS;
                     // Only from monitoring: a second start would re-create (empty) the file
                     // being recorded, and after a stop the device delivers nothing more.
                     if (e.status.get() != ORBI_STATUS_OPEN) return ORBI_ERR_DEVICE;
                     if (const std::uint32_t r = e.take.begin(baseName, cacheFrames)) return r;
                     e.trigger.setRules(
                         orbi::TriggerRules::fromLevels(startLevel, splitLevel, splitFrames, stopLevel, stopFrames));
                     e.setStatus(ORBI_STATUS_ARMED);
                     return ORBI_OK;
                 })}

PLATFORM_EXPORT ulong32
    orbiRecPause(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                {
                                    CAudioRecWnd& e = g_rec;
                                    if (!e.device) return ORBI_ERR_NO_DEVICE;
                                    // Only an armed or running recording pauses: from monitoring there is
                                    // no file to continue into, and after a stop nothing would ever end
                                    // the paused state.
                                    const std::uint16_t s = e.status.get();
                                    if (s == ORBI_STATUS_ARMED || s == ORBI_STATUS_RECORDING)
                                        e.setStatus(ORBI_STATUS_PAUSED);
                                    return ORBI_OK;
                                })}

PLATFORM_EXPORT ulong32 orbiRecContinue(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                                       {
                                                           CAudioRecWnd& e = g_rec;
                                                           if (!e.device) return ORBI_ERR_NO_DEVICE;
                                                           if (e.status.get() == ORBI_STATUS_PAUSED)
                                                               e.setStatus(ORBI_STATUS_RECORDING);
                                                           return ORBI_OK;
                                                       })}

PLATFORM_EXPORT ulong32 orbiRecStop(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                                   {
                                                       CAudioRecWnd& e = g_rec;
                                                       if (!e.device) return ORBI_ERR_NO_DEVICE;
                                                       e.endRecording(0);
                                                       return ORBI_OK;
                                                   })}

PLATFORM_EXPORT ulong32
    orbiCloseRecDevice(){ORBI_GUARDED(ORBI_ERR_CLOSE,
                                      {
                                          CAudioRecWnd& e = g_rec;
                                          if (!e.device) return ORBI_ERR_NO_DEVICE;
                                          if (e.queued > 0) {
                                              // Buffers are still with the device (or back but not yet handled):
                                              // stop it, and handle every buffer it returns here and now, in
                                              // order, so that nothing recorded is lost; their posted messages
                                              // then belong to an old generation and are only counted off.
                                              e.stopping = 1;
                                              if (waveInReset(e.device) != MMSYSERR_NOERROR) return ORBI_ERR_CLOSE;
                                              for (int i = 0, n = e.queued, k = e.nextBuffer; i < n && e.queued > 0;
                                                   ++i, k = (k + 1) % e.count) {
                                                  WAVEHDR* h = &e.headers[k];
                                                  if ((h->dwFlags & WHDR_DONE) && (h->dwFlags & WHDR_PREPARED))
                                                      e.handleData(h);
                                              }
                                              e.newGeneration();
                                          }
                                          const std::uint32_t r = waveInClose(e.device);
                                          e.device = nullptr;
                                          // The file is completed whatever the device says.
                                          finishFile(e);
                                          if (r != MMSYSERR_NOERROR) {
                                              char text[MAXERRORLENGTH];
                                              waveInGetErrorText(r, text, sizeof text);  // fetched, not shown
                                              return ORBI_ERR_CLOSE;
                                          }
                                          return ORBI_OK;
                                      })}

PLATFORM_EXPORT ulong32 orbiGetRecLevel(ushort16* left, ushort16* right){ORBI_GUARDED(ORBI_OK,
                                                                                      {
                                                                                          if (left)
                                                                                              *left = g_rec.peakLeft;
                                                                                          if (right)
                                                                                              *right = g_rec.peakRight;
                                                                                          return ORBI_OK;
                                                                                      })}

PLATFORM_EXPORT ulong32 orbiGetRecStatus(ulong32* fileNumber, ulong32* frames, ushort16* status, ulong32* overruns) {
    ORBI_GUARDED(ORBI_OK, {
        CAudioRecWnd& e = g_rec;
        if (fileNumber) *fileNumber = e.take.fileNumber();
        if (frames) *frames = e.take.framesInFile() & ~(kReportedFramesBlock - 1);
        if (status) *status = e.status.get();
        // One lower while no device is open.
        if (overruns) *overruns = e.backlogs.load() - (e.device ? 0u : 1u);
        return e.error;
    })
}
