// RIFF/WAVE headers: the chunk walk and the three written forms.
#include "wavefile/wav_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"

namespace wavhdr {

namespace {

// Compares four bytes exactly and is case-sensitive. Chunk ids such as "fmt " and "data" go
// through this compare, so "FMT " would be skipped as an unknown chunk.
bool tagIs(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Only the file's bytes are folded to upper case, so `upper` must already be upper case. With
// "RIFF", the file bytes "riff" or "RiFf" match. This looser compare is used only for the RIFF and
// WAVE ids.
bool tagIsAnyCase(const unsigned char* p, const char* upper) {
    for (int i = 0; i < 4; ++i) {
        unsigned char c = p[i];
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(upper[i])) return false;
    }
    return true;
}

// Sequential reads over a ReadAt, remembering whether a read failed.
struct Walker {
    const ReadAt& read;
    std::int64_t pos;
    bool failed = false;

    // `pos` advances only after a full read. A short read returns false without setting `failed`,
    // and only a negative count marks an I/O error. That is how a cut-short file is told apart
    // from an unreadable one.
    bool take(int n, void* dst) {
        const std::int64_t got = read(pos, dst, n);
        if (got < 0) failed = true;
        if (got != n) return false;
        pos += n;
        return true;
    }
};

// Records the step that stopped the parse. It also carries over whether any read on the walker
// failed, which failureText checks before it looks at the step.
Status fail(int step, const Walker& w) {
    Status s;
    s.ok = false;
    s.step = step;
    s.readFailed = w.failed;
    return s;
}

// Walks chunks from w.pos until one named `id`; its size in *size and w.pos
// on its body. A negative size fails the walk.
bool walkTo(Walker& w, const char* id, std::uint32_t* size) {
    unsigned char b[8];
    // Each chunk header is 8 bytes: a four-byte id, then a little-endian 32-bit body size. The
    // wanted chunk's size is returned raw, so a data chunk may declare up to 0xFFFFFFFF bytes.
    for (;;) {
        if (!w.take(8, b)) return false;
        const std::uint32_t raw = platform::le32(b + 4);
        if (tagIs(b, id)) {
            *size = raw;
            return true;
        }
        const auto s = static_cast<std::int32_t>(raw);
        // A skipped chunk whose size has the top bit set stops the walk here. This avoids a jump
        // of nearly 4 GiB into the file.
        if (s < 0) return false;
        // Bodies are padded to even length. A 5-byte chunk is skipped as 6 bytes, so the next
        // header is read 14 bytes after this one.
        w.pos += static_cast<std::int64_t>(s) + (s & 1);
    }
}

}  // namespace

// Whole frames in the declared size, or 0 when the frame size is 0. For example, dataSize
// 0xFFFFFFC0 with 4-byte frames gives 1,073,741,808 frames.
std::int64_t Info::declaredFrames() const {
    const std::int64_t fb = frameBytes();
    return fb > 0 ? static_cast<std::int64_t>(dataSize) / fb : 0;
}

// Clamps the declared size to the bytes actually present after dataOffset, and never goes below 0.
// When either value is negative, the declared size stands. For example, dataSize 1000, fileSize
// 544 and dataOffset 44 give 500.
std::int64_t Info::availableBytes() const {
    std::int64_t n = dataSize;
    if (fileSize >= 0 && dataOffset >= 0) n = std::min(n, std::max<std::int64_t>(0, fileSize - dataOffset));
    return n;
}

std::int64_t Info::availableFrames() const {
    const std::int64_t fb = frameBytes();
    return fb > 0 ? availableBytes() / fb : 0;
}

bool Info::truncated() const { return availableBytes() < static_cast<std::int64_t>(dataSize); }

// The RIFF size field at offset 4 is read but never checked. The chunk walk starts at offset 12.
Status readFormat(const ReadAt& read, Info& info, TagRule rule) {
    Walker w{read, 0};
    unsigned char b[8];
    if (!w.take(4, b) || !tagIsAnyCase(b, "RIFF")) return fail(kStepRiff, w);
    if (!w.take(4, b)) return fail(kStepRiff, w);
    if (!w.take(4, b) || !tagIsAnyCase(b, "WAVE")) return fail(kStepWave, w);

    std::uint32_t raw = 0;
    if (!walkTo(w, "fmt ", &raw)) return fail(kStepFmtWalk, w);
    const auto fmtSize = static_cast<std::int32_t>(raw);
    if (fmtSize < 0) return fail(kStepFmtWalk, w);
    // fmtEnd includes the pad byte. A body at 20 of size 16 gives 36, and size 17 gives 38.
    // findData starts its walk from here, so a data chunk placed before "fmt " is not found.
    info.fmtEnd = w.pos + fmtSize + (fmtSize & 1);

    if (!w.take(2, b)) return fail(kStepTag, w);
    // A non-extensible format uses its own tag as its sub-format. The extensible branch below
    // replaces it.
    info.formatTag = info.subFormat = platform::le16(b);
    if (rule == TagRule::PcmOnly && info.formatTag != kTagPcm && info.formatTag != kTagExtensible) {
        Status s = fail(kStepTag, w);
        s.tagRefused = true;
        return s;
    }
    if (!w.take(2, b)) return fail(kStepChannels, w);
    info.channels = platform::le16(b);
    if (info.channels == 0) return fail(kStepChannels, w);
    if (!w.take(4, b)) return fail(kStepRate, w);
    info.rate = platform::le32(b);
    if (!w.take(4, b)) return fail(kStepByteRate, w);
    info.byteRate = platform::le32(b);
    if (!w.take(2, b)) return fail(kStepAlign, w);
    info.blockAlign = platform::le16(b);
    if (!w.take(2, b)) return fail(kStepBits, w);
    info.bits = platform::le16(b);
    // Bits are read as signed 16-bit, so both 0 and values of 0x8000 or more fail.
    if (static_cast<std::int16_t>(info.bits) < 1) return fail(kStepBits, w);

    // WAVE_FORMAT_EXTENSIBLE: cbSize (>= 22), valid bits, channel mask and
    // the sub-format GUID, whose first two bytes are the classic tag. An
    // extension that is missing or cut short leaves the sub-format 0
    // (unknown), which no reader handles. PcmOnly takes it when the
    // sub-format is PCM and refuses it at the tag step otherwise.
    if (info.formatTag == kTagExtensible) {
        info.subFormat = 0;
        unsigned char ext[24];
        // A size of 40 is the 16 base bytes plus 2 for cbSize plus 22 for the extension. ext holds
        // cbSize at 0, valid bits at 2, the mask at 4 and the GUID's first two bytes at 8.
        if (fmtSize >= 40 && w.take(24, ext) && platform::le16(ext) >= 22) {
            info.validBits = platform::le16(ext + 2);
            info.channelMask = platform::le32(ext + 4);
            info.subFormat = platform::le16(ext + 8);
        }
        if (rule == TagRule::PcmOnly && info.subFormat != kTagPcm) {
            Status s = fail(kStepTag, w);
            s.tagRefused = true;
            return s;
        }
    }
    return Status{};
}

Status findData(const ReadAt& read, std::int64_t from, Info& info) {
    Walker w{read, from};
    std::uint32_t size = 0;
    // These checks run before any walking, so an Info whose format was not read fails at the data
    // step.
    if (info.channels < 1 || info.bytesPerSample() < 1 || !walkTo(w, "data", &size)) return fail(kStepData, w);
    // This is the offset of the body, not of the chunk header.
    info.dataOffset = w.pos;
    info.dataSize = size;
    return Status{};
}

Status read(const ReadAt& read, std::int64_t fileSize, Info& info, TagRule rule) {
    // fileSize is stored first so that availableBytes can clamp against it once dataOffset is
    // known.
    info.fileSize = fileSize;
    Status s = readFormat(read, info, rule);
    if (!s.ok) return s;
    return findData(read, info.fmtEnd, info);
}

// A read failure outranks the step. A tag step that was not refused means the tag's two bytes were
// missing, so it falls through to "cut short".
std::string failureText(const Status& s) {
    if (s.ok) return "";
    if (s.readFailed) return "the file could not be read";
    switch (s.step) {
    case kStepRiff:
    case kStepWave: return "not a RIFF/WAVE file";
    case kStepFmtWalk: return "no \"fmt \" chunk";
    case kStepTag:
        if (s.tagRefused) return "not PCM";
        [[fallthrough]];
    case kStepRate:
    case kStepByteRate:
    case kStepAlign: return "the \"fmt \" chunk is cut short";
    case kStepChannels: return "the format declares 0 channels";
    case kStepBits: return "the format declares no bits per sample";
    case kStepData: return "no \"data\" chunk";
    default: return "unreadable header";
    }
}

Status readHandle(platform::FileHandle h, Info& info) {
    const std::int64_t size = platform::getFileSize64(h);
    // Each call seeks to an absolute offset and then loops ReadFile until n bytes arrive or a read
    // returns 0 at end of file. It returns the count, or -1 when the seek or a read fails.
    ReadAt readAt = [h](std::int64_t offset, void* dst, std::int64_t n) -> std::int64_t {
        if (!platform::SetFilePointerEx(h, offset, nullptr, platform::kFileBegin)) return -1;
        auto* p = static_cast<unsigned char*>(dst);
        std::int64_t done = 0;
        while (done < n) {
            ulong32 got = 0;
            if (!platform::ReadFile(h, p + done, static_cast<ulong32>(n - done), &got)) return -1;
            if (got == 0) break;
            done += got;
        }
        return done;
    };
    // An unknown file size is reported as an unreadable file at the first step, and no bytes are
    // read.
    if (size < 0) {
        Status s;
        s.ok = false;
        s.step = kStepRiff;
        s.readFailed = true;
        return s;
    }
    // TagRule::Any lets any format tag through, so callers get the full Info even for encodings
    // they do not play.
    return read(readAt, size, info, TagRule::Any);
}

bool readFile(const std::string& path, Info& info, std::string* why) {
    const platform::FileHandle h = platform::CreateFileA(path.c_str(), platform::kGenericRead, platform::kFileShareRead,
                                                         platform::kOpenExisting, platform::kFileAttributeNormal);
    if (h == platform::kInvalidHandle) {
        if (why) *why = "cannot open " + path + ": " + platform::fileErrorText(path.c_str(), platform::GetLastError());
        return false;
    }
    const Status s = readHandle(h, info);
    // The error code is taken before CloseHandle, so the close cannot replace the code that
    // explains a failed read.
    const ulong32 code = platform::GetLastError();
    platform::CloseHandle(h);
    if (!s.ok) {
        if (why) {
            *why = path + ": " + failureText(s);
            if (s.readFailed) *why += " (" + platform::fileErrorText(path.c_str(), code) + ")";
        }
        return false;
    }
    return true;
}

// Uses exact case at the fixed offsets 0, 8 and 12, and needs at least 16 readable bytes at b.
// This is stricter than readFormat, which accepts any case for RIFF and WAVE.
bool startsRiffWaveFmt(const unsigned char* b) {
    return tagIs(b, "RIFF") && tagIs(b + 8, "WAVE") && tagIs(b + 12, "fmt ");
}

std::string formatName(const Info& info) {
    char buf[48];
    switch (info.encoding()) {
    case kTagPcm: std::snprintf(buf, sizeof buf, "%u-bit PCM", static_cast<unsigned>(info.bits)); return buf;
    case kTagFloat: std::snprintf(buf, sizeof buf, "%u-bit float", static_cast<unsigned>(info.bits)); return buf;
    case kTagALaw: return "A-law";
    case kTagMuLaw: return "mu-law";
    case kTagAdpcm: return "ADPCM";
    // A sub-format of 0 under the extensible tag means the extension was absent or cut short. Any
    // other 0 is printed as format 0x0000.
    case 0:
        if (info.formatTag == kTagExtensible) return "an extensible format without a sub-format";
        [[fallthrough]];
    default: std::snprintf(buf, sizeof buf, "format 0x%04X", static_cast<unsigned>(info.encoding())); return buf;
    }
}

std::string unhandled(const Info& info) {
    // The empty result means 8- or 16-bit PCM with channels present and blockAlign equal to the
    // frame size. For example, 2 channels of 16-bit need blockAlign 4.
    if (info.encoding() != kTagPcm || (info.bits != 8 && info.bits != 16)) return formatName(info);
    if (info.channels == 0) return "0 channels";
    if (info.blockAlign != info.frameBytes()) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "a frame size of %u bytes for %u channels of %s",
                      static_cast<unsigned>(info.blockAlign), static_cast<unsigned>(info.channels),
                      formatName(info).c_str());
        return buf;
    }
    return "";
}

// ---- writing ---------------------------------------------------------------

namespace {

// Layout of each form: size of "fmt ", whether "fact" follows.
struct Layout {
    // Total header bytes, through the data size field.
    int size;
    // Body size of the "fmt " chunk: 16, or 18 with an extension size field.
    int fmtSize;
    // True when a four-byte "fact" frame count sits between "fmt " and "data".
    bool fact;
};
// Extended58, and any value not listed, gives the 58-byte layout.
Layout layoutOf(Form form) {
    switch (form) {
    case Form::Canonical44: return {44, 16, false};
    case Form::Fact56: return {56, 16, true};
    case Form::Extended58: break;
    }
    return {58, 18, true};
}

}  // namespace

int headerSize(Form form) { return layoutOf(form).size; }

// The RIFF size, header minus 8 plus data, must fit in 32 bits. For the 44-byte form the data
// limit is 0xFFFFFFFF − 36 = 0xFFFFFFDB.
std::uint32_t maxDataBytes(Form form) { return 0xFFFFFFFFu - static_cast<std::uint32_t>(headerSize(form) - 8); }

void Header::setSizes(std::uint32_t dataBytes, std::uint32_t frames) {
    // The arithmetic is unsigned 32-bit, so the caller keeps dataBytes within maxDataBytes for the
    // sum to hold.
    platform::putLe32(bytes + riffSizeAt, static_cast<std::uint32_t>(size - 8) + dataBytes);
    // Only build sets factFramesAt, and only for forms that carry a "fact" chunk.
    if (factFramesAt >= 0) platform::putLe32(bytes + factFramesAt, frames);
    platform::putLe32(bytes + dataSizeAt, dataBytes);
}

Header build(Form form, const Fields& f, std::uint32_t dataBytes, std::uint32_t factFrames) {
    const Layout l = layoutOf(form);
    Header h;
    h.size = l.size;
    unsigned char* b = h.bytes;
    std::memcpy(b + 0, "RIFF", 4);
    std::memcpy(b + 8, "WAVE", 4);
    std::memcpy(b + 12, "fmt ", 4);
    platform::putLe32(b + 16, static_cast<std::uint32_t>(l.fmtSize));
    platform::putLe16(b + 20, f.tag);
    platform::putLe16(b + 22, f.channels);
    platform::putLe32(b + 24, f.rate);
    platform::putLe32(b + 28, f.byteRate);
    platform::putLe16(b + 32, f.blockAlign);
    platform::putLe16(b + 34, f.bits);
    // The fmt body starts at 20, so the next chunk is at 36 for a 16-byte body and 38 for an
    // 18-byte one. The data size therefore lands at 40, 52 or 54.
    int at = 20 + l.fmtSize;
    if (l.fmtSize == 18) platform::putLe16(b + 36, 0);  // extension size
    if (l.fact) {
        std::memcpy(b + at, "fact", 4);
        platform::putLe32(b + at + 4, 4);
        h.factFramesAt = at + 8;
        at += 12;
    }
    std::memcpy(b + at, "data", 4);
    h.dataSizeAt = at + 4;
    h.setSizes(dataBytes, factFrames);
    return h;
}

Header buildPcm(Form form, int channels, std::uint32_t rate, int bits, std::uint32_t dataBytes) {
    Fields f;
    f.channels = static_cast<std::uint16_t>(channels);
    f.rate = rate;
    f.bits = static_cast<std::uint16_t>(bits);
    // Samples round up to whole bytes. Two channels of 24-bit give a blockAlign of 6, and at 44100
    // Hz a byteRate of 264600.
    f.blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    f.byteRate = rate * f.blockAlign;
    // The fact frame count is the whole frames in the data, or 0 when blockAlign is 0.
    return build(form, f, dataBytes, f.blockAlign ? dataBytes / f.blockAlign : 0);
}

// The spans run contiguously from 0 to the header size, one per field. Only the offset and size
// members are read here, by writeFields.
int fieldSpans(Form form, const FieldSpan** spans) {
    // RIFF id, RIFF size, WAVE, "fmt " id, fmt size, tag, channels, rate,
    // byte rate, alignment, bits, [extension size], ["fact" id, size, frames],
    // "data" id, data size.
    static const FieldSpan k58[] = {
        {0, 4, 0},  {4, 4, 0},  {8, 4, 1},  {12, 4, 2}, {16, 4, 2}, {20, 2, 3}, {22, 2, 4}, {24, 4, 5}, {28, 4, 6},
        {32, 2, 7}, {34, 2, 8}, {36, 2, 8}, {38, 4, 2}, {42, 4, 2}, {46, 4, 2}, {50, 4, 2}, {54, 4, 2},
    };
    static const FieldSpan k56[] = {
        {0, 4, 0},  {4, 4, 0},  {8, 4, 1},  {12, 4, 2}, {16, 4, 2}, {20, 2, 3}, {22, 2, 4}, {24, 4, 5},
        {28, 4, 6}, {32, 2, 7}, {34, 2, 8}, {36, 4, 2}, {40, 4, 2}, {44, 4, 2}, {48, 4, 2}, {52, 4, 2},
    };
    static const FieldSpan k44[] = {
        {0, 4, 0},  {4, 4, 0},  {8, 4, 1},  {12, 4, 2}, {16, 4, 2}, {20, 2, 3}, {22, 2, 4},
        {24, 4, 5}, {28, 4, 6}, {32, 2, 7}, {34, 2, 8}, {36, 4, 2}, {40, 4, 2},
    };
    // Extended58, and any value not listed, gets the 58-byte table, matching layoutOf.
    switch (form) {
    case Form::Canonical44: *spans = k44; return static_cast<int>(std::size(k44));
    case Form::Fact56: *spans = k56; return static_cast<int>(std::size(k56));
    case Form::Extended58: break;
    }
    *spans = k58;
    return static_cast<int>(std::size(k58));
}

// Writes each field as its own write, in header order. It stops at the first field that fails and
// returns its span, so the caller knows which field was not written; it returns nullptr when all
// succeed.
const FieldSpan* writeFields(Form form, const Header& h, const WriteAt& write) {
    const FieldSpan* spans = nullptr;
    const int n = fieldSpans(form, &spans);
    for (int i = 0; i < n; ++i)
        if (!write(h.bytes + spans[i].at, spans[i].size)) return &spans[i];
    return nullptr;
}

}  // namespace wavhdr
