// The character set of a GEDCOM file found when it is opened, and the lines of UTF-16
// files read as UTF-8 with their byte offsets in the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "gedcom/utf16_text.h"
#include "support/test_support.h"

namespace pd::gedcom {
namespace {

using fields::Charset;
using test::TempDir;
using test::utf16Bytes;

// ------------------------------------------------------------------ detection

struct DetectCase {
  const char* name;
  std::string bytes;
  Charset expected;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectGedcomCharset : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectGedcomCharset, FindsTheSetAndLeavesTheStreamAtTheStart) {
  const DetectCase& c = GetParam();
  TempDir dir;
  test::writeFile(dir.file("f.ged"), c.bytes);
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  EXPECT_EQ(detectGedcomCharset(*stream), c.expected);
  EXPECT_EQ(stream->tell(), 0);
  // The first byte is read as well, to show that reading really goes on from the start. getByte
  // gives the byte as 0 to 255, so the mark's 0xEF has to be compared as 239 and not as a negative
  // char; an empty file gives -1.
  EXPECT_EQ(stream->getByte(), c.bytes.empty() ? -1 : static_cast<unsigned char>(c.bytes[0]));
}

// CHAR UNICODE does not tell the byte order, so it has to come from the mark or from the zero byte
// in the first letter: '0' is 30 00 in little endian and 00 30 in big endian.
const std::string kUtf16Head = "0 HEAD\n1 CHAR UNICODE\n0 @I1@ INDI\n";

// A mark outranks the CHAR line, only a CHAR line of level 1 counts, and the search ends at the
// next level 0 line; with nothing found the set is UTF-8. The UTF-8 mark stands in a literal of
// its own because its last hexadecimal escape would otherwise take the 0 that follows as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Files, DetectGedcomCharset,
    ::testing::Values(
        DetectCase{"utf8_mark_over_a_char_line", "\xEF\xBB\xBF" "0 HEAD\n1 CHAR ANSI\n", Charset::utf8},
        DetectCase{"utf16_little_endian_mark", utf16Bytes(kUtf16Head, false, true), Charset::utf16LittleEndian},
        DetectCase{"utf16_big_endian_mark", utf16Bytes(kUtf16Head, true, true), Charset::utf16BigEndian},
        DetectCase{"utf16_little_endian_by_its_zero", utf16Bytes(kUtf16Head, false, false),
                   Charset::utf16LittleEndian},
        DetectCase{"utf16_big_endian_by_its_zero", utf16Bytes(kUtf16Head, true, false), Charset::utf16BigEndian},
        DetectCase{"ansi", "0 HEAD\n1 SOUR x\n1 CHAR ANSI\n0 @I1@ INDI\n", Charset::codePage1252},
        DetectCase{"ansel_crlf", "0 HEAD\r\n1 CHAR ANSEL\r\n0 @I1@ INDI\r\n", Charset::ansel},
        DetectCase{"ibmpc_trimmed_any_case", "0 HEAD\n1 CHAR  ibmpc \n", Charset::codePage437},
        DetectCase{"macintosh", "0 HEAD\n1 CHAR MACINTOSH\n", Charset::macRoman},
        DetectCase{"char_line_of_level_two_passed_over", "0 HEAD\n2 CHAR ANSI\n1 CHAR MACINTOSH\n",
                   Charset::macRoman},
        DetectCase{"char_line_after_the_header_not_read", "0 HEAD\n1 SOUR x\n0 @I1@ INDI\n1 CHAR ANSI\n",
                   Charset::utf8},
        DetectCase{"long_header_line_before_the_char_line",
                   "0 HEAD\n1 NOTE " + std::string(1000, 'n') + "\n1 CHAR ANSI\n", Charset::codePage1252},
        DetectCase{"no_char_line", "0 HEAD\n0 TRLR\n", Charset::utf8},
        DetectCase{"empty_file", "", Charset::utf8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectGedcomCharsetFailure, AFileThatCannotBeReadIsUtf8AndKeepsItsError) {
  TempDir dir;
  test::writeFile(dir.file("f.ged"), "0 HEAD\n1 CHAR ANSI\n");
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  // The file says ANSI, so the answer UTF-8 shows that nothing was taken from it once the read
  // failed.
  platform::injectFault(platform::Op::Read, EIO, "f.ged", 0, 1);
  EXPECT_EQ(detectGedcomCharset(*stream), Charset::utf8);
  EXPECT_EQ(platform::faultsHit(), 1);  // the file is not read again after the failure
  platform::clearFaults();
  // Checked after the faults are cleared, so the error must be kept by the stream itself, where
  // the caller can find it.
  EXPECT_TRUE(stream->error());
  EXPECT_EQ(stream->errorNumber(), EIO);
}

// ------------------------------------------------------------------ UTF-16 lines

// Lines of letters of one, two, three and four bytes in UTF-8 (the last a surrogate
// pair in UTF-16): 'é' (U+00E9), 'Ж' (U+0416), '日' (U+65E5), '𐍈' (U+10348).
const std::vector<std::string> kLines = {
    "0 HEAD", "1 CHAR UNICODE", "0 @I1@ INDI", "1 NAME Ren\xC3\xA9" "e /\xD0\x96uk/", "",
    "1 BIRT", "2 PLAC \xE6\x97\xA5\xE6\x9C\xAC", "0 @F\xF0\x90\x8D\x88@ FAM", "1 HUSB @I1@",
};

struct Utf16Form {
  const char* name;
  bool bigEndian;
  bool mark;
  const char* end;
};
void PrintTo(const Utf16Form& f, std::ostream* os) { *os << f.name; }

struct Utf16File {
  std::string bytes;
  std::vector<std::int64_t> starts;  // the byte offset of each line of kLines
};

// Each start is noted before its line is added, in bytes of the encoded file. With a mark and LF
// the first line starts at 2 and the second at 16, as 0 HEAD and its end take 7 units of 2 bytes.
Utf16File encode(const Utf16Form& f, const std::vector<std::string>& lines) {
  Utf16File file;
  file.bytes = f.mark ? utf16Bytes("", f.bigEndian, true) : "";
  for (const std::string& l : lines) {
    file.starts.push_back(static_cast<std::int64_t>(file.bytes.size()));
    file.bytes += utf16Bytes(l + f.end, f.bigEndian, false);
  }
  return file;
}

Charset charsetOf(const Utf16Form& f) {
  return f.bigEndian ? Charset::utf16BigEndian : Charset::utf16LittleEndian;
}

class Utf16Lines : public ::testing::TestWithParam<Utf16Form> {};

TEST_P(Utf16Lines, ReadAsUtf8AtTheirByteOffsetsAndAgainAfterSeeks) {
  const Utf16Form& f = GetParam();
  const Utf16File file = encode(f, kLines);
  TempDir dir;
  test::writeFile(dir.file("f.ged"), file.bytes);
  auto stream = platform::File::openCached(dir.file("f.ged").c_str());
  ASSERT_TRUE(stream);
  // Forms without a mark are told apart by the zero byte. Detection leaves the stream at 0, so the
  // loop below starts with the first line.
  ASSERT_EQ(detectGedcomCharset(*stream), charsetOf(f));

  LineState lines;
  lines.charset = charsetOf(f);
  char buf[256];
  std::vector<std::string> got;
  std::vector<std::int64_t> positions;
  // An empty line also returns true; the loop stops at the end of the file, as kLines has no
  // trailer.
  while (readGedcomLine(*stream, buf, sizeof buf, lines)) {
    got.emplace_back(buf);
    positions.push_back(lines.lastLinePosition);
  }
  std::vector<std::string> expected = kLines;
  // The mark is the first letter of the first line, which starts at the file's start.
  if (f.mark) expected[0] = "\xEF\xBB\xBF" + expected[0];
  std::vector<std::int64_t> starts = file.starts;
  // encode noted 2 for this line, but the reader counts the mark as part of it.
  if (f.mark) starts[0] = 0;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(positions, starts);

  // Every line again from its position, last first.
  for (std::size_t k = kLines.size(); k-- > 1;) {
    ASSERT_EQ(stream->seek(file.starts[k], SEEK_SET), 0);
    ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, lines)) << k;
    EXPECT_EQ(std::string(buf), kLines[k]) << k;
    EXPECT_EQ(lines.lastLinePosition, file.starts[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Utf16Lines,
    ::testing::Values(Utf16Form{"little_endian_mark_lf", false, true, "\n"},
                      Utf16Form{"big_endian_mark_lf", true, true, "\n"},
                      Utf16Form{"little_endian_crlf", false, false, "\r\n"},
                      Utf16Form{"big_endian_crlf", true, false, "\r\n"},
                      Utf16Form{"little_endian_cr", false, false, "\r"},
                      Utf16Form{"big_endian_mark_cr", true, true, "\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// A lone CR is known to end a line only by the unit after it: a seek to the line that
// unit begins reads that line, not what was read ahead of it.
TEST(Utf16LinesAfterALoneCr, ASeekToTheNextLineReadsIt) {
  // The first line takes 12 units, so the empty one starts at byte 24 and the third line at 26.
  // Looking at the unit after the first CR takes a reader to 26 already, so the seek there need
  // not change the offset, yet a unit held from before it must be dropped.
  const Utf16File file = encode({"cr", false, false, "\r"}, {"0 @I1@ INDI", "", "0 @I2@ INDI", "1 SEX F"});
  TempDir dir;
  test::writeFile(dir.file("f.ged"), file.bytes);
  auto stream = platform::File::openCached(dir.file("f.ged").c_str());
  ASSERT_TRUE(stream);
  LineState lines;
  lines.charset = Charset::utf16LittleEndian;
  char buf[256];
  ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, lines));
  ASSERT_EQ(stream->seek(file.starts[2], SEEK_SET), 0);
  ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, lines));
  EXPECT_EQ(std::string(buf), "0 @I2@ INDI");
  EXPECT_EQ(lines.lastLinePosition, file.starts[2]);
}

TEST(Utf16LinesShapes, LongLineIsOneLineAndTheTrailerEndsTheFile) {
  const std::string longValue(300, 'x');
  const Utf16File file = encode({"lf", true, false, "\n"},
                                {"1 NOTE " + longValue, "1 NOTE \xC3\xA9", "0 TRLR", "0 @I9@ INDI"});
  TempDir dir;
  test::writeFile(dir.file("f.ged"), file.bytes);
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  LineState lines;
  lines.charset = Charset::utf16BigEndian;
  // Room for 63 characters and the terminator; the first line has 307, and what does not fit is
  // skipped, so the next call starts at the second line, at byte 616.
  char buf[64];
  ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, lines));
  EXPECT_EQ(std::string(buf), ("1 NOTE " + longValue).substr(0, 63));
  ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, lines));
  EXPECT_EQ(std::string(buf), "1 NOTE \xC3\xA9");
  EXPECT_EQ(lines.lastLinePosition, file.starts[1]);
  EXPECT_FALSE(readGedcomLine(*stream, buf, sizeof buf, lines));
  // The position is set for the trailer too, although the call returns false and the line after it
  // stays unread.
  EXPECT_EQ(lines.lastLinePosition, file.starts[2]);
}

TEST(Utf16LinesRecords, FindLabelledRecordGivesDecodedLabelsAtByteOffsets) {
  const Utf16File file = encode({"lf", false, true, "\n"}, kLines);
  TempDir dir;
  test::writeFile(dir.file("f.ged"), file.bytes);
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  LineState lines;
  lines.charset = detectGedcomCharset(*stream);
  char buf[256];
  std::vector<std::string> found;
  std::vector<std::int64_t> positions;
  while (findLabelledRecord(*stream, buf, lines)) {
    found.emplace_back(buf);
    positions.push_back(lines.lastLinePosition);
  }
  EXPECT_EQ(found, (std::vector<std::string>{kLines[2], kLines[7]}));
  EXPECT_EQ(positions, (std::vector<std::int64_t>{file.starts[2], file.starts[7]}));
}

}  // namespace
}  // namespace pd::gedcom
