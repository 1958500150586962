// Harmel, the VQF plug-in: the extension interface a host finds by name.
//
// Every export uses the Windows API calling convention on 32-bit Windows
// (BREVEXT_API) and C linkage, and returns 1 for success and 0 for failure.
// Records are sequences of 32-bit words; on 32-bit targets word n sits at
// byte 4 x n. Text references point at constant text inside the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"
#include "platform/host_window.h"

#if defined(_WIN32) && !defined(_WIN64)
#define BREVEXT_API __stdcall
#else
#define BREVEXT_API
#endif

extern "C" {

// A host window: the handle a host passes for its job and progress windows.
typedef PlatformHostWindow* BrevextWindow;

// Messages sent to host windows during an import or export.
enum : std::uint32_t {
    BREVEXT_MSG_PROGRESS_START = 0x600,  // wParam total steps, lParam &progress window variable
    BREVEXT_MSG_PROGRESS_STEP = 0x601,   // wParam step, lParam &32-bit stop variable
    BREVEXT_MSG_JOB_BEGIN = 0x602,
    BREVEXT_MSG_JOB_END = 0x603,
};

enum : ulong32 { BREVEXT_INTERFACE_VERSION = 0x30000 };

typedef struct BrevextHostInfo {
    ulong32 word[4];
    ulong32 interfaceVersion;  // word 4
} BrevextHostInfo;

typedef struct BrevextExtensionInfo {
    ulong32 code;              // 0x420
    ulong32 reserved;          // 0
    const char* maker;         // "DUNAVELT"
    const char* name;          // "TwinVQ"
    const char* description;   // "TwinVQ"
    ulong32 interfaceVersion;  // 0x30000
    ulong32 word6;             // 7
    ulong32 word7;             // 1
    const char* formatName;    // "VQF"
} BrevextExtensionInfo;

typedef struct BrevextSoundInfo {
    ulong32 word0, word1;    // not touched
    const char* formatName;  // "TWIN-VQ"
    ulong32 samplingRate;    // Hz
    ulong32 bitsPerSample;   // 16
    ulong32 channels;
    ulong32 length;  // samples per channel: whole seconds x rate
} BrevextSoundInfo;

enum { BREVEXT_SOUNDTAGS_SIZE = 524, BREVEXT_TAG_AUTHOR_OFFSET = 128 };
typedef struct BrevextSoundTags {
    char bytes[BREVEXT_SOUNDTAGS_SIZE];  // title at 0, author at 128
} BrevextSoundTags;

typedef struct BrevextSoundStatus {
    ulong32 word0;  // not touched
    ulong32 word1;  // 0
    ulong32 word2;  // 2
    ulong32 word3;  // 44100
} BrevextSoundStatus;

typedef struct BrevextExportFormatInfo {
    ulong32 size;             // 48
    ulong32 reserved;         // 0
    const char* formatName;   // "VQF"
    ulong32 bitRateCount;     // 14
    const ulong32* bitRates;  // kbit/s
    const char* const* bitRateLabels;
    ulong32 channelCount;     // 2
    const ulong32* channels;  // 2, 1
    const char* const* channelLabels;
    ulong32 samplingRateCount;     // 4
    const ulong32* samplingRates;  // Hz
    const char* const* samplingRateLabels;
} BrevextExportFormatInfo;

// Kept by the host between calls: word 0 the encoder mode, word 65 the set
// marker (above 0 once a mode was stored).
enum { BREVEXT_SETTINGS_WORDS = 66, BREVEXT_SETTINGS_MARKER = 65 };
typedef struct BrevextExportSettings {
    ulong32 word[BREVEXT_SETTINGS_WORDS];
} BrevextExportSettings;

// Title at byte 0 and author at byte 128, zero-terminated.
typedef struct BrevextExportTags {
    char bytes[256];
} BrevextExportTags;

PLATFORM_EXPORT int32 BREVEXT_API brevextAbout(BrevextWindow window);
PLATFORM_EXPORT int32 BREVEXT_API brevextNegotiate(const BrevextHostInfo* host, BrevextExtensionInfo* info);
PLATFORM_EXPORT int32 BREVEXT_API brevextBeginConnection(ulong32 a, ulong32 b, ulong32 c);
PLATFORM_EXPORT int32 BREVEXT_API brevextInitialize(ulong32 a, ulong32 b, ulong32 c);
PLATFORM_EXPORT int32 BREVEXT_API brevextEndConnection(void);
PLATFORM_EXPORT int32 BREVEXT_API brevextFinalize(void);
PLATFORM_EXPORT int32 BREVEXT_API brevextIsSoundOK(const char* path, ulong32* result);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundOpen(const char* path);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundInfo(ulong32 unused, BrevextSoundInfo* info, BrevextSoundTags* tags);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundPlay(ulong32 a, ulong32 b, ulong32 c);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundStatus(ulong32 unused, BrevextSoundStatus* status);
// position: milliseconds, or 0xFFFFFFFF to continue; buffer: 8192 bytes;
// count: samples (in/out); result: 0, or -1 at the end of the sound.
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundGetPCMData(ulong32 position, void* buffer, ulong32* count, int32* result);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundStop(ulong32 unused);
PLATFORM_EXPORT int32 BREVEXT_API brevextSoundClose(ulong32 unused);
PLATFORM_EXPORT int32 BREVEXT_API brevextIsImportOK(const char* path, ulong32* result);
// author and title: host buffers of BREVEXT_IMPORT_TEXT_SIZE bytes each.
enum { BREVEXT_IMPORT_TEXT_SIZE = 128 };
PLATFORM_EXPORT int32 BREVEXT_API brevextImportFile(ulong32 unused, const char* vqfPath, const char* wavPath, ulong32 a,
                                                    ulong32 b, ulong32 c, BrevextWindow window, char* author,
                                                    char* title);
PLATFORM_EXPORT int32 BREVEXT_API brevextExportInfo(BrevextExportFormatInfo* info);
PLATFORM_EXPORT int32 BREVEXT_API brevextExportIsValidConfig(ulong32 samplingRate, ulong32 bitRate, ulong32 channels);
PLATFORM_EXPORT int32 BREVEXT_API brevextExportSetting(BrevextExportSettings* settings);
PLATFORM_EXPORT int32 BREVEXT_API brevextExportGetNowConfig(ulong32* samplingRate, ulong32* bitRate, ulong32* channels);
PLATFORM_EXPORT int32 BREVEXT_API brevextExportFile(ulong32 unused, const char* wavPath, const char* vqfPath,
                                                    ulong32 samplingRate, ulong32 bitRate, ulong32 channels,
                                                    BrevextWindow window, const BrevextExportTags* tags,
                                                    BrevextExportSettings* settings);
PLATFORM_EXPORT int32 BREVEXT_API brevextEffectApply(ulong32 a, ulong32 b, ulong32 c, ulong32 d, ulong32 e, ulong32 f);

}  // extern "C"

#if defined(__cplusplus)
// On 32-bit targets word n of every record sits at byte 4 x n.
static_assert(!PLATFORM_PTR32 || sizeof(BrevextExtensionInfo) == 36, "ExtensionInfo: 9 words");
static_assert(!PLATFORM_PTR32 || offsetof(BrevextExtensionInfo, formatName) == 32, "ExtensionInfo: word 8");
static_assert(!PLATFORM_PTR32 || offsetof(BrevextSoundInfo, length) == 24, "SoundInfo: word 6");
static_assert(!PLATFORM_PTR32 || sizeof(BrevextExportFormatInfo) == 48, "ExportFormatInfo: 12 words");
static_assert(!PLATFORM_PTR32 || offsetof(BrevextExportFormatInfo, samplingRateLabels) == 44,
              "ExportFormatInfo: word 11");
static_assert(offsetof(BrevextHostInfo, interfaceVersion) == 16, "HostInfo: word 4");
static_assert(offsetof(BrevextSoundStatus, word3) == 12, "SoundStatus: word 3");
static_assert(offsetof(BrevextExportSettings, word[BREVEXT_SETTINGS_MARKER]) == 260, "ExportSettings marker");
static_assert(sizeof(BrevextSoundTags) == 524, "SoundTags size");
#endif
