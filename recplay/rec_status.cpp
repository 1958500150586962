// The recorder's status table (see rec_status.h).
#include "recplay/rec_status.h"

#include "recplay/orbi.h"

#include <atomic>
#include <cassert>

namespace orbi {

namespace {

// Eight statuses, 0 to 7, size the table; any value from this count up has no row.
constexpr std::uint16_t kStatuses = 8;
constexpr unsigned statusBit(std::uint16_t s) { return 1u << s; }
constexpr unsigned kAnyRecorderStatus = statusBit(ORBI_STATUS_OPEN) | statusBit(ORBI_STATUS_ARMED) |
                                        statusBit(ORBI_STATUS_RECORDING) | statusBit(ORBI_STATUS_PAUSED) |
                                        statusBit(ORBI_STATUS_DRAINING) | statusBit(ORBI_STATUS_STOPPED) |
                                        statusBit(ORBI_STATUS_NO_DEVICE);
// While a device is open.
constexpr unsigned kDeviceOpen = kAnyRecorderStatus & ~statusBit(ORBI_STATUS_NO_DEVICE);

// For each status, the statuses it may be reached from.
constexpr unsigned kReachedFrom[kStatuses] = {
    /* 0 monitoring */ kAnyRecorderStatus,
    /* 1 (playback) */ 0,
    /* 2 armed      */ statusBit(ORBI_STATUS_OPEN),
    /* 3 recording  */ statusBit(ORBI_STATUS_ARMED) | statusBit(ORBI_STATUS_PAUSED),
    /* 4 paused     */ statusBit(ORBI_STATUS_ARMED) | statusBit(ORBI_STATUS_RECORDING),
    /* 5 stopping   */ kDeviceOpen,
    /* 6 stopped    */ kDeviceOpen,
    /* 7 no device  */ kAnyRecorderStatus,
};

// Shared by every RecStatus and never reset, so the count covers all refused moves since load.
std::atomic<std::uint32_t> g_refused{0};

}  // namespace

bool recTransitionAllowed(std::uint16_t from, std::uint16_t to) {
    // Values out of range are refused here, before statusBit would shift by them.
    if (from >= kStatuses || to >= kStatuses) return false;
    // A move is allowed when the source's bit is set in the target's row: from armed (2) to
    // recording (3) passes, since row 3 holds bits 2 and 4, while from monitoring (0) to recording
    // is refused.
    return (kReachedFrom[to] & statusBit(from)) != 0;
}

bool RecStatus::set(std::uint16_t to) {
    const bool allowed = recTransitionAllowed(status_, to);
    // Debug builds stop here; with NDEBUG the move is refused, counted and the status kept.
    assert(allowed && "recorder status move not in the table");
    if (!allowed) {
        g_refused.fetch_add(1);
        return false;
    }
    status_ = to;
    return true;
}

std::uint32_t RecStatus::refused() { return g_refused.load(); }

}  // namespace orbi
