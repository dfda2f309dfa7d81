// The event lines that one GEDCOM file contributes to the work file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fields/fields.h"
#include "gedhash/gedhash.h"
#include "report/parallel_walk.h"
#include "report/report.h"
#include "report/run_helpers.h"
#include "support/test_support.h"
#include "support/throwing_new.h"

namespace pd::report {
namespace {

using test::eventLine;

// The walk of `text` with the options set.
test::WalkResult walk(const std::string& text, ReportOptions opt, bool terminal = false) {
  test::TempDir dir;
  test::writeFile(dir.file("f.ged"), text);
  return test::walkWorkFile(dir.path(), "f.ged", opt, terminal);
}

ReportOptions with(std::initializer_list<char> letters) {
  ReportOptions o;
  for (char c : letters) {
    if (c == 'M') o.showMarriages = 0;
    if (c == 'B') o.showBirths = 0;
    if (c == 'D') o.showDeaths = 0;
    if (c == 'p') o.showLinesWithoutPlace = 0;
    if (c == 'd') o.showLinesWithoutDate = 0;
  }
  return o;
}

const char* const kCouple =
    "0 @I1@ INDI\n1 NAME John Paul /Smith/\n1 BIRT\n2 DATE ABT 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Mary /Jones/\n1 BIRT\n2 DATE 1901\n2 PLAC    \n1 FAMS @F1@\n"
    "0 @I3@ INDI\n1 NAME /Child/\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 MARR\n2 DATE 1924\n2 PLAC Quincy\n0 TRLR\n";

// kCouple's lines: a B, a D and an M line for each individual, whether or not the file
// holds the event.
const std::string kSmithB = eventLine(" Massachusetts, Suffolk,Boston", "1900 JAN 12", 'B', "Smith John Paul", 1) + "\n";
const std::string kSmithD = eventLine("", "", 'D', "Smith John Paul", 1) + "\n";
const std::string kSmithM = eventLine("Quincy", "1924", 'M', "Smith John Paul", 1) + "\n";
const std::string kJonesB = eventLine("", "1901", 'B', "Jones Mary", 2) + "\n";
const std::string kJonesD = eventLine("", "", 'D', "Jones Mary", 2) + "\n";
const std::string kJonesM = eventLine("Quincy", "1924", 'M', "Jones Mary", 2) + "\n";
const std::string kChildB = eventLine("", "", 'B', "Child", 3) + "\n";
const std::string kChildD = eventLine("", "", 'D', "Child", 3) + "\n";
const std::string kChildM = eventLine("", "", 'M', "Child", 3) + "\n";

struct Case {
  const char* name;
  ReportOptions options;
  std::string lines;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EventLines : public ::testing::TestWithParam<Case> {};

TEST_P(EventLines, WrittenInRinOrderBirthDeathMarriage) {
  const auto& c = GetParam();
  test::WalkResult w = walk(kCouple, c.options);
  EXPECT_EQ(w.walked, 3);
  EXPECT_EQ(w.lines, c.lines);
}

// Mary's birth has a date and a PLAC line of blanks only, which is no place.
INSTANTIATE_TEST_SUITE_P(
    Walk, EventLines,
    ::testing::Values(
        Case{"Everything", with({}),
             kSmithB + kSmithD + kSmithM + kJonesB + kJonesD + kJonesM + kChildB + kChildD + kChildM},
        Case{"NoLinesWithoutPlace", with({'p'}), kSmithB + kSmithM + kJonesM},
        Case{"NoLinesWithoutDate", with({'d'}), kSmithB + kSmithM + kJonesB + kJonesM},
        Case{"OnlyMarriages", with({'B', 'D'}), kSmithM + kJonesM + kChildM},
        Case{"Nothing", with({'M', 'B', 'D'}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Adam and Beth marry (F1); then Adam marries Cora (F2) and Dan marries Beth (F3).
// Beth's second FAMS line names a family that is not in the file; Eve has no FAMS line.
const char* const kRemarried =
    "0 HEAD\n"
    "0 @A@ INDI\n1 NAME Adam /Ash/\n1 BIRT\n2 DATE 1870\n1 FAMS @F1@\n1 FAMS @F2@\n"
    "0 @B@ INDI\n1 NAME Beth /Birch/\n1 FAMS @F1@\n1 FAMS @FX@\n1 FAMS @F3@\n"
    "0 @C@ INDI\n1 NAME Cora /Cedar/\n1 FAMS @F2@\n"
    "0 @D@ INDI\n1 NAME Dan /Dale/\n1 FAMS @F3@\n"
    "0 @E@ INDI\n1 NAME Eve /Elm/\n"
    "0 @F1@ FAM\n1 HUSB @A@\n1 WIFE @B@\n1 MARR\n2 DATE 1900\n2 PLAC Aton\n"
    "0 @F2@ FAM\n1 HUSB @A@\n1 WIFE @C@\n1 MARR\n2 DATE 1910\n"
    "0 @F3@ FAM\n1 HUSB @D@\n1 WIFE @B@\n1 MARR\n2 PLAC Ceeville\n"
    "0 TRLR\n";
const char kMissingFamily[] = "Unable to find family record 1 FAMS @FX@\n";

const std::string kAshB = eventLine("", "1870", 'B', "Ash Adam", 1) + "\n";
const std::string kAshD = eventLine("", "", 'D', "Ash Adam", 1) + "\n";
const std::string kAshM1 = eventLine("Aton", "1900", 'M', "Ash Adam", 1) + "\n";
const std::string kAshM2 = eventLine("", "1910", 'M', "Ash Adam", 1) + "\n";
const std::string kBirchB = eventLine("", "", 'B', "Birch Beth", 2) + "\n";
const std::string kBirchD = eventLine("", "", 'D', "Birch Beth", 2) + "\n";
const std::string kBirchM1 = eventLine("Aton", "1900", 'M', "Birch Beth", 2) + "\n";
const std::string kBirchMX = eventLine("", "", 'M', "Birch Beth", 2) + "\n";
const std::string kBirchM3 = eventLine("Ceeville", "", 'M', "Birch Beth", 2) + "\n";
const std::string kCedarB = eventLine("", "", 'B', "Cedar Cora", 3) + "\n";
const std::string kCedarD = eventLine("", "", 'D', "Cedar Cora", 3) + "\n";
const std::string kCedarM2 = eventLine("", "1910", 'M', "Cedar Cora", 3) + "\n";
const std::string kDaleB = eventLine("", "", 'B', "Dale Dan", 4) + "\n";
const std::string kDaleD = eventLine("", "", 'D', "Dale Dan", 4) + "\n";
const std::string kDaleM3 = eventLine("Ceeville", "", 'M', "Dale Dan", 4) + "\n";
const std::string kElmB = eventLine("", "", 'B', "Elm Eve", 5) + "\n";
const std::string kElmD = eventLine("", "", 'D', "Elm Eve", 5) + "\n";
const std::string kElmM = eventLine("", "", 'M', "Elm Eve", 5) + "\n";

class EveryMarriage : public ::testing::TestWithParam<Case> {};

// Each FAMS line gives an M line after the individual's B and D lines, in the order of
// the FAMS lines; the one whose family is missing gives an empty M line in its place.
TEST_P(EveryMarriage, OneLinePerFamsLineOnEachSpousesLines) {
  const auto& c = GetParam();
  test::WalkResult w = walk(kRemarried, c.options);
  EXPECT_EQ(w.walked, 5);
  EXPECT_EQ(w.lines, c.lines);
  EXPECT_EQ(w.err, kMissingFamily);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, EveryMarriage,
    ::testing::Values(
        Case{"Everything", with({}),
             kAshB + kAshD + kAshM1 + kAshM2 + kBirchB + kBirchD + kBirchM1 + kBirchMX + kBirchM3 +
                 kCedarB + kCedarD + kCedarM2 + kDaleB + kDaleD + kDaleM3 + kElmB + kElmD + kElmM},
        Case{"OnlyMarriages", with({'B', 'D'}),
             kAshM1 + kAshM2 + kBirchM1 + kBirchMX + kBirchM3 + kCedarM2 + kDaleM3 + kElmM},
        Case{"NoMarriages", with({'M'}),
             kAshB + kAshD + kBirchB + kBirchD + kCedarB + kCedarD + kDaleB + kDaleD + kElmB + kElmD},
        Case{"NoLinesWithoutPlace", with({'p'}), kAshM1 + kBirchM1 + kBirchM3 + kDaleM3},
        Case{"NoLinesWithoutDate", with({'d'}), kAshB + kAshM1 + kAshM2 + kBirchM1 + kCedarM2},
        Case{"DatedAndPlacedOnly", with({'p', 'd'}), kAshM1 + kBirchM1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<std::string> lines;  // the report's event lines, sorted
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class EveryMarriageRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(EveryMarriageRun, ReportHoldsEachMarriageOnBothSpousesLines) {
  const auto& c = GetParam();
  test::TempDir dir;
  test::writeFile(dir.file("f.ged"), kRemarried);
  std::vector<std::string> args = c.options;
  args.push_back("f.ged");
  const test::RunResult r = test::runInProcess(dir.path(), args);
  EXPECT_EQ(r.status, 0);
  std::string page = test::reportHeading() + test::columnHeader();
  for (const auto& l : c.lines) page += l;
  EXPECT_EQ(r.out, page + "\f");
  EXPECT_EQ(r.err, std::string("Indexing f.ged file\n") + kMissingFamily +
                       "processed 5 rins\nSorting index file\n");
}

INSTANTIATE_TEST_SUITE_P(
    WholeRun, EveryMarriageRun,
    ::testing::Values(
        RunCase{"Marriages", {"-B", "-D"},
                {kBirchMX, kElmM, kAshM2, kCedarM2, kAshM1, kBirchM1, kBirchM3, kDaleM3}},
        RunCase{"MarriagesWithPlace", {"-B", "-D", "-p"}, {kAshM1, kBirchM1, kBirchM3, kDaleM3}},
        RunCase{"MarriagesWithDate", {"-B", "-D", "-d"}, {kAshM2, kCedarM2, kAshM1, kBirchM1}},
        RunCase{"NoMarriages", {"-M", "-D", "-d"}, {kAshB}},
        RunCase{"Everything", {},
                {kBirchB, kCedarB, kDaleB, kElmB, kAshD, kBirchD, kCedarD, kDaleD, kElmD, kBirchMX,
                 kElmM, kAshB, kAshM2, kCedarM2, kAshM1, kBirchM1, kBirchM3, kDaleM3}}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kSmithShown = "\rWorking on                  Smith John Paul";
const std::string kJonesShown = "\rWorking on                       Jones Mary";
const std::string kChildShown = "\rWorking on                            Child";

// On a terminal the first individual is shown at once, even when it gives no line; the
// others only as often as ten times a second allows, so the text is the first one's
// followed by some of the others', in order.
TEST(EventLinesProgress, OnATerminalTheIndividualBeingWalkedIsShown) {
  test::WalkResult w = walk(kCouple, with({'M', 'B', 'D'}), true);
  ASSERT_EQ(w.err.substr(0, kSmithShown.size()), kSmithShown);
  std::string rest = w.err.substr(kSmithShown.size());
  for (const std::string* later : {&kJonesShown, &kChildShown}) {
    if (rest.compare(0, later->size(), *later) == 0) rest.erase(0, later->size());
  }
  EXPECT_EQ(rest, "") << w.err;
}

// The progress text's 32 columns are display columns: the name column is padded to them
// by the columns its letters take, whatever their bytes.
TEST(EventLinesProgress, TheNameIsRightJustifiedInDisplayColumns) {
  struct {
    const char* name;
    std::string value;
    std::string shown;
  } cases[] = {
      // 'é' (C3 A9): "de BRETAGNE Guérech" takes 19 columns.
      {"accented", "Gu\xC3\xA9rech /de BRETAGNE/", std::string(13, ' ') + "de BRETAGNE Gu\xC3\xA9rech"},
      // Sixteen letters '日' (E6 97 A5), two columns each, a blank and 'A': the name
      // column keeps 10 wide letters, the blank and 'A' (22 columns), shown after 10
      // blanks.
      {"wide", "A /" + [] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += "\xE6\x97\xA5";
         return s;
       }() + "/",
       std::string(10, ' ') + [] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += "\xE6\x97\xA5";
         return s;
       }() + " A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WalkResult w = walk("0 HEAD\n0 @I1@ INDI\n1 NAME " + c.value + "\n0 TRLR\n", with({}), true);
    EXPECT_EQ(w.err, "\rWorking on " + c.shown);
  }
}

// A log file or a pipe gets no progress text at all.
TEST(EventLinesProgress, ElsewhereNothingIsShown) {
  EXPECT_EQ(walk(kCouple, with({}), false).err, "");
}

TEST(EventLinesProgress, FileWithoutIndividualsWalksNothing) {
  test::WalkResult w = walk("0 HEAD\n0 @F1@ FAM\n0 TRLR\n", with({}));
  EXPECT_EQ(w.walked, 0);
  EXPECT_EQ(w.lines, "");
  EXPECT_EQ(w.err, "");
}

// F1 names a child that is not in the file, so every load of it reports the child: the
// walk of each spouse loads it again. F2 reports nothing: both spouses (and Adam's
// second FAMS line for it) give its M line from one load.
const char* const kSharedFamilies =
    "0 HEAD\n"
    "0 @A@ INDI\n1 NAME Adam /Ash/\n1 FAMS @F1@\n1 FAMS @F2@\n1 FAMS @F2@\n"
    "0 @B@ INDI\n1 NAME Beth /Birch/\n1 FAMS @F1@\n"
    "0 @C@ INDI\n1 NAME Cleo /Cedar/\n1 FAMS @F2@\n"
    "0 @F1@ FAM\n1 HUSB @A@\n1 WIFE @B@\n1 CHIL @Z@\n1 MARR\n2 DATE 1 MAY 1900\n2 PLAC Aton, Bshire\n"
    "0 @F2@ FAM\n1 HUSB @A@\n1 WIFE @C@\n1 MARR\n2 DATE 1910\n"
    "2 PLAC Zurich-Oberstrass, Kanton Zurich, Schweiz, Europa, Erde  \n0 TRLR\n";

TEST(EventLinesSharedFamilies, EachSpouseHasTheMarriageLineAndEveryMessageOfItsFamily) {
  // The place cut to its first 49 letters, its items fitted to the column.
  const std::string zurich = " Europa, , Kanto,Zurich-Oberstrass";
  const std::string m1 = eventLine(" Bshire,Aton", "1900 MAY 1", 'M', "Ash Adam", 1) + "\n";
  const std::string m2 = eventLine(zurich, "1910", 'M', "Ash Adam", 1) + "\n";
  const std::string m1b = eventLine(" Bshire,Aton", "1900 MAY 1", 'M', "Birch Beth", 2) + "\n";
  const std::string m2c = eventLine(zurich, "1910", 'M', "Cedar Cleo", 3) + "\n";
  const char kChild[] = "Unable to find child 1 CHIL @Z@\n";
  for (const std::string letters : {"", "p", "d"}) {
    SCOPED_TRACE("without " + letters);
    ReportOptions opt = with({'B', 'D'});
    if (letters == "p") opt.showLinesWithoutPlace = 0;
    if (letters == "d") opt.showLinesWithoutDate = 0;
    test::WalkResult w = walk(kSharedFamilies, opt);
    EXPECT_EQ(w.walked, 3);
    EXPECT_EQ(w.lines, m1 + m2 + m2 + m1b + m2c);
    EXPECT_EQ(w.err, std::string(kChild) + kChild);
  }
}

TEST(MarriageColumnsKept, FoundOnlyForTheFamiliesKeptWithinTheWalksRange) {
  MarriageColumns kept;
  const char* place = nullptr;
  const char* date = nullptr;
  EXPECT_FALSE(kept.find(1, &place, &date));
  kept.keep(3, 5, "Aton", "1900");
  kept.keep(5, 5, "", "");
  kept.keep(0, 5, "Zero", "0");
  kept.keep(6, 5, "Six", "6");
  kept.keep(-1, 5, "Less", "-1");
  kept.keep(1, 5, "Bton, and more", "1 MAY 1901");
  struct Row {
    std::int32_t mrin;
    bool found;
    const char* place;
    const char* date;
  };
  for (const Row& row : {Row{1, true, "Bton, and more", "1 MAY 1901"}, Row{2, false, "", ""},
                         Row{3, true, "Aton", "1900"}, Row{4, false, "", ""}, Row{5, true, "", ""},
                         Row{0, false, "", ""}, Row{6, false, "", ""}, Row{-1, false, "", ""}}) {
    SCOPED_TRACE("mrin " + std::to_string(row.mrin));
    place = date = nullptr;
    ASSERT_EQ(kept.find(row.mrin, &place, &date), row.found);
    if (!row.found) continue;
    EXPECT_STREQ(place, row.place);
    EXPECT_STREQ(date, row.date);
  }
  // Columns too long for a slot are not kept; a family of the same slot takes the
  // place of the one before.
  const std::string longPlace(MarriageColumns::kTextBytes - 5, 'p');
  kept.keep(2, 5000, longPlace.c_str(), "1900");
  EXPECT_FALSE(kept.find(2, &place, &date));
  const std::string fitting(MarriageColumns::kTextBytes - 6, 'p');
  kept.keep(2, 5000, fitting.c_str(), "1900");
  ASSERT_TRUE(kept.find(2, &place, &date));
  EXPECT_EQ(std::string(place), fitting);
  EXPECT_STREQ(date, "1900");
  const auto sameSlot = static_cast<std::int32_t>(3 + MarriageColumns::kSlots);
  kept.keep(sameSlot, sameSlot, "Cton", "1902");
  EXPECT_FALSE(kept.find(3, &place, &date));
  ASSERT_TRUE(kept.find(sameSlot, &place, &date));
  EXPECT_STREQ(place, "Cton");
  EXPECT_STREQ(date, "1902");
}

// The place column of an event the long way: formatted, trimmed and cut each time.
std::string placeColumnLongWay(const gedcom::EventFields& event, fields::FittedColumn* cut) {
  static char column[kColumnSize];
  fields::formatPlaceColumn(column, event, 35);
  fields::trimTrailingBlanks(column);
  *cut = fields::fitEventColumn(column, fields::kPlaceColumns);
  return column;
}

// Places of every kind: empty and blank ones, UTF-8 with marks and wide letters, bytes
// outside UTF-8, items with blanks around their commas, places near and beyond the
// bytes a slot holds, far more of them than the table has slots.
std::vector<std::string> manyPlaces() {
  std::vector<std::string> places = {"", " ", "   ", ",", ", ,", "Boston", "Boston ", " Boston",
                                     std::string(PlaceColumns::kTextBytes - 1, 'p'),
                                     std::string(PlaceColumns::kTextBytes, 'q'),
                                     std::string(PlaceColumns::kTextBytes + 40, 'r'),
                                     std::string(200, ','), std::string(254, 'e'), std::string(300, 'f'),
                                     std::string(40, 'k') + ",Alpha", std::string(40, 'k') + ",Bravo"};
  const char* pieces[] = {"Town", "Saint-Fran\xC3\xA7ois", ", ", ",", " ", "Z\xC3\xBCrich",
                          "e\xCC\x81", "\xE5\xB1\xB1\xE5\xB7\x9D", "\xC3", "\x80\xFF", "County", "1",
                          "A Very Long Name Of A Parish Somewhere"};
  std::mt19937 random(41);
  for (int i = 0; i < 3 * static_cast<int>(PlaceColumns::kSlots); ++i) {
    std::string place;
    const int n = 1 + static_cast<int>(random() % 9);
    for (int p = 0; p < n; ++p) place += pieces[random() % 13];
    place += std::to_string(random() % 5000);
    places.push_back(place.substr(0, gedcom::kFieldSize - 1));
  }
  return places;
}

TEST(PlaceColumnsKept, EveryPlaceHasTheColumnItsFormattingGives) {
  const std::vector<std::string> places = manyPlaces();
  PlaceColumns kept;
  std::mt19937 random(43);
  // Most events are at a few places, the rest anywhere; two places are probed before
  // either is asked for, as a walk probes a birth's and a death's.
  auto pick = [&]() -> const std::string& {
    return random() % 2 == 0 ? places[random() % 64] : places[random() % places.size()];
  };
  for (int t = 0; t < 200000; ++t) {
    gedcom::EventFields first{};
    gedcom::EventFields second{};
    const std::string& a = pick();
    const std::string& b = t % 5 == 0 ? a : pick();
    std::memcpy(first.place, a.c_str(), a.size() + 1);
    std::memcpy(second.place, b.c_str(), b.size() + 1);
    const PlaceColumns::Probe probeFirst = kept.probe(first);
    const PlaceColumns::Probe probeSecond = kept.probe(second);
    for (const auto& [event, probe] : {std::pair{&first, &probeFirst}, std::pair{&second, &probeSecond}}) {
      char scratch[kColumnSize];
      fields::FittedColumn cut;
      const std::string column = kept.column(*event, *probe, scratch, &cut);
      fields::FittedColumn wantCut;
      const std::string want = placeColumnLongWay(*event, &wantCut);
      ASSERT_EQ(column, want) << event->place;
      ASSERT_EQ(std::string(cut.text, cut.length), std::string(wantCut.text, wantCut.length)) << event->place;
      ASSERT_EQ(cut.width, wantCut.width) << event->place;
    }
  }
}

TEST(PlaceColumnsKept, WithoutMemoryForTheTableEveryPlaceIsFormatted) {
  PlaceColumns kept;
  gedcom::EventFields event{};
  std::strcpy(event.place, "Boston, Suffolk, Massachusetts");
  test::failNthNew(1);
  const PlaceColumns::Probe probe = kept.probe(event);
  EXPECT_TRUE(test::nthNewReached());
  test::failNthNew(0);
  for (int t = 0; t < 3; ++t) {
    char scratch[kColumnSize];
    fields::FittedColumn cut;
    const std::string column = kept.column(event, t == 0 ? probe : kept.probe(event), scratch, &cut);
    EXPECT_EQ(column, " Massachusetts, Suffolk,Boston");
    EXPECT_EQ(std::string(cut.text, cut.length), " Massachusetts, Suffolk,Boston");
    EXPECT_EQ(cut.width, 30u);
  }
}

TEST(EventLinesWorkFile, AFailedWriteEndsTheRunWithAMessage) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::FaultScope faults;
  test::writeFile("f.ged", kCouple);
  resetAllState();
  gedhash::allocateHashPointers();
  gedhash::buildIndexIfNeeded("f.ged");
  gedhash::openIndex("f.ged");
  auto work = platform::File::open("index.$$$", "w");
  platform::injectFault(platform::Op::Write, ENOSPC, "index.$$$", 3, -1);
  test::CaptureStd cap;
  cap.errIsTerminal();
  try {
    writeEventLines(*work);
    ADD_FAILURE() << "the walk went on";
  } catch (const platform::ExitRequest& e) {
    EXPECT_EQ(e.status, -1);
  }
  // The message begins on a line of its own, after the progress text.
  EXPECT_EQ(cap.err(), "\rWorking on                  Smith John Paul\n"
                       "Unable to write temporary index file index.$$$\n"
                       "Error = 28  No space left on device\n");
  gedhash::closeIndex("f.ged", false);
  gedhash::freeHashPointers();
  resetAllState();
}

}  // namespace
}  // namespace pd::report
