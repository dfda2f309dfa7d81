// The label hash, the index file names, the hash table's two guarded blocks and the
// heap report printed when they cannot be had.
#include <cerrno>
#include <cstdio>
#include <regex>

#include "fsort/heapdump.h"
#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

// Checks the pieces an index is made from, starting with pure functions and ending with calls that
// end the run. The hash and name tests compare results with fixed values, while the table tests
// work on the shared state(), which HashPointersTest resets around each test so that blocks and
// injected faults do not reach the next one. allocateHashPointers has to run before an entry is
// set, and freeHashPointers looks at the guard bytes as it gives the blocks up. Calls that may
// print or exit run inside capture, whose Outcome holds the exit flag, the status and both output
// texts.
TEST(LabelHash, TableEntriesAndTheLabelI1) {
  EXPECT_EQ(labelHashTableEntry(0), 0u);
  EXPECT_EQ(labelHashTableEntry(1), 0x48000000u);
  EXPECT_EQ(labelHashTableEntry(2), 0x24000000u);
  EXPECT_EQ(labelHashTableEntry(127), 0x70E00000u);
  EXPECT_EQ(labelHash("I1", 2), 51697);
  // 51697 = 3 * 16384 + 2545, so the slot is the remainder of the hash in a table of 16384
  // entries.
  EXPECT_EQ(hashSlot("I1"), 2545);
}

// The hash byte after byte, as the table defines it, against labelHash for texts of
// every length up to past a key's, of every byte.
TEST(LabelHash, IsTheTablesStepsOverTheBytesInTurn) {
  std::uint32_t seed = 99;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(seed >> 16);
  };
  for (std::size_t length = 0; length <= 30; ++length) {
    for (int round = 0; round < 200; ++round) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += random();
      std::uint32_t h = 0;
      for (unsigned char c : text) h = (h >> 7) ^ labelHashTableEntry(static_cast<int>((c ^ h) & 0x7F));
      ASSERT_EQ(labelHash(text.data(), text.size()), static_cast<std::int32_t>(h % 99991u)) << length;
    }
  }
}

struct SlotCase {
  const char* name;
  std::string label;
  int slot;
};
// GoogleTest finds PrintTo by its argument type and uses it to show the parameter; without it a
// failure would list the raw bytes of the struct.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class HashSlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(HashSlotTest, GivesTheSlotOfTheLabelsFirstTwentyCharacters) {
  EXPECT_EQ(hashSlot(GetParam().label.c_str()), GetParam().slot);
}

// F10, S28 and I505 share slot 9507, so they form a chain in an index. The 25-letter label must
// land in 10771 like its first 20 letters. The literal "\xC9" "1" is in two parts because a hex
// escape takes in every hex digit after it, the 1 included.
INSTANTIATE_TEST_SUITE_P(
    Labels, HashSlotTest,
    ::testing::Values(SlotCase{"empty", "", 0}, SlotCase{"F10", "F10", 9507},
                      SlotCase{"S28", "S28", 9507}, SlotCase{"I505", "I505", 9507},
                      SlotCase{"X1", "X1", 14069},
                      SlotCase{"twenty", "ABCDEFGHIJKLMNOPQRST", 10771},
                      SlotCase{"longer_keyed_by_twenty", "ABCDEFGHIJKLMNOPQRSTUVWXY", 10771},
                      // Only the low 7 bits of a byte count: 0xC9 hashes as 'I' (0x49).
                      SlotCase{"high_bit", "\xC9" "1", 2545}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  const char* gedcom;
  const char* gdi;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class IndexNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(IndexNameTest, DropsTheDirectoryAndTheExtension) {
  const NameCase& c = GetParam();
  char out[128];
  // The extension is passed with its dot, and the size counts the terminating NUL.
  makeIndexFileName(c.gedcom, out, sizeof out, ".gdi");
  EXPECT_STREQ(out, c.gdi);
}

// Only a dot after the last separator starts an extension: dir/sub.d/family keeps its whole last
// part, and my.tree.ged loses just .ged. A path that ends in a separator has an empty base name,
// which leaves the extension alone.
INSTANTIATE_TEST_SUITE_P(
    Paths, IndexNameTest,
    ::testing::Values(NameCase{"plain", "family.ged", "family.gdi"},
                      NameCase{"no_extension", "family", "family.gdi"},
                      NameCase{"two_dots", "my.tree.ged", "my.tree.gdi"},
                      NameCase{"directories", "/home/gen/trees/FAMILY.GED", "FAMILY.gdi"},
                      NameCase{"dot_in_directory", "dir/sub.d/family", "family.gdi"},
#ifdef _WIN32
                      // '\' separates directories too, and a drive goes with them.
                      NameCase{"dos_path", "C:\\GEN\\FAMILY.GED", "FAMILY.gdi"},
                      NameCase{"drive", "A:FAMILY.GED", "FAMILY.gdi"},
                      NameCase{"mixed_separators", "D:\\data/old\\tree.ged", "tree.gdi"},
#else
                      // ':' and '\' are ordinary characters of a name.
                      NameCase{"dos_path", "C:\\GEN\\FAMILY.GED", "C:\\GEN\\FAMILY.gdi"},
                      NameCase{"drive", "A:FAMILY.GED", "A:FAMILY.gdi"},
#endif
                      NameCase{"trailing_slash", "trees/", ".gdi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IndexNames, BaseFileNameKeepsOrDropsTheExtension) {
  char out[128];
  baseFileName("a/b.c/my.tree.ged", out, sizeof out, false);
  EXPECT_STREQ(out, "my.tree.ged");
  baseFileName("a/b.c/my.tree.ged", out, sizeof out, true);
  EXPECT_STREQ(out, "my.tree");
  // A size of 5 leaves room for 4 characters and the NUL, so the name is cut to "my.t" and still
  // terminated.
  baseFileName("a/b.c/my.tree.ged", out, 5, false);
  EXPECT_STREQ(out, "my.t");
}

TEST(IndexNames, ALongBaseNameIsCutSoThatTheExtensionFits) {
  std::string longName = "trees/" + std::string(200, 'n') + ".ged";
  char out[128];
  makeIndexFileName(longName.c_str(), out, sizeof out, ".gdr");
  // 123 letters, 4 characters of extension and the NUL fill the 128 bytes exactly. The base name
  // gives way, never the extension, or the index files of one GEDCOM file would get the same name.
  EXPECT_EQ(std::string(out), std::string(123, 'n') + ".gdr");
}

// The module's own names hold the longest base name a directory entry may have, so two
// long names that differ only near their ends keep index files of their own.
TEST(IndexNames, TheLongestEntryNameIsNeverCut) {
  // 251 letters, the one that differs and the 4 of the extension make 256 characters, so
  // kIndexNameSize must be at least 257 for the names to come out whole.
  const std::string base(255 - 4, 'n');
  for (const char* last : {"a", "b"}) {
    std::string name = "trees/" + base + last + ".ged";
    char out[kIndexNameSize];
    makeIndexFileName(name.c_str(), out, sizeof out, ".gdi");
    EXPECT_EQ(std::string(out), base + last + ".gdi");
  }
}

// ---------------------------------------------------------------- hashPointers

class HashPointersTest : public ::testing::Test {
 protected:
  void SetUp() override { resetState(); }
  void TearDown() override {
    // Faults are cleared first so that none is still armed while the state is reset.
    platform::clearFaults();
    resetState();
  }
};

TEST_F(HashPointersTest, EntriesLieInTwoGuardedBlocks) {
  allocateHashPointers();
  auto& st = state();
  // A block is 8192 entries of 4 bytes and 16 bytes more, 32784 in all; the guard is its last
  // byte, at 32783.
  EXPECT_EQ(st.hashPointers1[32783], 'U');
  EXPECT_EQ(st.hashPointers2[32783], 'U');
  setHashPointer(0, 0x01020304);
  setHashPointer(8191, 0x11223344);
  // Entry 8192 is the first of the second block. Together with 8191, the last of the first block,
  // it pins the border between the two.
  setHashPointer(8192, 0x55667788);
  setHashPointer(16383, -2);
  // Reads the raw bytes of the block, so the layout is checked without going through hashPointer.
  // memcpy avoids reading an int32 through a char pointer of unknown alignment.
  auto entryIn = [](const platform::Block& b, int byte) {
    std::int32_t v;
    std::memcpy(&v, b.get() + byte, 4);
    return v;
  };
  EXPECT_EQ(entryIn(st.hashPointers1, 0), 0x01020304);
  EXPECT_EQ(entryIn(st.hashPointers1, 4 * 8191), 0x11223344);
  EXPECT_EQ(entryIn(st.hashPointers2, 0), 0x55667788);
  EXPECT_EQ(entryIn(st.hashPointers2, 4 * 8191), -2);
  EXPECT_EQ(hashPointer(8191), 0x11223344);
  EXPECT_EQ(hashPointer(8192), 0x55667788);
  // The guard bytes survive the last entries of both blocks.
  EXPECT_EQ(st.hashPointers1[32783], 'U');
  EXPECT_EQ(st.hashPointers2[32783], 'U');
  Outcome o = capture([] { freeHashPointers(); });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.err + o.out, "");
  // Freeing must also leave the handles empty, not only give the memory back.
  EXPECT_FALSE(st.hashPointers1);
  EXPECT_FALSE(st.hashPointers2);
}

struct GuardCase {
  const char* name;
  bool breakFirst;
  bool breakSecond;
  const char* message;
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// HashPointersTest already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class GuardTest : public HashPointersTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTest, ACorruptedGuardByteEndsTheRun) {
  const GuardCase& c = GetParam();
  allocateHashPointers();
  if (c.breakFirst) state().hashPointers1[32783] = 'X';
  // The second block gets 0 and the first 'X', so the check has to compare with 'U' and not merely
  // look for a nonzero byte.
  if (c.breakSecond) state().hashPointers2[32783] = 0;
  Outcome o = capture([] { freeHashPointers(); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, c.message);
  EXPECT_EQ(o.out, "");
}

// With both guards broken only the first message is expected, because the run ends there before
// the second block is reported.
INSTANTIATE_TEST_SUITE_P(
    Blocks, GuardTest,
    ::testing::Values(GuardCase{"first", true, false, "hashPointers1 corrupted\n"},
                      GuardCase{"second", false, true, "hashPointers2 corrupted\n"},
                      GuardCase{"both_reports_the_first", true, true, "hashPointers1 corrupted\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AllocationCase {
  const char* name;
  int skip;  // allocations that succeed before the refused one
  std::string heapLines;  // regular expression of the heap report's block lines and end
};
void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }

class AllocationTest : public HashPointersTest,
                       public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(AllocationTest, ARefusedBlockPrintsTheHeapReportAndEndsTheRun) {
  const AllocationCase& c = GetParam();
  // c.skip picks the victim: 0 refuses the first block, 1 lets the first through and refuses the
  // second.
  platform::injectFault(platform::Op::Alloc, ENOMEM, "", c.skip, 1);
  Outcome o = capture([] { allocateHashPointers(); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.out, "");
  // regex_match must cover the whole text, so an extra or missing line fails the test. The
  // semicolon after the first newline is part of the expected output.
  EXPECT_TRUE(std::regex_match(o.err, std::regex("Unable to allocate hashPointers\n;"
                                                 "Heap dump from gedhash line 249\n"
                                                 "Near heap [0-9]+\n" +
                                                 c.heapLines)))
      << o.err;
}

// 0X8010 is 32784, the full size of a block with its guard bytes.
INSTANTIATE_TEST_SUITE_P(
    Blocks, AllocationTest,
    ::testing::Values(AllocationCase{"first", 0, "OK - empty heap\n"},
                      // The first block is still held when the second is refused (its
                      // address as the C library prints a pointer: 0x55d0... or 0000...).
                      AllocationCase{"second", 1,
                                     "  USED block at (0x)?[0-9a-fA-F]+ of size 0X8010\n"
                                     "OK - end of heap\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- heap report

TEST(HeapDump, ListsEveryBlockHeldThenTheEndOfTheHeap) {
  // Both blocks stay in local variables so that they are still held when the report is made.
  platform::Block small = platform::allocate(100);
  platform::Block big = platform::allocate(0x12345);
  Outcome o = capture([] { fsort::heapDump("fsort", 973); });
  char smallLine[80], bigLine[80];
  // 100 is 0x64 and is padded to four digits; 0x12345 needs five and must not be cut.
  std::snprintf(smallLine, sizeof smallLine, "  USED block at %p of size 0X0064\n",
                static_cast<const void*>(small.get()));
  std::snprintf(bigLine, sizeof bigLine, "  USED block at %p of size 0X12345\n",
                static_cast<const void*>(big.get()));
  EXPECT_TRUE(std::regex_search(o.err, std::regex("^Heap dump from fsort line 973\nNear heap [0-9]+\n")))
      << o.err;
  // Searched for rather than matched in place, so the order of the lines and other blocks in the
  // list do not matter.
  EXPECT_NE(o.err.find(smallLine), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(bigLine), std::string::npos) << o.err;
  EXPECT_TRUE(o.err.ends_with("OK - end of heap\n")) << o.err;
  EXPECT_EQ(o.out, "");
}

TEST(HeapDump, NoBlocksHeldIsAnEmptyHeap) {
  // Blocks still held by the module's state would be listed as used, so they are let go before the
  // report.
  resetState();
  Outcome o = capture([] { fsort::heapDump("gedhash", 249); });
  EXPECT_TRUE(std::regex_match(
      o.err, std::regex("Heap dump from gedhash line 249\nNear heap [0-9]+\nOK - empty heap\n")))
      << o.err;
}

}  // namespace
}  // namespace pd::gedhash::testing
