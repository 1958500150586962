// Just enough of a RIFF/WAVE reader for the command to learn a file's format
// before it hands the file to the library (which is told the rate by its host).
#pragma once

#include <cstdint>
#include <string>

namespace orbi_cli {

struct WavInfo {
    int formatTag = 0;
    int channels = 0;
    std::uint32_t rate = 0;
    int bits = 0;
    std::uint32_t dataBytes = 0;
};

// False (with a message in *why) when the file cannot be read as RIFF/WAVE.
bool readWavInfo(const std::string& path, WavInfo* info, std::string* why);

}  // namespace orbi_cli
