#include "vqfplugin/extension_app.h"

#include <iterator>

#include "vqfplugin/texts.h"

namespace harmel {

namespace {

// The templates as the library holds them; on Windows harmel.rc holds the
// same dialogs as resources (same ids, same texts from texts.h).
const PlatformDialogControl kAboutControls[] = {
    {-1, PLATFORM_CONTROL_GROUPBOX, "", 0},  // the frame around the four lines
    {-1, PLATFORM_CONTROL_TEXT, HARMEL_TEXT_ABOUT_TITLE, 0},
    {-1, PLATFORM_CONTROL_TEXT, HARMEL_TEXT_ABOUT_COPYRIGHT, 0},
    {-1, PLATFORM_CONTROL_TEXT, HARMEL_TEXT_ABOUT_CODEC_USE, 0},
    {-1, PLATFORM_CONTROL_TEXT, HARMEL_TEXT_ABOUT_CODEC_COPYRIGHT, 0},
    {kIdOk, PLATFORM_CONTROL_BUTTON, HARMEL_TEXT_OK, 0},
};
const PlatformDialogTemplate kAboutDialog = {kAboutDialogId, kTextVersionInfo,
                                             static_cast<std::int32_t>(std::size(kAboutControls)), kAboutControls};

const PlatformDialogControl kEncodeModeControls[] = {
    {-1, PLATFORM_CONTROL_GROUPBOX, kTextEncodeConditions, 0},
    {kRadioStandard, PLATFORM_CONTROL_RADIO, kTextStandard, 1},
    {kRadioQuality, PLATFORM_CONTROL_RADIO, kTextQualityFirst, 0},
    {kRadioSpeed, PLATFORM_CONTROL_RADIO, kTextSpeedFirst, 0},
    {kIdOk, PLATFORM_CONTROL_BUTTON, HARMEL_TEXT_OK, 0},
    {kIdCancel, PLATFORM_CONTROL_BUTTON, kTextCancel, 0},
};
const PlatformDialogTemplate kEncodeModeDialog = {kEncodeModeDialogId, kTextAdvancedSettings,
                                                  static_cast<std::int32_t>(std::size(kEncodeModeControls)),
                                                  kEncodeModeControls};

}  // namespace

const PlatformDialogTemplate* loadDialogTemplate(int id) {
    if (id == kAboutDialogId) return &kAboutDialog;
    if (id == kEncodeModeDialogId) return &kEncodeModeDialog;
    return nullptr;
}

CEncodeModeDialog::CEncodeModeDialog(ulong32 mode)
    : mode_(mode), selected_(mode == kModeSpeed ? 2 : (mode == kModeQuality ? 1 : 0)) {}

int CEncodeModeDialog::DoModal() {
    PlatformDialogState state{kRadioStandard + selected_};
    const int result = platform::DoModal(loadDialogTemplate(kEncodeModeDialogId), state);
    if (result == kIdOk && state.checkedRadio >= kRadioStandard && state.checkedRadio <= kRadioSpeed)
        selected_ = state.checkedRadio - kRadioStandard;
    return result;
}

ulong32 CEncodeModeDialog::chosenMode() const {
    static const ulong32 modes[] = {kModeStandard, kModeQuality, kModeSpeed};
    return modes[selected_];
}

// The profile key of the maker and product is registered when the library is
// loaded (exports.cpp); the plug-in stores no values there.
CExtensionApp::CExtensionApp() : decoder(queue) {}

CExtensionApp::~CExtensionApp() { decoder.StopPlayback(); }

void CExtensionApp::jobBegin(BrevextWindow window) {
    jobWindow_ = window;
    if (jobWindow_) platform::sendHostMessage(jobWindow_, BREVEXT_MSG_JOB_BEGIN, 0, 0);
}

void CExtensionApp::jobEnd() {
    if (jobWindow_) platform::sendHostMessage(jobWindow_, BREVEXT_MSG_JOB_END, 0, 0);
}

JobProgress CExtensionApp::progress() {
    JobProgress p;
    p.onStart = [this](ulong32 total) { progressStart(total); };
    p.onStep = [this](ulong32 step) { return progressStep(step); };
    return p;
}

void CExtensionApp::progressStart(ulong32 total) {
    // A progress window named in an earlier job may be gone by now: only the
    // answer to this job's start message counts.
    progressWindow = nullptr;
    if (jobWindow_)
        platform::sendHostMessage(jobWindow_, BREVEXT_MSG_PROGRESS_START, total,
                                  reinterpret_cast<std::intptr_t>(&progressWindow));
}

bool CExtensionApp::progressStep(ulong32 step) {
    if (!progressWindow) return false;
    ulong32 stop = 0;
    platform::sendHostMessage(progressWindow, BREVEXT_MSG_PROGRESS_STEP, step, reinterpret_cast<std::intptr_t>(&stop));
    return stop != 0;
}

CExtensionApp& theApp() {
    static CExtensionApp app;
    return app;
}

}  // namespace harmel
