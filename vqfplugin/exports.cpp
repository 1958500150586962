// The extension interface: every export of libharmel.so. Each one catches
// everything; failures are reported only through the results.
#include <cstring>
#include <string>

#include "platform/profile.h"
#include "vqfplugin/extension_app.h"
#include "vqfplugin/harmel.h"

using namespace harmel;

namespace {

// At load the plug-in registers its profile key under the user's software
// settings (HKCU\Software\DUNAVELT\HARMEL on Windows: the key is created,
// no values are written; nothing on systems without a registry).
[[maybe_unused]] const bool g_profileKeyRegistered = platform::registerProfileKey("DUNAVELT\\HARMEL");

// True when the path ends in ".vqf", letter case ignored.
bool endsInVqf(const char* path) {
    // A null path or one shorter than four characters cannot end in ".vqf".
    if (!path) return false;
    const std::size_t n = std::strlen(path);
    if (n < 4) return false;
    const char* e = path + n - 4;
    // OR-ing 0x20 turns an ASCII capital into lower case, for example 'V' (0x56) becomes 'v'
    // (0x76). The dot is compared as is.
    return e[0] == '.' && (e[1] | 0x20) == 'v' && (e[2] | 0x20) == 'q' && (e[3] | 0x20) == 'f';
}

// Copies a zero-terminated text of at most 511 bytes into a host area of
// `room` bytes, cutting it to fit and always terminating it.
void copyOut(char* dst, std::size_t room, const char* text) {
    // A null destination or a zero-size area gets nothing written.
    if (!dst || room == 0) return;
    // Example: a 100-byte title copied into a 64-byte area gives 63 bytes plus the terminator.
    std::size_t n = strnlen(text, TVQ_TEXT_LEN - 1);
    if (n > room - 1) n = room - 1;
    std::memcpy(dst, text, n);
    dst[n] = '\0';
}

// Runs the body and returns its value. Any exception becomes the given failure value, so no
// exception crosses the C interface.
template <typename F>
int32 guarded(int32 failure, F&& body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace

extern "C" {

// The about box opens with no radio button checked. The host gets 1 even when showing it threw.
PLATFORM_EXPORT int32 BREVEXT_API brevextAbout(BrevextWindow) {
    return guarded(1, [] {
        PlatformDialogState state{0};
        platform::DoModal(loadDialogTemplate(kAboutDialogId), state);
        return 1;
    });
}

// A missing record or a host interface older than this library's gives 0. Otherwise the
// extension's fixed identity is filled in.
PLATFORM_EXPORT int32 BREVEXT_API brevextNegotiate(const BrevextHostInfo* host, BrevextExtensionInfo* info) {
    return guarded(0, [&] {
        if (!host || !info || host->interfaceVersion < BREVEXT_INTERFACE_VERSION) return 0;
        info->code = 0x420;
        info->reserved = 0;
        info->maker = "DUNAVELT";
        info->name = "TwinVQ";
        info->description = "TwinVQ";
        info->interfaceVersion = BREVEXT_INTERFACE_VERSION;
        info->word6 = 7;
        info->word7 = 1;
        info->formatName = "VQF";
        return 1;
    });
}

// Connection and lifetime calls do nothing and report success.
PLATFORM_EXPORT int32 BREVEXT_API brevextBeginConnection(ulong32, ulong32, ulong32) { return 1; }
PLATFORM_EXPORT int32 BREVEXT_API brevextInitialize(ulong32, ulong32, ulong32) { return 1; }
PLATFORM_EXPORT int32 BREVEXT_API brevextEndConnection(void) { return 1; }
PLATFORM_EXPORT int32 BREVEXT_API brevextFinalize(void) { return 1; }

// The file is judged by its name only. The return is always 1, and *result carries the answer.
PLATFORM_EXPORT int32 BREVEXT_API brevextIsSoundOK(const char* path, ulong32* result) {
    return guarded(1, [&] {
        if (result) *result = endsInVqf(path) ? 1 : 0;
        return 1;
    });
}

PLATFORM_EXPORT int32 BREVEXT_API brevextSoundOpen(const char* path) {
    return guarded(1, [&] {
        CExtensionApp& app = theApp();
        // The path is kept so that brevextSoundPlay later opens the same file. A null path is
        // stored as empty.
        app.soundPath = path ? path : "";
        app.decoder.ReadSoundInfo(app.soundPath, app.sound);
        return 1;
    });
}

PLATFORM_EXPORT int32 BREVEXT_API brevextSoundInfo(ulong32, BrevextSoundInfo* info, BrevextSoundTags* tags) {
    return guarded(1, [&] {
        CExtensionApp& app = theApp();
        if (info) {
            info->formatName = "TWIN-VQ";
            info->samplingRate = app.sound.samplingRate;
            info->bitsPerSample = app.sound.bitsPerSample;
            info->channels = app.sound.channels;
            // The length is seconds times the rate, for example 10 s at 44100 Hz gives 441000.
            info->length = app.sound.seconds * app.sound.samplingRate;
        }
        if (tags) {
            // The tag area is zeroed first. The title fills the bytes before
            // BREVEXT_TAG_AUTHOR_OFFSET and the author fills the rest, each cut to fit and
            // terminated.
            std::memset(tags->bytes, 0, sizeof tags->bytes);
            const TvqHeader& h = app.decoder.header();
            copyOut(tags->bytes, BREVEXT_TAG_AUTHOR_OFFSET, h.title);
            copyOut(tags->bytes + BREVEXT_TAG_AUTHOR_OFFSET, sizeof tags->bytes - BREVEXT_TAG_AUTHOR_OFFSET, h.author);
        }
        return 1;
    });
}

PLATFORM_EXPORT int32 BREVEXT_API brevextSoundPlay(ulong32, ulong32, ulong32) {
    return guarded(1, [] {
        CExtensionApp& app = theApp();
        app.decoder.StartPlayback(app.soundPath);
        return 1;
    });
}

// The status is fixed and needs no guard, as nothing here can throw.
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundStatus(ulong32, BrevextSoundStatus* status) {
    if (status) {
        status->word1 = 0;
        status->word2 = 2;
        status->word3 = 44100;
    }
    return 1;
}

PLATFORM_EXPORT int32 BREVEXT_API brevextSoundGetPCMData(ulong32 position, void* buffer, ulong32* count,
                                                         int32* result) {
    return guarded(1, [&] {
        // The host position is in milliseconds and is cut to whole seconds, for example 65500
        // gives 65. 0xFFFFFFFF is passed on as -1.
        const std::int64_t seconds = position == 0xFFFFFFFFu ? -1 : static_cast<std::int64_t>(position / 1000u);
        const int r = theApp().decoder.PullBlock(seconds, static_cast<std::int16_t*>(buffer), count);
        if (result) *result = r;
        return 1;
    });
}

PLATFORM_EXPORT int32 BREVEXT_API brevextSoundStop(ulong32) {
    return guarded(1, [] {
        theApp().decoder.StopPlayback();
        return 1;
    });
}

// Closing does nothing. Playback ends through brevextSoundStop or the application object's
// destructor.
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundClose(ulong32) { return 1; }

PLATFORM_EXPORT int32 BREVEXT_API brevextIsImportOK(const char* path, ulong32* result) {
    return brevextIsSoundOK(path, result);
}

// jobEnd follows jobBegin on every path. The inner try keeps an exception from jobEnd itself from
// escaping. Author and title are copied out only after a successful import.
PLATFORM_EXPORT int32 BREVEXT_API brevextImportFile(ulong32, const char* vqfPath, const char* wavPath, ulong32, ulong32,
                                                    ulong32, BrevextWindow window, char* author, char* title) {
    CExtensionApp* app = nullptr;
    try {
        app = &theApp();
        app->jobBegin(window);
        int ok = 0;
        const JobProgress progress = app->progress();
        // With a null path the import is skipped and 0 returned, but the host still gets the begin
        // and end messages.
        if (vqfPath && wavPath) ok = app->decoder.ImportToWav(vqfPath, wavPath, &progress);
        if (ok) {
            const TvqHeader& h = app->decoder.header();
            copyOut(author, BREVEXT_IMPORT_TEXT_SIZE, h.author);
            copyOut(title, BREVEXT_IMPORT_TEXT_SIZE, h.title);
        }
        app->jobEnd();
        return ok ? 1 : 0;
    } catch (...) {
        try {
            if (app) app->jobEnd();
        } catch (...) {}
        return 0;
    }
}

PLATFORM_EXPORT int32 BREVEXT_API brevextExportInfo(BrevextExportFormatInfo* info) {
    if (info) fillExportFormatInfo(*info);
    return 1;
}

PLATFORM_EXPORT int32 BREVEXT_API brevextExportIsValidConfig(ulong32 samplingRate, ulong32 bitRate, ulong32 channels) {
    return exportConfigValid(samplingRate, bitRate, channels) ? 1 : 0;
}

PLATFORM_EXPORT int32 BREVEXT_API brevextExportSetting(BrevextExportSettings* settings) {
    return guarded(1, [&] {
        if (!settings) return 1;
        // The marker is read as signed, and a positive value means word[0] holds an earlier
        // choice. Otherwise the dialog opens with kModeUnset, which selects the standard button.
        const bool set = static_cast<int32>(settings->word[BREVEXT_SETTINGS_MARKER]) > 0;
        CEncodeModeDialog dialog(set ? settings->word[0] : static_cast<ulong32>(kModeUnset));
        // Only OK stores the mode and the marker. Cancel leaves the settings as they were.
        if (dialog.DoModal() == kIdOk) {
            settings->word[0] = dialog.chosenMode();
            settings->word[BREVEXT_SETTINGS_MARKER] = kSettingsSetMarker;
        }
        return 1;
    });
}

PLATFORM_EXPORT int32 BREVEXT_API brevextExportGetNowConfig(ulong32* samplingRate, ulong32* bitRate,
                                                            ulong32* channels) {
    if (samplingRate) *samplingRate = 44100;
    if (bitRate) *bitRate = 80;
    if (channels) *channels = 2;
    return 1;
}

PLATFORM_EXPORT int32 BREVEXT_API brevextExportFile(ulong32, const char* wavPath, const char* vqfPath,
                                                    ulong32 samplingRate, ulong32 bitRate, ulong32 channels,
                                                    BrevextWindow window, const BrevextExportTags* tags,
                                                    BrevextExportSettings* settings) {
    CExtensionApp* app = nullptr;
    try {
        app = &theApp();
        app->jobBegin(window);
        // A rate with no kHz code gives 0, so the export is skipped and 0 returned after the job
        // messages.
        const int32 code = rateCodeFromHz(samplingRate);
        const JobProgress progress = app->progress();
        int ok = 0;
        if (code != 0 && wavPath && vqfPath)
            ok = app->encoder.Export(wavPath, vqfPath, code, static_cast<int32>(channels), static_cast<int32>(bitRate),
                                     tags ? tags->bytes : nullptr,
                                     tags ? tags->bytes + BREVEXT_TAG_AUTHOR_OFFSET : nullptr, settings, &progress);
        app->jobEnd();
        return ok ? 1 : 0;
    } catch (...) {
        try {
            if (app) app->jobEnd();
        } catch (...) {}
        return 0;
    }
}

// No effects are offered, and every call reports failure.
PLATFORM_EXPORT int32 BREVEXT_API brevextEffectApply(ulong32, ulong32, ulong32, ulong32, ulong32, ulong32) { return 0; }

}  // extern "C"
