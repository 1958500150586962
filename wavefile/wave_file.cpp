// Waveform_ and WaveFile: RIFF/WAVE PCM headers and sample I/O over cursor 0.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "platform/files.h"
#include "wavefile/wav_header.h"
#include "wavefile/wavefile.h"

// The frame calls copy short16 buffers to and from the file byte for byte, so the host's sample
// layout must already be the file's little-endian one; per-sample calls go through le16 or
// explicit byte splits instead.
static_assert(std::endian::native == std::endian::little,
              "block sample I/O copies little-endian samples as they are stored");

namespace {

// Frames per piece in ReadChannels and WriteChannels: 16,384 stereo 16-bit frames are 32,768
// samples, exactly the 64 KiB scratch array.
constexpr int kPieceFrames = 16384;
// 2^30 keeps each request within the int that FileCursor::Read and Write take.
constexpr std::int64_t kMaxTransfer = 1 << 30;  // one cursor call moves at most this many bytes

// Truncates toward zero and keeps the low 32 bits; NaN and values beyond
// the 64-bit range give 0 or the nearest end instead of undefined results.
std::uint32_t truncToU32(double v) {
    // In-range values go through int64 and keep the low 32 bits, so a rate of 44100.9 is stored as
    // 44100.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return 0xFFFFFFFFu;
    if (v <= -9.2e18) return 0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

// Cursor transfers of any length, in calls of at most kMaxTransfer bytes.
// Bytes moved, or -1 when the cursor reported a failure.
std::int64_t readBytes(FileCursor& c, std::int64_t n, void* dst) {
    auto* p = static_cast<unsigned char*>(dst);
    std::int64_t done = 0;
    // A piece shorter than asked means the cursor reached the end of the file, so the loop stops
    // and reports the bytes moved so far; only a negative result counts as failure.
    while (done < n) {
        const int ask = static_cast<int>(std::min(n - done, kMaxTransfer));
        const int got = c.Read(ask, p + done);
        if (got < 0) return -1;
        done += got;
        if (got < ask) break;
    }
    return done;
}

std::int64_t writeBytes(FileCursor& c, std::int64_t n, const void* src) {
    const auto* p = static_cast<const unsigned char*>(src);
    std::int64_t done = 0;
    // Same loop as readBytes: a short write ends it, and a negative return from the cursor becomes
    // -1.
    while (done < n) {
        const int ask = static_cast<int>(std::min(n - done, kMaxTransfer));
        const int put = c.Write(ask, p + done);
        if (put < 0) return -1;
        done += put;
        if (put < ask) break;
    }
    return done;
}

}  // namespace

// ---------------------------------------------------------------- Waveform_

Waveform_::Waveform_() = default;
Waveform_::~Waveform_() = default;
// The base stream has nothing to close and reports false.
bool Waveform_::Close() { return false; }

// ---------------------------------------------------------------- WaveFile

WaveFile::WaveFile() = default;

WaveFile::~WaveFile() {
    // The result of Close is dropped here; if it stops before closing, file_ is destroyed after
    // this body and its destructor closes the handle.
    Close();
    // The held CachedFile's destructor closes the handle if Close stopped early.
}

bool WaveFile::Open(const char* p, int mode) {
    // Reopening reuses the same CachedFile, so a held file is flushed and closed before the new
    // one is opened.
    if (file_.openState() != 0) Close();
    channelStart.clear();
    if (!file_.OpenExisting(p, mode)) {
        error = errOpen;
        // On an open failure errorDetail holds the system error code, not a header step.
        errorDetail = static_cast<std::int32_t>(platform::GetLastError());
        return false;
    }
    // ReadHeader leaves cursor 0 after the "fmt " chunk, which is where FindData starts searching;
    // FindData then leaves the cursor on the first payload byte.
    if (!ReadHeader() || !FindData()) {
        error = errHeader;
        return false;
    }
    try {
        channelStart.assign(static_cast<std::size_t>(channels), 0);
    } catch (const std::bad_alloc&) {
        error = errNoMemory;
        return false;
    }
    // Each channel's first sample follows the previous one inside the frame: stereo 16-bit data at
    // byte 44 gives starts 44 and 46.
    const std::int64_t start = file_.cursor(0).position;
    for (std::int32_t c = 0; c < channels; ++c)
        channelStart[static_cast<std::size_t>(c)] = start + static_cast<std::int64_t>(c) * bytesPerSample;
    return true;
}

// The caller sets channels, bitsPerSample, sampleRate and frames before this call; WriteHeader
// builds the header from them.
bool WaveFile::Create(const char* p) {
    // An open object is closed first, as Open does.
    if (file_.openState() != 0) Close();
    channelStart.clear();
    if (!file_.CreateNew(p)) {
        error = errCreate;
        errorDetail = static_cast<std::int32_t>(platform::GetLastError());
        return false;
    }
    // A negative channel count stops after the file is created, before any header is written.
    if (channels < 0) return false;
    if (!WriteHeader()) return false;
    try {
        channelStart.assign(static_cast<std::size_t>(channels), 0);
    } catch (const std::bad_alloc&) {
        error = errNoMemory;
        return false;
    }
    // Samples begin right after the fixed 58-byte header, so channel c starts at 58 + c ×
    // bytesPerSample.
    for (std::int32_t c = 0; c < channels; ++c)
        channelStart[static_cast<std::size_t>(c)] = kHeaderSize + static_cast<std::int64_t>(c) * bytesPerSample;
    return true;
}

bool WaveFile::Close() {
    // Only a created file (state 2) gets its header rewritten, so the final frames count reaches
    // the file; if that write fails the file stays open.
    if (file_.openState() == 2 && !WriteHeader()) return false;
    bool ok = true;
    // CloseFile flushes dirty cache blocks before closing, so its result also covers the sample
    // writes still held in the cache.
    if (file_.openState() == 1 || file_.openState() == 2) ok = file_.CloseFile();
    channelStart.clear();
    channelStart.shrink_to_fit();
    return ok;
}

namespace {

// Header reads through a cursor; the cursor is left after the last byte read.
wavhdr::ReadAt cursorReader(FileCursor& c) {
    return [&c](std::int64_t offset, void* dst, std::int64_t n) -> std::int64_t {
        // A failed seek is reported as 0 bytes, the same as the end of the file, not as a read
        // failure.
        if (c.Seek(offset, 0) < 0) return 0;
        return c.Read(static_cast<int>(n), dst);
    };
}

}  // namespace

// Walks steps 0 to 8 with only PCM accepted, so a non-PCM tag fails as errFormatTag rather than
// errHeader.
bool WaveFile::ReadHeader() {
    if (file_.openState() == 0 || file_.cursorCount() == 0) {
        error = errHeader;
        errorDetail = wavhdr::kStepRiff;
        return false;
    }
    FileCursor& c = file_.cursor(0);
    wavhdr::Info info;
    const wavhdr::Status s = wavhdr::readFormat(cursorReader(c), info, wavhdr::TagRule::PcmOnly);
    // Fields read before a failure stay set, as the walk always left them.
    if (s.ok || s.step > wavhdr::kStepChannels) channels = info.channels;
    // The step numbers tell how far the walk got: channels are kept once step 4 has passed, the
    // rate once step 5 has passed, and bits only once step 8 has passed.
    if (s.ok || s.step > wavhdr::kStepBits) {
        sampleRate = static_cast<double>(info.rate);
        bitsPerSample = static_cast<short16>(info.bits);
        bytesPerSample = static_cast<short16>((bitsPerSample + 7) / 8);
    } else if (s.step > wavhdr::kStepRate) {
        sampleRate = static_cast<double>(info.rate);
    }
    if (!s.ok) {
        error = s.tagRefused ? errFormatTag : errHeader;
        errorDetail = s.step;
        return false;
    }
    // Positions cursor 0 just past the "fmt " chunk and its pad byte, the start that FindData
    // expects.
    c.Seek(info.fmtEnd, 0);
    return true;
}

bool WaveFile::FindData() {
    // Frames are derived by dividing by channels and bytesPerSample, so both must be at least 1
    // before the search.
    if (file_.openState() == 0 || file_.cursorCount() == 0 || channels < 1 || bytesPerSample < 1) {
        error = errHeader;
        errorDetail = wavhdr::kStepData;
        return false;
    }
    FileCursor& c = file_.cursor(0);
    wavhdr::Info info;
    info.channels = static_cast<std::uint16_t>(channels);
    info.bits = static_cast<std::uint16_t>(bitsPerSample);
    // The search starts from cursor 0's current position, which a successful ReadHeader has left
    // at fmtEnd.
    const wavhdr::Status s = wavhdr::findData(cursorReader(c), c.position, info);
    if (!s.ok) {
        error = errHeader;
        errorDetail = wavhdr::kStepData;
        return false;
    }
    // The data size is taken as unsigned, so chunks between 2 and 4 GiB give
    // their true frame count.
    frames = static_cast<std::int64_t>((info.dataSize / static_cast<std::uint32_t>(channels)) /
                                       static_cast<std::uint32_t>(bytesPerSample));
    // Leaves cursor 0 on the first payload byte, which Open records as channel 0's start.
    c.Seek(info.dataOffset, 0);
    return true;
}

bool WaveFile::WriteHeader() {
    if (file_.openState() == 0 || file_.cursorCount() == 0) {
        error = errHeaderWrite;
        errorDetail = 0;
        return false;
    }
    FileCursor& c = file_.cursor(0);
    // The header is always rewritten from byte 0; the cursor ends after the last field, so a
    // caller that keeps writing samples after this call must seek back itself.
    c.Seek(0, 0);
    // bytesPerSample is recomputed from bits here, so a created file's layout follows
    // bitsPerSample: 12-bit gives 2 bytes.
    bytesPerSample = static_cast<short16>((bitsPerSample + 7) / 8);

    // Sizes in the header are 32-bit. A count that does not fit is clamped
    // to the largest whole number of frames that does, so readers see the
    // first 4 GiB instead of a wrapped, tiny size; a negative count is 0.
    constexpr wavhdr::Form kForm = wavhdr::Form::Extended58;
    const std::int64_t frameBytes = static_cast<std::int64_t>(bytesPerSample) * channels;
    // A frameBytes of 0 stores a data size of 0 while the frame count, limited to 32 bits, still
    // goes into "fact".
    std::int64_t f = frames < 0 ? 0 : frames;
    if (frameBytes > 0) {
        const std::int64_t maxFrames = static_cast<std::int64_t>(wavhdr::maxDataBytes(kForm)) / frameBytes;
        if (f > maxFrames) f = maxFrames;
    } else if (f > 0xFFFFFFFFll) {
        f = 0xFFFFFFFFll;
    }
    const auto dataBytes = static_cast<std::uint32_t>(frameBytes > 0 ? f * frameBytes : 0);

    wavhdr::Fields fields;
    fields.channels = static_cast<std::uint16_t>(channels);
    fields.rate = truncToU32(sampleRate);
    // The byte rate is computed in double before truncation: 2 bytes × 2 channels × 44100 gives
    // 176,400.
    fields.byteRate = truncToU32(static_cast<double>(bytesPerSample) * channels * sampleRate);
    fields.blockAlign = static_cast<std::uint16_t>(frameBytes);
    fields.bits = static_cast<std::uint16_t>(bitsPerSample);
    // The "fact" chunk carries the same clamped frame count as the data size.
    const wavhdr::Header h = wavhdr::build(kForm, fields, dataBytes, static_cast<std::uint32_t>(f));

    // Each field is written on its own; a short write names the field.
    const wavhdr::FieldSpan* failed =
        wavhdr::writeFields(kForm, h, [&c](const unsigned char* bytes, int n) { return c.Write(n, bytes) == n; });
    // A field counts as stored only when Write returned its full length; errorDetail then names
    // the field's WriteHeader detail number.
    if (failed != nullptr) {
        error = errHeaderWrite;
        errorDetail = failed->detail;
        return false;
    }
    return true;
}

std::int64_t WaveFile::FrameOffset(int channel, std::int64_t frame) {
    // channelStart is filled by Open or Create and cleared by Close, so offsets exist only while a
    // file is open.
    if (channel < 0 || static_cast<std::size_t>(channel) >= channelStart.size()) return -1;
    const std::int64_t frameBytes = static_cast<std::int64_t>(bytesPerSample) * channels;
    std::int64_t off = 0;
    // Offset = frame × frameBytes + channel start: frame 10, channel 1 of stereo 16-bit data at 44
    // gives 40 + 46 = 86; an overflow gives -1.
    if (__builtin_mul_overflow(frame, frameBytes, &off) ||
        __builtin_add_overflow(off, channelStart[static_cast<std::size_t>(channel)], &off))
        return -1;
    return off;
}

// Any cursor can be moved, not only cursor 0; an unknown cursor or channel, or an offset the
// cursor refuses, gives false.
bool WaveFile::SeekFrame(int channel, std::int64_t frame, int cursor) {
    if (cursor < 0 || cursor >= file_.cursorCount()) return false;
    const std::int64_t off = FrameOffset(channel, frame);
    if (off < 0) return false;
    return file_.cursor(cursor).Seek(off, 0) >= 0;
}

bool WaveFile::ReadSample16(short16* out) {
    unsigned char b[2];
    // A short read at the end of the file is also reported as errRead.
    if (file_.cursorCount() == 0 || file_.cursor(0).Read(2, b) != 2) {
        error = errRead;
        return false;
    }
    // With a null out the sample is still consumed, so the cursor moves past it.
    if (out) *out = static_cast<short16>(platform::le16(b));
    return true;
}

bool WaveFile::ReadSample8(signed char* out) {
    unsigned char b = 0;
    if (file_.cursorCount() == 0 || file_.cursor(0).Read(1, &b) != 1) {
        error = errRead;
        return false;
    }
    // 8-bit samples are stored unsigned with 128 as silence: 0 becomes -128, 128 becomes 0 and 255
    // becomes 127.
    if (out) *out = static_cast<signed char>(static_cast<int>(b) - 128);
    return true;
}

bool WaveFile::WriteSample16(short16 value) {
    const auto u = static_cast<std::uint16_t>(value);
    // Low byte first: -2 (0xFFFE) is stored as FE FF.
    const unsigned char b[2] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8)};
    if (file_.cursorCount() == 0 || file_.cursor(0).Write(2, b) != 2) {
        error = errWrite;
        return false;
    }
    return true;
}

bool WaveFile::WriteSample8(unsigned char value) {
    // The byte is stored as given, with no signed-to-unsigned shift; WriteChannels applies that
    // shift itself.
    if (file_.cursorCount() == 0 || file_.cursor(0).Write(1, &value) != 1) {
        error = errWrite;
        return false;
    }
    return true;
}

int WaveFile::ReadFrames16(int count, short16* buffer) {
    if (count < 1) return 0;
    if (file_.cursorCount() == 0 || channels < 1) return -1;
    const std::int64_t got = readBytes(file_.cursor(0), static_cast<std::int64_t>(count) * channels * 2, buffer);
    if (got < 0) return -1;
    // Only whole frames are counted: 10 bytes of stereo 16-bit data give 2 frames, although the
    // cursor has also moved past the trailing partial frame.
    return static_cast<int>((got / 2) / channels);
}

int WaveFile::ReadFrames8(int count, unsigned char* buffer) {
    if (count < 1) return 0;
    if (file_.cursorCount() == 0 || channels < 1) return -1;
    const std::int64_t got = readBytes(file_.cursor(0), static_cast<std::int64_t>(count) * channels, buffer);
    if (got < 0) return -1;
    return static_cast<int>(got / channels);
}

int WaveFile::WriteFrames16(int count, const short16* buffer) {
    if (count < 1) return 0;
    if (file_.cursorCount() == 0 || channels < 1) return -1;
    // The buffer is written as it lies in memory, interleaved frames of little-endian samples.
    const std::int64_t put = writeBytes(file_.cursor(0), static_cast<std::int64_t>(count) * channels * 2, buffer);
    if (put < 0) return -1;
    return static_cast<int>((put / 2) / channels);
}

int WaveFile::WriteFrames8(int count, const unsigned char* buffer) {
    if (count < 1) return 0;
    if (file_.cursorCount() == 0 || channels < 1) return -1;
    const std::int64_t put = writeBytes(file_.cursor(0), static_cast<std::int64_t>(count) * channels, buffer);
    if (put < 0) return -1;
    return static_cast<int>(put / channels);
}

int WaveFile::ReadChannels(int count, short16* const* buffers) {
    if (count < 1 || buffers == nullptr) return 0;
    const int ch = channels;
    const int bits = bitsPerSample;
    // Supported layouts are 16-bit with any number of channels and 8-bit mono or stereo; any other
    // layout moves nothing and returns 0.
    if (ch < 1 || (bits != 8 && bits != 16) || (bits == 8 && ch > 2)) return 0;
    // Pieces of at most 16,384 frames through 64 KiB of scratch; with many
    // channels a piece holds 16,384 / channels frames (none: nothing moves).
    const int piece = ch <= 2 ? kPieceFrames : kPieceFrames / ch;
    if (piece < 1) return 0;
    short16 s16[32768];  // 64 KiB
    auto* scratch = reinterpret_cast<unsigned char*>(s16);

    int left = count;
    while (left > 0) {
        const int done = count - left;
        const int ask = std::min(left, piece);
        int got;
        if (bits == 16 && ch == 1) {
            // Mono 16-bit is read straight into the caller's buffer; the qualified call binds to
            // this class's ReadFrames16 even if a subclass overrides it.
            got = WaveFile::ReadFrames16(ask, buffers[0] + done);
        } else if (bits == 16) {
            got = WaveFile::ReadFrames16(ask, s16);
            if (got > 0) {
                if (ch == 2) {
                    short16* l = buffers[0] + done;
                    short16* r = buffers[1] + done;
                    for (int i = 0; i < got; ++i) {
                        l[i] = s16[2 * i];
                        r[i] = s16[2 * i + 1];
                    }
                } else {
                    for (int j = 0; j < ch; ++j) {
                        short16* d = buffers[j] + done;
                        for (int i = 0; i < got; ++i) d[i] = s16[i * ch + j];
                    }
                }
            }
        } else {
            got = WaveFile::ReadFrames8(ask, scratch);
            if (got > 0) {
                if (ch == 1) {
                    short16* d = buffers[0] + done;
                    // 8-bit samples are shifted to -128..127 but not scaled to the 16-bit range.
                    for (int i = 0; i < got; ++i) d[i] = static_cast<short16>(scratch[i] - 128);
                } else {
                    short16* l = buffers[0] + done;
                    short16* r = buffers[1] + done;
                    for (int i = 0; i < got; ++i) {
                        l[i] = static_cast<short16>(scratch[2 * i] - 128);
                        r[i] = static_cast<short16>(scratch[2 * i + 1] - 128);
                    }
                }
            }
        }
        // A failure or short piece ends the loop; frames already delivered from earlier pieces are
        // still counted in the result.
        if (got < 0) break;
        left -= got;
        if (got < ask) break;
    }
    return count - left;
}

int WaveFile::WriteChannels(int count, const short16* const* buffers) {
    if (count < 1 || buffers == nullptr) return 0;
    const int ch = channels;
    const int bits = bitsPerSample;
    if (ch < 1 || (bits != 8 && bits != 16) || (bits == 8 && ch > 2)) return 0;
    const int piece = ch <= 2 ? kPieceFrames : kPieceFrames / ch;
    if (piece < 1) return 0;
    short16 s16[32768];  // 64 KiB
    auto* scratch = reinterpret_cast<unsigned char*>(s16);
    // Keeps the low byte and adds 128 modulo 256, the inverse of ReadChannels' shift: -128 gives
    // 0, 0 gives 128 and 127 gives 255; 300 keeps 0x2C and gives 0xAC.
    auto to8 = [](short16 v) { return static_cast<unsigned char>((static_cast<unsigned>(v) & 0xFF) + 128); };

    int left = count;
    while (left > 0) {
        const int done = count - left;
        const int ask = std::min(left, piece);
        int put;
        if (bits == 16 && ch == 1) {
            put = WaveFile::WriteFrames16(ask, buffers[0] + done);
        } else if (bits == 16) {
            if (ch == 2) {
                const short16* l = buffers[0] + done;
                const short16* r = buffers[1] + done;
                for (int i = 0; i < ask; ++i) {
                    s16[2 * i] = l[i];
                    s16[2 * i + 1] = r[i];
                }
            } else {
                // Interleaves sample i of channel j at i × ch + j, the layout WriteFrames16 writes
                // out unchanged.
                for (int j = 0; j < ch; ++j) {
                    const short16* src = buffers[j] + done;
                    for (int i = 0; i < ask; ++i) s16[i * ch + j] = src[i];
                }
            }
            put = WaveFile::WriteFrames16(ask, s16);
        } else {
            if (ch == 1) {
                const short16* src = buffers[0] + done;
                for (int i = 0; i < ask; ++i) scratch[i] = to8(src[i]);
            } else {
                const short16* l = buffers[0] + done;
                const short16* r = buffers[1] + done;
                for (int i = 0; i < ask; ++i) {
                    scratch[2 * i] = to8(l[i]);
                    scratch[2 * i + 1] = to8(r[i]);
                }
            }
            put = WaveFile::WriteFrames8(ask, scratch);
        }
        if (put < 0) break;
        left -= put;
        // A short write ends the loop; the result counts only the whole frames the cursor
        // accepted.
        if (put < ask) break;
    }
    return count - left;
}
