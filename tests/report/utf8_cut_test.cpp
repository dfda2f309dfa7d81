// Cuts of the event line and of the record fields never split a UTF-8 letter; other
// bytes are cut exactly where they always were.
#include <gtest/gtest.h>

#include <cstring>

#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

const std::string k2 = "\xC3\xA9";              // é
const std::string k3 = "\xE2\x82\xAC";          // €
const std::string k4 = "\xF0\x9F\x98\x80";      // a 4-byte letter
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

TEST_P(Columns, KeepTheirByteWidth) {
  const auto& c = GetParam();
  std::vector<char> out(c.width + 1);
  EXPECT_EQ(std::string(fitColumn(out.data(), c.text.c_str(), c.width, c.right)), c.expected);
  EXPECT_EQ(std::strlen(out.data()), c.width);
}

INSTANTIATE_TEST_SUITE_P(
    EventLine, Columns,
    ::testing::Values(
        ColumnCase{"AsciiIsPaddedLikePrintf", "1900 JAN 12 ABT", 12, false, "1900 JAN 12 "},
        ColumnCase{"ShortTextPadded", "1900", 12, false, "1900        "},
        ColumnCase{"TwoByteLetterAcrossTheCut", "ABCDEFGHIJK" + k2, 12, false, "ABCDEFGHIJK "},
        ColumnCase{"ThreeByteLetterAcrossTheCut", "ABCDEFGHIJ" + k3, 12, false, "ABCDEFGHIJ  "},
        ColumnCase{"FourByteLetterAcrossTheCut", "ABCDEFGHI" + k4 + "Z", 12, false, "ABCDEFGHI   "},
        ColumnCase{"LetterEndingAtTheCutStays", "ABCDEFGHIJ" + k2 + "Z", 12, false, "ABCDEFGHIJ" + k2},
        ColumnCase{"Latin1CutExactly", "ABCDEFGHIJK" + kLatin1, 12, false, "ABCDEFGHIJK\xE9"},
        ColumnCase{"PlaceColumn", std::string(33, 'p') + k2, 34, false, std::string(33, 'p') + " "},
        ColumnCase{"NameColumn", std::string(22, 'n') + k3, 24, false, std::string(22, 'n') + "  "},
        ColumnCase{"ProgressRightJustified", "Smith John Paul", 32, true,
                   std::string(17, ' ') + "Smith John Paul"},
        ColumnCase{"ProgressCutKeepsWidth", std::string(31, 'x') + k2, 32, true,
                   std::string(1, ' ').append(31, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// The 49- and 19-character field cuts of the record loaders.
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

// The values follow 40 bytes (place, name) or 10 bytes (date), so the cut falls after
// their ninth byte.
INSTANTIATE_TEST_SUITE_P(
    Records, PlaceAndDateFields,
    ::testing::Values(FieldCase{"Ascii", "123456789xyz", "123456789"},
                      FieldCase{"TwoByteLetter", "12345678" + k2 + "z", "12345678"},
                      FieldCase{"ThreeByteLetter", "1234567" + k3 + "z", "1234567"},
                      FieldCase{"FourByteLetter", "123456" + k4 + "z", "123456"},
                      FieldCase{"LetterBeforeTheCut", "1234567" + k2 + "z", "1234567" + k2},
                      FieldCase{"Latin1", "12345678" + kLatin1, "12345678\xE9"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::report
