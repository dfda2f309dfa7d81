// The event line's columns keep their display columns and the record fields their
// letters, whatever the letters' bytes; ASCII is cut exactly where it always was.
#include <gtest/gtest.h>

#include <cstring>

#include "fields/letters.h"
#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

const std::string k2 = "\xC3\xA9";              // é
const std::string k3 = "\xE2\x82\xAC";          // €
const std::string k4 = "\xF0\x90\x8D\x88";      // 𐍈, a 4-byte letter one column wide
const std::string kWide = "\xE6\x97\xA5";       // 日, two columns wide
const std::string kAcute = "\xCC\x81";           // a combining acute accent
const std::string kLatin1 = "\xE9\xE9";         // éé in Latin-1: no UTF-8 sequence

struct ColumnCase {
  const char* name;
  std::string text;
  std::size_t width;
  bool right;
  std::string expected;
};
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class Columns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(Columns, KeepTheirDisplayWidth) {
  const auto& c = GetParam();
  std::vector<char> out(c.width + c.text.size() + 1);
  EXPECT_EQ(std::string(fitColumn(out.data(), c.text.c_str(), c.width, c.right)), c.expected);
  EXPECT_EQ(fields::displayWidth(out.data()), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    EventLine, Columns,
    ::testing::Values(
        ColumnCase{"AsciiIsPaddedLikePrintf", "1900 JAN 12 ABT", 12, false, "1900 JAN 12 "},
        ColumnCase{"ShortTextPadded", "1900", 12, false, "1900        "},
        ColumnCase{"TwoByteLetterIsOneColumn", "ABCDEFGHIJK" + k2 + "Z", 12, false, "ABCDEFGHIJK" + k2},
        ColumnCase{"ThreeByteLetterIsOneColumn", "ABCDEFGHIJ" + k3 + "ZZ", 12, false, "ABCDEFGHIJ" + k3 + "Z"},
        ColumnCase{"FourByteLetterIsOneColumn", "ABCDEFGHI" + k4 + "ZZZ", 12, false, "ABCDEFGHI" + k4 + "ZZ"},
        ColumnCase{"MarkStaysWithItsLetter", "ABCDEFGHIJKe" + kAcute + "Z", 12, false, "ABCDEFGHIJKe" + kAcute},
        ColumnCase{"WideLetterAcrossTheEdgeLeftOut", "ABCDEFGHIJK" + kWide, 12, false, "ABCDEFGHIJK "},
        ColumnCase{"WideLettersFillTheColumn", kWide + kWide + kWide + kWide + kWide + kWide + kWide, 12,
                   false, kWide + kWide + kWide + kWide + kWide + kWide},
        ColumnCase{"Latin1ByteIsOneColumn", "ABCDEFGHIJK" + kLatin1, 12, false, "ABCDEFGHIJK\xE9"},
        ColumnCase{"PlaceColumn", std::string(33, 'p') + k2 + "p", 34, false, std::string(33, 'p') + k2},
        ColumnCase{"NameColumn", std::string(23, 'n') + kWide, 24, false, std::string(23, 'n') + " "},
        ColumnCase{"ProgressRightJustified", "Smith John Paul", 32, true,
                   std::string(17, ' ') + "Smith John Paul"},
        ColumnCase{"ProgressLetterIsOneColumn", "Gu" + k2 + "rech", 32, true, std::string(25, ' ') + "Gu" + k2 + "rech"},
        ColumnCase{"ProgressWideLetterAcrossTheEdge", std::string(31, 'x') + kWide, 32, true,
                   std::string(1, ' ').append(31, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// The 49- and 19-letter field cuts of the record loaders.
struct FieldCase {
  const char* name;
  std::string value;
  std::string expected;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class PlaceAndDateFields : public ::testing::TestWithParam<FieldCase> {};

std::string load(const std::string& gedcom, gedcom::IndividualRecord* r) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  test::writeFile("u.ged", gedcom);
  platform::resetModuleStates();
  gedhash::allocateHashPointers();
  gedhash::buildIndexIfNeeded("u.ged");
  gedhash::openIndex("u.ged");
  gedcom::loadIndividual(1, r);
  gedhash::closeIndex("u.ged", false);
  gedhash::freeHashPointers();
  platform::resetModuleStates();
  return "";
}

TEST_P(PlaceAndDateFields, PlaceCutAt49) {
  const auto& c = GetParam();
  gedcom::IndividualRecord r;
  load("0 @I1@ INDI\n1 BIRT\n2 PLAC " + std::string(40, 'a') + c.value + "\n0 TRLR\n", &r);
  EXPECT_EQ(std::string(r.birth.place), std::string(40, 'a') + c.expected);
}

TEST_P(PlaceAndDateFields, DateCutAt19) {
  const auto& c = GetParam();
  gedcom::IndividualRecord r;
  load("0 @I1@ INDI\n1 DEAT\n2 DATE " + std::string(10, 'd') + c.value + "\n0 TRLR\n", &r);
  EXPECT_EQ(std::string(r.death.date), std::string(10, 'd') + c.expected);
}

TEST_P(PlaceAndDateFields, NamePartsCutAt49) {
  const auto& c = GetParam();
  gedcom::IndividualRecord r;
  std::string part = std::string(40, 'n') + c.value;
  load("0 @I1@ INDI\n1 NAME " + part + " " + part + " /" + part + "/\n0 TRLR\n", &r);
  // The name parts are 9 bytes longer than the place: the same tail, 39 bytes further on.
  EXPECT_EQ(std::string(r.surname), std::string(40, 'n') + c.expected);
  EXPECT_EQ(std::string(r.firstGivenName), std::string(40, 'n') + c.expected);
}

// The values follow 40 letters (place, name) or 10 letters (date), so the cut falls
// after their ninth letter, whatever its length.
INSTANTIATE_TEST_SUITE_P(
    Records, PlaceAndDateFields,
    ::testing::Values(FieldCase{"Ascii", "123456789xyz", "123456789"},
                      FieldCase{"TwoByteLetter", "12345678" + k2 + "z", "12345678" + k2},
                      FieldCase{"ThreeByteLetter", "1234567" + k3 + "zz", "1234567" + k3 + "z"},
                      FieldCase{"FourByteLetter", "123456" + k4 + "zzz", "123456" + k4 + "zz"},
                      FieldCase{"MarksStayWithTheLastLetter", "12345678e" + kAcute + kAcute + "z",
                                "12345678e" + kAcute + kAcute},
                      FieldCase{"WideLetter", "12345678" + kWide + "z", "12345678" + kWide}),
    [](const auto& info) { return std::string(info.param.name); });

// The fields hold their letters whatever their length: 49 letters of four bytes are
// longer than any field was when one letter was one byte.
TEST(RecordFields, HoldFortyNineLettersOfFourBytes) {
  gedcom::IndividualRecord r;
  std::string letters;
  for (int i = 0; i < 60; ++i) letters += k4;
  load("0 @I1@ INDI\n1 NAME A /" + letters + "/\n1 BIRT\n2 PLAC " + letters + "\n2 DATE " + letters +
           "\n0 TRLR\n",
       &r);
  std::string kept49, kept19;
  for (int i = 0; i < 49; ++i) kept49 += k4;
  for (int i = 0; i < 19; ++i) kept19 += k4;
  EXPECT_EQ(std::string(r.birth.place), kept49);
  EXPECT_EQ(std::string(r.birth.date), kept19);
  EXPECT_EQ(std::string(r.surname), kept49);
}

}  // namespace
}  // namespace pd::report
