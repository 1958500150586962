/*
 * Tests how VQF header sub-chunks are built, parsed, copied into a TvqHeader record, composed from
 * a record plus item files, and rewritten with a new file name. The typed chunk classes write
 * fixed big-endian layouts. CHeaderManager::Create parses a CChunkChunk container, and
 * fillHeaderFromManager then copies its entries into a record. composeHeaderContainer goes the
 * other way, and withFileName replaces, adds or drops the FILE sub-chunk. The local helpers build
 * raw sub-chunks (4-byte id, 32-bit big-endian size, data) and list or fetch a container's
 * sub-chunks. Platform fault injection fails a chosen read to show how item files are skipped.
 */
#include "vqfplugin/header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "testing/testing.h"

using namespace harmel;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::TempDir;
using testing_support::writeFile;

// Builds one raw sub-chunk: the id bytes, then the data length as four big-endian bytes (shifts
// 24, 16, 8, 0), then the data; sub("TRAC", {0, 12}) gives 'T','R','A','C',0,0,0,2,0,12. The id is
// not padded, so callers pass four-character ids.
Bytes sub(const std::string& id, const Bytes& data) {
    Bytes b(id.begin(), id.end());
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(n >> s));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The COMM payload: each of the four values as a 32-bit big-endian word, 16 bytes in all; comm(1,
// 80, 44, 0) starts 0,0,0,1,0,0,0,0x50.
Bytes comm(std::uint32_t mode, std::uint32_t rate, std::uint32_t code, std::uint32_t sec) {
    Bytes b;
    for (std::uint32_t v : {mode, rate, code, sec})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    return b;
}
// Appends the raw sub-chunks in order under the given container id; the default id is the one the
// parsing tests expect back from GetHeaderId.
CChunkChunk container(const std::vector<Bytes>& subs, const std::string& id = "IVQ-SI-R1-V0") {
    CChunkChunk c(id);
    for (const auto& s : subs) c.Append(s);
    return c;
}
// The sub-chunk ids of a container, in order.
std::vector<std::string> ids(CChunkChunk c) {
    std::vector<std::string> out;
    // The container is taken by value, so rewinding and walking it leaves the caller's copy
    // untouched; the loop ends when GetSubChunk returns an empty result.
    c.Rewind();
    while (auto s = c.GetSubChunk(4)) out.push_back(s->GetName());
    return out;
}
// Returns the data of the first sub-chunk with that id, or empty bytes when none matches, so an
// absent id and an empty sub-chunk look the same to callers.
Bytes dataOf(CChunkChunk c, const std::string& id) {
    c.Rewind();
    while (auto s = c.GetSubChunk(4))
        if (s->GetName() == id) return s->getData();
    return {};
}

// Numbers are written big-endian, so 2001 becomes 0x07,0xD1. ENCD writes its first int in two
// bytes and the other five in one byte each (22 → 0x16, 38 → 0x26), seven bytes in all. YEAR is a
// two-byte year plus one byte. CIntegerChunk uses the given width, so 0x10203 in four bytes is
// 0,1,2,3.
TEST(HeaderTest, TypedChunkBytesAndNames) {
    EXPECT_EQ(CCommChunk(1, 80, 44, 0).getData(), comm(1, 80, 44, 0));
    EXPECT_EQ(CCommChunk(1, 80, 44, 0).GetTypeName(), "COMM");
    EXPECT_EQ(CStringChunk("NAME", "").getSize(), 0u);
    EXPECT_EQ(CStringChunk("NAME", "ab").GetTypeName(), "String");
    const std::int32_t encd[6] = {2001, 1, 22, 9, 14, 38};
    EXPECT_EQ(CEncdChunk("ENCD", encd).getData(), (Bytes{0x07, 0xD1, 0x01, 0x16, 0x09, 0x0E, 0x26}));
    EXPECT_EQ(CYearChunk("YEAR", 2001, 4).getData(), (Bytes{0x07, 0xD1, 0x04}));
    EXPECT_EQ(CIntegerChunk("TRAC", 12, 2).GetTypeName(), "Integer, size=2");
    EXPECT_EQ(CIntegerChunk("DSIZ", 0x10203, 4).getData(), (Bytes{0, 1, 2, 3}));
}

// Of the two COMM sub-chunks, the first one's numbers reach the record. The record is pre-filled
// with 0x55 to show which fields fillHeaderFromManager writes: texts and dataSize are set, and
// missing texts become "", while headerByteCount and extra keep 0x55. The NAME with an embedded
// zero reads back only up to that zero.
TEST(HeaderTest, ManagerFirstDuplicateWinsAndFillsRecord) {
    std::string nameWithZero("Title\0hidden", 12);
    auto c = container({sub("COMM", comm(1, 80, 44, 7)), sub("NAME", text(nameWithZero)),
                        sub("COMM", comm(0, 8, 11, 0)), sub("AUTH", text("Someone")), sub("DSIZ", {0, 0, 1, 0})});
    auto m = CHeaderManager::Create(c);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetHeaderId(), "IVQ-SI-R1-V0");
    TvqHeader h;
    std::memset(&h, 0x55, sizeof h);
    ASSERT_TRUE(fillHeaderFromManager(*m, h));
    EXPECT_STREQ(h.headerId, "IVQ-SI-R1-V0");
    EXPECT_EQ(h.channelMode, 1);
    EXPECT_EQ(h.bitRate, 80);
    EXPECT_EQ(h.samplingRate, 44);
    EXPECT_EQ(h.securityLevel, 7);
    EXPECT_STREQ(h.title, "Title");
    EXPECT_STREQ(h.author, "Someone");
    EXPECT_STREQ(h.comment, "");
    EXPECT_STREQ(h.copyright, "");
    EXPECT_STREQ(h.fileName, "");
    // DSIZ bytes 0,0,1,0 read as a big-endian 32-bit value: 0x100 = 256.
    EXPECT_EQ(h.dataSize, 256);
    EXPECT_EQ(h.headerByteCount, 0x55555555);  // left as it was
    EXPECT_EQ(static_cast<unsigned char>(h.extra[0]), 0x55);
    // GetChunk throws err_FailGetChunk for an id the primary table lacks.
    EXPECT_THROW(m->GetChunk("FILE"), CHeaderManager::err_FailGetChunk);
}

// Filling from a COMM-only container clears the old title to "" and dataSize 99 to 0, so stale
// record values do not survive. A 700-byte COMT is cut to 511 characters plus the terminator.
TEST(HeaderTest, OnlyCommGivesEmptyTextsAndLongTextsAreCut) {
    auto only = CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0))}));
    ASSERT_NE(only, nullptr);
    TvqHeader h{};
    h.dataSize = 99;
    std::strcpy(h.title, "old");
    ASSERT_TRUE(fillHeaderFromManager(*only, h));
    EXPECT_STREQ(h.title, "");
    EXPECT_EQ(h.dataSize, 0);

    const std::string longText(700, 'x');
    auto big = CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0)), sub("COMT", text(longText))}));
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(fillHeaderFromManager(*big, h));
    EXPECT_EQ(std::strlen(h.comment), 511u);
}

// Create returns nullptr in three cases: a last sub-chunk that declares 9 data bytes but holds 3,
// a SCND whose inner AUTH declares 5 bytes but holds 1, and an empty container id.
TEST(HeaderTest, UnusableHeaders) {
    // Truncated sub-chunk in the container or inside SCND; empty id.
    EXPECT_EQ(CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0)), text("NAME\0\0\0\x09"
                                                                                      "abc")})),
              nullptr);
    Bytes badScnd = text("AUTH");
    badScnd.insert(badScnd.end(), {0, 0, 0, 5, 'x'});
    EXPECT_EQ(CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0)), sub("SCND", badScnd)})), nullptr);
    EXPECT_EQ(CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0))}, "")), nullptr);

    // A good SCND fills the secondary table only.
    auto m = CHeaderManager::Create(container({sub("COMM", comm(0, 40, 44, 0)), sub("SCND", sub("NAME", text("n2")))}));
    ASSERT_NE(m, nullptr);
    // Entries inside a well-formed SCND land in secondary() and not in the primary table, so
    // hasChunk("NAME") stays false.
    EXPECT_EQ(m->secondary().count("NAME"), 1u);
    EXPECT_FALSE(m->hasChunk("NAME"));

    // No COMM, or a COMM shorter than its four numbers: the record cannot be filled.
    TvqHeader h{};
    // Create accepts a container without COMM; only fillHeaderFromManager fails on it, as it does
    // on a 6-byte COMM that is shorter than the 16 bytes it needs.
    auto noComm = CHeaderManager::Create(container({sub("NAME", text("x"))}));
    ASSERT_NE(noComm, nullptr);
    EXPECT_FALSE(fillHeaderFromManager(*noComm, h));
    auto shortComm = CHeaderManager::Create(container({sub("COMM", {0, 0, 0, 1, 0, 0})}));
    ASSERT_NE(shortComm, nullptr);
    EXPECT_FALSE(fillHeaderFromManager(*shortComm, h));
}

// A zeroed record with only the id and three COMM fields set, so a composed container holds COMM
// plus whatever item files give, and no texts unless a test sets them.
TvqHeader record() {
    TvqHeader h{};
    std::strcpy(h.headerId, "IVQ-SI-R1-V1");
    h.channelMode = 1;
    h.bitRate = 128;
    h.samplingRate = 44;
    return h;
}

// A directory that does not exist yields only record-derived sub-chunks, in the fixed order COMM,
// NAME, COMT, AUTH, "(c) ", FILE, DSIZ. Empty texts and a zero dataSize are left out. COMM's
// fourth value is securityLevel, 0 here.
TEST(HeaderTest, ComposeOrdersWithoutItemDirectory) {
    TempDir dir;
    const std::string none = dir.file("no_such_dir");
    TvqHeader h = record();
    std::strcpy(h.title, "T");
    std::strcpy(h.author, "A");
    auto c = composeHeaderContainer(h, none);
    EXPECT_EQ(c->GetName(), "IVQ-SI-R1-V1");
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"COMM", "NAME", "AUTH"}));
    EXPECT_EQ(dataOf(*c, "COMM"), comm(1, 128, 44, 0));

    std::strcpy(h.comment, "C");
    std::strcpy(h.copyright, "R");
    std::strcpy(h.fileName, "out.vqf");
    h.dataSize = 5;
    EXPECT_EQ(ids(*composeHeaderContainer(h, none)),
              (std::vector<std::string>{"COMM", "NAME", "COMT", "AUTH", "(c) ", "FILE", "DSIZ"}));

    // An unterminated 512-byte text is read no further than 511 bytes.
    std::memset(h.title, 'q', sizeof h.title);
    // The title is filled with 'q' and has no terminator, yet NAME gets only 511 bytes.
    EXPECT_EQ(dataOf(*composeHeaderContainer(h, none), "NAME").size(), 511u);
}

// Item files follow the record's sub-chunks in a fixed order (TRAC, YEAR, ENCD, GUID, BAND, SCND),
// not the order they were written. Numeric items are parsed from text around whitespace: "  12\n"
// → TRAC 0x00,0x0C, and "2001 4" → YEAR 0x07,0xD1,0x04. ENCD "7" pads the five missing numbers
// with zeros. GUID and BAND are copied raw, and an empty file gives an empty sub-chunk. SCND's
// files become inner sub-chunks, NAME before AUTH.
TEST(HeaderTest, ComposeReadsItemFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("SCND"));
    writeFile(dir.file("TRAC"), text("  12\n"));
    writeFile(dir.file("YEAR"), text("2001 4"));
    writeFile(dir.file("ENCD"), text("7"));
    writeFile(dir.file("BAND"), {});
    writeFile(dir.file("GUID"), {1, 0, 2});
    writeFile(dir.file("SCND/AUTH"), text("a2"));
    writeFile(dir.file("SCND/NAME"), text("n2"));

    TvqHeader h = record();
    std::strcpy(h.title, "T");
    auto c = composeHeaderContainer(h, dir.path());
    EXPECT_EQ(ids(*c), (std::vector<std::string>{"COMM", "NAME", "TRAC", "YEAR", "ENCD", "GUID", "BAND", "SCND"}));
    EXPECT_EQ(dataOf(*c, "TRAC"), (Bytes{0x00, 0x0C}));
    EXPECT_EQ(dataOf(*c, "YEAR"), (Bytes{0x07, 0xD1, 0x04}));
    EXPECT_EQ(dataOf(*c, "ENCD"), (Bytes{0x00, 0x07, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dataOf(*c, "GUID"), (Bytes{1, 0, 2}));
    EXPECT_EQ(dataOf(*c, "BAND"), Bytes{});
    EXPECT_EQ(dataOf(*c, "SCND"), [] {
        Bytes b = sub("NAME", text("n2"));
        Bytes a = sub("AUTH", text("a2"));
        b.insert(b.end(), a.begin(), a.end());
        return b;
    }());

    // The TRAC item alone is exactly the 10 bytes of its sub-chunk.
    TempDir only;
    writeFile(only.file("TRAC"), text("12"));
    auto t = composeHeaderContainer(record(), only.path());
    const Bytes& all = t->getData();
    // The first 24 bytes are the COMM sub-chunk (4 id + 4 size + 16 data), so TRAC starts at
    // offset 24.
    ASSERT_GE(all.size(), 24u + 10u);
    EXPECT_EQ(Bytes(all.begin() + 24, all.end()), (Bytes{'T', 'R', 'A', 'C', 0, 0, 0, 2, 0x00, 0x0C}));

    // A full ENCD and a negative number (low bits kept).
    writeFile(only.file("ENCD"), text("2001 1 22 9 14 38"));
    writeFile(only.file("TRAC"), text("-1"));
    auto e = composeHeaderContainer(record(), only.path());
    EXPECT_EQ(dataOf(*e, "ENCD"), (Bytes{0x07, 0xD1, 0x01, 0x16, 0x09, 0x0E, 0x26}));
    // "-1" in the two-byte TRAC keeps the low 16 bits, 0xFFFF.
    EXPECT_EQ(dataOf(*e, "TRAC"), (Bytes{0xFF, 0xFF}));
}

// Item files that cannot be taken whole are skipped like missing ones, and
// composing goes on: a file one byte over the bound (a size that would end
// up in 32-bit chunk sizes and in memory), a folder in an item's place, a
// file whose read fails. A file of exactly the bound is kept.
TEST(HeaderTest, ItemFilesThatCannotBeTakenWholeAreSkipped) {
    // GUID is exactly kMaxItemFileBytes and is kept. LYRC is one byte over, ALBM is a folder, and
    // NOTE's read is made to fail; all three are left out while composing continues with BAND and
    // SCND.
    TempDir dir;
    std::filesystem::create_directories(dir.file("SCND"));
    writeFile(dir.file("GUID"), {});
    std::filesystem::resize_file(dir.file("GUID"), kMaxItemFileBytes);
    writeFile(dir.file("LYRC"), {});
    std::filesystem::resize_file(dir.file("LYRC"), kMaxItemFileBytes + 1);
    std::filesystem::create_directories(dir.file("ALBM"));
    writeFile(dir.file("NOTE"), text("note"));
    writeFile(dir.file("BAND"), text("band"));
    writeFile(dir.file("SCND/AUTH"), text("a2"));

    // The reads in item order: GUID (4096 bytes a call, then the end),
    // LYRC (stops one byte past the bound), NOTE's first read fails.
    const int guidReads = static_cast<int>(kMaxItemFileBytes / 4096) + 1;
    const int lyrcReads = static_cast<int>(kMaxItemFileBytes / 4096) + 1;
    platform::fault::ScopedDisarm disarm;
    // Fails the read that comes right after the reads counted for GUID and LYRC, which is NOTE's
    // first read, with error code 23.
    platform::fault::arm(platform::fault::Op::Read, guidReads + lyrcReads + 1, 23);
    auto c = composeHeaderContainer(record(), dir.path());
    // Disarming here keeps the second compose below free of injected failures.
    platform::fault::disarmAll();

    EXPECT_EQ(ids(*c), (std::vector<std::string>{"COMM", "GUID", "BAND", "SCND"}));
    EXPECT_EQ(dataOf(*c, "GUID").size(), kMaxItemFileBytes);
    EXPECT_EQ(dataOf(*c, "BAND"), text("band"));
    EXPECT_EQ(dataOf(*c, "SCND"), sub("AUTH", text("a2")));
    // Without the failing read the note is there.
    auto again = composeHeaderContainer(record(), dir.path());
    // Without the fault NOTE appears between GUID and BAND; LYRC and ALBM stay out in both runs.
    EXPECT_EQ(ids(*again), (std::vector<std::string>{"COMM", "GUID", "NOTE", "BAND", "SCND"}));
}

// The round trip is compared with memcmp over the whole record, which relies on both records being
// zero-initialised so unused text bytes and padding match.
TEST(HeaderTest, ComposedHeaderParsesBack) {
    TvqHeader h = record();
    std::strcpy(h.title, "A title");
    std::strcpy(h.comment, "A comment");
    std::strcpy(h.author, "An author");
    std::strcpy(h.copyright, "(c) someone");
    std::strcpy(h.fileName, "x.vqf");
    h.securityLevel = 3;
    h.dataSize = 1234;
    auto c = composeHeaderContainer(h, "no_such_header_info_dir");
    auto m = CHeaderManager::Create(*c);
    ASSERT_NE(m, nullptr);
    TvqHeader back{};
    ASSERT_TRUE(fillHeaderFromManager(*m, back));
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
}

// The file name of a written header set again: in its place, after the texts
// when missing, left out when empty; every other sub-chunk byte for byte.
TEST(HeaderTest, WithFileNameReplacesAddsOrRemovesTheName) {
    // withFileName keeps FILE in its place when present. Otherwise it adds FILE after the last
    // text sub-chunk (AUTH, before DSIZ), or at the end when there is none. An empty name removes
    // FILE, a second FILE is dropped, and a 600-byte name is cut to 511 bytes.
    const Bytes c0 = comm(0, 32, 22, 0), dsiz = {0, 0, 4, 0x10}, trac = {0, 7};
    const std::vector<Bytes> named = {sub("COMM", c0), sub("NAME", text("T")), sub("FILE", text(".a.vqf.12.0.tmp")),
                                      sub("DSIZ", dsiz), sub("TRAC", trac)};
    const std::vector<Bytes> unnamed = {sub("COMM", c0), sub("AUTH", text("A")), sub("DSIZ", dsiz), sub("TRAC", trac)};
    const std::string longName(600, 'n');
    const struct {
        const char* what;
        std::vector<Bytes> in;
        std::string name;
        std::vector<Bytes> expected;
    } cases[] = {
        {"replaced",
         named,
         "dir/a.vqf",
         {sub("COMM", c0), sub("NAME", text("T")), sub("FILE", text("dir/a.vqf")), sub("DSIZ", dsiz),
          sub("TRAC", trac)}},
        {"removed", named, "", {sub("COMM", c0), sub("NAME", text("T")), sub("DSIZ", dsiz), sub("TRAC", trac)}},
        {"added after the texts",
         unnamed,
         "a.vqf",
         {sub("COMM", c0), sub("AUTH", text("A")), sub("FILE", text("a.vqf")), sub("DSIZ", dsiz), sub("TRAC", trac)}},
        {"added at the end", {sub("COMM", c0)}, "a.vqf", {sub("COMM", c0), sub("FILE", text("a.vqf"))}},
        {"a repeated one goes",
         {sub("COMM", c0), sub("FILE", text("x")), sub("TRAC", trac), sub("FILE", text("y"))},
         "a",
         {sub("COMM", c0), sub("FILE", text("a")), sub("TRAC", trac)}},
        {"cut at 511 bytes",
         {sub("COMM", c0)},
         longName,
         {sub("COMM", c0), sub("FILE", text(longName.substr(0, 511)))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = withFileName(container(c.in, "IVQ-SI-R2-V0"), c.name);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetName(), "IVQ-SI-R2-V0");
        // The expected container uses the default id, but only the data bytes are compared; the
        // name check above covers the id.
        EXPECT_EQ(out->getData(), container(c.expected).getData());
    }

    Bytes cut = sub("FILE", text("a.vqf"));
    cut.pop_back();
    // A FILE sub-chunk missing its last byte makes withFileName return nullptr instead of a
    // rewritten container.
    EXPECT_EQ(withFileName(container({sub("COMM", c0), cut}), "b.vqf"), nullptr);
}

}  // namespace
