// The whole job on small fixtures: standard output and standard error byte for byte.
#include <gtest/gtest.h>

#include "report/run_helpers.h"

namespace pd::test {
namespace {

// Three people and one family, chosen so that the events differ in what they lack: a death without
// a place, a death without a date, and a son with no marriage at all. One birth place is in lower
// case to show how case affects sorting and output.
const char* const kFamilyGed =
    "0 HEAD\n"
    "1 CHAR ASCII\n"
    "0 @I1@ INDI\n"
    "1 NAME John Paul /Smith/\n"
    "1 SEX M\n"
    "1 BIRT\n"
    "2 DATE 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "1 DEAT\n"
    "2 DATE 3 MAR 1971\n"
    "2 PLAC Quincy, Norfolk, Massachusetts\n"
    "1 FAMS @F1@\n"
    "0 @I2@ INDI\n"
    "1 NAME Mary /Jones/\n"
    "1 SEX F\n"
    "1 BIRT\n"
    "2 DATE ABT 1902\n"
    "2 PLAC boston, suffolk, massachusetts\n"
    "1 DEAT\n"
    "2 DATE 1980\n"
    "1 FAMS @F1@\n"
    "0 @I3@ INDI\n"
    "1 NAME Robert /Smithson/\n"
    "1 BIRT\n"
    "2 DATE 1925\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "1 DEAT\n"
    "2 PLAC Salem, Essex, Massachusetts\n"
    "1 FAMC @F1@\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I1@\n"
    "1 WIFE @I2@\n"
    "1 CHIL @I3@\n"
    "1 MARR\n"
    "2 DATE 20 JUN 1924\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "0 TRLR\n";

// The nine event lines of the fixture.
const std::string kA = eventLine(" Massachusetts, Suffolk,Boston", "1900 JAN 12", 'B', "Smith John Paul", 1);
// Places are expected with the largest area first and dates with the year first, so "3 MAR 1971"
// in "Quincy, Norfolk, Massachusetts" becomes "1971 MAR 3" under " Massachusetts, Norfolk,Quincy".
const std::string kB = eventLine(" Massachusetts, Norfolk,Quincy", "1971 MAR 3", 'D', "Smith John Paul", 1);
const std::string kC = eventLine(" Massachusetts, Suffolk,Boston", "1924 JUN 20", 'M', "Smith John Paul", 1);
const std::string kD = eventLine(" massachusetts, suffolk,boston", "1902 ABT", 'B', "Jones Mary", 2);
const std::string kE = eventLine("", "1980", 'D', "Jones Mary", 2);
// The single MARR record yields a line for each spouse, this one and kC, which differ in name and
// number.
const std::string kF = eventLine(" Massachusetts, Suffolk,Boston", "1924 JUN 20", 'M', "Jones Mary", 2);
const std::string kG = eventLine(" Massachusetts, Suffolk,Boston", "1925", 'B', "Smithson Robert", 3);
const std::string kH = eventLine(" Massachusetts, Essex,Salem", "", 'D', "Smithson Robert", 3);
// An event the person does not have still gets a line, with place and date empty.
const std::string kI = eventLine("", "", 'M', "Smithson Robert", 3);

// Only the number of names enters the text; the names themselves are not printed.
std::string progress(const std::string& file, const std::vector<std::string>& names) {
  std::string s = "Indexing " + file + " file\n";
  return s + "processed " + std::to_string(names.size()) + " rins\n";
}
const std::vector<std::string> kNames = {"Smith John Paul", "Jones Mary", "Smithson Robert"};

// One page: heading, header and the lines, then the closing form feed.
std::string onePage(const std::vector<std::string>& lines) {
  std::string s = reportHeading() + columnHeader();
  for (const auto& l : lines) s += l + "\n";
  return s + "\f";
}

struct GoldenCase {
  const char* name;
  std::vector<std::string> options;
  std::string expectedOut;
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, ReportAndMessagesByteForByte) {
  const auto& c = GetParam();
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamilyGed);
  // Options go before the file name, since option scanning stops at the first word that is not an
  // option.
  std::vector<std::string> args = c.options;
  args.push_back("family.ged");
  auto r = runInProcess(dir.path(), args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.expectedOut);
  EXPECT_EQ(r.err, progress("family.ged", kNames) + "Sorting index file\n");
  // The index stays for later runs; the work file and the sort's files are gone.
  EXPECT_EQ(listNames(dir.path()),
            (std::vector<std::string>{"family.gdi", "family.gdm", "family.gdr", "family.ged"}));
}

// Only the first page carries the report heading, so it holds fewer lines than the others: with -l
// 6 it takes one line and later pages four, with -l4 none and two. An empty first page still
// prints its heading and column header.
std::string paged(const std::vector<std::vector<std::string>>& pages) {
  std::string s = reportHeading() + columnHeader();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) {
      s += '\f';
      s += columnHeader();
    }
    for (const auto& l : pages[p]) s += l + "\n";
  }
  return s + "\f";
}

// The default order is place, date, then name, ignoring case in places: in Boston, kD of 1902
// falls between kA of 1900 and the 1924 marriages, where Jones precedes Smith. With -a the name
// comes before the date, so both Jones lines (kD, kF) precede Smith's kA of 1900. Empty fields
// sort first. -p drops kI and kE, -d drops kI and kH. Zero and negative page lengths both give one
// line per page after an empty first page.
INSTANTIATE_TEST_SUITE_P(
    WholeJob, Golden,
    ::testing::Values(
        GoldenCase{"DefaultStyle", {}, onePage({kI, kE, kH, kB, kA, kD, kF, kC, kG})},
        GoldenCase{"AlternateStyle", {"-a"}, onePage({kE, kI, kH, kB, kD, kF, kA, kC, kG})},
        GoldenCase{"NoMarriages", {"-M"}, onePage({kE, kH, kB, kA, kD, kG})},
        GoldenCase{"NoBirths", {"-B"}, onePage({kI, kE, kH, kB, kF, kC})},
        GoldenCase{"NoDeaths", {"-D"}, onePage({kI, kA, kD, kF, kC, kG})},
        GoldenCase{"NothingAtAll", {"-MBD"}, onePage({})},
        GoldenCase{"NoLinesWithoutPlace", {"-p"}, onePage({kH, kB, kA, kD, kF, kC, kG})},
        GoldenCase{"NoLinesWithoutDate", {"-d"}, onePage({kE, kB, kA, kD, kF, kC, kG})},
        GoldenCase{"SixLinesPerPage", {"-l", "6"},
                   paged({{kI}, {kE, kH, kB, kA}, {kD, kF, kC, kG}})},
        GoldenCase{"FourLinesPerPage", {"-l4"},
                   paged({{}, {kI, kE}, {kH, kB}, {kA, kD}, {kF, kC}, {kG}})},
        GoldenCase{"ZeroLinesPerPage", {"-l", "0"},
                   paged({{}, {kI}, {kE}, {kH}, {kB}, {kA}, {kD}, {kF}, {kC}, {kG}})},
        GoldenCase{"NegativeLinesPerPage", {"-l", "-3"},
                   paged({{}, {kI}, {kE}, {kH}, {kB}, {kA}, {kD}, {kF}, {kC}, {kG}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WholeJob, RemoveFlagDeletesTheIndexFiles) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamilyGed);
  auto r = runInProcess(dir.path(), {"-r", "family.ged"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, onePage({kI, kE, kH, kB, kA, kD, kF, kC, kG}));
  // The exact list also proves that no work file is left beside the GEDCOM file.
  EXPECT_EQ(listNames(dir.path()), (std::vector<std::string>{"family.ged"}));
}

TEST(WholeJob, TwoFilesMergeIntoOneReportAndTheSameFileTwiceDropsCopies) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamilyGed);
  writeFile(dir.file("other.ged"),
            "0 HEAD\n0 @P7@ INDI\n1 NAME Ann /Adams/\n1 BIRT\n2 DATE 1 MAY 1901\n"
            "2 PLAC Boston, Suffolk, Massachusetts\n0 TRLR\n");
  // The number is 1 although the record is @P7@: people are counted within their own file, not
  // numbered by their identifier.
  const std::string adamsB = eventLine(" Massachusetts, Suffolk,Boston", "1901 MAY 1", 'B', "Adams Ann", 1);
  const std::string adamsD = eventLine("", "", 'D', "Adams Ann", 1);
  const std::string adamsM = eventLine("", "", 'M', "Adams Ann", 1);

  auto r = runInProcess(dir.path(), {"family.ged", "other.ged"});
  EXPECT_EQ(r.status, 0);
  // The lines of both files are sorted together: adamsB of 1901 lands between kA of 1900 and kD of
  // 1902, and the empty Adams lines precede kI by name.
  EXPECT_EQ(r.out, onePage({adamsD, adamsM, kI, kE, kH, kB, kA, adamsB, kD, kF, kC, kG}));
  EXPECT_EQ(r.err, progress("family.ged", kNames) + progress("other.ged", {"Adams Ann"}) +
                       "Sorting index file\n");

  // The first run left index files for family.ged in this directory, yet the progress text is
  // still expected, once for each time the file is named. Every event line then occurs twice and
  // must be printed once.
  auto twice = runInProcess(dir.path(), {"family.ged", "family.ged"});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, onePage({kI, kE, kH, kB, kA, kD, kF, kC, kG}));
  EXPECT_EQ(twice.err, progress("family.ged", kNames) + progress("family.ged", kNames) +
                           "Sorting index file\n");
}

}  // namespace
}  // namespace pd::test
