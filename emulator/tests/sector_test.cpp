// Data sectors the drive writes: sync, header, EDC and the P/Q parity checked
// against the parity-check equations of the CD-ROM sector format, computed
// here independently (bit-wise arithmetic, no tables).
#include <gtest/gtest.h>

#include <vector>

#include "emulator/virtual_drive.h"

namespace {

std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

std::uint8_t gfPow2(int n) {
    std::uint8_t r = 1;
    for (int i = 0; i < n; ++i) r = gfMul(r, 2);
    return r;
}

// Syndromes of one codeword: sum of the bytes and sum of byte_k * alpha^(n-1-k).
std::pair<std::uint8_t, std::uint8_t> syndromes(const std::vector<std::uint8_t>& word) {
    std::uint8_t s0 = 0, s1 = 0;
    int n = static_cast<int>(word.size());
    for (int k = 0; k < n; ++k) {
        s0 ^= word[static_cast<std::size_t>(k)];
        s1 ^= gfMul(word[static_cast<std::size_t>(k)], gfPow2(n - 1 - k));
    }
    return {s0, s1};
}

// CRC over bytes, least significant bit first, polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), bit by bit.
std::uint32_t crcBits(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xD8018001u : crc >> 1;
    }
    return crc;
}

}  // namespace

TEST(Sector, ModeOneSectorsSatisfyEdcAndBothParityChecks) {
    for (std::int32_t lba : {-150, 0, 4499, 200000}) {
        std::vector<std::uint8_t> user(2048);
        emulator::patternPayload(9, lba, user.data(), 2048);
        std::vector<std::uint8_t> s(2352);
        emulator::buildDataSector(lba, 1, user.data(), 2048, s.data());
        EXPECT_EQ(s[0], 0x00);
        EXPECT_TRUE(std::all_of(s.begin() + 1, s.begin() + 11, [](std::uint8_t v) { return v == 0xFF; }));
        EXPECT_EQ(s[11], 0x00);
        std::uint8_t m, sec, f;
        emulator::lbaToMsf(lba, &m, &sec, &f);
        EXPECT_EQ(s[12], emulator::bcd(m));
        EXPECT_EQ(s[13], emulator::bcd(sec));
        EXPECT_EQ(s[14], emulator::bcd(f));
        EXPECT_EQ(s[15], 1);
        EXPECT_TRUE(std::equal(user.begin(), user.end(), s.begin() + 16));
        // EDC: the CRC of everything up to and including the stored EDC is 0.
        EXPECT_EQ(crcBits(s.data(), 2068), 0u) << lba;
        EXPECT_TRUE(std::all_of(s.begin() + 2068, s.begin() + 2076, [](std::uint8_t v) { return v == 0; }));
        // P: 86 columns of 24 bytes from the header on, parity at 2076/2162.
        const std::uint8_t* h = s.data() + 12;
        for (int col = 0; col < 86; ++col) {
            std::vector<std::uint8_t> w;
            for (int k = 0; k < 24; ++k) w.push_back(h[col + 86 * k]);
            w.push_back(s[static_cast<std::size_t>(2076 + col)]);
            w.push_back(s[static_cast<std::size_t>(2076 + 86 + col)]);
            auto [s0, s1] = syndromes(w);
            ASSERT_EQ(s0, 0) << "P column " << col;
            ASSERT_EQ(s1, 0) << "P column " << col;
        }
        // Q: 52 diagonals of 43 bytes over header, data and P parity, parity at 2248/2300.
        for (int diag = 0; diag < 52; ++diag) {
            std::vector<std::uint8_t> w;
            for (int k = 0; k < 43; ++k) {
                int index = ((diag >> 1) * 86 + (diag & 1) + 88 * k) % (52 * 43);
                w.push_back(h[index]);
            }
            w.push_back(s[static_cast<std::size_t>(2248 + diag)]);
            w.push_back(s[static_cast<std::size_t>(2248 + 52 + diag)]);
            auto [s0, s1] = syndromes(w);
            ASSERT_EQ(s0, 0) << "Q diagonal " << diag;
            ASSERT_EQ(s1, 0) << "Q diagonal " << diag;
        }
    }
}

TEST(Sector, ModeTwoSectorsCarryTheirDataAfterTheHeader) {
    std::vector<std::uint8_t> user(2336, 0x5A);
    std::vector<std::uint8_t> s(2352);
    emulator::buildDataSector(0, 2, user.data(), 2336, s.data());
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x00);
    EXPECT_EQ(s[15], 2);
    EXPECT_TRUE(std::all_of(s.begin() + 16, s.end(), [](std::uint8_t v) { return v == 0x5A; }));
}
