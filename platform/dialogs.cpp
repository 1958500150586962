// Modal dialogs through the host's presenter (the Windows backend is
// win32/dialogs.cpp).
#ifndef _WIN32
#include "platform/dialogs.h"

namespace {
PlatformDialogPresenter g_presenter = nullptr;
void* g_context = nullptr;
}  // namespace

extern "C" {

PLATFORM_EXPORT void PlatformSetDialogPresenter(PlatformDialogPresenter presenter, void* context) {
    g_presenter = presenter;
    g_context = context;
}

}  // extern "C"

namespace platform {

std::int32_t DoModal(const PlatformDialogTemplate* dialog, PlatformDialogState& state) {
    if (!dialog || !g_presenter) return -1;
    PlatformDialogState working = state;
    const std::int32_t result = g_presenter(dialog, &working, g_context);
    if (result == -1) return -1;
    state = working;
    return result;
}

}  // namespace platform

#endif  // !_WIN32
