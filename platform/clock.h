// The millisecond clock the libraries use where the C run time's clock() was
// used: milliseconds since the process started (wall time, as that clock
// counts on Windows), wrapping at 32 bits.
#pragma once

#include "platform/abi.h"

namespace platform {

ulong32 clockMs();

// Tests replace the clock (null restores the real one). Default visibility, so
// a test reaches the copy inside the library it drives.
PLATFORM_EXPORT void SetClockForTesting(ulong32 (*clock)());

}  // namespace platform
