// Letters and display columns: what the report's columns count.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fields/letters.h"

namespace pd::fields {
namespace {

// Each constant is one UTF-8 character. The tables join them, so a byte length there is a sum of
// the sizes noted here: kZhe followed by kAcute is 2 + 2 = 4 bytes in one column.
const std::string kE = "\xC3\xA9";                     // é, 2 bytes, 1 column
const std::string kZhe = "\xD0\x96";                   // Ж, 2 bytes, 1 column
const std::string kEuro = "\xE2\x82\xAC";              // €, 3 bytes, 1 column
const std::string kYama = "\xE5\xB1\xB1";              // 山, 3 bytes, 2 columns
const std::string kFullA = "\xEF\xBC\xA1";             // Ａ (full-width A), 3 bytes, 2 columns
const std::string kClef = "\xF0\x9D\x84\x9E";          // 𝄞, 4 bytes, 1 column
const std::string kAcute = "\xCC\x81";                 // combining acute, 2 bytes, 0 columns
const std::string kDotBelow = "\xCC\xA3";              // combining dot below
const std::string kHangulA = "\xEA\xB0\x80";           // 가, 3 bytes, 2 columns

// A letter is a character together with the combining marks after it, so 'e' with two marks is one
// letter of 1 + 2 + 2 = 5 bytes and one column. Lengths are in bytes, widths in display columns.
struct LetterCase {
  std::string name;
  std::string text;
  std::size_t firstLength;  // bytes of the first letter
  std::size_t firstWidth;   // its columns
  std::size_t letters;      // letters of the whole text
  std::size_t width;        // columns of the whole text
};
// GoogleTest calls this to describe the parameter of a failed test. The suites here pass no name
// generator, so their tests are numbered and this text tells which row failed.
void PrintTo(const LetterCase& c, std::ostream* os) { *os << c.name; }

class Letters : public ::testing::TestWithParam<LetterCase> {};

TEST_P(Letters, MeasuresLettersAndColumns) {
  const LetterCase& c = GetParam();
  Letter first = letterAt(c.text, 0);
  EXPECT_EQ(first.length, c.firstLength);
  EXPECT_EQ(first.width, c.firstWidth);
  EXPECT_EQ(letterCount(c.text), c.letters);
  EXPECT_EQ(displayWidth(c.text), c.width);
  // Walking letter by letter gives the same counts as the whole-text functions.
  std::size_t letters = 0;
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < c.text.size(); ++letters) {
    Letter l = letterAt(c.text, pos);
    // A length of 0 would leave pos where it is and the loop would not end; the fatal assertion
    // leaves the test first. The width has no such check, because a mark with nothing before it is
    // a letter of 0 columns.
    ASSERT_GT(l.length, 0u);
    width += l.width;
    pos += l.length;
  }
  EXPECT_EQ(letters, c.letters);
  EXPECT_EQ(width, c.width);
}

// Bytes that form no valid UTF-8 count singly, one column each: the three bytes of the surrogate
// are 3 letters. Such a byte takes no mark, so the acute after \xE9 is a second letter of width 0.
// Literals are split after some escapes because a hex escape would read a following 'e' or 'a' as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    Fields, Letters,
    ::testing::Values(
        LetterCase{"empty", "", 0, 0, 0, 0},
        LetterCase{"ascii", "Boston", 1, 1, 6, 6},
        LetterCase{"ascii_controls_are_letters_of_their_own", "a\tb\x01", 1, 1, 4, 4},
        LetterCase{"two_byte", kE + "t" + kE, 2, 1, 3, 3},
        LetterCase{"cyrillic", kZhe + kZhe + "a", 2, 1, 3, 3},
        LetterCase{"three_byte", kEuro + "5", 3, 1, 2, 2},
        LetterCase{"four_byte", kClef + "x", 4, 1, 2, 2},
        LetterCase{"wide", kYama + kYama + "x", 3, 2, 3, 5},
        LetterCase{"full_width", kFullA + "A", 3, 2, 2, 3},
        LetterCase{"hangul", kHangulA, 3, 2, 1, 2},
        LetterCase{"ascii_letter_with_its_mark", "e" + kAcute + "x", 3, 1, 2, 2},
        LetterCase{"letter_with_two_marks", "e" + kAcute + kDotBelow + "x", 5, 1, 2, 2},
        LetterCase{"multibyte_letter_with_a_mark", kZhe + kAcute, 4, 1, 1, 1},
        LetterCase{"wide_letter_with_a_mark", kYama + kAcute, 5, 2, 1, 2},
        LetterCase{"mark_with_nothing_before_it", kAcute + "a", 2, 0, 2, 1},
        LetterCase{"latin1_byte", "Ren\xE9" "e", 1, 1, 5, 5},
        LetterCase{"lone_continuation", "\x80\xBF", 1, 1, 2, 2},
        LetterCase{"truncated_sequence", "\xE2\x82" "a", 1, 1, 3, 3},
        LetterCase{"overlong_form", "\xC0\xAF", 1, 1, 2, 2},
        LetterCase{"surrogate_code_point", "\xED\xA0\x80", 1, 1, 3, 3},
        LetterCase{"beyond_u10ffff", "\xF4\x90\x80\x80", 1, 1, 4, 4},
        LetterCase{"invalid_byte_takes_no_mark", "\xE9" + kAcute, 1, 1, 2, 1},
        LetterCase{"blank_takes_the_mark_after_it", "e" + kAcute + " " + kAcute, 3, 1, 2, 2}));

// ------------------------------------------------------------------ cuts and fits

TEST(Letters, FirstLettersLengthCountsLettersNotBytes) {
  // Six letters of 2, 1, 2, 3, 3 and 1 bytes, so the prefixes end at bytes 2, 3, 5, 8, 11 and 12.
  // A count beyond the sixth gives the whole length.
  const std::string name = kZhe + "u" + kE + "e" + kAcute + kYama + "z";
  EXPECT_EQ(firstLettersLength(name, 0), 0u);
  EXPECT_EQ(firstLettersLength(name, 1), 2u);
  EXPECT_EQ(firstLettersLength(name, 3), 5u);
  EXPECT_EQ(firstLettersLength(name, 4), 8u);  // the mark stays with its 'e'
  EXPECT_EQ(firstLettersLength(name, 5), 11u);
  EXPECT_EQ(firstLettersLength(name, 6), name.size());
  EXPECT_EQ(firstLettersLength(name, 99), name.size());
  EXPECT_EQ(firstLettersLength(std::string(60, 'a'), 49), 49u);
}

struct FitCase {
  std::string name;
  std::string text;
  std::size_t columns;
  std::string left;   // appendLeftJustified
  std::string right;  // appendRightJustified
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class Fit : public ::testing::TestWithParam<FitCase> {};

TEST_P(Fit, CutsAtWholeLettersAndPadsToTheColumns) {
  const FitCase& c = GetParam();
  // The bar already in the string shows that the function appends, and that the columns are
  // counted from there and not from the start of the string.
  std::string left = "|";
  appendLeftJustified(left, c.text, c.columns);
  EXPECT_EQ(left, "|" + c.left);
  std::string right = "|";
  appendRightJustified(right, c.text, c.columns);
  EXPECT_EQ(right, "|" + c.right);
  // Measures the expected text of the table itself, so a row with miscounted padding fails even
  // when the function agrees with it.
  EXPECT_EQ(displayWidth(c.left), c.columns);
}

// Three wide letters in 5 columns: two take 4, the third would end at column 6, so it is dropped
// and a blank fills the fifth. The cut ends the text: with 2 columns for 'a', a wide letter and
// 'b', the 'b' is not moved up into the free column.
INSTANTIATE_TEST_SUITE_P(
    Fields, Fit,
    ::testing::Values(
        FitCase{"ascii_short", "Ely", 5, "Ely  ", "  Ely"},
        FitCase{"ascii_cut", "Cambridge", 5, "Cambr", "Cambr"},
        FitCase{"ascii_exact", "Ely", 3, "Ely", "Ely"},
        FitCase{"accented_letters_are_one_column", "Gu" + kE + "rech", 8, "Gu" + kE + "rech ",
                " Gu" + kE + "rech"},
        FitCase{"cut_after_an_accented_letter", "Gu" + kE + "rech", 3, "Gu" + kE, "Gu" + kE},
        FitCase{"mark_at_the_edge_is_taken", "Re" + kAcute + "ne", 2, "Re" + kAcute, "Re" + kAcute},
        FitCase{"wide_letters_fill_even_columns", kYama + kYama + kYama, 4, kYama + kYama,
                kYama + kYama},
        FitCase{"wide_letter_across_the_edge_is_left_out", kYama + kYama + kYama, 5,
                kYama + kYama + " ", " " + kYama + kYama},
        FitCase{"wide_letter_in_one_column", kYama, 1, " ", " "},
        FitCase{"nothing_after_a_left_out_letter", "a" + kYama + "b", 2, "a ", " a"},
        FitCase{"invalid_bytes_are_one_column", "\xE9t\xE9", 2, "\xE9t", "\xE9t"},
        FitCase{"zero_columns", "abc", 0, "", ""}));

// The width goes to printf both as minimum width and as precision, so it pads and cuts to the same
// number: Boston gets 6 blanks at 12 and becomes B at 1. printf counts bytes here, so the
// comparison holds only for texts with one byte to a column.
TEST(Fit, AsciiIsPrintfsCutAndPad) {
  for (const char* text : {"", "a", "Boston", "a much longer place than the column"}) {
    for (int width : {0, 1, 6, 12, 34}) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%-*.*s", width, width, text);
      std::string left;
      appendLeftJustified(left, text, static_cast<std::size_t>(width));
      EXPECT_EQ(left, expected) << text << " " << width;
      std::snprintf(expected, sizeof expected, "%*.*s", width, width, text);
      std::string right;
      appendRightJustified(right, text, static_cast<std::size_t>(width));
      EXPECT_EQ(right, expected) << text << " " << width;
    }
  }
}

}  // namespace
}  // namespace pd::fields
