// Host side of host windows: a handle that delivers to a message window.
#include "platform/host_window.h"
#include "platform/message_window.h"

namespace platform {

HostWindowBinding::HostWindowBinding(CWnd& window) : record_{&HostWindowBinding::deliver, &window} {}

HostWindowHandle HostWindowBinding::handle() { return &record_; }

std::intptr_t PLATFORM_CALLBACK HostWindowBinding::deliver(PlatformHostWindow* window, std::uint32_t msg,
                                                           std::uintptr_t wParam, std::intptr_t lParam) {
    return static_cast<CWnd*>(window->context)->SendMessage(msg, wParam, lParam);
}

}  // namespace platform
