// The recorder's statuses (orbi.h) and the moves between them:
//
//   to 0 monitoring  from any status, at an open (the last device is gone)
//   to 2 armed       from 0 (a start)
//   to 3 recording   from 2 (the start level) and 4 (a continue)
//   to 4 paused      from 2 and 3
//   to 5 stopping    from 0, 2, 3, 4, 5, 6 (a stop, the automatic stop, the
//                    size limit, a write failure)
//   to 6 stopped     from 0, 2, 3, 4, 5, 6 (every buffer is back)
//   to 7 no device   from any status (the device reported its close)
#pragma once

#include "recplay/orbi.h"

#include <cstdint>

namespace orbi {

// True when the table allows the move.
bool recTransitionAllowed(std::uint16_t from, std::uint16_t to);

// The status with its moves checked. A move the table does not allow is a
// programming error: a debug build stops at it; otherwise it is refused (the
// status stays) and counted, where the tests look for it.
class RecStatus {
public:
    std::uint16_t get() const { return status_; }
    bool set(std::uint16_t to);
    // Moves refused since the library was loaded.
    static std::uint32_t refused();

private:
    std::uint16_t status_ = ORBI_STATUS_NO_DEVICE;
};

}  // namespace orbi
