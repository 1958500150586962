// Windows of a host as seen by a library loaded into it.
//
// A library holds its own copy of the platform layer, so a host's message
// window cannot be found from inside the library by a handle number. The
// handle a host gives a library is therefore a pointer to a small record that
// carries the host's own delivery function: the library sends through it and
// the host delivers the message through its message windows, synchronously,
// as SendMessage does.
//
// On Windows (platform/win32/host_window.cpp) a host window handle is the
// window's HWND, as hosts there pass it, and the library sends with the
// system's SendMessageA.
#pragma once

#include <cstdint>

#include "platform/abi.h"

extern "C" {

typedef struct PlatformHostWindow PlatformHostWindow;
typedef std::intptr_t(PLATFORM_CALLBACK* PlatformHostWindowProc)(PlatformHostWindow* window, std::uint32_t msg,
                                                                 std::uintptr_t wParam, std::intptr_t lParam);
struct PlatformHostWindow {
    PlatformHostWindowProc send;  // runs the window's handler and returns its result
    void* context;                // the host's own
};

}  // extern "C"

class CWnd;

namespace platform {

using HostWindowHandle = PlatformHostWindow*;

// Sends a message to a host window and returns the handler's result; 0 for a
// null handle or a handle without a delivery function.
std::intptr_t sendHostMessage(HostWindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);

// Host side: a handle for one of the host's message windows. Messages sent
// through it go to the window's SendMessage (handled at once on the window's
// own thread, or waited for from another thread). The binding must outlive
// every use of its handle.
class HostWindowBinding {
public:
    explicit HostWindowBinding(CWnd& window);
    HostWindowBinding(const HostWindowBinding&) = delete;
    HostWindowBinding& operator=(const HostWindowBinding&) = delete;
    // On Windows the window's HWND.
    HostWindowHandle handle();

private:
    static std::intptr_t PLATFORM_CALLBACK deliver(PlatformHostWindow* window, std::uint32_t msg, std::uintptr_t wParam,
                                                   std::intptr_t lParam);
    PlatformHostWindow record_;
};

}  // namespace platform
