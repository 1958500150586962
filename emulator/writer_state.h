// What the virtual drive keeps while a track or a disc-at-once session is
// being written (internal to the emulator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/virtual_drive.h"

namespace emulator {

struct VirtualDrive::WriterState {
    // Track-at-once: one open track.
    bool trackOpen = false;
    bool test = false;  // opened while page 0x20 asked for a test write
    int number = 0;
    int mode = 0;
    std::uint8_t control = 0;
    std::int32_t pregap = 150;
    std::int32_t start = 0;
    std::int32_t written = 0;  // blocks received
    std::vector<std::uint8_t> raw;

    // Disc-at-once: the session described by the cue sheet.
    struct DaoTrack {
        int number = 0;
        int mode = 0;
        int hostSize = kRawSector;  // bytes per block the host sends
        std::uint8_t control = 0;
        std::int32_t pregap = 0;
        std::int32_t start = 0;  // cue address (from -150)
        std::int32_t length = 0;
        std::string isrc;
        std::vector<std::uint8_t> raw;
        std::int32_t written = 0;
    };
    bool dao = false;
    bool daoTest = false;
    std::vector<DaoTrack> daoTracks;
    std::string daoMcn;
    std::int32_t daoLeadOut = 0;
    std::int32_t daoBase = 0;           // disc address of cue address 0
    std::uint64_t leadInLeft = 0;       // bytes of lead-in subcode still expected
    std::vector<std::uint8_t> leadIn;   // the received lead-in subcode
    std::size_t daoCurrent = 0;         // track receiving data
    std::vector<std::uint8_t> partial;  // bytes of an incomplete host block
};

}  // namespace emulator
