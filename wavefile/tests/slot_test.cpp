// lastSystemError is one slot per library: two shared libraries that link the
// wave file library, and this program, each see only their own errors.
#include <gtest/gtest.h>

#include "testing/testing.h"
#include "wavefile/wavefile.h"

extern "C" void slot_a_clear();
extern "C" ulong32 slot_a_open_missing(const char* path);
extern "C" void slot_b_clear();
extern "C" ulong32 slot_b_open_missing(const char* path);

TEST(LastSystemError, EachLibraryHasItsOwnSlot) {
    testing_support::TempDir dir;
    lastSystemError = 0;
    slot_a_clear();
    slot_b_clear();
    EXPECT_EQ(slot_a_open_missing(dir.file("missing.wav").c_str()), 2u);
    EXPECT_EQ(lastSystemError, 0u) << "the program's slot is untouched";
    EXPECT_EQ(slot_b_open_missing(dir.file("no/folder.wav").c_str()), 3u) << "library b's slot was still empty";
    EXPECT_EQ(slot_a_open_missing(dir.file("no/folder.wav").c_str()), 2u) << "library a keeps its first error";
}
