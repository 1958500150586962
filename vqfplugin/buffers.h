// The plug-in's codec buffers (one frame of floats and of samples per export,
// import or playback): allocated zeroed, with a failed allocation (or one the
// file layer's fault injection fails) reported as false instead of thrown.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "platform/fault_injection.h"

namespace harmel {

template <class T>
bool allocateZeroed(std::vector<T>& v, std::size_t n) {
    if (platform::fault::allocationFails()) return false;
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace harmel
