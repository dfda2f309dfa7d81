// Building the index files: their bytes, the duplicate labels, the reuse rule and
// the removal of the files.
#include <filesystem>

#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

using BuildTest = IndexTest;

TEST_F(BuildTest, TheFixtureGivesTheLayoutByteForByte) {
  write("family.ged", kFixture);
  Outcome o = capture([] { buildIndexIfNeeded("family.ged"); });
  EXPECT_FALSE(o.exited);
  // The second I1 gets a rin and a position entry but no record of its own.
  EXPECT_EQ(o.err, kFixtureDuplicateMessages);
  EXPECT_EQ(o.out, "");
  expectFixtureFiles();
  EXPECT_EQ(state().rin_max, 4);
  EXPECT_EQ(state().max_mrin, 2);
  // Nothing but the GEDCOM file and its three index files stays in the directory.
  EXPECT_EQ(names(), (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged"}));
  EXPECT_EQ(read("family.ged"), kFixture);
}

TEST_F(BuildTest, AFileWithoutLabelledRecordsGivesAnEmptyTableAndNoPositions) {
  write("plain.ged", "0 HEAD\n1 SOUR x\n0 TRLR\n");
  Outcome o = capture([] { buildIndexIfNeeded("plain.ged"); });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.err + o.out, "");
  EXPECT_TRUE(sameBytes(read("plain.gdi"), std::string(65536, '\0')));
  EXPECT_EQ(read("plain.gdr"), "");
  EXPECT_EQ(read("plain.gdm"), "");
}

TEST_F(BuildTest, LabelsAreKeptWholeUpToTwentyCharactersAndKeyedByTheirFirstTwenty) {
  const std::string g =
      "0 @ABCDEFGHIJKLMNOPQRS@ INDI\n"         // 19 characters: NUL-terminated
      "0 @ABCDEFGHIJKLMNOPQRST@ INDI\n"        // 20: the whole field, no NUL
      "0 @ABCDEFGHIJKLMNOPQRSTUVWXY@ FAM\n";   // 25: the same key as the 20
  write("long.ged", g);
  Outcome o = capture([] { buildIndexIfNeeded("long.ged"); });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.err,
            "Error, long.ged has two tags of the same name.\n"
            "ABCDEFGHIJKLMNOPQRSTUVWXY found twice.  Ignoring second one.\n");
  const std::int32_t p19 = 0, p20 = offsetOf(g, "0 @ABCDEFGHIJKLMNOPQRST@"),
                     p25 = offsetOf(g, "0 @ABCDEFGHIJKLMNOPQRSTU");
  // The 19-character label's slot, worked out by hand from the hash table.
  const int slot19 = 8984;
  EXPECT_EQ(hashSlot("ABCDEFGHIJKLMNOPQRS"), slot19);
  EXPECT_TRUE(sameBytes(
      read("long.gdi"),
      indexBytes({{slot19, 1}, {10771, 2}},
                 {{"ABCDEFGHIJKLMNOPQRS", p19, 0, 1}, {"ABCDEFGHIJKLMNOPQRST", p20, 0, 2}})));
  EXPECT_EQ(read("long.gdr"), entryBytes({{"ABCDEFGHIJKLMNOPQRS", p19}, {"ABCDEFGHIJKLMNOPQRST", p20}}));
  EXPECT_EQ(read("long.gdm"), entryBytes({{"ABCDEFGHIJKLMNOPQRST", p25}}));
  EXPECT_EQ(read("long.gdi").substr(65536 + 32, 20), "ABCDEFGHIJKLMNOPQRST");
}

// A long line is one line: the record line that its rest happens to hold at the buffer's
// end is no record, and the records after it keep their places.
TEST_F(BuildTest, ALineLongerThanTheBufferHoldsNoFalseRecord) {
  std::string g = "0 HEAD\n1 NOTE " + std::string(254 - 7, 'x') + "0 @N1@ NOTE\n0 @I1@ INDI\n" +
                  "1 NOTE " + std::string(400, 'y') + "\n0 @I2@ INDI\n";
  write("pieces.ged", g);
  Outcome o = buildAndOpen("pieces.ged");
  std::int32_t position = 0;
  EXPECT_FALSE(findLabel("N1", &position));
  EXPECT_TRUE(findLabel("I1", &position));
  EXPECT_EQ(position, offsetOf(g, "0 @I1@"));
  EXPECT_TRUE(findLabel("I2", &position));
  EXPECT_EQ(position, offsetOf(g, "0 @I2@"));
  EXPECT_EQ(state().rin_max, 2);
}

// A build killed before its files were moved into place leaves its private directory
// behind; the next build neither reads nor needs it, and removes it (no run holds it,
// and it holds nothing but index files).
TEST_F(BuildTest, WhatAKilledBuildLeftBehindIsIgnoredAndRemoved) {
  write("family.ged", kFixture);
  std::filesystem::create_directory(".gedhash-Killed");
  write(".gedhash-Killed/family.gdi", std::string(70000, 'x'));
  write(".gedhash-Killed/family.gdr", "partial");
  Outcome o = buildAndOpen("family.ged");
  EXPECT_EQ(o.err, kFixtureDuplicateMessages);
  expectFixtureFiles();
  EXPECT_EQ(names(), (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged"}));
}

// ---------------------------------------------------------------- reuse

constexpr std::int64_t kOld = 978307200;  // 2001-01-01

class ReuseTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    write("family.ged", kFixture);
    capture([] { buildIndexIfNeeded("family.ged"); });
    // A known age for everything, the index not older than its GEDCOM file.
    setMtime("family.ged", kOld - 100, 5);
    for (const char* f : {"family.gdi", "family.gdr", "family.gdm"}) setMtime(f, kOld, 500);
  }
  bool rebuilt() {
    Outcome o = capture([] { buildIndexIfNeeded("family.ged"); });
    EXPECT_FALSE(o.exited) << o.err;
    bool anyNew = false;
    for (const char* f : {"family.gdi", "family.gdr", "family.gdm"}) {
      if (!test::fileExists(f)) return false;
      anyNew = anyNew || !sameTime(mtimeOf(f), {kOld, 500});
    }
    // A rebuild reads the GEDCOM file again and meets its duplicate label again.
    EXPECT_EQ(o.err, anyNew ? kFixtureDuplicateMessages : "");
    return anyNew;
  }
};

TEST_F(ReuseTest, AFreshIndexIsNotRewritten) {
  EXPECT_FALSE(rebuilt());
  expectFixtureFiles();
}

TEST_F(ReuseTest, EqualTimesCountAsFresh) {
  setMtime("family.ged", kOld, 500);
  EXPECT_FALSE(rebuilt());
}

TEST_F(ReuseTest, AGedcomFileNewerByANanosecondIsIndexedAgain) {
  setMtime("family.ged", kOld, 501);
  EXPECT_TRUE(rebuilt());
  expectFixtureFiles();
}

TEST_F(ReuseTest, AnIndexFileThatIsNotAPlainFileIsNotFresh) {
  std::filesystem::remove("family.gdm");
  std::filesystem::create_directory("family.gdm");
  Outcome o = capture([] { buildIndexIfNeeded("family.ged"); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_TRUE(o.err.starts_with(kFixtureDuplicateMessages + "Unable to write to rin file family.gdm\nError = "))
      << o.err;
}

struct MissingCase {
  const char* name;
  const char* file;
};
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class MissingFileTest : public ReuseTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFileTest, DeletingAnyOneIndexFileCausesARebuild) {
  std::filesystem::remove(GetParam().file);
  EXPECT_TRUE(rebuilt());
  expectFixtureFiles();
}

TEST_P(MissingFileTest, AnyOneIndexFileOlderThanTheGedcomFileCausesARebuild) {
  setMtime(GetParam().file, kOld - 101, 0);
  EXPECT_TRUE(rebuilt());
  expectFixtureFiles();
}

INSTANTIATE_TEST_SUITE_P(Files, MissingFileTest,
                         ::testing::Values(MissingCase{"index", "family.gdi"},
                                           MissingCase{"rin", "family.gdr"},
                                           MissingCase{"mrin", "family.gdm"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuildTest, TheRemoveFlagDeletesTheThreeFilesAfterUse) {
  write("family.ged", kFixture);
  buildAndOpen("family.ged");
  capture([] { closeIndex("family.ged", false); });
  EXPECT_EQ(names(), (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged"}));
  buildAndOpen("family.ged");
  capture([] { closeIndex("family.ged", true); });
  EXPECT_EQ(names(), (std::vector<std::string>{"family.ged"}));
  // The next run builds them again.
  Outcome o = buildAndOpen("family.ged");
  EXPECT_EQ(o.err, kFixtureDuplicateMessages);
  expectFixtureFiles();
}

TEST_F(BuildTest, FortyThousandIndividuals) {
  std::string g = "0 HEAD\n";
  for (int i = 1; i <= 40000; ++i) {
    g += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Person" + std::to_string(i) + " /Test/\n";
    if (i % 2 == 0) g += "0 @F" + std::to_string(i / 2) + "@ FAM\n1 HUSB @I" + std::to_string(i) + "@\n";
  }
  g += "0 TRLR\n";
  write("big.ged", g);
  Outcome o = buildAndOpen("big.ged");
  EXPECT_EQ(o.err + o.out, "");
  EXPECT_EQ(state().rin_max, 40000);
  EXPECT_EQ(state().max_mrin, 20000);
  EXPECT_EQ(read("big.gdi").size(), 65536u + 32u * 60000u);
  std::int32_t position = 0;
  ASSERT_TRUE(rinPosition(40000, &position));
  EXPECT_EQ(position, offsetOf(g, "0 @I40000@"));
  EXPECT_FALSE(rinPosition(40001, &position));
  ASSERT_TRUE(mrinPosition(20000, &position));
  EXPECT_EQ(position, offsetOf(g, "0 @F20000@"));
  for (int i = 1; i <= 40000; ++i) {
    std::string label = "I";
    label += std::to_string(i);
    ASSERT_EQ(labelToRecordNumber(label.c_str()), i) << label;
  }
  EXPECT_TRUE(findLabel("I40000", &position));
  EXPECT_EQ(position, offsetOf(g, "0 @I40000@"));
  EXPECT_EQ(labelToRecordNumber("F20000"), 20000);
  EXPECT_EQ(labelToRecordNumber("I40001"), 0);
}

}  // namespace
}  // namespace pd::gedhash::testing
