// The one RIFF/WAVE header module: every WAV header in the project is read
// and written here (the wave file object, the recorder, the VQF import, the
// commands, the tests).
//
// Reading walks the chunks exactly as the wave file object always has:
//   0 "RIFF" (any letter case) and its size (not used), 1 "WAVE" (any case),
//   2 chunks up to "fmt " (exact), 3 format tag, 4 channels, 5 rate,
//   6 bytes per second, 7 alignment, 8 bits per sample, 9 chunks up to
//   "data" (exact).
// Chunk sizes are signed 32-bit and odd sizes are followed by a pad byte;
// a negative size fails the walk it occurs in, and every walk moves forward
// by at least 8 bytes, so it ends at the end of the file. The "data" size is
// unsigned; one that runs past the end of the file is reported (Truncated)
// so that callers can warn or refuse.
//
//   wavhdr::Info info;
//   std::string why;
//   if (!wavhdr::readFile("in.wav", info, &why)) ... why: "not a RIFF/WAVE file"
//   if (std::string f = wavhdr::unhandled(info); !f.empty()) ... f: "24-bit PCM"
//
// Writing builds one of three forms with the same field layout the project's
// writers have always produced:
//   Canonical44  "fmt " of 16 bytes, "data"                 (commands, tests)
//   Fact56       "fmt " of 16 bytes, "fact", "data"         (VQF import)
//   Extended58   "fmt " of 18 bytes (extension 0), "fact", "data"
//                                                   (wave file object, recorder)
//   wavhdr::Header h = wavhdr::buildPcm(wavhdr::Form::Canonical44, 2, 44100, 16, 0);
//   ... write h.bytes (h.size bytes), then the samples ...
//   h.setSizes(dataBytes, frames); ... write h.bytes again at offset 0 ...
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/files.h"

namespace wavhdr {

// Format tags.
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagAdpcm = 2;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagALaw = 6;
constexpr std::uint16_t kTagMuLaw = 7;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The steps of the walk (the wave file object's errorDetail numbers).
enum Step : int {
    kStepRiff = 0,
    kStepWave = 1,
    kStepFmtWalk = 2,
    kStepTag = 3,
    kStepChannels = 4,
    kStepRate = 5,
    kStepByteRate = 6,
    kStepAlign = 7,
    kStepBits = 8,
    kStepData = 9,
};

// Which format tags the walk accepts at step 3.
enum class TagRule {
    PcmOnly,  // PCM: tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format (the wave file object)
    Any,      // every tag; the extension of WAVE_FORMAT_EXTENSIBLE is read
};

// Reads up to n bytes at offset into dst: the number read (fewer at the end
// of the file), or a negative value when the read failed.
using ReadAt = std::function<std::int64_t(std::int64_t offset, void* dst, std::int64_t n)>;

struct Info {
    std::uint16_t formatTag = 0;  // as stored
    std::uint16_t subFormat = 0;  // EXTENSIBLE: the sub-format's tag; others: formatTag
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
    std::uint16_t validBits = 0;    // EXTENSIBLE only
    std::uint32_t channelMask = 0;  // EXTENSIBLE only
    std::int64_t fmtEnd = 0;        // first byte after "fmt " and its pad byte
    std::int64_t dataOffset = -1;   // first payload byte
    std::uint32_t dataSize = 0;     // as declared
    std::int64_t fileSize = -1;     // -1: not known

    // The sample encoding: the sub-format of EXTENSIBLE, else the tag.
    std::uint16_t encoding() const { return formatTag == kTagExtensible ? subFormat : formatTag; }
    int bytesPerSample() const { return (bits + 7) / 8; }
    std::int64_t frameBytes() const { return static_cast<std::int64_t>(channels) * bytesPerSample(); }
    // Frames the data chunk declares.
    std::int64_t declaredFrames() const;
    // Data bytes the file holds (the declared size, cut at the end of the file).
    std::int64_t availableBytes() const;
    std::int64_t availableFrames() const;
    // True when the declared data runs past the end of the file.
    bool truncated() const;
};

struct Status {
    bool ok = true;
    int step = -1;            // the step that failed
    bool tagRefused = false;  // PcmOnly: the tag (or the extensible sub-format) was read and is not PCM
    bool readFailed = false;  // a read reported a failure (not the end of the file)
};

// Steps 0 to 8 from offset 0; fills the format fields and fmtEnd.
Status readFormat(const ReadAt& read, Info& info, TagRule rule);
// Step 9 from `from` (normally info.fmtEnd); fills dataOffset and dataSize.
Status findData(const ReadAt& read, std::int64_t from, Info& info);
// Both, with the file's size (-1 if not known) stored in info.fileSize.
Status read(const ReadAt& read, std::int64_t fileSize, Info& info, TagRule rule);

// What a failed walk means, in words ("not a RIFF/WAVE file", "no \"data\" chunk").
std::string failureText(const Status& s);

// Reads the header of an open file (TagRule::Any), leaving the file pointer
// where it was not defined.
Status readHandle(platform::FileHandle h, Info& info);
// Opens path, reads its header (TagRule::Any) and closes it. False with a
// sentence in *why (the operating system's reason in words, or what is wrong
// with the header): "cannot open x.wav: no such file or directory".
bool readFile(const std::string& path, Info& info, std::string* why);

// True when the first 16 bytes are exactly "RIFF", a size, "WAVE", "fmt "
// (the strict start the plug-in's export input requires).
bool startsRiffWaveFmt(const unsigned char* first16);

// The format in words: "16-bit PCM", "24-bit PCM", "32-bit float", "mu-law",
// "A-law", "ADPCM", "format 0x0055".
std::string formatName(const Info& info);
// "" when the file is 8- or 16-bit PCM with at least one channel; otherwise
// what stands in the way: "24-bit PCM", "32-bit float", "0 channels", "a frame
// size of 3 bytes for 2 channels of 16-bit PCM".
std::string unhandled(const Info& info);

// ---- writing ---------------------------------------------------------------

enum class Form { Canonical44, Fact56, Extended58 };

struct Header {
    static constexpr int kMaxSize = 58;
    unsigned char bytes[kMaxSize] = {};
    int size = 0;
    int riffSizeAt = 4;
    int factFramesAt = -1;  // -1: no "fact" chunk
    int dataSizeAt = 0;

    // Stores the RIFF size, the "fact" frame count and the data size.
    void setSizes(std::uint32_t dataBytes, std::uint32_t frames);
};

// Size of the header of a form.
int headerSize(Form form);
// The largest data size a header of that form can describe (the RIFF size
// is 32-bit too).
std::uint32_t maxDataBytes(Form form);

struct Fields {
    std::uint16_t tag = kTagPcm;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
};
// Every field as given (writers that must keep their own arithmetic).
Header build(Form form, const Fields& f, std::uint32_t dataBytes, std::uint32_t factFrames);
// PCM with the byte rate and alignment worked out; frames = dataBytes / alignment.
Header buildPcm(Form form, int channels, std::uint32_t rate, int bits, std::uint32_t dataBytes);

// The fields of a header in the order the field-by-field writers store them,
// each with the wave file object's WriteHeader detail number.
struct FieldSpan {
    int at, size, detail;
};
// Number of fields of the form; *spans points at a static table.
int fieldSpans(Form form, const FieldSpan** spans);

// Stores n bytes; true when all of them were stored.
using WriteAt = std::function<bool(const unsigned char* bytes, int n)>;
// Writes header h of the form field by field, in the order of FieldSpans,
// one write call a field (the wave file object's and the recorder's header
// writes): nullptr when every field was stored, else the field that was not.
const FieldSpan* writeFields(Form form, const Header& h, const WriteAt& write);

}  // namespace wavhdr
