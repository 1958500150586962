// The hidden message window both engines stand on, with the device callback
// that feeds it.
//
// The device callback runs on the device's thread and only counts and posts:
// a returned buffer becomes a posted "buffer" message, the device's close a
// posted "closed" message. Both are handled by the engine (onBuffer,
// onClosed) on the thread that created the window, when the host's message
// loop dispatches them. Each message carries the generation of the device
// that posted it: every open (and every close that handles the returned
// buffers itself) starts a new one, so a message of an earlier device is
// recognised after a new open and only counted off.
#pragma once

#include "platform/message_window.h"
#include "platform/waveaudio.h"

#include <atomic>
#include <cstdint>

namespace orbi {

class EngineWindow : public CWnd {
public:
    // The device's three notifications and the engine's two private messages.
    struct Messages {
        std::uint32_t deviceOpened, deviceClosed, bufferBack;  // WOM_* or WIM_*
        std::uint32_t postClosed, postBuffer;                  // posted to the window
    };
    // Whether a buffer that a stop's own reset hands back can count as a
    // backlog (recording: yes, the input was still full; playback: no, the
    // host asked for it).
    enum class BacklogWhileStopping { Counts, Ignored };

    EngineWindow(const char* name, Messages messages, BacklogWhileStopping rule)
        : name_(name), messages_(messages), rule_(rule) {}

    // Creates the hidden child window under the host's window unless it
    // exists already.
    bool ensureCreated(CWnd* parent) {
        return GetSafeHwnd() != 0 || Create(nullptr, name_, WS_CHILD, RECT{0, 0, 0, 0}, parent, 0);
    }

    // The callback and instance value to open the device with.
    static void deviceProc(platform::WaveDevice*, std::uint32_t msg, std::uintptr_t instance, std::uintptr_t p1,
                           std::uintptr_t);
    std::uintptr_t instance() { return reinterpret_cast<std::uintptr_t>(this); }

    // A new device (or a close that handles its buffers itself): messages
    // posted before are of an older generation from now on.
    void newGeneration() { generation_.fetch_add(1); }
    bool isCurrent(std::uintptr_t gen) const { return gen == generation_.load(); }

    int count = 0;                           // buffers of the open device
    std::atomic<int> outstanding{0};         // buffers may be with the device
    std::atomic<int> stopping{0};            // returned buffers are not queued again
    std::atomic<int> pending{0};             // buffer messages posted and not yet handled
    std::atomic<std::uint32_t> backlogs{0};  // times every buffer was back and waiting at once

protected:
    // A buffer message (of any generation, also with no device open); the
    // window counts it off afterwards.
    virtual void onBuffer(platform::WAVEHDR* hdr, std::uintptr_t gen) = 0;
    virtual void onClosed(std::uintptr_t gen) = 0;

    std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    const char* name_;
    Messages messages_;
    BacklogWhileStopping rule_;
    std::atomic<std::uintptr_t> generation_{0};
};

inline void EngineWindow::deviceProc(platform::WaveDevice*, std::uint32_t msg, std::uintptr_t instance,
                                     std::uintptr_t p1, std::uintptr_t) {
    auto* e = reinterpret_cast<EngineWindow*>(instance);
    const auto gen = static_cast<std::intptr_t>(e->generation_.load());
    try {
        if (msg == e->messages_.deviceOpened) {
            e->outstanding = 1;
            e->stopping = 0;
        } else if (msg == e->messages_.deviceClosed) {
            e->PostMessage(e->messages_.postClosed, 0, gen);
        } else if (msg == e->messages_.bufferBack) {
            if (e->pending.fetch_add(1) + 1 == e->count && (e->rule_ == BacklogWhileStopping::Counts || !e->stopping))
                e->backlogs.fetch_add(1);
            e->PostMessage(e->messages_.postBuffer, p1, gen);
        }
    } catch (...) {
        // nothing may escape into the device thread
    }
}

inline std::intptr_t EngineWindow::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    try {
        if (msg == messages_.postBuffer) {
            onBuffer(reinterpret_cast<platform::WAVEHDR*>(wParam), static_cast<std::uintptr_t>(lParam));
            pending.fetch_sub(1);  // also for messages of an earlier device
        } else if (msg == messages_.postClosed)
            onClosed(static_cast<std::uintptr_t>(lParam));
        else
            return CWnd::WindowProc(msg, wParam, lParam);
    } catch (...) {}
    return 0;
}

}  // namespace orbi
