// Modal dialogs: nothing is shown (and the state is left alone) when the
// dialog cannot be shown; the state comes back only from a closing button.
#include <gtest/gtest.h>

#include "platform/dialogs.h"

namespace {

const PlatformDialogControl kControls[] = {
    {7001, PLATFORM_CONTROL_RADIO, "a", 1},
    {7002, PLATFORM_CONTROL_RADIO, "b", 0},
    {1, PLATFORM_CONTROL_BUTTON, "OK", 0},
};
// No module of this test program holds a dialog resource with this id.
const PlatformDialogTemplate kDialog = {7000, "caption", 3, kControls};

TEST(Dialogs, NothingShownWithoutTemplateOrResource) {
    PlatformDialogState state{7001};
    EXPECT_EQ(platform::DoModal(nullptr, state), -1);
    EXPECT_EQ(platform::DoModal(&kDialog, state), -1);
    EXPECT_EQ(state.checkedRadio, 7001);
}

#ifndef _WIN32
std::int32_t PLATFORM_CALLBACK pickSecond(const PlatformDialogTemplate* d, PlatformDialogState* s, void* ctx) {
    s->checkedRadio = 7002;
    return *static_cast<std::int32_t*>(ctx);
}

TEST(Dialogs, PresenterResultAndStateExchange) {
    std::int32_t result = 1;
    PlatformSetDialogPresenter(pickSecond, &result);
    PlatformDialogState state{7001};
    EXPECT_EQ(platform::DoModal(&kDialog, state), 1);
    EXPECT_EQ(state.checkedRadio, 7002);
    // A presenter that could not show the dialog: -1, the state untouched.
    result = -1;
    state.checkedRadio = 7001;
    EXPECT_EQ(platform::DoModal(&kDialog, state), -1);
    EXPECT_EQ(state.checkedRadio, 7001);
    PlatformSetDialogPresenter(nullptr, nullptr);
    EXPECT_EQ(platform::DoModal(&kDialog, state), -1);
}
#endif

}  // namespace
