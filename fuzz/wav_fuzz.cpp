// libFuzzer target: arbitrary bytes as a WAV file, opened through WaveFile the
// way Lumo and Orbi open their inputs. When the header parses, the frames are
// read by every reader (frames, channels, single samples), the cursor is moved
// to the declared end, and the file is opened read-write and written in place
// so the cache's store path runs over the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "wavefile/wavefile.h"

namespace {

std::string inputPath() {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/wav_fuzz_%d.wav", static_cast<int>(getpid()));
    return path;
}

bool writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Reads at most a few blocks; declared sizes may be far beyond the file.
void readAll(WaveFile& w) {
    constexpr int kFrames = 4096;
    const int channels = w.channels > 0 && w.channels <= 64 ? w.channels : 1;
    std::vector<short16> buf(static_cast<std::size_t>(kFrames) * channels);
    for (int i = 0; i < 64 && w.ReadFrames16(kFrames, buf.data()) > 0; ++i) {}
    if (w.channels > 0 && w.channels <= 64) {
        std::vector<std::vector<short16>> planes(w.channels, std::vector<short16>(kFrames));
        std::vector<short16*> ptrs;
        for (auto& p : planes) ptrs.push_back(p.data());
        w.SeekFrame(0, 0, 0);
        for (int i = 0; i < 64 && w.ReadChannels(kFrames, ptrs.data()) > 0; ++i) {}
    }
    // Single samples around the declared end and past it.
    for (std::int64_t at : {w.frames - 1, w.frames, w.frames + 1, std::int64_t{0}}) {
        if (at < 0) continue;
        for (int ch = 0; ch < 2; ++ch) {
            if (!w.SeekFrame(ch, at, 0)) continue;
            short16 s16;
            signed char s8;
            w.ReadSample16(&s16);
            w.ReadSample8(&s8);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = inputPath();
    if (!writeInput(path, data, size)) return 0;
    {
        WaveFile w;
        if (w.Open(path.c_str(), 0)) readAll(w);
        w.Close();
    }
    {
        // In place: overwrite the first frames and the last one, then close
        // (a file opened read-write keeps its header).
        WaveFile w;
        if (w.Open(path.c_str(), 1)) {
            short16 frame[64] = {};
            if (w.channels > 0 && w.channels <= 64) {
                w.WriteFrames16(1, frame);
                if (w.frames > 0 && w.SeekFrame(0, w.frames - 1, 0)) w.WriteFrames16(1, frame);
            }
            w.WriteSample16(0x1234);
            w.WriteSample8(0x55);
        }
        w.Close();
    }
    lastSystemError = 0;
    return 0;
}
