// Inside the message windows: the machinery a `CWnd` (message_window.cpp)
// runs on. Two implement it: message_queue.cpp, a queue per thread, and
// win32/message_window.cpp, the system's own hidden windows (the build takes
// one). The machinery knows no window class: it reaches a window object only
// through the callbacks of the `WindowTarget` the object was made with.
// Not for users of the layer.
#pragma once

#include <cstdint>

namespace platform::windowing {

// A window object as the machinery sees it.
struct WindowTarget {
    void* object = nullptr;
    // Hands the object a message and returns the handler's result.
    std::intptr_t (*deliver)(void* object, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) = nullptr;
    // The window exists under this handle (may come before Create returns).
    void (*attached)(void* object, std::uintptr_t handle) = nullptr;
    // The machinery has forgotten the window it knew under this handle.
    void (*detached)(void* object, std::uintptr_t handle) = nullptr;
};

// The parent (or owner) of a window being made: a window of this module
// (its handle) or a host's window object, which is never read here and only
// passed to the host's adapter. Both empty: none.
struct ParentRef {
    std::uintptr_t handle = 0;
    void* hostObject = nullptr;
};

// Window styles the machinery acts on (the values of message_window.h).
constexpr std::uint32_t kStyleChild = 0x40000000u;
constexpr std::uint32_t kStyleVisible = 0x10000000u;

// Makes a window on the calling thread; its handle (unique for the life of
// the process), or 0.
std::uintptr_t create(const WindowTarget& target, const char* name, std::uint32_t style, std::int32_t x, std::int32_t y,
                      std::int32_t width, std::int32_t height, const ParentRef& parent, std::uint32_t id);
// Destroys the window; messages still queued for it are dropped.
void destroy(std::uintptr_t handle);
// False when no window has that handle.
bool post(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
// The handler's result; 0 when no window has that handle.
std::intptr_t send(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
// What a message that the object's handler does not take gets.
std::intptr_t defaultHandling(std::uintptr_t handle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

// The calling thread's loop: see PumpMessages, WaitMessage and
// PendingMessages in message_window.h.
int pump(int limit);
bool wait(int timeoutMs);
int pending();

}  // namespace platform::windowing
