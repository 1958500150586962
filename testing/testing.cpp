/*
 * Implements the shared test helpers declared in testing/testing.h. WAV fixtures are built from
 * the wavhdr module's canonical header with hand-packed little-endian samples, and read back
 * through wavhdr::read over an in-memory byte reader. Signal generators are deterministic: the
 * noise in noise and musicLike comes from a 32-bit linear congruential generator seeded by the
 * caller. The rest wraps platform services: temporary folders, shell commands, an ALSA file-plugin
 * configuration, sparse files, code page 932 conversion, library loading, links and shortcuts. On
 * Windows it adds registry helpers and DialogRobot, whose second thread must already be running
 * when the constructing thread shows its modal dialog; the dialog is only inspected once finish or
 * the destructor has joined that thread.
 */
#define _USE_MATH_DEFINES  // M_PI from <cmath> on Windows too
#include "testing/testing.h"
#include "wavefile/wav_header.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32
// Windows: a fresh folder under the temporary folder of the system.
TempDir::TempDir() {
    // The counter is shared by every TempDir in the process and is paired with the process id, so
    // folders made by one process and by parallel test processes get distinct names;
    // create_directory returns false for an existing folder, and the loop then moves on to the
    // next number.
    static unsigned counter = 0;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path p =
            base / ("acl-test-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p.generic_string();
            return;
        }
    }
    // Reached only after 1000 names were all taken or could not be created.
    throw std::runtime_error("cannot make a temporary folder");
}
#else
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty; mkdtemp replaces the trailing six X
    // characters with a unique suffix.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/acl-test-XXXXXX";
    // mkdtemp rewrites the template in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's own storage.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}
#endif

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind silently.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    // Whole reads of large fixtures: one allocation from the file's size and
    // block reads (the fault tables read every file after every run).
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as an empty vector, the same result as an empty file.
    if (f == nullptr) return bytes;
    // The size serves only to reserve memory; when ftell fails and returns -1, nothing is reserved
    // and the block loop still reads up to the end.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) bytes.reserve(static_cast<std::size_t>(size));
        std::fseek(f, 0, SEEK_SET);
    }
    unsigned char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // trunc makes a shorter write replace the old content completely; failures surface through the
    // stream state after the write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // Any error while checking, such as missing permission, counts as not existing.
    return std::filesystem::exists(path, ec);
}

void putLE16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLE32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putTag(std::vector<std::uint8_t>& b, const char tag[4]) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Low byte first: {0x34, 0x12} gives 0x1234.
std::uint16_t getLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<std::uint8_t> makeWav(int channels, int bits, std::uint32_t rate, const std::vector<int>& interleaved) {
    // Bytes per sample round up: 8 bits gives 1, 12 gives 2, 24 gives 3.
    const int bps = (bits + 7) / 8;
    // Each interleaved value takes bps bytes: 3 stereo frames at 16 bits are 6 values, so 12
    // bytes.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(interleaved.size() * bps);
    const wavhdr::Header h = wavhdr::buildPcm(wavhdr::Form::Canonical44, channels, rate, bits, dataBytes);
    // The samples are appended directly after the header, so the data starts at h.size.
    std::vector<std::uint8_t> b(h.bytes, h.bytes + h.size);
    for (int s : interleaved) {
        if (bps == 1) {
            // 8-bit samples are stored unsigned: -128 becomes 0, 0 becomes 128, 127 becomes 255.
            b.push_back(static_cast<std::uint8_t>((s + 128) & 0xFF));
        } else {
            // The low bps bytes of the two's complement value: -2 at 16 bits is written as FE FF.
            std::uint32_t v = static_cast<std::uint32_t>(s);
            for (int i = 0; i < bps; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    return b;
}

std::vector<std::uint8_t> makeWavExtensible(int channels, int bits, std::uint32_t rate,
                                            const std::vector<int>& interleaved) {
    const std::vector<std::uint8_t> plain = makeWav(channels, bits, rate, interleaved);
    // makeWav's header is the 44-byte canonical one, so everything after it is sample data.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(plain.size() - 44);
    const int align = channels * ((bits + 7) / 8);
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 40 = 48),
    // fact (8 + 4 = 12), the data chunk header (8) and the samples; 12 data bytes give 84.
    putLE32(b, 4 + 48 + 12 + 8 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    putLE32(b, 40);
    // Bytes 20 to 35 of the canonical header are its 16-byte fmt body; they land at offset 20 here
    // too, since RIFF (12) plus the fmt chunk header (8) come first.
    b.insert(b.end(), plain.begin() + 20, plain.begin() + 36);  // tag .. bits
    // The first two bytes of the copied body are the format tag, overwritten with 0xFFFE in
    // little-endian order.
    b[20] = 0xFE;
    b[21] = 0xFF;
    putLE16(b, 22);                                             // extension size
    putLE16(b, static_cast<std::uint16_t>(bits));               // valid bits
    // Mono gets 0x4, stereo 0x3, and any other channel count a mask of 0.
    putLE32(b, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0);  // channel mask
    const std::uint8_t pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), pcmGuid, pcmGuid + 16);
    putTag(b, "fact");
    putLE32(b, 4);
    // fact holds the frame count, the data bytes divided by the block align: 12 bytes of 16-bit
    // stereo (align 4) give 3; an align of 0 gives 0 instead of a division by zero.
    putLE32(b, align > 0 ? dataBytes / static_cast<std::uint32_t>(align) : 0);
    putTag(b, "data");
    putLE32(b, dataBytes);
    b.insert(b.end(), plain.begin() + 44, plain.end());
    return b;
}

void writeWav(const std::string& path, int channels, int bits, std::uint32_t rate,
              const std::vector<int>& interleaved) {
    writeFile(path, makeWav(channels, bits, rate, interleaved));
}

void writeWav16(const std::string& path, int channels, std::uint32_t rate,
                const std::vector<std::int16_t>& interleaved) {
    writeWav(path, channels, 16, rate, std::vector<int>(interleaved.begin(), interleaved.end()));
}

namespace {

bool readHeader(const std::vector<std::uint8_t>& b, wavhdr::Info& info) {
    // A ReadAt over the vector: offsets outside it read nothing, and reads past the end are
    // clipped, so a size of 50 with offset 44 and n = 16 returns 6 bytes. Short reads are how the
    // header module sees truncated files.
    const wavhdr::ReadAt read = [&b](std::int64_t offset, void* dst, std::int64_t n) -> std::int64_t {
        if (offset < 0 || offset >= static_cast<std::int64_t>(b.size())) return 0;
        const auto take = std::min<std::int64_t>(n, static_cast<std::int64_t>(b.size()) - offset);
        std::memcpy(dst, b.data() + offset, static_cast<std::size_t>(take));
        return take;
    };
    // Only the ok flag is returned; the fields of info are whatever wavhdr::read filled in.
    return wavhdr::read(read, static_cast<std::int64_t>(b.size()), info, wavhdr::TagRule::Any).ok;
}

}  // namespace

WavLayout wavLayout(const std::vector<std::uint8_t>& bytes) {
    WavLayout l;
    wavhdr::Info info;
    // A header that does not parse leaves every field at its default, ok included.
    if (!readHeader(bytes, info)) return l;
    l.ok = true;
    // encoding() gives the sub-format of an EXTENSIBLE file, whereas readWav below copies
    // info.formatTag as stored.
    l.formatTag = info.encoding();
    l.channels = info.channels;
    l.bits = info.bits;
    l.dataOffset = static_cast<std::size_t>(info.dataOffset);
    l.dataSize = info.dataSize;
    l.truncated = info.truncated();
    return l;
}

WavData readWav(const std::string& path) {
    WavData w;
    const auto b = readFile(path);
    wavhdr::Info info;
    if (!readHeader(b, info)) return w;
    w.formatTag = info.formatTag;
    w.channels = info.channels;
    w.rate = info.rate;
    w.bits = info.bits;
    w.dataBytes = info.dataSize;
    // Samples are taken only over the bytes actually present, while dataBytes keeps the declared
    // size, so frames() can count more frames than samples holds.
    const auto body = static_cast<std::size_t>(info.dataOffset);
    const std::size_t end = body + static_cast<std::size_t>(info.availableBytes());
    const int bps = info.bytesPerSample();
    // Only 8- and 16-bit data is decoded; other widths return ok with no samples.
    if (bps == 1) {
        for (std::size_t i = body; i < end; ++i) w.samples.push_back(static_cast<int>(b[i]) - 128);
    } else if (bps == 2) {
        // i + 1 < end drops a trailing odd byte instead of reading past the data.
        for (std::size_t i = body; i + 1 < end; i += 2)
            w.samples.push_back(static_cast<std::int16_t>(getLE16(b.data() + i)));
    }
    w.ok = true;
    return w;
}

std::vector<std::int16_t> sine(std::uint32_t frames, int channels, double rate, double freq, double amplitude,
                               double phase) {
    // The product is computed in size_t so large frame counts do not overflow 32-bit arithmetic.
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    // The phase step per frame: 1000 Hz at 48000 Hz is 2π/48 radians.
    const double w = 2.0 * M_PI * freq / rate;
    for (std::uint32_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(w * i + phase);
        // Rounding before clamping keeps amplitudes above 32767 clipped at the 16-bit limits
        // instead of wrapping around.
        v = std::max(-32768.0, std::min(32767.0, std::round(v)));
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
    }
    return out;
}

static std::uint32_t lcg(std::uint32_t& s) {
    // Arithmetic on unsigned wraps modulo 2^32; the state is updated through the reference, so the
    // same seed always yields the same sequence.
    s = s * 1664525u + 1013904223u;
    return s;
}

std::vector<std::int16_t> noise(std::uint32_t frames, int channels, double amplitude, std::uint32_t seed) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    std::uint32_t s = seed;
    for (auto& v : out) {
        // The top 24 bits divided by 2^24 give [0, 1), mapped to [-1, 1): a state of 0x80000000
        // gives 0x800000, then 0.5, then 0.0.
        double u = (static_cast<double>(lcg(s) >> 8) / 16777216.0) * 2.0 - 1.0;
        v = static_cast<std::int16_t>(std::lround(u * amplitude));
    }
    return out;
}

std::vector<std::int16_t> musicLike(std::uint32_t frames, int channels, double rate, std::uint32_t seed) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    static const double chords[4][3] = {
        {220.0, 277.18, 329.63}, {196.0, 246.94, 293.66}, {174.61, 220.0, 261.63}, {196.0, 246.94, 329.63}};
    std::uint32_t s = seed;
    // Frames per chord: at 44100 Hz, 22050.
    const double beat = rate / 2.0;  // two chords a second
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The chord index cycles 0 to 3, one per beat: frame 30000 at 44100 Hz is beat 1.
        const int chord = static_cast<int>(i / beat) % 4;
        const double t = i / rate;
        const double inBeat = std::fmod(static_cast<double>(i), beat) / beat;
        // The envelope decays from 1.0 at each beat's start towards 0.2 + 0.8·e^-3, about 0.24, at
        // its end.
        const double env = std::exp(-3.0 * inBeat) * 0.8 + 0.2;
        for (int c = 0; c < channels; ++c) {
            double v = 0.0;
            for (int n = 0; n < 3; ++n) {
                // Each channel index is detuned by another 0.2%, so the channels of one frame
                // differ slightly.
                const double f = chords[chord][n] * (1.0 + 0.002 * c);
                // Each chord note adds its fundamental and second and third harmonics at weights
                // 0.5, 0.2 and 0.1.
                v += std::sin(2 * M_PI * f * t) * 0.5 + std::sin(2 * M_PI * 2 * f * t) * 0.2 +
                     std::sin(2 * M_PI * 3 * f * t) * 0.1;
            }
            // A noise value is drawn per channel per frame, so changing the channel count changes
            // the whole noise sequence.
            double u = (static_cast<double>(lcg(s) >> 8) / 16777216.0) * 2.0 - 1.0;
            v = v * env * 4000.0 + u * 300.0;
            out[static_cast<std::size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v))));
        }
    }
    return out;
}

#ifdef _WIN32
// The commands are POSIX shell lines; Windows has no such shell, so nothing
// runs and every program counts as missing.
int runCommand(const std::string&, std::string* output) {
    // The output is cleared and -1 returned, the status that makes haveProgram report every
    // program as missing.
    if (output) output->clear();
    return -1;
}
#else
int runCommand(const std::string& cmd, std::string* output) {
    // stderr is redirected into the pipe, so the captured output holds both streams.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string out;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    // Only a normal exit gives its exit code; a program ended by a signal, or a failed pclose,
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// command -v exits non-zero when the shell finds no such command; the name is inserted unquoted
// into the shell line.
bool haveProgram(const std::string& name) { return runCommand("command -v " + name + " >/dev/null") == 0; }

std::string useAlsaFilePlugin(const std::string& dir, const std::string& outFile, const std::string& inFile) {
    std::string conf = dir + "/asound.conf";
    std::string text = "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + outFile +
                       "\"\n  infile \"" + inFile + "\"\n  format \"raw\"\n}\n";
    writeFile(conf, std::vector<std::uint8_t>(text.begin(), text.end()));
#ifdef _WIN32
    _putenv_s("ALSA_CONFIG_PATH", conf.c_str());
#else
    // The variable is overwritten for the whole process and stays set after the call returns.
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
#endif
    return conf;
}

bool writeSparseWav16(const std::string& path, int channels, std::uint32_t rate, std::uint32_t dataBytes,
                      const std::vector<std::int16_t>& tail) {
    // The header declares the full dataBytes although only the header and the tail are ever
    // written.
    const wavhdr::Header hb = wavhdr::buildPcm(wavhdr::Form::Canonical44, channels, rate, 16, dataBytes);
    const std::vector<std::uint8_t> h(hb.bytes, hb.bytes + hb.size);
    std::vector<std::uint8_t> t;
    for (std::int16_t v : tail) putLE16(t, static_cast<std::uint16_t>(v));
    // Total file length: the 44-byte header plus the declared data, computed in 64 bits.
    const std::uint64_t size = h.size() + static_cast<std::uint64_t>(dataBytes);
    // A tail longer than the declared data cannot fit; this is checked before the file is created.
    if (t.size() > dataBytes) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // The header is written, then 64-bit seeks jump over the hole to where the tail must end
    // exactly at the file's last byte, and the tail is written there.
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
#ifdef _WIN32
              _fseeki64(f, static_cast<long long>(size - t.size()), SEEK_SET) == 0 &&
#else
              fseeko(f, static_cast<off_t>(size - t.size()), SEEK_SET) == 0 &&
#endif
              std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // fclose runs even after a failed write, so the file is closed on every path; its result also
    // counts.
    ok = std::fclose(f) == 0 && ok;
    // With an empty tail nothing is written after the seek, and the file would end at the header;
    // resize_file extends it to the full size instead.
    if (ok && t.empty()) {
        std::error_code ec;
        std::filesystem::resize_file(path, size, ec);
        ok = !ec;
    }
    return ok;
}

}  // namespace testing_support

#ifdef _WIN32
#define PLATFORM_WITH_SHELL
#include "platform/win32/windows_api.h"
#else
#include <iconv.h>
#endif

namespace testing_support {

std::string utf8ToCp932(const std::string& utf8) {
#ifdef _WIN32
    // Empty input returns empty, the same as a failed conversion.
    if (utf8.empty()) return {};
    // The first pass measures the output and, with MB_ERR_INVALID_CHARS, rejects invalid UTF-8.
    const int wn = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (wn <= 0) return {};
    std::wstring wide(std::size_t(wn), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), wn);
    BOOL lossy = FALSE;
    // lossy is set when a character has no code page 932 form; such text returns empty rather than
    // a substituted default character.
    const int n = WideCharToMultiByte(932, 0, wide.data(), wn, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return {};
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(932, 0, wide.data(), wn, out.data(), n, nullptr, nullptr);
    return out;
#else
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Code page 932 uses at most two bytes for a character that takes at least one byte in UTF-8,
    // so twice the input length plus a margin holds any result of the single iconv call.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    const bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) return {};
    // Trimmed to the bytes iconv actually wrote.
    out.resize(out.size() - outLeft);
    return out;
#endif
}

}  // namespace testing_support

#ifndef _WIN32
#include <dlfcn.h>
#else
#include <thread>
#endif

namespace testing_support {

#ifdef _WIN32
void* openLibrary(const std::string& path) { return LoadLibraryA(path.c_str()); }

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string libraryError() { return "Windows error " + std::to_string(GetLastError()); }

bool deleteUserRegistryKey(const std::string& subKey) {
    const LONG r = RegDeleteKeyA(HKEY_CURRENT_USER, subKey.c_str());
    // A key that does not exist counts as success, since it is gone either way.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

int userRegistryKeyValueCount(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD values = 0;
    const LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS ? int(values) : -1;
}

namespace {

std::string windowText(HWND w) {
    wchar_t buf[1024];
    const int n = GetWindowTextW(w, buf, 1024);
    if (n <= 0) return {};
    char out[2048];
    // Converted to code page 932 to match the texts of ShownControl; text is capped at 1024 wide
    // characters and 2048 output bytes.
    const int m = WideCharToMultiByte(932, 0, buf, n, out, sizeof out, nullptr, nullptr);
    return std::string(out, std::size_t(m > 0 ? m : 0));
}

std::string className(HWND w) {
    char buf[64];
    const int n = GetClassNameA(w, buf, sizeof buf);
    return std::string(buf, std::size_t(n > 0 ? n : 0));
}

}  // namespace

// Shared by the constructing thread and the robot thread; owner is the id of the thread whose
// windows are searched.
struct DialogRobot::State {
    DWORD owner;
    int choose, press;
    unsigned timeoutMs;
    ShownDialog seen;
    std::thread thread;
    std::vector<HWND> children;
    HWND dialog = nullptr;

    void run() {
        const DWORD start = GetTickCount();
        // Polls the owner's top-level windows every 5 ms for a visible window of the dialog class
        // "#32770"; the unsigned tick difference still measures elapsed time when the tick count
        // wraps.
        while (dialog == nullptr && GetTickCount() - start < timeoutMs) {
            EnumThreadWindows(
                owner,
                [](HWND w, LPARAM p) -> BOOL {
                    auto* s = reinterpret_cast<State*>(p);
                    if (className(w) == "#32770" && IsWindowVisible(w)) {
                        s->dialog = w;
                        // FALSE stops the enumeration at the first match.
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(this));
            if (dialog == nullptr) Sleep(5);
        }
        // On timeout seen.shown stays false, and no button is pressed.
        if (dialog == nullptr) return;
        seen.shown = true;
        seen.caption = windowText(dialog);
        // children and seen.controls are filled in the same order, so index i refers to the same
        // window in both; the selection loop below relies on this.
        EnumChildWindows(
            dialog,
            [](HWND w, LPARAM p) -> BOOL {
                reinterpret_cast<State*>(p)->children.push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(this));
        for (HWND c : children) {
            ShownControl control{GetDlgCtrlID(c), 0, windowText(c)};
            if (className(c) == "Button") {
                const LONG type = GetWindowLongA(c, GWL_STYLE) & BS_TYPEMASK;
                // Group boxes become 1, radio buttons 2, any other button style 3; controls that
                // are not buttons keep kind 0.
                control.kind = type == BS_GROUPBOX ? 1 : (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) ? 2 : 3;
                // The radio selection is recorded before the robot changes it; when several radios
                // are checked, the last one found wins.
                if (control.kind == 2 && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED)
                    seen.checkedRadio = control.id;
            }
            seen.controls.push_back(control);
        }
        // Every radio button is set: checked when its id equals choose, unchecked otherwise, so a
        // choose that matches no radio leaves them all unchecked.
        if (choose != 0)
            for (std::size_t i = 0; i < children.size(); ++i)
                if (seen.controls[i].kind == 2)
                    SendMessageW(children[i], BM_SETCHECK, seen.controls[i].id == choose ? BST_CHECKED : BST_UNCHECKED,
                                 0);
        // Posted rather than sent, so the robot thread does not wait on the dialog's modal loop;
        // it arrives as a click notification from the control with id press.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, press)));
    }
};

DialogRobot::DialogRobot(int chooseRadio, int press, unsigned timeoutMs)
    : state_(new State{GetCurrentThreadId(), chooseRadio, press, timeoutMs, {}, {}, {}, nullptr}) {
    // The thread starts at once, so it is already polling when the caller goes on to show the
    // dialog.
    state_->thread = std::thread([s = state_] { s->run(); });
}

DialogRobot::~DialogRobot() {
    // Joined before the delete because the thread uses State; when no dialog appears, this waits
    // out the timeout.
    if (state_->thread.joinable()) state_->thread.join();
    delete state_;
}

ShownDialog DialogRobot::finish() {
    if (state_->thread.joinable()) state_->thread.join();
    // After the join nothing writes seen, so repeated calls return the same copy.
    return state_->seen;
}
#else
// RTLD_NOW resolves every symbol at load time, so unresolved ones make dlopen fail; RTLD_LOCAL
// keeps the library's symbols from serving later loads.
void* openLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* librarySymbol(void* library, const char* name) { return dlsym(library, name); }

std::string libraryError() {
    const char* e = dlerror();
    // dlerror gives null when no error has occurred since the last call, and each call clears the
    // error, so a second call returns empty.
    return e ? e : "";
}
#endif

}  // namespace testing_support

namespace testing_support {

bool makeSymlink(const std::string& target, const std::string& link, bool hardLinkInstead) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    if (!ec) return true;
#ifdef _WIN32
    if (!hardLinkInstead) {
        std::printf("[   NOTE   ] no symbolic link made here (%s); that case is left out\n", ec.message().c_str());
        return false;
    }
    std::printf("[   NOTE   ] no symbolic link made here (%s); a hard link stands in\n", ec.message().c_str());
    std::filesystem::create_hard_link(target, link, ec);
    if (!ec) return true;
#else
    (void)hardLinkInstead;
#endif
    // Reached on any failure outside Windows, and on Windows only when the hard link fails as
    // well.
    ADD_FAILURE() << "cannot link " << link << " to " << target << ": " << ec.message();
    return false;
}

}  // namespace testing_support

#ifndef _WIN32
#include "platform/tests/shortcut_builder.h"
#endif

namespace testing_support {

std::string systemPath(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

bool writeShortcut(const std::string& link, const std::string& target) {
#ifdef _WIN32
    // COM is initialised for this call alone. A thread that is already single-threaded gets
    // S_FALSE, which still counts as success and is balanced below; a thread in another apartment
    // mode fails here and is not uninitialised.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkA* shell = nullptr;
    IPersistFile* file = nullptr;
    WCHAR wide[MAX_PATH];
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&shell));
    // Each step runs only when every earlier one succeeded, so hr ends up holding the first
    // failure.
    if (SUCCEEDED(hr)) hr = shell->SetPath(target.c_str());
    if (SUCCEEDED(hr)) hr = shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    // The link path is converted through the ANSI code page, the same one the A interface uses for
    // the target.
    if (SUCCEEDED(hr) && MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH) == 0) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = file->Save(wide, TRUE);
    // Both interfaces are released before CoUninitialize, which must come last.
    if (file != nullptr) file->Release();
    if (shell != nullptr) shell->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) {
        ADD_FAILURE() << "cannot save the shortcut " << link << " to " << target << ": HRESULT 0x" << std::hex
                      << static_cast<unsigned long>(hr);
        return false;
    }
    return true;
#else
    shortcut_builder::Link l;
    // A shell link with an item id list and a local base path naming the target.
    l.idList = true;
    l.localBasePath = target;
    writeFile(link, shortcut_builder::build(l));  // throws when it cannot
    return true;
#endif
}

}  // namespace testing_support
