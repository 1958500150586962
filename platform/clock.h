// The millisecond clock the libraries use where the C run time's clock() was
// used: milliseconds since the process started (wall time, as that clock
// counts on Windows), wrapping at 32 bits.
#pragma once

#include "platform/abi.h"

namespace platform {

ulong32 ClockMs();

}  // namespace platform
