#include "testing/testing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/acl-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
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

std::uint16_t getLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<std::uint8_t> makeWav(int channels, int bits, std::uint32_t rate,
                                  const std::vector<int>& interleaved) {
    const int bps = (bits + 7) / 8;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(interleaved.size() * bps);
    std::vector<std::uint8_t> b;
    putTag(b, "RIFF");
    putLE32(b, 36 + dataBytes);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    putLE32(b, 16);
    putLE16(b, 1);
    putLE16(b, static_cast<std::uint16_t>(channels));
    putLE32(b, rate);
    putLE32(b, rate * channels * bps);
    putLE16(b, static_cast<std::uint16_t>(channels * bps));
    putLE16(b, static_cast<std::uint16_t>(bits));
    putTag(b, "data");
    putLE32(b, dataBytes);
    for (int s : interleaved) {
        if (bps == 1) {
            b.push_back(static_cast<std::uint8_t>((s + 128) & 0xFF));
        } else {
            std::uint32_t v = static_cast<std::uint32_t>(s);
            for (int i = 0; i < bps; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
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

WavData readWav(const std::string& path) {
    WavData w;
    auto b = readFile(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    std::size_t pos = 12;
    bool haveFmt = false;
    while (pos + 8 <= b.size()) {
        const std::uint8_t* id = b.data() + pos;
        std::uint32_t size = getLE32(b.data() + pos + 4);
        std::size_t body = pos + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && body + 16 <= b.size()) {
            w.formatTag = getLE16(b.data() + body);
            w.channels = getLE16(b.data() + body + 2);
            w.rate = getLE32(b.data() + body + 4);
            w.bits = getLE16(b.data() + body + 14);
            haveFmt = true;
        } else if (std::memcmp(id, "data", 4) == 0 && haveFmt) {
            w.dataBytes = size;
            std::size_t end = std::min<std::size_t>(b.size(), body + static_cast<std::size_t>(size));
            int bps = (w.bits + 7) / 8;
            if (bps == 1) {
                for (std::size_t i = body; i < end; ++i) w.samples.push_back(static_cast<int>(b[i]) - 128);
            } else if (bps == 2) {
                for (std::size_t i = body; i + 1 < end; i += 2)
                    w.samples.push_back(static_cast<std::int16_t>(getLE16(b.data() + i)));
            }
            w.ok = true;
            return w;
        }
        pos = body + static_cast<std::size_t>(size) + (size & 1);
    }
    return w;
}

std::vector<std::int16_t> sine(std::uint32_t frames, int channels, double rate, double freq,
                               double amplitude, double phase) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    const double w = 2.0 * M_PI * freq / rate;
    for (std::uint32_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(w * i + phase);
        v = std::max(-32768.0, std::min(32767.0, std::round(v)));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i) * channels + c] = static_cast<std::int16_t>(v);
    }
    return out;
}

static std::uint32_t lcg(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

std::vector<std::int16_t> noise(std::uint32_t frames, int channels, double amplitude, std::uint32_t seed) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    std::uint32_t s = seed;
    for (auto& v : out) {
        double u = (static_cast<double>(lcg(s) >> 8) / 16777216.0) * 2.0 - 1.0;
        v = static_cast<std::int16_t>(std::lround(u * amplitude));
    }
    return out;
}

std::vector<std::int16_t> musicLike(std::uint32_t frames, int channels, double rate, std::uint32_t seed) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(frames) * channels);
    static const double chords[4][3] = {{220.0, 277.18, 329.63}, {196.0, 246.94, 293.66},
                                        {174.61, 220.0, 261.63}, {196.0, 246.94, 329.63}};
    std::uint32_t s = seed;
    const double beat = rate / 2.0;  // two chords a second
    for (std::uint32_t i = 0; i < frames; ++i) {
        const int chord = static_cast<int>(i / beat) % 4;
        const double t = i / rate;
        const double inBeat = std::fmod(static_cast<double>(i), beat) / beat;
        const double env = std::exp(-3.0 * inBeat) * 0.8 + 0.2;
        for (int c = 0; c < channels; ++c) {
            double v = 0.0;
            for (int n = 0; n < 3; ++n) {
                const double f = chords[chord][n] * (1.0 + 0.002 * c);
                v += std::sin(2 * M_PI * f * t) * 0.5 + std::sin(2 * M_PI * 2 * f * t) * 0.2 +
                     std::sin(2 * M_PI * 3 * f * t) * 0.1;
            }
            double u = (static_cast<double>(lcg(s) >> 8) / 16777216.0) * 2.0 - 1.0;
            v = v * env * 4000.0 + u * 300.0;
            out[static_cast<std::size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, std::round(v))));
        }
    }
    return out;
}

int runCommand(const std::string& cmd, std::string* output) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::string out;
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null") == 0;
}

std::string useAlsaFilePlugin(const std::string& dir, const std::string& outFile,
                              const std::string& inFile) {
    std::string conf = dir + "/asound.conf";
    std::string text = "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + outFile +
                       "\"\n  infile \"" + inFile + "\"\n  format \"raw\"\n}\n";
    writeFile(conf, std::vector<std::uint8_t>(text.begin(), text.end()));
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    return conf;
}

bool writeSparseWav16(const std::string& path, int channels, std::uint32_t rate, std::uint32_t dataBytes,
                      const std::vector<std::int16_t>& tail) {
    std::vector<std::uint8_t> h;
    putTag(h, "RIFF");
    putLE32(h, dataBytes + 36);
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    putLE32(h, 16);
    putLE16(h, 1);
    putLE16(h, static_cast<std::uint16_t>(channels));
    putLE32(h, rate);
    putLE32(h, rate * channels * 2);
    putLE16(h, static_cast<std::uint16_t>(channels * 2));
    putLE16(h, 16);
    putTag(h, "data");
    putLE32(h, dataBytes);
    std::vector<std::uint8_t> t;
    for (std::int16_t v : tail) putLE16(t, static_cast<std::uint16_t>(v));
    const std::uint64_t size = h.size() + static_cast<std::uint64_t>(dataBytes);
    if (t.size() > dataBytes) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
              fseeko(f, static_cast<off_t>(size - t.size()), SEEK_SET) == 0 &&
              std::fwrite(t.data(), 1, t.size(), f) == t.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok && t.empty()) ok = truncate(path.c_str(), static_cast<off_t>(size)) == 0;
    return ok;
}

}  // namespace testing_support
