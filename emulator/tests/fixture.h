// Helpers shared by the emulator's tests: sending CDBs and reading replies.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulator/virtual_drive.h"

namespace emulator_test {

using Bytes = std::vector<std::uint8_t>;
using emulator::Sense;
using emulator::VirtualDrive;

// Reads four bytes as a big-endian unsigned value.
inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
// Returns 32 bits so it compares directly with unsigned expressions such as 2u + 8 * 4.
inline std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 8) | p[1]; }

// Byte 5 (control) is always 0; b4 carries the allocation or parameter list length for the
// commands the tests send.
inline Bytes cdb6(std::uint8_t op, std::uint8_t b1 = 0, std::uint8_t b2 = 0, std::uint8_t b3 = 0, std::uint8_t b4 = 0) {
    return {op, b1, b2, b3, b4, 0};
}
inline Bytes cdb10(std::uint8_t op) {
    Bytes b(10, 0);
    b[0] = op;
    return b;
}
inline Bytes cdb12(std::uint8_t op) {
    Bytes b(12, 0);
    b[0] = op;
    return b;
}
// Writes big-endian at `at`; the caller must leave four bytes of room there.
inline void put32(Bytes& b, int at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}
inline void put16(Bytes& b, int at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

// A drive plus a sense buffer, with shorthand for the common commands.
struct Rig {
    VirtualDrive drive;
    // Eighteen bytes of fixed-format sense; lastSense reads the key at 2, the additional code at
    // 12 and its qualifier at 13.
    std::uint8_t sense[18] = {};
    explicit Rig(char model = '8') : drive(model) {}

    int in(const Bytes& cdb, Bytes& out) {
        return drive.execute(cdb, DRV_DIR_IN, out.data(), static_cast<std::uint32_t>(out.size()), sense);
    }
    int out(const Bytes& cdb, Bytes data) {
        return drive.execute(cdb, DRV_DIR_OUT, data.data(), static_cast<std::uint32_t>(data.size()), sense);
    }
    int none(const Bytes& cdb) { return drive.execute(cdb, DRV_DIR_NONE, nullptr, 0, sense); }
    // The key byte is compared whole, without masking its upper bits.
    Sense lastSense() const { return {sense[2], sense[12], sense[13]}; }

    // MODE SENSE(6) of a page with the list length the driver uses.
    Bytes modeSense(int page, int length) {
        Bytes b(static_cast<std::size_t>(length), 0);
        // A failing command marks the test but still returns the zeroed buffer.
        EXPECT_EQ(in(cdb6(0x1A, 0, static_cast<std::uint8_t>(page), 0, static_cast<std::uint8_t>(length)), b), 0);
        return b;
    }
    int modeSelect(Bytes list) {
        // Turns the header that MODE SENSE returned into a select header: bytes 0, 1 and 4 are
        // zeroed and byte 3 keeps the 8-byte block descriptor length.
        list[0] = list[1] = list[4] = 0;
        list[3] = 8;
        return out(cdb6(0x15, 0, 0, 0, static_cast<std::uint8_t>(list.size())), list);
    }
    int setBlockLength(std::uint32_t length) {
        // A 4-byte header plus an 8-byte block descriptor whose last three bytes hold the length;
        // 2352 becomes 00 09 30.
        Bytes list = {
            0, 0, 0, 8, 0, 0, 0, 0, 0, std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
        return out(cdb6(0x15, 0, 0, 0, 12), list);
    }
    int selectTrack(int track) {
        Bytes l = modeSense(0x22, 44);
        // Byte 18 of the disc page is the track selector the drive reads back on select.
        l[12 + 18] = static_cast<std::uint8_t>(track);
        return modeSelect(l);
    }
    Bytes toc(int formatBits, int number, int length, bool msf = false) {
        Bytes c = cdb10(0x43);
        // Byte 1 bit 1 asks for addresses in minutes/seconds/frames.
        c[1] = msf ? 2 : 0;
        c[6] = static_cast<std::uint8_t>(number);
        put16(c, 7, static_cast<std::uint32_t>(length));
        c[9] = static_cast<std::uint8_t>(formatBits);
        Bytes b(static_cast<std::size_t>(length), 0);
        EXPECT_EQ(in(c, b), 0);
        return b;
    }
    int subChannel(int format, int track, Bytes& out) {
        Bytes c = cdb10(0x42);
        // Byte 2 value 0x40 asks for sub-channel data rather than the header alone.
        c[2] = 0x40;
        c[3] = static_cast<std::uint8_t>(format);
        c[6] = static_cast<std::uint8_t>(track);
        put16(c, 7, static_cast<std::uint32_t>(out.size()));
        return in(c, out);
    }
    int read10(std::uint32_t lba, std::uint16_t blocks, Bytes& out) {
        Bytes c = cdb10(0x28);
        put32(c, 2, lba);
        put16(c, 7, blocks);
        return in(c, out);
    }
    int readCdda(std::uint32_t lba, std::uint32_t blocks, Bytes& out) {
        Bytes c = cdb12(0xD8);
        put32(c, 2, lba);
        put32(c, 6, blocks);
        return in(c, out);
    }
    int write(const Bytes& data) {
        Bytes c = cdb10(0xE1);
        std::uint32_t n = static_cast<std::uint32_t>(data.size());
        // The byte count spans 21 bits: the low 5 bits of byte 1, then bytes 2 and 3.
        c[1] = std::uint8_t((n >> 16) & 0x1F);
        c[2] = std::uint8_t(n >> 8);
        c[3] = std::uint8_t(n);
        return out(c, data);
    }
};

// The raw sector a disc holds at an address.
inline Bytes rawAt(const emulator::Disc& d, std::int32_t lba) {
    // kRawSector bytes, filled from the disc with no sub-channel output.
    Bytes raw(emulator::kRawSector);
    EXPECT_TRUE(d.readRaw(lba, raw.data(), nullptr)) << lba;
    return raw;
}

}  // namespace emulator_test
