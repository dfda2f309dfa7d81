// Individual and family records loaded through a real index of small fixtures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "support/test_support.h"

namespace pd::gedcom {
namespace {

using test::CaptureStd;
using test::TempDir;

// Writes a GEDCOM file, builds and opens its index; closes and frees at the end.
class OpenFixture {
 public:
  explicit OpenFixture(const std::string& text, const char* name = "f.ged") : cwd_(dir_.path()) {
    test::writeFile(dir_.file(name), text);
    platform::resetModuleStates();
    gedhash::allocateHashPointers();
    gedhash::buildIndexIfNeeded(name);
    gedhash::openIndex(name);
    name_ = name;
  }
  ~OpenFixture() {
    gedhash::closeIndex(name_.c_str(), false);
    gedhash::freeHashPointers();
    platform::resetModuleStates();
  }

 private:
  TempDir dir_;
  test::ScopedCwd cwd_;
  std::string name_;
};

struct NameCase {
  const char* value;
  const char* surname;
  const char* first;
  const char* others;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << "'" << std::string(c.value).substr(0, 30) << "'"; }

class SplitName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SplitName, GivesSurnameFirstAndOtherGivenNames) {
  const auto& c = GetParam();
  IndividualRecord r;
  std::memset(&r, 'x', sizeof r);
  std::string line = std::string("1 NAME ") + c.value;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  EXPECT_EQ(splitNameValue(buf.data(), &r), 1);
  EXPECT_STREQ(r.surname, c.surname);
  EXPECT_STREQ(r.firstGivenName, c.first);
  EXPECT_STREQ(r.otherGivenNames, c.others);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SplitName,
    ::testing::Values(NameCase{"John Paul /Smith/", "Smith", "John", "Paul"},
                      NameCase{"John Paul George /Smith/ Jr", "Smith", "John", "Paul George"},
                      NameCase{"John /Smith/", "Smith", "John", ""},
                      NameCase{"/Smith/", "Smith", "", ""},
                      NameCase{"/Smith/ John", "Smith", "", ""},
                      NameCase{"John /Smith", "Smith", "John", ""},
                      NameCase{"Mary /Smith-Jones", "Smith", "Mary", ""},
                      NameCase{"John / Smith /", "Smith", "John", ""},
                      NameCase{"John Paul", "", "John", "Paul"},
                      NameCase{"", "", "", ""},
                      // Parts are cut to 49 characters whatever their length.
                      NameCase{"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "
                               "/Bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb/",
                               "Bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                               "Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""}));

const char* const kRecordsGed =
    "0 HEAD\n"
    "0 @I1@ INDI\n"                        // rin 1
    "1 NAME John Paul /Smith/\n"
    "1 BIRT\n"
    "2 DATE 12 JAN 1900\n"
    "2 PLAC Boston, Suffolk, Massachusetts\n"
    "3 NOTE deeper lines are passed over\n"
    "2 NOTE other sub-lines too\n"
    "1 DEAT\n"
    "2 DATE 1971\n"
    "1 FAMS @F1@\n"
    "1 FAMS @F2@\n"
    "1 FAMC @F1@\n"
    "0 @I2@ INDI\n"                        // rin 2
    "1 SEX\n"
    "1 NAME First /Name/\n"
    "1 NAME Second Other /Again/\n"
    "1 BIRT\n"
    "2 DATE 1 JAN 1800\n"
    "2 PLAC First Place\n"
    "1 BIRT\n"
    "2 PLAC Second Place\n"
    "1 FAMS @F99@\n"
    "0 @I3@ INDI\n"                        // rin 3: a blank line ends the record
    "1 NAME Blank /Line/\n"
    "\n"
    "1 BIRT\n"
    "2 DATE 1850\n"
    "0 @I4@ INDI\n"                        // rin 4: '0 HEAD' ends the record
    "1 NAME Head /Line/\n"
    "0 HEAD\n"
    "1 SEX F\n"
    "0 @I5@ INDI\n"                        // rin 5: a long line is one line of the record
    "1 NOTE xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
    "1 SEX M\n"
    "0 @F1@ FAM\n"                         // mrin 1
    "1 HUSB @I1@\n"
    "1 WIFE @I9@\n"
    "1 CHIL @I2@\n"
    "1 CHIL @I3@\n"
    "1 MARR\n"
    "2 DATE 20 JUN 1924\n"
    "2 PLAC A place name that is far longer than forty nine characters in all\n"
    "0 @F2@ FAM\n"                         // mrin 2
    "1 MARR\n"
    "2 DATE ABOUT THE TWELFTH OF JANUARY\n"
    "0 @I6@ INDI\n"                        // rin 6: an event at the very end of the file
    "1 DEAT\n"
    "2 DATE 1 JAN 1950\n"
    "0 TRLR\n";

TEST(Loaders, IndividualFieldsLinksAndEvents) {
  OpenFixture fx(kRecordsGed);
  CaptureStd cap;
  IndividualRecord r;

  loadIndividual(1, &r);
  EXPECT_EQ(r.rin, 1);
  EXPECT_STREQ(r.surname, "Smith");
  EXPECT_EQ(r.sex, 'D');  // no SEX line
  EXPECT_STREQ(r.birth.date, "12 JAN 1900");
  EXPECT_STREQ(r.birth.place, "Boston, Suffolk, Massachusetts");
  EXPECT_STREQ(r.death.date, "1971");
  EXPECT_EQ(r.spouseFamily, 2);  // the last FAMS line counts
  EXPECT_EQ(r.childFamily, 1);

  loadIndividual(2, &r);
  EXPECT_EQ(r.sex, '\0');  // SEX without a value
  EXPECT_STREQ(r.surname, "Again");
  EXPECT_STREQ(r.firstGivenName, "Second");
  EXPECT_STREQ(r.otherGivenNames, "Other");
  EXPECT_STREQ(r.birth.date, "1 JAN 1800");  // the second BIRT has no date
  EXPECT_STREQ(r.birth.place, "Second Place");
  EXPECT_EQ(r.spouseFamily, 0);

  loadIndividual(3, &r);
  EXPECT_STREQ(r.surname, "Line");
  EXPECT_STREQ(r.birth.date, "");

  loadIndividual(4, &r);
  EXPECT_EQ(r.sex, 'D');

  loadIndividual(5, &r);
  EXPECT_EQ(r.sex, 'M');  // the line behind the long line is still the record's

  loadIndividual(6, &r);
  EXPECT_STREQ(r.death.date, "1 JAN 1950");

  EXPECT_EQ(cap.err(), "Unable to find family record 1 FAMS @F99@\n");
}

TEST(Loaders, FamilyFieldsAndCuts) {
  OpenFixture fx(kRecordsGed);
  CaptureStd cap;
  FamilyRecord f;
  loadFamily(1, &f);
  EXPECT_EQ(f.mrin, 1);
  EXPECT_EQ(f.husband, 1);
  EXPECT_EQ(f.wife, 0);
  EXPECT_EQ(f.child, 3);  // the last CHIL line counts
  EXPECT_STREQ(f.marriage.date, "20 JUN 1924");
  EXPECT_EQ(std::string(f.marriage.place), std::string("A place name that is far longer than forty nine characters in all").substr(0, 49));
  loadFamily(2, &f);
  EXPECT_STREQ(f.marriage.date, "ABOUT THE TWELFTH O");  // 19 characters
  EXPECT_EQ(cap.err(), "Unable to find wife 1 WIFE @I9@\n");
}

TEST(Loaders, NumbersOutOfRangeGiveAllZeroRecords) {
  OpenFixture fx(kRecordsGed);
  IndividualRecord r;
  FamilyRecord f;
  IndividualRecord zeroI;
  FamilyRecord zeroF;
  std::memset(&zeroI, 0, sizeof zeroI);
  std::memset(&zeroF, 0, sizeof zeroF);
  for (std::int32_t rin : {0, 7, -1}) {
    std::memset(&r, 'x', sizeof r);
    loadIndividual(rin, &r);
    EXPECT_EQ(std::memcmp(&r, &zeroI, sizeof r), 0) << rin;
  }
  for (std::int32_t mrin : {0, 3}) {
    std::memset(&f, 'x', sizeof f);
    loadFamily(mrin, &f);
    EXPECT_EQ(std::memcmp(&f, &zeroF, sizeof f), 0) << mrin;
  }
}

// A record that cannot be read to its end ends the run: its events after the failure
// would otherwise be missing from the report without a word.
TEST(Loaders, AReadFailureInARecordEndsTheRun) {
  OpenFixture fx(kRecordsGed);
  struct Case {
    const char* name;
    std::function<void(RecordSource&)> load;
  };
  IndividualRecord r;
  FamilyRecord f;
  const std::vector<Case> cases = {
      {"individual", [&](RecordSource& src) { loadIndividual(src, 1, &r); }},
      {"family", [&](RecordSource& src) { loadFamily(src, 1, &f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reader of its own, which holds none of the file yet.
    auto reader = gedhash::gedcomStream().openAnotherReader();
    ASSERT_TRUE(reader);
    std::string messages;
    auto sink = platform::File::memoryWriter(&messages, "messages");
    RecordSource src{.gedcom = *reader, .messages = *sink};
    test::FaultScope faults;
    platform::injectFault(platform::Op::Read, EIO, "f.ged", 0, -1);
    try {
      c.load(src);
      ADD_FAILURE() << "the run went on";
    } catch (const platform::ExitRequest& e) {
      EXPECT_EQ(e.status, -1);
    }
    sink->flush();
    EXPECT_EQ(messages, "Error reading f.ged\nError = 5  Input/output error\n");
  }
}

TEST(Loaders, EventAtTheEndOfTheFileWithAndWithoutTrailer) {
  for (const char* tail : {"2 DATE 5 MAY 1905\n0 TRLR\n", "2 DATE 5 MAY 1905\n", "2 DATE 5 MAY 1905"}) {
    OpenFixture fx(std::string("0 HEAD\n0 @I1@ INDI\n1 BIRT\n") + tail);
    IndividualRecord r;
    loadIndividual(1, &r);
    EXPECT_STREQ(r.birth.date, "5 MAY 1905") << tail;
  }
  OpenFixture fx("0 @I1@ INDI\n1 NAME A /B/\n1 DEAT");
  IndividualRecord r;
  loadIndividual(1, &r);
  EXPECT_STREQ(r.death.date, "");
  EXPECT_STREQ(r.surname, "B");
}

TEST(Loaders, LineEndsDoNotChangeTheRecords) {
  std::string lf = kRecordsGed;
  for (const char* ending : {"\r\n", "\r"}) {
    std::string text;
    for (char c : lf) {
      if (c == '\n') text += ending; else text += c;
    }
    OpenFixture fx(text);
    CaptureStd cap;
    IndividualRecord r;
    loadIndividual(1, &r);
    EXPECT_STREQ(r.birth.place, "Boston, Suffolk, Massachusetts");
    EXPECT_EQ(r.spouseFamily, 2);
    loadIndividual(6, &r);
    EXPECT_STREQ(r.death.date, "1 JAN 1950");
    FamilyRecord f;
    loadFamily(1, &f);
    EXPECT_STREQ(f.marriage.date, "20 JUN 1924");
  }
}

TEST(Loaders, FileWithoutFamiliesGivesEmptyFamilies) {
  OpenFixture fx("0 @I1@ INDI\n1 FAMS @F1@\n0 TRLR\n");
  CaptureStd cap;
  IndividualRecord r;
  loadIndividual(1, &r);
  EXPECT_EQ(r.spouseFamily, 0);
  EXPECT_EQ(cap.err(), "Unable to find family record 1 FAMS @F1@\n");
  FamilyRecord f;
  loadFamily(r.spouseFamily, &f);
  EXPECT_EQ(f.mrin, 0);
  EXPECT_STREQ(f.marriage.place, "");
}

// Adam and Beth marry (F1); then Adam marries Cora (F2) and Dan marries Beth (F3).
// Beth's second FAMS line names a family that is not in the file; Eve has no FAMS line;
// Gus's lines name a family, an individual (whose number is taken as an mrin all the
// same) and nothing, in that order.
const char* const kSpousesGed =
    "0 HEAD\n"
    "0 @A@ INDI\n1 NAME Adam /Ash/\n1 FAMS @F1@\n1 FAMC @F3@\n1 FAMS @F2@\n"  // rin 1
    "0 @B@ INDI\n1 FAMS @F1@\n1 FAMS @FX@\n1 BIRT\n2 DATE 1880\n1 FAMS @F3@\n"  // rin 2
    "0 @C@ INDI\n1 FAMS @F2@\n"                                                  // rin 3
    "0 @D@ INDI\n1 FAMS @F3@\n"                                                  // rin 4
    "0 @E@ INDI\n1 NAME Eve /Elm/\n"                                             // rin 5
    "0 @G@ INDI\n1 FAMS @F2@\n1 FAMS @C@\n1 FAMS @FY@\n"                         // rin 6
    "0 @F1@ FAM\n1 HUSB @A@\n1 WIFE @B@\n1 MARR\n2 DATE 1900\n"
    "0 @F2@ FAM\n1 HUSB @A@\n1 WIFE @C@\n1 MARR\n2 DATE 1910\n"
    "0 @F3@ FAM\n1 HUSB @D@\n1 WIFE @B@\n1 MARR\n2 PLAC Ceeville\n"
    "0 TRLR\n";

TEST(Loaders, SpouseFamiliesInTheOrderOfTheFamsLines) {
  OpenFixture fx(kSpousesGed);
  CaptureStd cap;
  IndividualRecord r;
  struct Row {
    std::int32_t rin;
    std::vector<std::int32_t> families;
    std::int32_t spouseFamily;
  };
  // Each row loads into the list the row before it left filled.
  std::vector<std::int32_t> families = {7, 7, 7, 7};
  for (const Row& row : {Row{1, {1, 2}, 2}, Row{2, {1, 0, 3}, 3}, Row{3, {2}, 2}, Row{4, {3}, 3},
                         Row{5, {}, 0}, Row{6, {2, 3, 0}, 0}, Row{2, {1, 0, 3}, 3}, Row{0, {}, 0},
                         Row{7, {}, 0}}) {
    SCOPED_TRACE("rin " + std::to_string(row.rin));
    loadIndividual(row.rin, &r, &families);
    EXPECT_EQ(families, row.families);
    EXPECT_EQ(r.spouseFamily, row.spouseFamily);  // still the last FAMS line
  }
  // The other fields load as without a list: Adam's FAMC between his FAMS lines, Beth's
  // birth between hers.
  loadIndividual(1, &r, &families);
  EXPECT_EQ(r.childFamily, 3);
  EXPECT_STREQ(r.surname, "Ash");
  loadIndividual(2, &r, &families);
  EXPECT_STREQ(r.birth.date, "1880");
  EXPECT_EQ(cap.err(), "Unable to find family record 1 FAMS @FX@\n"
                       "Unable to find family record 1 FAMS @FY@\n"
                       "Unable to find family record 1 FAMS @FX@\n"
                       "Unable to find family record 1 FAMS @FX@\n");
}

TEST(Loaders, SpouseFamiliesOfAnyNumberOfFamsLines) {
  constexpr int kLines = 5000;
  std::string text = "0 HEAD\n0 @I1@ INDI\n";
  for (int i = 0; i < kLines; ++i) text += "1 FAMS @F" + std::to_string(1 + i % 3) + "@\n";
  text += "0 @F1@ FAM\n0 @F2@ FAM\n0 @F3@ FAM\n0 TRLR\n";
  OpenFixture fx(text);
  IndividualRecord r;
  std::vector<std::int32_t> families;
  loadIndividual(1, &r, &families);
  ASSERT_EQ(families.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(families[i], 1 + i % 3) << i;
  EXPECT_EQ(r.spouseFamily, 1 + (kLines - 1) % 3);
}

}  // namespace
}  // namespace pd::gedcom

namespace pd::gedcom {
namespace {

// Christening and burial sub-records in every place a record line can end them: the
// next level-1 line, a deeper line, a level-0 line, the trailer, the end of the file.
const char* const kPartsGed =
    "0 HEAD\n"
    "0 @I1@ INDI\n1 NAME Ann /Ames/\n1 CHR\n2 DATE 1 MAY 1800\n2 PLAC Aton\n1 FAMS @F1@\n"
    "1 BURI\n2 PLAC Bton\n3 NOTE a deeper line\n2 DATE 1870\n1 FAMC @FX@\n1 DEAT\n2 DATE 1869\n"
    "0 @I2@ INDI\n1 CHR\n2 DATE 1801\n1 BIRT\n2 DATE 1800\n1 BURI\n2 DATE 1880\n"
    "0 @I3@ INDI\n1 BURI\n1 BURI\n2 PLAC Cton\n1 SEX F\n1 CHR Y\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n"
    "0 @I4@ INDI\n1 BIRT\n2 DATE 1850\n1 BURI\n2 DATE 1851\n0 TRLR\n";

TEST(Loaders, WithoutChristeningAndBurialLoadsTheSameRecordWithThoseFieldsEmpty) {
  for (const std::string ending : {"", "0 TRLR\n"}) {
    std::string text = kPartsGed;
    if (ending.empty()) text.resize(text.size() - std::strlen("0 TRLR\n"));
    SCOPED_TRACE(ending.empty() ? "no trailer" : "trailer");
    OpenFixture fx(text);
    for (std::int32_t rin = 0; rin <= 5; ++rin) {
      SCOPED_TRACE("rin " + std::to_string(rin));
      IndividualRecord all;
      IndividualRecord some;
      std::memset(&all, 'x', sizeof all);
      std::memset(&some, 'x', sizeof some);
      std::vector<std::int32_t> allFamilies;
      std::vector<std::int32_t> someFamilies;
      std::string allErr;
      std::string someErr;
      {
        CaptureStd cap;
        loadIndividual(rin, &all, &allFamilies);
        allErr = cap.err();
      }
      {
        CaptureStd cap;
        RecordSource source{.gedcom = gedhash::gedcomStream(), .messages = platform::stdErr()};
        loadIndividual(source, rin, &some, &someFamilies, IndividualParts::withoutChristeningAndBurial);
        someErr = cap.err();
      }
      EXPECT_EQ(someErr, allErr);
      EXPECT_EQ(someFamilies, allFamilies);
      EXPECT_STREQ(some.surname, all.surname);
      EXPECT_STREQ(some.firstGivenName, all.firstGivenName);
      EXPECT_EQ(some.sex, all.sex);
      EXPECT_STREQ(some.birth.date, all.birth.date);
      EXPECT_STREQ(some.birth.place, all.birth.place);
      EXPECT_STREQ(some.death.date, all.death.date);
      EXPECT_STREQ(some.death.place, all.death.place);
      EXPECT_EQ(some.spouseFamily, all.spouseFamily);
      EXPECT_EQ(some.childFamily, all.childFamily);
      EXPECT_EQ(some.rin, all.rin);
      EXPECT_STREQ(some.christening.date, "");
      EXPECT_STREQ(some.christening.place, "");
      EXPECT_STREQ(some.burial.date, "");
      EXPECT_STREQ(some.burial.place, "");
    }
    // The full load does keep them: the fixture's events are read at all.
    IndividualRecord r;
    loadIndividual(1, &r);
    EXPECT_STREQ(r.christening.place, "Aton");
    EXPECT_STREQ(r.burial.date, "1870");
    EXPECT_STREQ(r.death.date, "1869");
    loadIndividual(4, &r);
    EXPECT_STREQ(r.burial.date, "1851");
  }
}

TEST(Loaders, LinkLabelsAreFoundByTheirFirstTwentyCharacters) {
  // Families whose labels are 19, 20 and 21 characters long and labels of the same
  // first 20 characters; link lines with a label that ends the line, none, an empty
  // one, and text after the label.
  OpenFixture fx(
      "0 @I1@ INDI\n"
      "1 FAMS @F234567890123456789@\n"     // 19 characters: family 1
      "1 FAMS @F2345678901234567890@\n"    // 20: family 2
      "1 FAMS @F23456789012345678901@\n"   // 21: the 20 of family 2
      "1 FAMS @F2345678901234567890xyz\n"  // no closing '@': family 2
      "1 FAMS @F23456789012345678@\n"      // 18: none
      "1 FAMS F2345678901234567890\n"      // no '@': none
      "1 FAMS @@\n"                        // empty: none
      "1 FAMS  x @F234567890123456789@ y\n"
      "0 @F234567890123456789@ FAM\n1 HUSB @I1@\n"
      "0 @F2345678901234567890@ FAM\n1 WIFE @I1@ and more\n1 CHIL @I2@\n"
      "0 TRLR\n");
  CaptureStd cap;
  IndividualRecord r;
  std::vector<std::int32_t> families;
  loadIndividual(1, &r, &families);
  EXPECT_EQ(families, (std::vector<std::int32_t>{1, 2, 2, 2, 0, 0, 0, 1}));
  FamilyRecord f;
  loadFamily(2, &f);
  EXPECT_EQ(f.wife, 1);
  EXPECT_EQ(f.child, 0);
  EXPECT_EQ(cap.err(),
            "Unable to find family record 1 FAMS @F23456789012345678@\n"
            "Unable to find family record 1 FAMS F2345678901234567890\n"
            "Unable to find family record 1 FAMS @@\n"
            "Unable to find child 1 CHIL @I2@\n");
}

TEST(Loaders, FamilyCountsTheLinksItReportedMissing) {
  OpenFixture fx(
      "0 HEAD\n0 @I1@ INDI\n0 @I2@ INDI\n"
      "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I1@\n"
      "0 @F2@ FAM\n1 HUSB @IX@\n1 WIFE @I2@\n1 CHIL @IY@\n1 CHIL @I1@\n1 CHIL @IZ@\n"
      "0 @F3@ FAM\n1 MARR\n2 DATE 1900\n1 WIFE @IW@\n0 TRLR\n");
  struct Row {
    std::int32_t mrin;
    int unfound;
    const char* err;
  };
  for (const Row& row : {Row{1, 0, ""},
                         Row{2, 3,
                             "Unable to find husband 1 HUSB @IX@\nUnable to find child 1 CHIL @IY@\n"
                             "Unable to find child 1 CHIL @IZ@\n"},
                         Row{3, 1, "Unable to find wife 1 WIFE @IW@\n"}, Row{0, 0, ""}, Row{4, 0, ""}}) {
    SCOPED_TRACE("mrin " + std::to_string(row.mrin));
    CaptureStd cap;
    FamilyRecord f;
    int unfound = -1;
    RecordSource source{.gedcom = gedhash::gedcomStream(), .messages = platform::stdErr()};
    loadFamily(source, row.mrin, &f, &unfound);
    EXPECT_EQ(unfound, row.unfound);
    EXPECT_EQ(cap.err(), row.err);
  }
}

}  // namespace
}  // namespace pd::gedcom
