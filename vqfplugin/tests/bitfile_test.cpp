/*
 * Checks the bit file and its pool. The bit file reads and writes most significant bit first and
 * pads the last byte with zero bits. Its fit flag is returned by WriteBits. Seeks are relative and
 * may cross 1024-byte blocks in either direction. The pool has fifty slots and reuses freed ones.
 */
#include "vqfplugin/bitfile.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/testing.h"

using namespace harmel;

namespace {

using testing_support::TempDir;
using testing_support::readFile;
using testing_support::writeFile;

TEST(BitFileTest, ReadsMostSignificantBitFirst) {
    TempDir dir;
    writeFile(dir.file("ab.bin"), {0xAB, 0xCD});
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("ab.bin"), "rb");
    ASSERT_NE(f, nullptr);
    std::uint32_t v = 0;
    // 0xAB 0xCD read as 12 bits gives 0xABC. Only 4 bits remain after that, so the 8-bit read
    // returns 4 with the bits left-aligned (0xD becomes 0xD0). The next read returns 0 at the end.
    EXPECT_EQ(f->ReadBits(12, &v), 12);
    EXPECT_EQ(v, 0xABCu);
    EXPECT_EQ(f->ReadBits(8, &v), 4);
    EXPECT_EQ(v, 0xD0u);
    EXPECT_EQ(f->ReadBits(8, &v), 0);
    pool.CloseBitFile(f);
}

TEST(BitFileTest, WritesAndPadsTheLastByte) {
    TempDir dir;
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("w.bin"), "wb");
    ASSERT_NE(f, nullptr);
    // WriteBits returns true only when the value does not fit. Here 1, 00 and 00101 fill one byte:
    // 10000101 = 0x85.
    EXPECT_FALSE(f->WriteBits(1, 1));
    EXPECT_FALSE(f->WriteBits(0, 2));
    EXPECT_FALSE(f->WriteBits(5, 5));
    pool.CloseBitFile(f);
    EXPECT_EQ(readFile(dir.file("w.bin")), (std::vector<std::uint8_t>{0x85}));
}

TEST(BitFileTest, FitFlagComparesAsSignedAndWritesLowBits) {
    TempDir dir;
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("w.bin"), "wb");
    ASSERT_NE(f, nullptr);
    // Traced, the bits 1, 111 and 0000 make 0xF0, then 0x7FFFFFFF in 32 bits adds 7F FF FF FF.
    EXPECT_TRUE(f->WriteBits(3, 1));    // low bit 1 written
    EXPECT_FALSE(f->WriteBits(-1, 3));  // negative never "does not fit": 111
    EXPECT_TRUE(f->WriteBits(16, 4));   // 0000
    EXPECT_FALSE(f->WriteBits(0x7FFFFFFF, 32));
    pool.CloseBitFile(f);
    EXPECT_EQ(readFile(dir.file("w.bin")), (std::vector<std::uint8_t>{0xF0, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(BitFileTest, CrossesBlocksAndSeeksBackwards) {
    TempDir dir;
    // 3000 bytes: byte i holds i mod 251, so every block differs.
    std::vector<std::uint8_t> bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    writeFile(dir.file("big.bin"), bytes);
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("big.bin"), "rb");
    ASSERT_NE(f, nullptr);

    std::uint32_t v = 0;
    // Read to 4 bits before the first block boundary, then 12 bits across it.
    ASSERT_EQ(f->SeekBits(8192 - 4), 0);
    EXPECT_EQ(f->ReadBits(12, &v), 12);
    const std::uint32_t expected = ((bytes[1023] & 0x0Fu) << 8) | bytes[1024];
    EXPECT_EQ(v, expected);

    // Now in the second block; go back 20 bytes and 3 bits, into the first.
    ASSERT_EQ(f->SeekBits(-(12 + 20 * 8)), 0);
    EXPECT_EQ(f->ReadBits(16, &v), 16);
    // The exact value: bits 8192-4-160 .. +16, i.e. from bit 8028.
    const std::size_t bit = 8192 - 4 - 160;
    std::uint32_t ref = 0;
    for (std::size_t b = bit; b < bit + 16; ++b) ref = (ref << 1) | ((bytes[b / 8] >> (7 - b % 8)) & 1u);
    EXPECT_EQ(v, ref);

    // Forward into the third block, a partial one, then off its end.
    ASSERT_EQ(f->SeekBits(2 * 8192 - (bit + 16)), 0);
    EXPECT_EQ(f->ReadBits(8, &v), 8);
    EXPECT_EQ(v, bytes[2048]);
    // A seek to before the file's start returns an error code (131) instead of 0.
    EXPECT_EQ(f->SeekBits(-100000), 131);
    pool.CloseBitFile(f);
}

TEST(BitFileTest, WriteFileCannotSeekAndBlocksAreFlushed) {
    TempDir dir;
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("w.bin"), "wb");
    ASSERT_NE(f, nullptr);
    // 1030 bytes cross the first block boundary at byte 1024, so writing a full block and a
    // partial one is exercised.
    for (int i = 0; i < 1030; ++i) f->WriteBits(i & 0xFF, 8);
    EXPECT_EQ(f->SeekBits(-8), 2);
    // The 4 bits 1010 are padded with zero bits on close, giving 0xA0 as byte 1030 of a 1031-byte
    // file.
    f->WriteBits(0xA, 4);
    pool.CloseBitFile(f);
    auto out = readFile(dir.file("w.bin"));
    ASSERT_EQ(out.size(), 1031u);
    EXPECT_EQ(out[1023], 0xFF);
    EXPECT_EQ(out[1024], 0x00);
    // Byte i holds i & 0xFF, so byte 1029 is 5.
    EXPECT_EQ(out[1029], 5);
    EXPECT_EQ(out[1030], 0xA0);
}

TEST(BitFileTest, PoolHoldsFiftyFiles) {
    TempDir dir;
    writeFile(dir.file("x"), {1});
    CBitFilePool pool;
    std::vector<CBitFile*> open;
    for (int i = 0; i < 50; ++i) {
        open.push_back(pool.OpenBitFile(dir.file("x"), "rb"));
        ASSERT_NE(open.back(), nullptr);
        // Slots are handed out in order from 0 to 49; a 51st open fails, and a freed slot (7) is
        // handed out again.
        EXPECT_EQ(open.back()->slot(), i);
    }
    EXPECT_EQ(pool.OpenBitFile(dir.file("x"), "rb"), nullptr);
    pool.CloseBitFile(open[7]);
    CBitFile* again = pool.OpenBitFile(dir.file("x"), "rb");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->slot(), 7);
    // An open that fails takes no slot, so the count stays at 50.
    EXPECT_EQ(pool.OpenBitFile(dir.file("missing"), "rb"), nullptr);
    EXPECT_EQ(pool.openCount(), 50);
}

TEST(BitFileTest, ReadCharsStopsAtAPartialCharacter) {
    TempDir dir;
    writeFile(dir.file("t"), {'D', 'A', 'T'});
    CBitFilePool pool;
    CBitFile* f = pool.OpenBitFile(dir.file("t"), "rb");
    ASSERT_NE(f, nullptr);
    std::uint32_t v;
    f->ReadBits(4, &v);
    char buf[8];
    // After 4 bits are consumed, 20 bits remain: two whole characters are read, the partial third
    // is dropped, and the buffer is terminated after them.
    EXPECT_EQ(f->ReadChars(buf, 4), 2);
    EXPECT_EQ(buf[2], '\0');
    pool.CloseBitFile(f);
}

}  // namespace
