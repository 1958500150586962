// The drive protocol's names (cdrdriver/protocol.h, shared with the driver)
// as the virtual drive's sources use them, and the sense data it answers
// with. Internal to the emulator.
#pragma once

#include "cdrdriver/protocol.h"
#include "emulator/virtual_drive.h"

namespace emulator {

namespace op = tarrow::protocol::op;
namespace cdbf = tarrow::protocol::cdb;
namespace mode = tarrow::protocol::mode;
namespace disc_page = tarrow::protocol::disc_page;
namespace track_page = tarrow::protocol::track_page;
namespace write_page = tarrow::protocol::write_page;
namespace speed_page = tarrow::protocol::speed_page;
namespace sense = tarrow::protocol::sense;
namespace toc = tarrow::protocol::toc;
namespace sub = tarrow::protocol::subchannel;
namespace cue = tarrow::protocol::cue;
namespace cdtext = tarrow::protocol::cdtext;
namespace inquiry = tarrow::protocol::inquiry;
using tarrow::protocol::be16;
using tarrow::protocol::be24;
using tarrow::protocol::be32;
using tarrow::protocol::putBe16;
using tarrow::protocol::putBe24;
using tarrow::protocol::putBe32;

// CHECK CONDITION answers: sense key, additional sense code and qualifier.
inline constexpr Sense kNoMedium{sense::kNotReady, sense::kAscNoMedium, 0x00};
inline constexpr Sense kBecomingReady{sense::kNotReady, sense::kAscNotReady, 0x01};
inline constexpr Sense kInvalidOpcode{sense::kIllegalRequest, sense::kAscInvalidOpcode, 0x00};
inline constexpr Sense kInvalidCdbField{sense::kIllegalRequest, sense::kAscInvalidCdbField, 0x00};
inline constexpr Sense kInvalidListField{sense::kIllegalRequest, sense::kAscInvalidListField, 0x00};
inline constexpr Sense kListLength{sense::kIllegalRequest, sense::kAscParameterListLength, 0x00};
inline constexpr Sense kOutOfRange{sense::kIllegalRequest, sense::kAscOutOfRange, 0x00};
inline constexpr Sense kIllegalMode{sense::kIllegalRequest, sense::kAscIllegalMode, 0x00};
inline constexpr Sense kRemovalPrevented{sense::kIllegalRequest, sense::kAscRemovalPrevented, 0x02};
inline constexpr Sense kSequence{sense::kIllegalRequest, sense::kAscSequenceError, 0x00};
inline constexpr Sense kUnrecoveredRead{sense::kMediumError, sense::kAscReadError, 0x00};

// A command that carries data to the drive, with a buffer.
inline bool dataOut(const ScsiCommand& c) {
    return (c.direction == DRV_DIR_OUT || c.direction == DRV_DIR_OUT_BLOCKS) && c.data != nullptr;
}

}  // namespace emulator
