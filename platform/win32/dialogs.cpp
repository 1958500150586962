// Modal dialogs on Windows: the library's dialog resource shown with
// DialogBoxParamA from its own module, with the radio-button data exchange of
// the template (checked at the start, read back when a button closes it).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/dialogs.h"
#include "platform/string_module.h"

namespace {

struct Session {
    const PlatformDialogTemplate* dialog;
    PlatformDialogState* state;
};

bool closesDialog(const PlatformDialogTemplate& d, int id) {
    // IDCANCEL also comes from the Esc key and the close box.
    if (id == IDCANCEL) return true;
    for (std::int32_t i = 0; i < d.controlCount; ++i)
        if (d.controls[i].kind == PLATFORM_CONTROL_BUTTON && d.controls[i].id == id) return true;
    return false;
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        const Session& s = *reinterpret_cast<Session*>(lParam);
        for (std::int32_t i = 0; i < s.dialog->controlCount; ++i) {
            const PlatformDialogControl& c = s.dialog->controls[i];
            if (c.kind == PLATFORM_CONTROL_RADIO)
                CheckDlgButton(dialog, c.id, c.id == s.state->checkedRadio ? BST_CHECKED : BST_UNCHECKED);
        }
        return TRUE;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        auto* s = reinterpret_cast<Session*>(GetWindowLongPtrA(dialog, DWLP_USER));
        const int id = LOWORD(wParam);
        if (s == nullptr || !closesDialog(*s->dialog, id)) return FALSE;
        for (std::int32_t i = 0; i < s->dialog->controlCount; ++i) {
            const PlatformDialogControl& c = s->dialog->controls[i];
            if (c.kind == PLATFORM_CONTROL_RADIO && IsDlgButtonChecked(dialog, c.id) == BST_CHECKED)
                s->state->checkedRadio = c.id;
        }
        EndDialog(dialog, id);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

namespace platform {

std::int32_t DoModal(const PlatformDialogTemplate* dialog, PlatformDialogState& state) {
    if (dialog == nullptr) return -1;
    auto module = static_cast<HMODULE>(ownModuleHandle());
    const LPCSTR name = MAKEINTRESOURCEA(dialog->templateId);
    // A module without the template shows nothing.
    if (module == nullptr || FindResourceA(module, name, MAKEINTRESOURCEA(5) /* RT_DIALOG */) == nullptr) return -1;
    PlatformDialogState working = state;
    Session session{dialog, &working};
    // Owned by the calling thread's active window (the host's), if it has one.
    const INT_PTR result =
        DialogBoxParamA(module, name, GetActiveWindow(), dialogProc, reinterpret_cast<LPARAM>(&session));
    if (result <= 0) return -1;
    state = working;
    return static_cast<std::int32_t>(result);
}

}  // namespace platform
