/*
 * Sends a message to a host window through the handle's own delivery function.
 */
#include "platform/host_window.h"

namespace platform {

std::intptr_t sendHostMessage(HostWindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!window || !window->send) return 0;
    // Passes the record back so the host's function can reach its context.
    return window->send(window, msg, wParam, lParam);
}

}  // namespace platform
