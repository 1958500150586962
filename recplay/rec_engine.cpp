// The recording engine: one static engine, its hidden "Audio-rec" window made
// at each open and destroyed at each close, the input buffers allocated per
// open, the write cache, level-triggered start, splitting at silences,
// automatic stop, and the recording exports.
//
// As with playback, the device callback only counts and posts; every buffer is
// examined and written in the window's handler on the thread that opened the
// device, when the host's message loop dispatches it.
#include "recplay/orbi.h"

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "recplay/engine_common.h"
#include "recplay/engine_window.h"
#include "recplay/eq_stage.h"
#include "recplay/rec_test_hooks.h"
#include "wavefile/wav_header.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

using namespace platform;

namespace {

constexpr std::uint32_t WM_AUDIO_REC_CLOSED = 1990;  // 0x7C6
constexpr std::uint32_t WM_AUDIO_REC_DATA = 1991;    // 0x7C7

constexpr ulong32 kLevelOff = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxFileFrames = 536870911;  // 0x1FFFFFFF
constexpr int kHeaderBytes = 58;
// Bounds that keep every byte count inside 32 bits.
constexpr ulong32 kMaxBufferFrames = 1u << 20;
constexpr ulong32 kMaxCacheFrames = 1u << 28;
// Pieces handed to the equaliser stage at once (its input ring's comfort).
constexpr int kEqPiece = 4096;

// The engine's buffers: null when the memory cannot be had (or the file
// layer's fault injection fails the allocation).
template <class T>
T* NewArray(std::size_t n, bool zeroed) {
    if (platform::fault::AllocationFails()) return nullptr;
    return zeroed ? new (std::nothrow) T[n]() : new (std::nothrow) T[n];
}

// Sample-magnitude threshold from tenths of a decibel below full scale.
int Threshold(ulong32 level) {
    if (level == kLevelOff) return -1;
    return static_cast<int>(std::pow(10.0, -static_cast<double>(level) / 200.0) * 32768.0);
}

// 48000 when the rate is at least as near 48000 as 44100 (the differences taken
// as 32-bit signed values, as the interface computes them).
std::uint32_t SnapRate(ulong32 rate) {
    auto diff = [](ulong32 a, ulong32 b) {
        return std::llabs(static_cast<long long>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b))));
    };
    return diff(rate, 44100) >= diff(rate, 48000) ? 48000u : 44100u;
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
    std::uint32_t rate = 44100;
    int detectRate = 0;
    int bufferBytes = 0;
    std::uint32_t cacheCapacity = 0;
    short* cache = nullptr;
    std::uint32_t cached = 0;
    std::uint16_t peakLeft = 0, peakRight = 0;
    std::uint32_t error = 0;
    int startThreshold = -1;
    int splitThreshold = -1;
    std::uint32_t splitFrames = 0;
    std::uint32_t splitCounter = 0;
    int splitPoint = -1;
    int stopThreshold = -1;
    std::uint32_t stopFrames = 0;
    std::uint32_t stopCounter = 0;
    std::string baseName;  // copied: the host's string need not outlive the call
    std::string fileName;
    std::uint32_t fileNumber = 0;
    std::uint16_t status = ORBI_STATUS_NO_DEVICE;
    std::uint32_t framesInFile = 0;
    int splitPending = 0;
    RecDataCallback dataCallback = nullptr;
    FileHandle file = kInvalidHandle;
    std::uint32_t tally44100 = 0, tally48000 = 0;
    std::uint32_t lastFlush = 0;

    void freeAll();
    bool allocate();
    bool queueBuffer();
    void stopDevice();
    std::uint32_t headerRate() const;
    bool writeHeader();
    bool createFile();
    bool closeFile();
    bool writeFrames(const short* frames, std::uint32_t n);
    enum class Flush { Ok, Limit, WriteFailed };
    Flush flush(const short* frames, std::uint32_t n);
    bool split(const short* b, int frames);
    void failWrite();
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
    delete[] cache;
    buffers = nullptr;
    headers = nullptr;
    slots = nullptr;
    analysis = nullptr;
    cache = nullptr;
    cached = 0;
    cacheCapacity = 0;
}

bool CAudioRecWnd::allocate() {
    const std::size_t shorts = static_cast<std::size_t>(bufferBytes & ~1) / sizeof(short);
    buffers = NewArray<short*>(count, true);
    if (!buffers) return false;
    headers = NewArray<WAVEHDR>(count, true);
    if (!headers) return false;
    slots = NewArray<orbi::BufferLevels>(count, true);
    if (!slots) return false;
    analysis = NewArray<short>(shorts, false);
    if (!analysis) return false;
    for (int i = 0; i < count; ++i) {
        buffers[i] = NewArray<short>(shorts, true);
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

std::uint32_t CAudioRecWnd::headerRate() const {
    if (detectRate) {
        if (tally44100 > 2 * tally48000) return 44100;
        if (tally48000 > 2 * tally44100) return 48000;
    }
    return rate;
}

// The recorder's 58-byte header (stereo 16-bit), written field by field at
// the file's start; the file position is left after it.
bool CAudioRecWnd::writeHeader() {
    if (file == kInvalidHandle) return false;
    if (SetFilePointer(file, 0, nullptr, kFileBegin) == kInvalidSetFilePointer) return false;
    const std::uint32_t hr = headerRate();
    wavhdr::Fields f;
    f.channels = 2;
    f.rate = hr;
    f.byteRate = hr * 4;
    f.blockAlign = 4;
    f.bits = 16;
    const wavhdr::Header h = wavhdr::Build(wavhdr::Form::Extended58, f, framesInFile * 4, framesInFile);
    const wavhdr::FieldSpan* spans = nullptr;
    const int n = wavhdr::FieldSpans(wavhdr::Form::Extended58, &spans);
    for (int i = 0; i < n; ++i) {
        ulong32 written = 0;
        const auto size = static_cast<ulong32>(spans[i].size);
        if (!WriteFile(file, h.bytes + spans[i].at, size, &written) || written != size) return false;
    }
    return true;
}

// Forms "<base>.<number>" (at least three digits) and creates the file.
bool CAudioRecWnd::createFile() {
    char number[16];
    std::snprintf(number, sizeof number, ".%03u", static_cast<unsigned>(fileNumber));
    fileName = baseName + number;
    file = CreateFileA(fileName.c_str(), kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite, kCreateAlways,
                       kFileAttributeNormal | kFileFlagSequentialScan);
    return file != kInvalidHandle;
}

bool CAudioRecWnd::closeFile() {
    if (file == kInvalidHandle) return true;
    bool ok = CloseHandle(file);
    file = kInvalidHandle;
    return ok;
}

bool CAudioRecWnd::writeFrames(const short* frames, std::uint32_t n) {
    if (n == 0) return true;
    ulong32 written = 0;
    return WriteFile(file, frames, n * 4, &written) && written == n * 4;
}

// A write failure ends the recording.
void CAudioRecWnd::failWrite() {
    error = ORBI_ERR_FILE_WRITE;
    status = ORBI_STATUS_DRAINING;
    stopDevice();
}

// Writes n frames (the cache, or a piece too large for it) to the file, with
// the rate measurement and the size limit: Limit when the file is full (the
// frames that fit are written), WriteFailed after a failed or short write.
CAudioRecWnd::Flush CAudioRecWnd::flush(const short* frames, std::uint32_t n) {
    const std::uint32_t t = ClockMs();
    const std::uint32_t elapsed = t - lastFlush;
    lastFlush = t;
    const double r = static_cast<double>(n) / (elapsed * 0.001);
    if (std::fabs(r - 48000.0) <= std::fabs(r - 44100.0))
        ++tally48000;
    else
        ++tally44100;
    Flush result = Flush::Ok;
    if (static_cast<std::uint64_t>(framesInFile) + n > kMaxFileFrames) {
        status = ORBI_STATUS_DRAINING;
        n = kMaxFileFrames - framesInFile;
        stopDevice();
        result = Flush::Limit;
    }
    if (!writeFrames(frames, n)) {
        failWrite();
        return Flush::WriteFailed;
    }
    framesInFile += n;
    return result;
}

// Ends the current file at the split point and continues in the next one with
// the rest of the buffer. Any failure on the way is a write failure.
bool CAudioRecWnd::split(const short* b, int frames) {
    bool ok = true;
    if (cached > 0) {
        if (static_cast<std::uint64_t>(framesInFile) + cached > kMaxFileFrames) {
            status = ORBI_STATUS_DRAINING;
            cached = kMaxFileFrames - framesInFile;
            stopDevice();
            ok = false;
        }
        if (!writeFrames(cache, cached)) {
            // As at a cache flush, the cache is given up: a short write has
            // already put part of it into the file, and writing it again at
            // close would repeat those frames.
            cached = 0;
            failWrite();
            return false;
        }
        framesInFile += cached;
        cached = 0;
    }
    if (!writeHeader()) {
        // The file stays open, so that the close rewrites its header again
        // and the frames it holds are not left undeclared.
        failWrite();
        return false;
    }
    if (!closeFile()) {
        failWrite();
        return false;
    }
    ++fileNumber;
    framesInFile = 0;
    if (!createFile() || !writeHeader()) {
        failWrite();
        return false;
    }
    const std::uint32_t rest = static_cast<std::uint32_t>(frames - splitPoint);
    if (!writeFrames(b + 2 * static_cast<std::size_t>(splitPoint), rest)) {
        failWrite();
        return false;
    }
    framesInFile += rest;
    splitPending = 0;
    splitCounter = 0;
    splitPoint = -1;
    cached = 0;
    return ok;
}

// One buffer back from the device.
void CAudioRecWnd::handleData(WAVEHDR* hdr) {
    const std::uintptr_t user = hdr->dwUser;
    const int k = user < static_cast<std::uintptr_t>(count) ? static_cast<int>(user) : nextBuffer;
    short* B = buffers[k];
    const int F = static_cast<int>(std::min<std::uint32_t>(hdr->dwBytesRecorded, bufferBytes) / 4);
    bool ok = true;
    std::uint32_t peak[2] = {0, 0};

    if (F > 0) {
        if (dataCallback) dataCallback(F, B);
        // Band analysis on a copy; the recorded samples are never equalised.
        std::memcpy(analysis, B, static_cast<std::size_t>(F) * 4);
        float* bands = slots[k].bands;
        for (int off = 0; off < F; off += kEqPiece) {
            const int n = std::min(kEqPiece, F - off);
            short* piece = analysis + 2 * static_cast<std::size_t>(off);
            int more = 0;
            orbi::EqProcess(n, piece, n, piece, bands, &more);
            while (more) orbi::EqProcess(0, piece, n, piece, bands, &more);
        }
        orbi::EqPublishLevels(bands);

        int s = 0;
        if (status == ORBI_STATUS_ARMED) {
            if (startThreshold < 0) {
                status = ORBI_STATUS_RECORDING;
            } else {
                for (int i = 0; i < 2 * F; ++i) {
                    if (static_cast<int>(orbi::Magnitude(B[i])) > startThreshold) {
                        s = i / 2;
                        status = ORBI_STATUS_RECORDING;
                        break;
                    }
                }
            }
        }

        splitPoint = F;
        const bool recording = status == ORBI_STATUS_RECORDING;
        const bool splitting = splitThreshold > 0;
        const int t = startThreshold > 0 ? startThreshold : splitThreshold;
        for (int i = s; i < F; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const std::uint32_t m = orbi::Magnitude(B[2 * i + ch]);
                peak[ch] = std::max(peak[ch], m);
                if (!recording) continue;
                const int mi = static_cast<int>(m);
                if (stopCounter / 2 < stopFrames && mi > stopThreshold)
                    stopCounter = 0;
                else
                    ++stopCounter;
                if (splitCounter / 2 < splitFrames && mi > splitThreshold)
                    splitCounter = 0;
                else
                    ++splitCounter;
                if (splitting && !splitPending && splitCounter / 2 >= splitFrames && mi > t) {
                    splitPending = 1;
                    splitPoint = i;
                }
            }
        }

        if (recording) {
            const std::uint32_t n = static_cast<std::uint32_t>(splitPoint - s);
            const short* from = B + 2 * static_cast<std::size_t>(s);
            Flush f = Flush::Ok;
            if (cached > 0 && cached + static_cast<std::uint64_t>(n) > cacheCapacity) {
                f = flush(cache, cached);
                cached = 0;
            }
            if (f != Flush::WriteFailed) {
                ok = f == Flush::Ok;
                if (n <= cacheCapacity) {
                    std::memcpy(cache + 2 * static_cast<std::size_t>(cached), from, static_cast<std::size_t>(n) * 4);
                    cached += n;
                } else if (ok) {
                    // A piece larger than the whole cache goes straight to the file.
                    f = flush(from, n);
                    ok = f == Flush::Ok;
                }
                if (ok && splitting && splitPending) ok = split(B, F);
                if (f != Flush::WriteFailed && error != ORBI_ERR_FILE_WRITE && stopThreshold > 0 &&
                    stopCounter / 2 > stopFrames) {
                    status = ORBI_STATUS_DRAINING;
                    stopDevice();
                    ok = false;
                }
            }
        }
    }
    peakLeft = static_cast<std::uint16_t>(peak[0]);
    peakRight = static_cast<std::uint16_t>(peak[1]);

    waveInUnprepareHeader(device, hdr, sizeof *hdr);
    --queued;
    if (queued <= 0) {
        queued = 0;
        status = ORBI_STATUS_STOPPED;
        outstanding = 0;
        stopping = 0;
    } else if (!stopping) {
        nextBuffer = k;
        if (!queueBuffer()) ok = false;
    } else {
        nextBuffer = (k + 1) % count;
    }
    (void)ok;
}

void CAudioRecWnd::onBuffer(WAVEHDR* hdr, std::uintptr_t gen) {
    if (device && isCurrent(gen) && hdr && buffers) handleData(hdr);
}

void CAudioRecWnd::onClosed(std::uintptr_t gen) {
    if (!isCurrent(gen) || device) return;  // a newer open owns the engine now
    freeAll();
    DestroyWindow();
    status = ORBI_STATUS_NO_DEVICE;
}

// Writes what is cached, rewrites the header and closes the file.
void FinishFile(CAudioRecWnd& e) {
    if (e.cached > 0 && e.file != kInvalidHandle) {
        std::uint32_t n = std::min(e.cached, kMaxFileFrames - e.framesInFile);
        if (!e.writeFrames(e.cache, n))
            e.error = ORBI_ERR_FILE_WRITE;
        else
            e.framesInFile += n;
    }
    e.cached = 0;
    if (e.file != kInvalidHandle) {
        // A header that cannot be rewritten still declares fewer frames than
        // the file holds: a host must hear of it like any write failure.
        if (!e.writeHeader()) e.error = ORBI_ERR_FILE_WRITE;
        if (!e.closeFile()) e.error = ORBI_ERR_FILE_CLOSE;
    }
}

}  // namespace

bool orbi::RecPretendWritten(std::uint32_t frames) {
    CAudioRecWnd& e = g_rec;
    if (e.file == kInvalidHandle || e.cached != 0 || frames > kMaxFileFrames - e.framesInFile) return false;
    if (!SetFilePointerEx(e.file, static_cast<std::int64_t>(frames) * 4, nullptr, kFileCurrent)) return false;
    e.framesInFile += frames;
    return true;
}

ulong32 orbiOpenRecDevice(ulong32 frames, ushort16 count, CWnd* parent, ulong32 rate, int detectRate){
    ORBI_GUARDED(ORBI_ERR_BUFFERS,
                 {
                     CAudioRecWnd& e = g_rec;
                     if (frames <= 440) return ORBI_ERR_FRAMES;
                     if (count < 2) return ORBI_ERR_COUNT;
                     // One device at a time: a second open would lose the first device and
                     // whatever it is recording.
                     if (e.device) return ORBI_ERR_DEVICE;
                     if (frames > kMaxBufferFrames) return ORBI_ERR_BUFFERS;
                     const std::uint32_t snapped = SnapRate(rate);
                     if (!e.ensureCreated(parent)) return ORBI_ERR_WINDOW;
                     e.newGeneration();
                     FinishFile(e);  // a file left open by an earlier session
                     e.freeAll();
                     e.bufferBytes = static_cast<int>(frames * 4);
                     e.count = count;
                     const std::uint16_t oldStatus = e.status;
                     e.status = ORBI_STATUS_OPEN;
                     e.rate = snapped;
                     e.detectRate = detectRate;
                     e.device = nullptr;
                     e.nextBuffer = 0;
                     e.queued = 0;
                     e.peakLeft = e.peakRight = 0;
                     e.fileNumber = 1;
                     e.backlogs = 0;
                     e.error = 0;
                     e.pending = 0;
                     if (!e.allocate()) {
                         e.freeAll();
                         e.status = oldStatus;
                         return ORBI_ERR_BUFFERS;
                     }
                     orbi::EqSetRate(snapped);
                     e.framesInFile = 0;
                     e.splitCounter = 0;
                     e.splitPoint = -1;
                     e.stopCounter = 0;
                     e.splitPending = 0;
                     e.tally44100 = e.tally48000 = 0;
                     const WAVEFORMATEX fmt = orbi::StereoFormat(snapped);
                     HWAVEIN dev = nullptr;
                     std::uint32_t r =
                         waveInOpen(&dev, WAVE_MAPPER, &fmt, &CAudioRecWnd::deviceProc, e.instance(), orbi::kOpenFlags);
                     if (r != MMSYSERR_NOERROR) {
                         char text[MAXERRORLENGTH];
                         waveInGetErrorText(r, text, sizeof text);  // fetched, not shown
                         e.status = oldStatus;
                         return ORBI_ERR_DEVICE;
                     }
                     e.device = dev;
                     for (int i = 0; i < e.count; ++i)
                         if (!e.queueBuffer()) break;
                     for (int i = 0; i < e.count; ++i) {
                         e.slots[i].peakLeft = 1;
                         e.slots[i].peakRight = 1;
                         orbi::ClearBandLevels(e.slots[i].bands);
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

ulong32 orbiDllRegisterRecCallBack(RecDataCallback cb){ORBI_GUARDED(ORBI_SLOT_TAKEN,
                                                                    {
                                                                        CAudioRecWnd& e = g_rec;
                                                                        if (cb && e.dataCallback)
                                                                            return ORBI_SLOT_TAKEN;
                                                                        if (!cb && !e.dataCallback)
                                                                            return ORBI_SLOT_EMPTY;
                                                                        e.dataCallback = cb;
                                                                        return ORBI_OK;
                                                                    })}

ulong32 orbiRecStart(ulong32 startLevel, ulong32 splitLevel, ulong32 splitFrames, ulong32 stopLevel, ulong32 stopFrames,
                     char* baseName, ulong32 cacheFrames){
    ORBI_GUARDED(ORBI_ERR_FILE_CREATE,
                 {
                     CAudioRecWnd& e = g_rec;
                     orbi::EqReset();
                     if (!e.device) return ORBI_ERR_NO_DEVICE;
                     if (splitLevel != kLevelOff && stopLevel != kLevelOff && stopFrames <= splitFrames)
                         return ORBI_ERR_DURATIONS;
                     // Only from monitoring: a second start would re-create (empty) the file
                     // being recorded, and after a stop the device delivers nothing more.
                     if (e.status != ORBI_STATUS_OPEN) return ORBI_ERR_DEVICE;
                     if (!baseName) return ORBI_ERR_FILE_CREATE;
                     if (cacheFrames > kMaxCacheFrames) return ORBI_ERR_BUFFERS;
                     short* cache = NewArray<short>(2 * static_cast<std::size_t>(cacheFrames) + 2, false);
                     if (!cache) return ORBI_ERR_BUFFERS;
                     e.closeFile();  // left open by a start whose header could not be written
                     e.baseName = baseName;
                     if (!e.createFile()) {
                         delete[] cache;
                         return ORBI_ERR_FILE_CREATE;
                     }
                     e.framesInFile = 0;
                     if (!e.writeHeader()) {
                         delete[] cache;
                         return ORBI_ERR_FILE_HEADER;
                     }
                     e.startThreshold = Threshold(startLevel);
                     e.splitThreshold = Threshold(splitLevel);
                     e.stopThreshold = Threshold(stopLevel);
                     e.splitFrames = splitFrames;
                     e.stopFrames = stopFrames;
                     delete[] e.cache;
                     e.cache = cache;
                     e.cacheCapacity = cacheFrames;
                     e.cached = 0;
                     e.status = ORBI_STATUS_ARMED;
                     return ORBI_OK;
                 })}

ulong32 orbiRecPause(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                    {
                                        if (!g_rec.device) return ORBI_ERR_NO_DEVICE;
                                        // Only an armed or running recording pauses: from monitoring there is
                                        // no file to continue into, and after a stop nothing would ever end
                                        // the paused state.
                                        if (g_rec.status == ORBI_STATUS_ARMED || g_rec.status == ORBI_STATUS_RECORDING)
                                            g_rec.status = ORBI_STATUS_PAUSED;
                                        return ORBI_OK;
                                    })}

ulong32 orbiRecContinue(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                       {
                                           if (!g_rec.device) return ORBI_ERR_NO_DEVICE;
                                           if (g_rec.status == ORBI_STATUS_PAUSED) g_rec.status = ORBI_STATUS_RECORDING;
                                           return ORBI_OK;
                                       })}

ulong32 orbiRecStop(){ORBI_GUARDED(ORBI_ERR_NO_DEVICE,
                                   {
                                       if (!g_rec.device) return ORBI_ERR_NO_DEVICE;
                                       g_rec.status = ORBI_STATUS_DRAINING;
                                       g_rec.stopDevice();
                                       return ORBI_OK;
                                   })}

ulong32 orbiCloseRecDevice(){ORBI_GUARDED(ORBI_ERR_CLOSE,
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
                                              std::uint32_t r = waveInClose(e.device);
                                              e.device = nullptr;
                                              // The file is completed whatever the device says.
                                              FinishFile(e);
                                              if (r != MMSYSERR_NOERROR) {
                                                  char text[MAXERRORLENGTH];
                                                  waveInGetErrorText(r, text, sizeof text);  // fetched, not shown
                                                  return ORBI_ERR_CLOSE;
                                              }
                                              return ORBI_OK;
                                          })}

ulong32 orbiGetRecLevel(ushort16* left, ushort16* right){ORBI_GUARDED(ORBI_OK,
                                                                      {
                                                                          if (left) *left = g_rec.peakLeft;
                                                                          if (right) *right = g_rec.peakRight;
                                                                          return ORBI_OK;
                                                                      })}

ulong32 orbiGetRecStatus(ulong32* fileNumber, ulong32* frames, ushort16* status, ulong32* overruns) {
    ORBI_GUARDED(ORBI_OK, {
        CAudioRecWnd& e = g_rec;
        if (fileNumber) *fileNumber = e.fileNumber;
        if (frames) *frames = e.framesInFile & ~ulong32{1023};
        if (status) *status = e.status;
        if (overruns) *overruns = e.backlogs.load() - (e.device ? 0u : 1u);
        return e.error;
    })
}
