/*
 * Tests the raw and container chunk classes. Writes go through PutInteger, Append, AppendString
 * and AddSubChunk, and reads go through one read position. ReadString, ReadBytes, ReadInteger and
 * GetSubChunk advance that position, Rewind resets it, and a copy keeps it. AddSubChunk frames a
 * child as a four-byte id, a four-byte big-endian size and the data. GetSubChunk parses the same
 * framing back, returning null at a clean end and throwing on a truncated sub-chunk.
 */
#include "vqfplugin/chunk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace harmel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps raw bytes in a container so GetSubChunk can parse them; the twelve-character id plays no
// part in the parsing.
CChunkChunk containerOf(const Bytes& data) {
    CChunkChunk c("IDIDIDIDIDID");
    c.Append(data);
    return c;
}

// Only the lowest `width` bytes are kept, highest first: 258 is 0x0102, so width 4 gives 00 00 01
// 02, width 1 of 511 (0x1FF) keeps 0xFF, and width 0 writes nothing.
TEST(ChunkTest, PutIntegerWritesLowBytesMostSignificantFirst) {
    const struct {
        std::uint32_t value;
        int width;
        Bytes expected;
    } cases[] = {
        {258, 4, {0x00, 0x00, 0x01, 0x02}},
        {258, 2, {0x01, 0x02}},
        {511, 1, {0xFF}},
        {0x12345678, 3, {0x34, 0x56, 0x78}},
        {7, 0, {}},
    };
    for (const auto& c : cases) {
        CChunk chunk("TEST");
        chunk.PutInteger(c.value, c.width);
        EXPECT_EQ(chunk.getData(), c.expected) << c.value << " width " << c.width;
    }
    CChunk chunk("TEST");
    // A width above 4 throws err_FailPut and leaves the data empty.
    EXPECT_THROW(chunk.PutInteger(1, 5), CChunk::err_FailPut);
    EXPECT_EQ(chunk.getSize(), 0u);
}

TEST(ChunkTest, AddSubChunkFramesIdSizeAndData) {
    CChunk child("NAME");
    child.Append(Bytes{0x61, 0x62, 0x63});
    CChunkChunk parent("IDIDIDIDIDID");
    parent.AddSubChunk(child);
    // The size 3 goes into four big-endian bytes between the id and the payload, and the child
    // itself is left as it was.
    EXPECT_EQ(parent.getData(), (Bytes{0x4E, 0x41, 0x4D, 0x45, 0, 0, 0, 3, 0x61, 0x62, 0x63}));
    EXPECT_EQ(child.getSize(), 3u);
}

TEST(ChunkTest, GetSubChunkParsesBackToBackAndEndsQuietly) {
    // "AAAA" size 0, "BBBB" size 2 "xy", "CCCC" with the top bit set, then 2
    // stray bytes that are shorter than an id.
    Bytes data = {'A', 'A', 'A', 'A', 0,   0,   0,   0,   'B',  'B', 'B', 'B', 0,   0,
                  0,   2,   'x', 'y', 'C', 'C', 'C', 'C', 0x80, 0,   0,   5,   'D', 'D'};
    CChunkChunk c = containerOf(data);
    std::vector<std::pair<std::string, Bytes>> got;
    // GetSubChunk returns null once nothing parseable is left, which ends the loop; the 4 matches
    // the four-byte ids in the data.
    while (auto sub = c.GetSubChunk(4)) {
        EXPECT_EQ(sub->GetTypeName(), "Raw");
        got.emplace_back(sub->GetName(), sub->getData());
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<std::string, Bytes>{"AAAA", {}}));
    EXPECT_EQ(got[1], (std::pair<std::string, Bytes>{"BBBB", {'x', 'y'}}));
    // The sub-chunk whose size has the top bit set comes back with no data, and parsing then stops
    // without throwing.
    EXPECT_EQ(got[2], (std::pair<std::string, Bytes>{"CCCC", {}}));

    CChunkChunk empty = containerOf({});
    EXPECT_EQ(empty.GetSubChunk(4), nullptr);
}

TEST(ChunkTest, TruncatedSubChunkThrows) {
    Bytes data = {'N', 'A', 'M', 'E', 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CChunkChunk c = containerOf(data);
    // The size says 10 but only 9 bytes follow, so the call throws, with the read position left
    // after the 4-byte id and the 4-byte size.
    EXPECT_THROW(c.GetSubChunk(4), CChunkChunk::err_FailGetChunk);
    EXPECT_EQ(c.getReadPosition(), 8u);  // left after the size field

    // An id with a size field cut short is damaged too.
    CChunkChunk cut = containerOf({'N', 'A', 'M', 'E', 0, 0});
    // Unlike stray bytes shorter than an id, a full id followed by a partial size field throws
    // instead of ending quietly.
    EXPECT_THROW(cut.GetSubChunk(4), CChunkChunk::err_FailGetChunk);
}

// A count of 0 means "the rest"; a read that does not fit returns empty without moving; GetText
// ignores the position; Rewind sets it back to 0.
TEST(ChunkTest, ReadPositionRules) {
    CChunk c("TEST");
    c.AppendString(std::string("ab\0cdef", 7));
    EXPECT_EQ(c.ReadString(3), std::string("ab\0", 3));  // zero bytes are part of it
    EXPECT_EQ(c.ReadString(0), "");                      // whole size no longer fits
    EXPECT_EQ(c.ReadString(5), "");                      // only 4 left: nothing moves
    EXPECT_EQ(c.ReadBytes(2), (Bytes{'c', 'd'}));
    EXPECT_EQ(c.ReadBytes(3), Bytes{});
    EXPECT_EQ(c.ReadBytes(0), (Bytes{'e', 'f'}));
    EXPECT_EQ(c.GetText(), std::string("ab\0cdef", 7));
    c.Rewind();
    EXPECT_EQ(c.ReadString(0), std::string("ab\0cdef", 7));

    CChunk n("NUMS");
    n.PutInteger(0x01020304, 4);
    n.PutInteger(0xABCD, 2);
    EXPECT_EQ(n.ReadInteger(4), 0x01020304u);
    // A read from a raw chunk that would pass the end throws the container's err_FailGetChunk, not
    // an exception of its own.
    EXPECT_THROW(n.ReadInteger(4), CChunkChunk::err_FailGetChunk);  // never past the data
    EXPECT_EQ(n.ReadInteger(2), 0xABCDu);                           // nothing was consumed
}

// GetTypeName dispatches through the base pointer, and the copy constructor carries over the name,
// the data and the read position.
TEST(ChunkTest, TypeNamesAndCopies) {
    std::unique_ptr<CChunk> raw = std::make_unique<CChunk>("RAW ");
    std::unique_ptr<CChunk> box = std::make_unique<CChunkChunk>("BOX ");
    EXPECT_EQ(raw->GetTypeName(), "Raw");
    EXPECT_EQ(box->GetTypeName(), "Chunk");
    raw->AppendString("xyz");
    raw->ReadString(1);
    CChunk copy(*raw);
    EXPECT_EQ(copy.getReadPosition(), 1u);
    EXPECT_EQ(copy.GetName(), "RAW ");
    EXPECT_EQ(copy.GetText(), "xyz");
}

}  // namespace
