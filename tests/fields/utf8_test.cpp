// Cuts that never split a UTF-8 letter, and the place and name columns that use them.
// The same places and names written in Latin-1 (or with bytes that do not form a valid
// sequence) are cut exactly by bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "fields/fields.h"
#include "fields/utf8.h"

namespace pd::fields {
namespace {

const std::string kE2 = "\xC3\xA9";             // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // €, three bytes
const std::string kClef = "\xF0\x9D\x84\x9E";   // 𝄞, four bytes
const std::string kLatinE = "\xE9";             // é in Latin-1

std::string x(std::size_t n) { return std::string(n, 'x'); }

// ------------------------------------------------------------------ utf8SafeCut

struct CutCase {
  std::string name;
  std::string text;
  std::size_t n;
  std::size_t cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Utf8SafeCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8SafeCut, MovesBackOnlyOutOfAValidSequence) {
  const CutCase& c = GetParam();
  EXPECT_EQ(utf8SafeCut(c.text.data(), c.text.size(), c.n), c.cut);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Utf8SafeCut,
    ::testing::Values(
        CutCase{"ascii", "Boston", 3, 3}, CutCase{"zero", kE2 + "a", 0, 0},
        CutCase{"at_the_end", "ab" + kE2, 4, 4}, CutCase{"beyond_the_end", "ab" + kE2, 9, 4},
        CutCase{"two_byte_split", "ab" + kE2 + "c", 3, 2},
        CutCase{"two_byte_before", "ab" + kE2 + "c", 2, 2},
        CutCase{"two_byte_after", "ab" + kE2 + "c", 4, 4},
        CutCase{"three_byte_after_lead", "a" + kEuro + "b", 2, 1},
        CutCase{"three_byte_after_second", "a" + kEuro + "b", 3, 1},
        CutCase{"three_byte_after", "a" + kEuro + "b", 4, 4},
        CutCase{"four_byte_after_lead", "a" + kClef + "b", 2, 1},
        CutCase{"four_byte_after_second", "a" + kClef + "b", 3, 1},
        CutCase{"four_byte_after_third", "a" + kClef + "b", 4, 1},
        CutCase{"four_byte_after", "a" + kClef + "b", 5, 5},
        CutCase{"letter_at_the_start", kEuro + "b", 1, 0},
        CutCase{"two_letters_in_a_row", kE2 + kE2 + kE2, 3, 2},
        CutCase{"latin1_e", "ab" + kLatinE + "cd", 3, 3},
        CutCase{"latin1_lead_like_byte_then_ascii", "ab\xC3" "cd", 3, 3},
        CutCase{"latin1_two_lead_like_bytes", "a\xC3\xC3" "b", 2, 2},
        CutCase{"missing_continuation", "a\xE2\x82" "b", 3, 3},
        CutCase{"sequence_truncated_by_the_end", "a\xE2\x82", 2, 2},
        CutCase{"stray_continuations", "a\x82\x82\x82\x82" "b", 4, 4},
        CutCase{"overlong_lead_c0_is_not_a_lead", "a\xC0\xA9" "b", 2, 2},
        CutCase{"f5_is_not_a_lead", "a\xF5\x80\x80\x80" "b", 3, 3},
        CutCase{"lead_too_far_back", "a\xC3\xA9\xA9" "b", 3, 3}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8LetterLength, LengthOfTheFirstLetter) {
  struct Row {
    std::string text;
    std::size_t length;
  };
  for (const Row& r : {Row{"", 0}, Row{"A", 1}, Row{kE2 + "lise", 2}, Row{kEuro, 3}, Row{kClef + "x", 4},
                       Row{kLatinE + "lise", 1}, Row{"\xC3" "b", 1}, Row{"\xE2\x82", 1}}) {
    EXPECT_EQ(utf8LetterLength(r.text.data(), r.text.size()), r.length) << r.text;
  }
}

// ------------------------------------------------------------------ place column

template <std::size_t N>
void setField(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N) << "fixture text too long for its field";
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

struct PlaceCase {
  std::string name;
  std::string place;
  std::string column;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Utf8PlaceColumn : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Utf8PlaceColumn, ItemCutBeforeASplitLetter) {
  const PlaceCase& c = GetParam();
  gedcom::EventFields e;
  setField(e.place, c.place);
  setField(e.date, "");
  char out[64];
  std::memset(out, 'U', sizeof out);
  formatPlaceColumn(out, e, 35);
  EXPECT_EQ(std::string(out), c.column);
  EXPECT_EQ(out[36], 'U');
}

// One item longer than the width is cut after 35 bytes; a second item shows the cut of
// a middle item in the rotation (' Illinois' of nine bytes is cut to eight).
INSTANTIATE_TEST_SUITE_P(
    Fields, Utf8PlaceColumn,
    ::testing::Values(
        PlaceCase{"two_byte_across_the_cut", x(34) + kE2 + "abc", x(34)},
        PlaceCase{"two_byte_before_the_cut", x(33) + kE2 + "abc", x(33) + kE2},
        PlaceCase{"three_byte_cut_after_lead", x(34) + kEuro + "abc", x(34)},
        PlaceCase{"three_byte_cut_after_second", x(33) + kEuro + "abc", x(33)},
        PlaceCase{"three_byte_before_the_cut", x(32) + kEuro + "abc", x(32) + kEuro},
        PlaceCase{"four_byte_cut_after_lead", x(34) + kClef + "abc", x(34)},
        PlaceCase{"four_byte_cut_after_second", x(33) + kClef + "abc", x(33)},
        PlaceCase{"four_byte_cut_after_third", x(32) + kClef + "abc", x(32)},
        PlaceCase{"four_byte_before_the_cut", x(31) + kClef + "abc", x(31) + kClef},
        PlaceCase{"latin1_cut_by_bytes", x(34) + kLatinE + "abc", x(34) + kLatinE},
        PlaceCase{"latin1_lead_like_byte_cut_by_bytes", x(34) + "\xC3" "abc", x(34) + "\xC3"},
        PlaceCase{"broken_sequence_cut_by_bytes", x(33) + "\xE2\x82" "abc", x(33) + "\xE2\x82"},
        PlaceCase{"middle_item_two_byte", "Springfield, Sangamon, Illino" + kE2 + ", USA",
                  " USA, Illino, Sangamo,Springfield"},
        PlaceCase{"middle_item_three_byte", "Springfield, Sangamon, Illin" + kEuro + ", USA",
                  " USA, Illin, Sangamo,Springfield"},
        PlaceCase{"middle_item_latin1", "Springfield, Sangamon, Illino\xC3" "s, USA",
                  " USA, Illino\xC3, Sangamo,Springfield"},
        // A middle item is shortened down to its first letter, whole: the byte-wise
        // rotation would leave a lone lead byte of 'é' and so nothing of it.
        PlaceCase{"middle_item_keeps_its_first_letter",
                  "Salt Lake Citys," + kE2 + "cosse, Utah, United States",
                  " United States, ," + kE2 + ",Salt Lake Citys"}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ name column

struct NameCase {
  std::string name;
  std::string surname, first, other;
  std::string column;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class Utf8NameColumn : public ::testing::TestWithParam<NameCase> {};

TEST_P(Utf8NameColumn, PartCutBeforeASplitLetter) {
  const NameCase& c = GetParam();
  gedcom::IndividualRecord p;
  std::memset(&p, 0, sizeof p);
  setField(p.surname, c.surname);
  setField(p.firstGivenName, c.first);
  setField(p.otherGivenNames, c.other);
  char out[64];
  std::memset(out, 'U', sizeof out);
  formatNameColumn(out, p, 24);
  EXPECT_EQ(std::string(out), c.column);
  EXPECT_LE(std::strlen(out), 24u);
  EXPECT_EQ(out[25], 'U');
}

// With both given names down to one letter the surname keeps 19 bytes; 'Smith' with a
// long first given name keeps 17 bytes of it; 'Smith John' keeps 12 bytes of the
// other given names.
INSTANTIATE_TEST_SUITE_P(
    Fields, Utf8NameColumn,
    ::testing::Values(
        NameCase{"surname_two_byte", x(18) + kE2 + "abc", "Alexander", "Maximilian", x(18) + " A M"},
        NameCase{"surname_three_byte", x(17) + kEuro + "abc", "Alexander", "Maximilian", x(17) + " A M"},
        NameCase{"surname_four_byte", x(16) + kClef + "abc", "Alexander", "Maximilian", x(16) + " A M"},
        NameCase{"surname_letter_fits", x(17) + kE2 + "abc", "Alexander", "Maximilian",
                 x(17) + kE2 + " A M"},
        NameCase{"surname_latin1", x(18) + kLatinE + "abc", "Alexander", "Maximilian",
                 x(18) + kLatinE + " A M"},
        NameCase{"first_name_two_byte", "Smith", x(16) + kE2 + "abc", "", "Smith " + x(16)},
        NameCase{"first_name_four_byte", "Smith", x(15) + kClef, "", "Smith " + x(15)},
        NameCase{"first_name_latin1", "Smith", x(16) + kLatinE + "abc", "", "Smith " + x(16) + kLatinE},
        NameCase{"other_names_two_byte", "Smith", "John", x(11) + kE2 + "abc", "Smith John " + x(11)},
        NameCase{"other_names_three_byte", "Smith", "John", x(10) + kEuro + "abc", "Smith John " + x(10)},
        NameCase{"other_names_latin1", "Smith", "John", x(11) + "\xC3" "abc", "Smith John " + x(11) + "\xC3"},
        // Given names are shortened down to one letter, whole: the surname gives the bytes.
        NameCase{"initials_kept_whole", "Vanderbilt-Worthington", kE2 + "lodie", kEuro + "uro",
                 "Vanderbilt-Worth " + kE2 + " " + kEuro},
        NameCase{"latin1_initials_one_byte", "Vanderbilt-Worthington", kLatinE + "lodie", "\xC3" "uro",
                 "Vanderbilt-Worthing " + kLatinE + " \xC3"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pd::fields
