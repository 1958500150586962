// The plug-in's single application object: everything that lives between
// export calls, the job messages to host windows and the dialogs.
#pragma once

#include <string>

#include "platform/dialogs.h"
#include "platform/host_window.h"
#include "vqfplugin/decoder.h"
#include "vqfplugin/encoder.h"
#include "vqfplugin/harmel.h"
#include "vqfplugin/texts.h"

namespace harmel {

// Dialog templates of the library (ids 5000 and 5001); null for any other id.
const PlatformDialogTemplate* loadDialogTemplate(int id);
enum { kAboutDialogId = HARMEL_IDD_ABOUT, kEncodeModeDialogId = HARMEL_IDD_ENCODE_MODE };
enum {
    kRadioStandard = HARMEL_IDC_STANDARD,
    kRadioQuality = HARMEL_IDC_QUALITY,
    kRadioSpeed = HARMEL_IDC_SPEED,
    kIdOk = HARMEL_IDC_OK,
    kIdCancel = HARMEL_IDC_CANCEL
};

// The encoder mode dialog: the mode it was opened with and the selected button.
class CEncodeModeDialog {
public:
    explicit CEncodeModeDialog(ulong32 mode);
    // The dialog's result: kIdOk, kIdCancel, or -1 when nothing was shown.
    int DoModal();
    int selected() const { return selected_; }  // 0, 1, 2
    ulong32 chosenMode() const;

private:
    ulong32 mode_;
    int selected_;
};

class CExtensionApp {
public:
    CExtensionApp();
    ~CExtensionApp();

    PcmBlockQueue queue;
    CVqfDecoder decoder;
    CVqfEncoder encoder;
    SoundProperties sound;
    std::string soundPath;

    // Job messages: 0x602 begin, 0x600 progress start, 0x601 steps, 0x603 end.
    void jobBegin(BrevextWindow window);
    void jobEnd();
    // The progress callbacks of a job: 0x600 on start, 0x601 at each step.
    JobProgress progress();

    // Where the host puts the progress window (written during 0x600).
    BrevextWindow progressWindow = nullptr;

private:
    void progressStart(ulong32 total);
    bool progressStep(ulong32 step);

    BrevextWindow jobWindow_ = nullptr;
};

CExtensionApp& theApp();

}  // namespace harmel
