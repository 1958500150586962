// Reproducible test input for the transform tests: n floats in -1000 ... 1000
// from a linear congruential generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nsp::test {

inline std::vector<float> randomFloats(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = 1000.0f * static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
    }
    return v;
}

}  // namespace nsp::test
