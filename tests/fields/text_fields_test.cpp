// The blank trim, today's date for the title, and the two stream helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "support/test_support.h"

namespace pd::fields {
namespace {

using test::CaptureStd;
using test::FaultScope;
using test::TempDir;

// ------------------------------------------------------------------ trimTrailingBlanks

struct TrimCase {
  std::string name;
  std::string text;
  std::string trimmed;
};
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTrailingBlanks : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTrailingBlanks, RemovesBlanksButNeverTheFirstCharacter) {
  const TrimCase& c = GetParam();
  // The trim works in place on a C string, so the text is copied into writable storage. The
  // iterators leave out the terminator, which is added by hand.
  std::vector<char> buf(c.text.begin(), c.text.end());
  buf.push_back('\0');
  EXPECT_EQ(trimTrailingBlanks(buf.data()), buf.data());
  EXPECT_EQ(std::string(buf.data()), c.trimmed);
}

// Four blanks become one, since the first character stays whatever it is. The lambda turns the row
// names into test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, TrimTrailingBlanks,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"no_blanks", "Boston", "Boston"},
                      TrimCase{"trailing_blanks", "Boston   ", "Boston"},
                      TrimCase{"leading_and_inner_blanks_kept", "  New York ", "  New York"},
                      TrimCase{"blanks_only_become_one_blank", "    ", " "},
                      TrimCase{"one_blank", " ", " "},
                      TrimCase{"tab_is_not_a_blank", "Boston\t", "Boston\t"},
                      TrimCase{"blank_before_tab_kept", "Boston \t ", "Boston \t"},
                      TrimCase{"utf8_letter_before_blank", "Z\xC3\xBCrich  ", "Z\xC3\xBCrich"}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------ todayDateString

std::time_t localNoon(int day, int month, int year) {
  // A tm counts months from 0 and years from 1900, so 5 March 1996 goes in as month 2, year 96.
  // The -1 lets mktime decide whether daylight saving applies, and noon keeps a shift of an hour
  // from changing the date.
  std::tm t{};
  t.tm_mday = day;
  t.tm_mon = month - 1;
  t.tm_year = year - 1900;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

struct TodayCase {
  std::string name;
  int day, month, year;
  std::string text;
};
void PrintTo(const TodayCase& c, std::ostream* os) { *os << c.name; }

class TodayDateString : public ::testing::TestWithParam<TodayCase> {};

TEST_P(TodayDateString, DayMonthNameYear) {
  const TodayCase& c = GetParam();
  FaultScope scope;
  resetState();
  platform::setClock(localNoon(c.day, c.month, c.year));
  EXPECT_EQ(std::string(todayDateString()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Fields, TodayDateString,
                         ::testing::Values(TodayCase{"single_digit_day", 5, 3, 1996, "5 Mar 1996"},
                                           TodayCase{"end_of_year", 21, 12, 2026, "21 Dec 2026"},
                                           TodayCase{"first_of_year", 1, 1, 2000, "1 Jan 2000"},
                                           TodayCase{"leap_day", 29, 2, 2024, "29 Feb 2024"}),
                         [](const auto& info) { return info.param.name; });

TEST(TodayDateString, EveryCallOverwritesTheSameText) {
  FaultScope scope;
  platform::setClock(localNoon(5, 3, 1996));
  const char* first = todayDateString();
  // The copy must be taken before the second call, which writes over the characters that first
  // points to. A caller that needs an earlier date has to do the same.
  std::string kept = first;
  platform::setClock(localNoon(21, 12, 2026));
  const char* second = todayDateString();
  EXPECT_EQ(first, second);
  EXPECT_EQ(kept, "5 Mar 1996");
  EXPECT_STREQ(second, "21 Dec 2026");
}

TEST(MonthNames, TwelveAbbreviationsFromOne) {
  const char* expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Month numbers index the table directly, from 1, while the expected list starts at 0. Entry 0
  // of monthNames is not checked.
  for (int m = 1; m <= 12; ++m) EXPECT_STREQ(monthNames[m], expected[m - 1]) << m;
}

// ------------------------------------------------------------------ readTextLine

struct ReadCase {
  std::string name;
  std::string bytes;
  // Buffer size with the terminator included, so a returned piece has at most size - 1 characters.
  int size;
  std::vector<std::string> lines;  // every line returned before the null
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTextLine : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTextLine, ReturnsEachLineWithoutItsNewline) {
  const ReadCase& c = GetParam();
  TempDir dir;
  test::writeFile(dir.file("lines.txt"), c.bytes);
  auto stream = platform::File::open(dir.file("lines.txt").c_str(), "r");
  ASSERT_TRUE(stream);
  // The 16 extra bytes lie beyond the size the function is told. The last loop checks that they
  // still hold 'U', which catches a write past the end.
  std::vector<char> buf(static_cast<std::size_t>(c.size) + 16, 'U');
  std::vector<std::string> got;
  // Bounds the calls, so a reader that keeps returning lines fails the comparison below instead of
  // hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    char* line = readTextLine(buf.data(), c.size, *stream);
    // The end shows only in the pointer: an empty line also leaves an empty text in the buffer,
    // but returns the buffer.
    if (line == nullptr) break;
    EXPECT_EQ(line, buf.data());
    got.emplace_back(line);
  }
  EXPECT_EQ(got, c.lines);
  EXPECT_EQ(buf[0], '\0') << "the buffer is empty after the null";
  for (std::size_t i = static_cast<std::size_t>(c.size); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'U') << i;
}

// With size 256, a line of 300 letters comes as 255 and 45. When a line fills its last piece
// exactly, the newline is left for the next call, which returns an empty text: size 4 turns abcdef
// into abc, def and an empty piece. A caller cannot tell that piece from an empty line in the
// file.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReadTextLine,
    ::testing::Values(
        ReadCase{"lines_and_an_empty_line", "first\n\nthird\n", 256, {"first", "", "third"}},
        ReadCase{"last_line_without_newline", "first\nlast", 256, {"first", "last"}},
        ReadCase{"empty_file", "", 256, {}},
        ReadCase{"only_a_newline", "\n", 256, {""}},
        ReadCase{"long_line_in_pieces", std::string(300, 'a') + "\nnext\n", 256,
                 {std::string(255, 'a'), std::string(45, 'a'), "next"}},
        ReadCase{"full_piece_then_empty_line", std::string(255, 'b') + "\nnext\n", 256,
                 {std::string(255, 'b'), "", "next"}},
        ReadCase{"cr_lf_is_one_newline", "first\r\nsecond\r\n", 256, {"first", "second"}},
        ReadCase{"cr_lf_after_full_piece", std::string(255, 'c') + "\r\nnext\r\n", 256,
                 {std::string(255, 'c'), "", "next"}},
        ReadCase{"lone_cr_is_data", "one\rtwo\n", 256, {"one\rtwo"}},
        ReadCase{"small_buffer", "abcdef\n", 4, {"abc", "def", ""}}),
    [](const auto& info) { return info.param.name; });

TEST(ReadTextLine, ReadErrorGivesNullAndAnEmptyBuffer) {
  FaultScope scope;
  TempDir dir;
  test::writeFile(dir.file("lines.txt"), "first\nsecond\n");
  auto stream = platform::File::open(dir.file("lines.txt").c_str(), "r");
  ASSERT_TRUE(stream);
  platform::injectFault(platform::Op::Read, EIO, "lines.txt", 0, -1);
  // Old text in the buffer shows that it is cleared even when the read fails. The result is the
  // same as at the end of the file, so the return value alone does not tell a caller which of the
  // two happened.
  char buf[256] = "stale";
  EXPECT_EQ(readTextLine(buf, sizeof buf, *stream), nullptr);
  EXPECT_STREQ(buf, "");
}

// ------------------------------------------------------------------ deleteFile

struct DeleteCase {
  std::string name;
  bool create;
  std::optional<int> fault;  // errno injected into the removal
  int result;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeleteFile : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteFile, ZeroWhenDeletedMinusOneOtherwiseAndSilent) {
  const DeleteCase& c = GetParam();
  FaultScope scope;
  TempDir dir;
  std::string path = dir.file("index.$$$");
  if (c.create) test::writeFile(path, "line\n");
  if (c.fault) platform::injectFault(platform::Op::Remove, *c.fault, "index.$$$");
  // Capture starts after the setup, so the checks for empty output do not count anything written
  // while the file was made.
  CaptureStd capture;
  EXPECT_EQ(deleteFile(path.c_str()), c.result);
  // A file remains only if it was there and its removal failed. The refused and the missing file
  // both return -1, but only the refused one still exists.
  EXPECT_EQ(test::fileExists(path), c.create && c.result != 0);
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(capture.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Fields, DeleteFile,
                         ::testing::Values(DeleteCase{"existing_file", true, std::nullopt, 0},
                                           DeleteCase{"missing_file", false, std::nullopt, -1},
                                           DeleteCase{"removal_refused", true, EACCES, -1}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pd::fields
