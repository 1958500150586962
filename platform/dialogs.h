// Modal dialogs. A library keeps its dialog templates itself (caption and
// controls with their ids and texts).
//
// On Windows the template is also a dialog resource of the library's own
// module (same id, same control ids): DoModal shows it with DialogBoxParamA,
// checks the state's radio button at the start and reads the checked one back
// when a button closes the dialog. A module without that resource shows
// nothing and DoModal returns -1.
//
// Elsewhere showing a dialog is left to a presenter that the host installs.
// Without a presenter nothing is shown and DoModal returns -1, as a dialog
// whose resource cannot be loaded does on Windows. The presenter is installed
// through the C function PlatformSetDialogPresenter, which every shared
// library that shows dialogs exports, so a host can reach the copy of this
// layer inside a library it loaded.
#pragma once

#include <cstdint>

#include "platform/abi.h"

extern "C" {

enum {
    PLATFORM_CONTROL_TEXT = 0,      // a static text line
    PLATFORM_CONTROL_GROUPBOX = 1,  // a framed group caption
    PLATFORM_CONTROL_RADIO = 2,     // a radio button
    PLATFORM_CONTROL_BUTTON = 3,    // a push button; pressing it closes the dialog with its id
};

typedef struct PlatformDialogControl {
    std::int32_t id;          // control id (-1 for texts without one)
    std::int32_t kind;        // PLATFORM_CONTROL_*
    const char* text;         // as the library holds it (its own code page)
    std::int32_t groupStart;  // 1: the first radio button of a group
} PlatformDialogControl;

typedef struct PlatformDialogTemplate {
    std::int32_t templateId;
    const char* caption;
    std::int32_t controlCount;
    const PlatformDialogControl* controls;
} PlatformDialogTemplate;

// What the dialog's data exchange shows and reads back.
typedef struct PlatformDialogState {
    std::int32_t checkedRadio;  // control id of the checked radio button (in/out), 0 for none
} PlatformDialogState;

#ifndef _WIN32
// Shows the dialog until one of its buttons is pressed and returns that
// button's id, or -1 when it cannot show the dialog.
typedef std::int32_t(PLATFORM_CALLBACK* PlatformDialogPresenter)(const PlatformDialogTemplate* dialog,
                                                                 PlatformDialogState* state, void* context);

// Installs (or, with null, removes) the presenter of this module.
PLATFORM_EXPORT void PlatformSetDialogPresenter(PlatformDialogPresenter presenter, void* context);
#endif

}  // extern "C"

namespace platform {

// Runs the dialog modally (on Windows from the module's resource, elsewhere
// through the installed presenter): the id of the button that closed it, or
// -1 when nothing was shown (no template, no resource or no presenter, or the
// dialog could not be shown). The state is written back only when a button
// closed the dialog.
std::int32_t DoModal(const PlatformDialogTemplate* dialog, PlatformDialogState& state);

}  // namespace platform
