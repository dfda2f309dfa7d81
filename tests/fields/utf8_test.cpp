// Cuts by bytes that never split a UTF-8 letter. Bytes that do not form a valid
// sequence (Latin-1 text) are cut exactly where the byte count says.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "fields/fields.h"
#include "fields/utf8.h"

namespace pd::fields {
namespace {

// Each row of one table pairs a text and a wanted byte count with the count utf8SafeCut must
// return, and a single parameterized body runs them all. The letters are spelled as escaped bytes,
// so a row fixes exactly which bytes the function sees, and rows join them with ASCII to place a
// letter at a known offset.
const std::string kE2 = "\xC3\xA9";             // é, two bytes
const std::string kEuro = "\xE2\x82\xAC";       // €, three bytes
const std::string kClef = "\xF0\x9D\x84\x9E";   // 𝄞, four bytes
const std::string kLatinE = "\xE9";             // é in Latin-1


// ------------------------------------------------------------------ utf8SafeCut

struct CutCase {
  std::string name;
  std::string text;
  std::size_t n;
  // In every row at most n and at most the size of the text: "ab" and é are 4 bytes, so asking for
  // 9 gives 4.
  std::size_t cut;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class Utf8SafeCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(Utf8SafeCut, MovesBackOnlyOutOfAValidSequence) {
  const CutCase& c = GetParam();
  EXPECT_EQ(utf8SafeCut(c.text.data(), c.text.size(), c.n), c.cut);
}

// In "a€b" the € fills bytes 1 to 3, so cuts at 2 and 3 fall back to 1, while 4 is already between
// letters. In lead_too_far_back the byte at 3 is a continuation, but C3 claims only one, at 2, so
// the cut stays. Literals such as "ab\xC3" "cd" are split because a hex escape would otherwise
// take the c and d as further digits.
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

}  // namespace
}  // namespace pd::fields
