// Pieces both engines share: the device format, the message-window creation
// and the guard that keeps exceptions inside the exports.
#pragma once

#include "platform/message_window.h"
#include "platform/waveaudio.h"

#include <cstdint>

namespace orbi {

// Every device is opened as 16-bit stereo PCM at the given rate.
inline platform::WAVEFORMATEX StereoFormat(std::uint32_t rate) {
    return platform::WAVEFORMATEX{platform::WAVE_FORMAT_PCM, 2, rate, rate * 4, 4, 16, 0};
}

constexpr std::uint32_t kOpenFlags = platform::CALLBACK_FUNCTION | platform::WAVE_ALLOWSYNC;  // 0x30002

// Creates an engine's hidden child window under the host's window.
inline bool CreateEngineWindow(CWnd& wnd, const char* name, CWnd* parent) {
    return wnd.Create(nullptr, name, WS_CHILD, RECT{0, 0, 0, 0}, parent, 0);
}

// Magnitude of a sample, with |-32768| = 32768.
inline std::uint32_t Magnitude(short s) {
    return static_cast<std::uint32_t>(s < 0 ? -static_cast<std::int32_t>(s) : s);
}

}  // namespace orbi

// Runs an export body; any exception becomes the given result code.
#define ORBI_GUARDED(onException, ...) \
    try {                              \
        __VA_ARGS__                    \
    } catch (...) {                    \
        return onException;            \
    }
