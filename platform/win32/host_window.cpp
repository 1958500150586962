// Host windows on Windows: the handle a host gives a library is the HWND of
// one of its windows, and the library sends with the system's SendMessageA
// (handled at once on the window's own thread, or waited for from another).
#include "platform/win32/windows_api.h"

#include "platform/host_window.h"
#include "platform/message_window.h"

namespace platform {

std::intptr_t sendHostMessage(HostWindowHandle window, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    HWND h = reinterpret_cast<HWND>(window);
    if (!h || !::IsWindow(h)) return 0;
    return static_cast<std::intptr_t>(::SendMessageA(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)));
}

HostWindowBinding::HostWindowBinding(CWnd& window) : record_{nullptr, &window} {}

HostWindowHandle HostWindowBinding::handle() {
    return reinterpret_cast<HostWindowHandle>(static_cast<CWnd*>(record_.context)->GetSafeHwnd());
}

std::intptr_t PLATFORM_CALLBACK HostWindowBinding::deliver(PlatformHostWindow*, std::uint32_t, std::uintptr_t,
                                                           std::intptr_t) {
    return 0;  // not used on Windows: the system delivers
}

}  // namespace platform
