// A shared library that links the wave file library, for the test that each
// library has its own lastSystemError. SLOT_PREFIX names its two exports.
#include "platform/abi.h"
#include "wavefile/wavefile.h"

#define SLOT_CAT2(a, b) a##b
#define SLOT_CAT(a, b) SLOT_CAT2(a, b)

extern "C" PLATFORM_EXPORT void SLOT_CAT(SLOT_PREFIX, _clear)() { lastSystemError = 0; }

// Opens a missing file through the library, which records the error.
extern "C" PLATFORM_EXPORT ulong32 SLOT_CAT(SLOT_PREFIX, _open_missing)(const char* path) {
    WaveFile w;
    w.Open(path, 0);
    return lastSystemError;
}
