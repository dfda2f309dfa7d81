// Lookups of an open index, and indexes that must not be trusted: damaged files and
// indexes written for another GEDCOM file are rebuilt when they are opened.
#include <filesystem>

#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

// Follows an index from its files to its answers, and from damage back to a sound index.
// LookupTest builds and opens the index of kFixture, and its tests ask for positions and record
// numbers by label, rin or mrin. The later tests work in three steps: build the files, make them
// disagree with the GEDCOM file while their times still look fresh, then open them. The fixture
// has duplicate labels, so every build of it prints messages; these messages show that a rebuild
// took place, and silence shows that none did. An index is closed before another is opened in the
// same state.
class LookupTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    write("family.ged", kFixture);
    buildAndOpen("family.ged");
  }
};

// When found is false, line is nullptr and is not looked at.
struct LabelCase {
  const char* name;
  const char* label;
  bool found;
  const char* line;  // the record line the position must point at
  std::int32_t recordNumber;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class FindLabelTest : public LookupTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(FindLabelTest, AnswersFromTheIndex) {
  const LabelCase& c = GetParam();
  Outcome o = capture([&] {
    // No offset is negative, so a lookup that returns true without setting the position fails the
    // comparison below.
    std::int32_t position = -7;
    EXPECT_EQ(findLabel(c.label, &position), c.found);
    if (c.found) {
      EXPECT_EQ(position, offsetOf(kFixture, c.line));
    }
    // Asked for missing labels too: the answer is 0 for them and also for the source S28, so 0
    // alone does not tell whether a label exists. findLabel does.
    EXPECT_EQ(labelToRecordNumber(c.label), c.recordNumber);
  });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.err + o.out, "");
}

// I505 is reached only by following the chain of slot 9507 past F10 and S28. X1 counts both as
// individual 4 and as family 2, and the label lookup answers 2. T621 shows that a taken slot is
// not enough: the label itself must match.
INSTANTIATE_TEST_SUITE_P(
    Labels, FindLabelTest,
    ::testing::Values(
        LabelCase{"individual", "I1", true, "0 @I1@", 1},
        LabelCase{"family", "F10", true, "0 @F10@", 1},
        LabelCase{"source_has_record_number_0", "S28", true, "0 @S28@", 0},
        LabelCase{"third_of_a_chain", "I505", true, "0 @I505@", 2},
        LabelCase{"both_kinds_gives_the_family_number", "X1", true, "0 @X1@", 2},
        LabelCase{"empty_slot", "I3", false, nullptr, 0},
        LabelCase{"slot_taken_by_other_labels", "T621", false, nullptr, 0},
        LabelCase{"after_the_trailer", "I2", false, nullptr, 0},
        LabelCase{"case_matters", "i1", false, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers run from 1 to rin_max or max_mrin. A duplicate label still uses up a number, so the
// second I1 is 3 and X1 comes after it as 4.
TEST_F(LookupTest, PositionsByRecordNumber) {
  Outcome o = capture([] {
    std::int32_t position = -1;
    EXPECT_TRUE(rinPosition(1, &position));
    EXPECT_EQ(position, offsetOf(kFixture, "0 @I1@"));
    // The second I1 keeps its rin and leads to its own record line.
    EXPECT_TRUE(rinPosition(3, &position));
    EXPECT_EQ(position, offsetOf(kFixture, "0 @I1@", 2));
    EXPECT_TRUE(rinPosition(4, &position));
    EXPECT_EQ(position, offsetOf(kFixture, "0 @X1@"));
    EXPECT_TRUE(mrinPosition(2, &position));
    EXPECT_EQ(position, offsetOf(kFixture, "0 @X1@"));
    // Set back to -1 so that the last check can tell that the four refused lookups, one past each
    // end, 0 and a negative number, left it untouched.
    position = -1;
    EXPECT_FALSE(rinPosition(5, &position));
    EXPECT_FALSE(mrinPosition(3, &position));
    EXPECT_FALSE(rinPosition(0, &position));
    EXPECT_FALSE(mrinPosition(-1, &position));
    EXPECT_EQ(position, -1);
  });
  EXPECT_EQ(state().rin_max, 4);
  EXPECT_EQ(state().max_mrin, 2);
  EXPECT_EQ(o.err + o.out, "");
}

TEST_F(LookupTest, TheGedcomStreamIsOpenForTheRecordLoaders) {
  std::int32_t position = 0;
  // An ASSERT, since the seek and the reads below mean nothing without a position.
  ASSERT_TRUE(rinPosition(2, &position));
  platform::File& g = gedcomStream();
  ASSERT_EQ(g.seek(position, SEEK_SET), 0);
  char line[256];
  ASSERT_TRUE(gedcom::readGedcomLine(g, line, 256));
  EXPECT_STREQ(line, "0 @I505@ INDI");
  // The second read goes on from where the first stopped, so a loader seeks once and then reads
  // the record line by line.
  ASSERT_TRUE(gedcom::readGedcomLine(g, line, 256));
  EXPECT_STREQ(line, "1 NAME Mary /Jones/");
  capture([] { closeIndex("family.ged", false); });
  // Outside an open index the stream holds nothing.
  EXPECT_FALSE(gedcom::readGedcomLine(gedcomStream(), line, 256));
}

// ---------------------------------------------------------------- damaged indexes

// Overwrites 4 bytes of a file at an offset.
void patch32(std::string* bytes, std::size_t offset, std::int32_t v) {
  std::string le;
  put32(&le, v);
  // Replaces four bytes by four, so the length of the file and all later offsets stay as they
  // were.
  bytes->replace(offset, 4, le);
}

// The table takes 16384 * 4 = 65536 bytes and records of 32 bytes follow it. Within a record the
// label starts at 0, the position is at 20, the offset of the next record in the chain at 24 and
// the record number at 28.
constexpr std::size_t kRecord1 = 65536, kRecord2 = 65536 + 32, kRecord3 = 65536 + 64,
                      kRecord4 = 65536 + 96;

// damage edits the bytes of the named file in place, and the test writes them back.
struct DamageCase {
  const char* name;
  const char* file;
  std::function<void(std::string*)> damage;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedIndexTest : public IndexTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedIndexTest, IsRebuiltWhenOpened) {
  const DamageCase& c = GetParam();
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  std::string bytes = read(c.file);
  c.damage(&bytes);
  write(c.file, bytes);
  // Still fresh by its times.
  Outcome fresh = capture([] { buildIndexIfNeeded("family.ged"); });
  // Writing the damaged bytes makes the file newer, so the check by times keeps it. The empty text
  // proves that nothing was rebuilt here and that the rebuild below comes from openIndex.
  EXPECT_EQ(fresh.err, "");

  Outcome o = capture([] { openIndex("family.ged"); });
  EXPECT_FALSE(o.exited) << o.err;
  // The rebuild read the GEDCOM file again.
  EXPECT_EQ(o.err, kFixtureDuplicateMessages);
  EXPECT_EQ(o.out, "");
  expectFixtureFiles();
  // The exact list also shows that the rebuild leaves no temporary or renamed files behind.
  EXPECT_EQ(names(), (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged"}));
  std::int32_t position = 0;
  // The files are right by now; these lookups show that the state in memory was renewed as well
  // and holds nothing of the damaged index.
  EXPECT_TRUE(findLabel("I505", &position));
  EXPECT_EQ(position, offsetOf(kFixture, "0 @I505@"));
  EXPECT_EQ(labelToRecordNumber("X1"), 2);
  EXPECT_EQ(state().rin_max, 4);
  EXPECT_EQ(state().max_mrin, 2);
}

// Slot n lies at byte 4 * n, so 4 * 2545 is the slot of I1. Links are file offsets: 65536 + 64
// written into the third record makes it point at itself, 65536 + 32 in the fourth leads back to
// the second, and 128 falls inside the table. Without a check, the first two would keep a chain
// walk going forever.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedIndexTest,
    ::testing::Values(
        DamageCase{"slot_names_a_missing_record", "family.gdi",
                   [](std::string* b) { patch32(b, 4 * 2545, 99); }},
        DamageCase{"slot_holds_a_negative_number", "family.gdi",
                   [](std::string* b) { patch32(b, 4 * 2545, -3); }},
        DamageCase{"empty_slot_becomes_taken", "family.gdi",
                   [](std::string* b) { patch32(b, 4 * 6875, 4); }},
        DamageCase{"next_off_a_record_boundary", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord2 + 24, 65536 + 64 + 4); }},
        DamageCase{"next_loops_back", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord4 + 24, 65536 + 32); }},
        DamageCase{"next_points_at_itself", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord3 + 24, 65536 + 64); }},
        DamageCase{"next_past_the_end", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord4 + 24, 65536 + 32 * 100); }},
        DamageCase{"next_into_the_table", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord4 + 24, 128); }},
        DamageCase{"name_of_another_slot", "family.gdi",
                   [](std::string* b) { b->replace(kRecord3, 3, "ZZZ"); }},
        DamageCase{"position_off_its_line", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord1 + 20, 3); }},
        DamageCase{"position_past_the_end", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord1 + 20, 1 << 30); }},
        DamageCase{"wrong_record_number", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord4 + 28, 1); }},
        DamageCase{"record_number_on_a_source", "family.gdi",
                   [](std::string* b) { patch32(b, kRecord3 + 28, 1); }},
        DamageCase{"records_cut_off", "family.gdi", [](std::string* b) { b->resize(65536 + 32 * 3); }},
        DamageCase{"last_record_cut_in_half", "family.gdi", [](std::string* b) { b->resize(65536 + 32 * 4 + 16); }},
        DamageCase{"only_the_table", "family.gdi", [](std::string* b) { b->resize(65536); }},
        DamageCase{"table_cut_short", "family.gdi", [](std::string* b) { b->resize(65535); }},
        DamageCase{"index_file_empty", "family.gdi", [](std::string* b) { b->clear(); }},
        DamageCase{"garbage_records", "family.gdi",
                   [](std::string* b) {
                     // Starts after the table, so the slots stay intact and lead into records full
                     // of nonsense.
                     for (std::size_t i = 65536; i < b->size(); ++i) (*b)[i] = static_cast<char>(i * 7 + 3);
                   }},
        DamageCase{"rin_file_cut_to_one_entry", "family.gdr", [](std::string* b) { b->resize(24); }},
        DamageCase{"rin_file_empty", "family.gdr", [](std::string* b) { b->clear(); }},
        DamageCase{"rin_file_with_an_extra_entry", "family.gdr",
                   [](std::string* b) { *b += b->substr(0, 24); }},
        DamageCase{"rin_positions_swapped", "family.gdr",
                   [](std::string* b) {
                     // An entry is 24 bytes, a label of 20 and its position, so 20 and 44 are the
                     // positions of rin 1 and rin 2. After the swap both still point at real
                     // record lines; only comparing them with their own labels shows the damage.
                     std::string first = b->substr(20, 4);
                     b->replace(20, 4, b->substr(44, 4));
                     b->replace(44, 4, first);
                   }},
        DamageCase{"rin_label_changed", "family.gdr", [](std::string* b) { (*b)[24] = 'Q'; }},
        DamageCase{"duplicate_entry_label_changed", "family.gdr", [](std::string* b) { (*b)[48 + 1] = '7'; }},
        DamageCase{"mrin_file_empty", "family.gdm", [](std::string* b) { b->clear(); }},
        DamageCase{"mrin_garbage", "family.gdm",
                   [](std::string* b) {
                     // XOR with a nonzero value changes every byte while the length stays right.
                     for (auto& ch : *b) ch = static_cast<char>(ch ^ 0x5A);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever single byte of the three files is changed, or wherever one is cut short
// (past the table), opening the index neither crashes nor hangs, and afterwards the
// files are again those of the GEDCOM file: every byte of a sound index is checked.
TEST_F(IndexTest, AnyChangedByteOrCutIsNoticedAndMended) {
  write("family.ged", kFixture);
  const ExpectedIndex e = fixtureIndex();
  std::uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so each run makes the same changes and a
  // failure can be repeated. The lowest bits of such a generator repeat after short periods, hence
  // the shift by 8. The result is below bound.
  auto random = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 250; ++round) {
    std::string gdi = e.gdi, gdr = e.gdr, gdm = e.gdm;
    // The rounds take the three files in turn.
    std::string* target = round % 3 == 0 ? &gdi : round % 3 == 1 ? &gdr : &gdm;
    // Even rounds on family.gdi keep to the records; odd ones may also hit the table, which is by
    // far the larger part of the file.
    std::size_t from = target == &gdi && round % 2 == 0 ? 65536 : 0;
    std::string what;
    if (round % 7 == 6) {
      // A table cut short is reported as such (see the open failures).
      if (target == &gdi) from = 65536;
      std::size_t cut = from + random(static_cast<std::uint32_t>(target->size() - from));
      // The cut is below the old size, so at least one byte goes.
      target->resize(cut);
      what = "cut at " + std::to_string(cut);
    } else {
      // Within the table, mostly at one of its few taken entries.
      std::size_t at = from + random(static_cast<std::uint32_t>(target->size() - from));
      if (target == &gdi && from == 0 && round % 4 == 0) at = 4 * 9507 + random(4);
      // The byte is XORed with a value from 1 to 255, never 0, so it really changes and a rebuild
      // can be expected in every round.
      char old = (*target)[at];
      (*target)[at] = static_cast<char>(old ^ static_cast<char>(1 + random(255)));
      what = "byte " + std::to_string(at);
    }
    SCOPED_TRACE(std::string(target == &gdi ? "family.gdi " : target == &gdr ? "family.gdr " : "family.gdm ") + what);
    // All three files are written in each round, so a round starts from a sound index with a
    // single fault and does not depend on the one before.
    write("family.gdi", gdi);
    write("family.gdr", gdr);
    write("family.gdm", gdm);
    Outcome o = capture([] { openIndex("family.ged"); });
    ASSERT_FALSE(o.exited) << o.err;
    EXPECT_EQ(o.err, kFixtureDuplicateMessages);
    expectFixtureFiles();
    EXPECT_EQ(labelToRecordNumber("I505"), 2);
    EXPECT_EQ(state().rin_max, 4);
    // Closed without removing the files, so that the next round can open an index again.
    capture([] { closeIndex("family.ged", false); });
  }
}

// ---------------------------------------------------------------- other GEDCOM files

// The fixture with one more individual in front: every position moves.
const std::string kShifted = "0 @I0@ INDI\n" + kFixture;

// Index names drop the directory, so both GEDCOM files use the same family.gdi, family.gdr and
// family.gdm in the current directory, and whichever is opened finds the other's index.
TEST_F(IndexTest, AnIndexLeftByAnotherGedcomFileOfTheSameBaseNameIsRebuilt) {
  std::filesystem::create_directory("a");
  std::filesystem::create_directory("b");
  write("a/family.ged", kShifted);
  write("b/family.ged", kFixture);
  // Both files get the same old time, so an index built now is newer than either and the times
  // cannot tell whose it is.
  setMtime("a/family.ged", 1000000000, 0);
  setMtime("b/family.ged", 1000000000, 0);
  Outcome first = buildAndOpen("a/family.ged");
  EXPECT_EQ(first.err, duplicateMessages("a/family.ged"));
  capture([] { closeIndex("a/family.ged", false); });
  // In the same run, b's file is older than the index just built: still fresh by its
  // times, but the index is a's.
  Outcome second = buildAndOpen("b/family.ged");
  EXPECT_EQ(second.err, duplicateMessages("b/family.ged"));
  std::int32_t position = 0;
  EXPECT_TRUE(rinPosition(1, &position));
  EXPECT_EQ(position, offsetOf(kFixture, "0 @I1@"));
  EXPECT_EQ(state().rin_max, 4);
  capture([] { closeIndex("b/family.ged", false); });
  expectFixtureFiles();

  // A later run that opens a's file meets b's index.
  resetState();
  // The reset leaves no table blocks, so they have to be allocated again before an index can be
  // built.
  allocateHashPointers();
  Outcome later = buildAndOpen("a/family.ged");
  EXPECT_EQ(later.err, duplicateMessages("a/family.ged"));
  // One more than the fixture's 4: I0 comes first, takes rin 1 and position 0, and moves the
  // others up by one.
  EXPECT_EQ(state().rin_max, 5);
  EXPECT_TRUE(rinPosition(1, &position));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(labelToRecordNumber("I0"), 1);
}

struct ChangeCase {
  const char* name;
  std::string gedcom;  // the GEDCOM file after its index was built
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedGedcomTest : public IndexTest, public ::testing::WithParamInterface<ChangeCase> {};

// A GEDCOM file changed behind the index's back (its time set back): the index is
// rebuilt, and afterwards answers for the file as it is.
TEST_P(ChangedGedcomTest, IsIndexedAgainWhenOpened) {
  const ChangeCase& c = GetParam();
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  write("family.ged", c.gedcom);
  // The old time makes the index look newer than the changed text, so the next buildIndexIfNeeded
  // has no reason to build and the difference is left for openIndex to find.
  setMtime("family.ged", 1000000000, 0);
  capture([] { buildIndexIfNeeded("family.ged"); });
  Outcome o = capture([] { openIndex("family.ged"); });
  EXPECT_FALSE(o.exited) << o.err;
  EXPECT_EQ(o.out, "");
  // What a build from scratch gives for the changed file.
  const std::string gdi = read("family.gdi"), gdr = read("family.gdr"), gdm = read("family.gdm");
  // Closing with true must leave no index that counts as fresh. Otherwise the next call would keep
  // the files, and they would be compared with themselves.
  capture([] { closeIndex("family.ged", true); });
  capture([] { buildIndexIfNeeded("family.ged"); });
  // family.gdi is over 64 KiB, and EXPECT_EQ on two strings would print both in full on a failure.
  EXPECT_TRUE(sameBytes(gdi, read("family.gdi")));
  EXPECT_EQ(gdr, read("family.gdr"));
  EXPECT_EQ(gdm, read("family.gdm"));
}

// The cases differ in what gives the change away. Records appended before the trailer leave every
// indexed position valid, so the text after the last indexed record must be looked at too. @S29@
// for @S28@ and INDI for SOUR keep all lengths, so only the content of the line tells. Moving the
// trailer up or emptying the file leaves the index with records that are gone.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedGedcomTest,
    ::testing::Values(
        ChangeCase{"record_in_front", kShifted},
        ChangeCase{"individual_appended_after_the_last",
                   kFixture.substr(0, kFixture.find("0 TRLR")) + "0 @I9@ INDI\n0 TRLR\n"},
        ChangeCase{"source_appended_after_the_last",
                   kFixture.substr(0, kFixture.find("0 TRLR")) + "0 @S9@ SOUR\n0 TRLR\n"},
        ChangeCase{"labelled_record_before_the_first",
                   // Same length as the lines it replaces: no position moves.
                   "0 @H1@ SUBM\n1 NAME \n" + kFixture.substr(20)},
        ChangeCase{"label_renamed_in_place",
                   kFixture.substr(0, kFixture.find("@S28@")) + "@S29@" +
                       kFixture.substr(kFixture.find("@S28@") + 5)},
        ChangeCase{"kind_changed_in_place",
                   kFixture.substr(0, kFixture.find("SOUR")) + "INDI" +
                       kFixture.substr(kFixture.find("SOUR") + 4)},
        ChangeCase{"trailer_moved_up", kFixture.substr(0, kFixture.find("0 @X1@")) + "0 TRLR\n"},
        ChangeCase{"emptied", "0 HEAD\n0 TRLR\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// An index without records has no position to compare with the GEDCOM file, so only looking for
// records in the file itself can show that it is out of date.
TEST_F(IndexTest, AnEmptyIndexOfAFileThatNowHasRecordsIsRebuilt) {
  write("family.ged", "0 HEAD\n0 TRLR\n");
  capture([] { buildIndexIfNeeded("family.ged"); });
  write("family.ged", kFixture);
  setMtime("family.ged", 1000000000, 0);
  Outcome o = buildAndOpen("family.ged");
  EXPECT_EQ(o.err, kFixtureDuplicateMessages);
  expectFixtureFiles();
}

TEST_F(IndexTest, AnUnchangedFileIsNotIndexedAgainWhenOpened) {
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  // Fixed times with the index the newer of the two. A rebuild would give family.gdi the current
  // time, so the unchanged time at the end proves that it was not written again.
  setMtime("family.gdi", 1500000000, 0);
  setMtime("family.ged", 1400000000, 0);
  Outcome o = buildAndOpen("family.ged");
  EXPECT_EQ(o.err + o.out, "");
  EXPECT_TRUE(sameTime(mtimeOf("family.gdi"), {1500000000, 0}));
}

}  // namespace
}  // namespace pd::gedhash::testing
