// The event lines that one GEDCOM file contributes to the work file.
#include <gtest/gtest.h>

#include "gedhash/gedhash.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

struct Walk {
  std::int32_t walked = 0;
  std::string lines;
  std::string err;
};

// Builds and opens the index of `text`, sets the options, walks the individuals.
Walk walk(const std::string& text, ReportOptions opt, bool terminal = false) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::writeFile("f.ged", text);
  resetAllState();
  options() = opt;
  gedhash::allocateHashPointers();
  gedhash::buildIndexIfNeeded("f.ged");
  gedhash::openIndex("f.ged");
  Walk w;
  {
    test::CaptureStd cap;
    if (terminal) cap.errIsTerminal();
    auto work = platform::File::memoryWriter(&w.lines, "index.$$$");
    w.walked = writeEventLines(*work);
    work->flush();
    w.err = cap.err();
  }
  gedhash::closeIndex("f.ged", false);
  gedhash::freeHashPointers();
  resetAllState();
  return w;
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

const std::string kSmithB =
    " Massachusetts, Suffolk,Boston     1900 JAN 12  B Smith John Paul          1\n";
const std::string kSmithD =
    "                                                D Smith John Paul          1\n";
const std::string kSmithM =
    "Quincy                             1924         M Smith John Paul          1\n";
const std::string kJonesB =
    "                                   1901         B Jones Mary               2\n";
const std::string kJonesD =
    "                                                D Jones Mary               2\n";
const std::string kJonesM =
    "Quincy                             1924         M Jones Mary               2\n";
const std::string kChildB =
    "                                                B Child                    3\n";
const std::string kChildD =
    "                                                D Child                    3\n";
const std::string kChildM =
    "                                                M Child                    3\n";

struct Case {
  const char* name;
  ReportOptions options;
  std::string lines;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EventLines : public ::testing::TestWithParam<Case> {};

TEST_P(EventLines, WrittenInRinOrderBirthDeathMarriage) {
  const auto& c = GetParam();
  Walk w = walk(kCouple, c.options);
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

const std::string kSmithShown = "\rWorking on                  Smith John Paul";
const std::string kJonesShown = "\rWorking on                       Jones Mary";
const std::string kChildShown = "\rWorking on                            Child";

// On a terminal the first individual is shown at once, even when it gives no line; the
// others only as often as ten times a second allows, so the text is the first one's
// followed by some of the others', in order.
TEST(EventLinesProgress, OnATerminalTheIndividualBeingWalkedIsShown) {
  Walk w = walk(kCouple, with({'M', 'B', 'D'}), true);
  ASSERT_EQ(w.err.substr(0, kSmithShown.size()), kSmithShown);
  std::string rest = w.err.substr(kSmithShown.size());
  for (const std::string* later : {&kJonesShown, &kChildShown}) {
    if (rest.compare(0, later->size(), *later) == 0) rest.erase(0, later->size());
  }
  EXPECT_EQ(rest, "") << w.err;
}

// A log file or a pipe gets no progress text at all.
TEST(EventLinesProgress, ElsewhereNothingIsShown) {
  EXPECT_EQ(walk(kCouple, with({}), false).err, "");
}

TEST(EventLinesProgress, FileWithoutIndividualsWalksNothing) {
  Walk w = walk("0 HEAD\n0 @F1@ FAM\n0 TRLR\n", with({}));
  EXPECT_EQ(w.walked, 0);
  EXPECT_EQ(w.lines, "");
  EXPECT_EQ(w.err, "");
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
