// Two audio tracks of 5 and 6 seconds (whole CD blocks), written as 01.wav and
// 02.wav in a temporary folder: the album the cue-sheet tests burn.
#pragma once

#include <cstdint>
#include <vector>

#include "testing/testing.h"

struct TwoTrackWavs {
    testing_support::TempDir dir;
    std::vector<std::int16_t> a = std::vector<std::int16_t>(44100 * 2 * 5);
    std::vector<std::int16_t> b = std::vector<std::int16_t>(44100 * 2 * 6);
    TwoTrackWavs() {
        for (size_t i = 0; i < a.size(); ++i) a[i] = std::int16_t((i * 37) % 20000 - 10000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = std::int16_t((i * 91) % 30000 - 15000);
        testing_support::writeWav16(dir.file("01.wav"), 2, 44100, a);
        testing_support::writeWav16(dir.file("02.wav"), 2, 44100, b);
    }
};
