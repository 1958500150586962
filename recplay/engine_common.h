// Pieces both engines share besides their window (engine_window.h): the
// device format, the sample magnitude and the guard that keeps exceptions inside the exports.
#pragma once

#include "platform/fault_injection.h"
#include "platform/waveaudio.h"
#include "recplay/orbi.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace orbi {

// Every device is opened as 16-bit stereo PCM at the given rate; buffers
// hold interleaved frames (left, right).
constexpr int kChannels = 2;
constexpr int kBits = 16;
constexpr std::uint32_t kFrameBytes = kChannels * kBits / 8;

// The two rates a recording is made at.
constexpr std::uint32_t kRate44100 = 44100;
constexpr std::uint32_t kRate48000 = 48000;

inline platform::WAVEFORMATEX stereoFormat(std::uint32_t rate) {
    return platform::WAVEFORMATEX{
        platform::WAVE_FORMAT_PCM, kChannels, rate, rate * kFrameBytes, kFrameBytes, kBits, 0};
}

constexpr std::uint32_t kOpenFlags = platform::CALLBACK_FUNCTION | platform::WAVE_ALLOWSYNC;  // 0x30002

// An engine's buffer of n elements: null when the memory cannot be had (or
// the file layer's fault injection fails the allocation).
template <class T>
T* newArray(std::size_t n, bool zeroed) {
    if (platform::fault::allocationFails()) return nullptr;
    return zeroed ? new (std::nothrow) T[n]() : new (std::nothrow) T[n];
}

// magnitude of a sample, with |-32768| = 32768.
inline std::uint32_t magnitude(short s) {
    return static_cast<std::uint32_t>(s < 0 ? -static_cast<std::int32_t>(s) : s);
}

// Registers cb in a callback slot that holds one callback at a time: a
// callback for a held slot is refused, and null (giving the slot back) for an
// empty one; otherwise the slot takes cb.
template <class Callback>
std::uint32_t registerSlot(Callback& slot, Callback cb) {
    if (cb && slot) return ORBI_SLOT_TAKEN;
    if (!cb && !slot) return ORBI_SLOT_EMPTY;
    slot = cb;
    return ORBI_OK;
}

}  // namespace orbi

// Runs an export body; any exception becomes the given result code.
#define ORBI_GUARDED(onException, ...) \
    try {                              \
        __VA_ARGS__                    \
    } catch (...) {                    \
        return onException;            \
    }
