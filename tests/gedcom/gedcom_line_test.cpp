// Reading GEDCOM lines with their start positions, and taking single lines apart.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "support/test_support.h"

namespace pd::gedcom {
namespace {

using test::FaultScope;
using test::TempDir;

// ------------------------------------------------------------------ line shapes

struct ShapeCase {
  // Used as the generated test name, so it has to be unique among the rows and made up of letters,
  // digits and underscores, which is all that GoogleTest takes.
  std::string name;
  std::string line;
  int level;
  std::string afterLevel;  // the cursor after parseLevel with advance (when level != -1)
  int tag;                 // tagCodeOf at that cursor (when level != -1)
  std::string value;
  bool hasLabel;
  std::string label;
  // Both flags are compared for rows of level 0 alone; the defaults let the other rows leave them
  // out.
  bool individual = false;
  bool family = false;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class LineShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(LineShapes, LevelTagValueAndLabel) {
  const ShapeCase& c = GetParam();
  // A copy with its own NUL gives a start address that stays the same through the test, so the
  // cursor can be compared with line.data() by pointer.
  std::vector<char> line(c.line.begin(), c.line.end());
  line.push_back('\0');

  const char* cursor = line.data();
  EXPECT_EQ(parseLevel(&cursor, false), c.level);
  EXPECT_EQ(cursor, line.data()) << "without advance the cursor stays";
  // The second call starts from the same place because the first left the cursor alone. For "1
  // NAME John /Doe/" it returns 1 and moves the cursor to "NAME John /Doe/", which is what
  // tagCodeOf expects: a tag at the first character.
  EXPECT_EQ(parseLevel(&cursor, true), c.level);
  if (c.level == -1) {
    EXPECT_EQ(cursor, line.data()) << "the cursor stays when there is no level";
  } else {
    EXPECT_EQ(std::string(cursor), c.afterLevel);
    EXPECT_EQ(tagCodeOf(cursor), c.tag);
  }

  // Takes the whole line, not the cursor, and is checked for rows without a level too. A word
  // starting with '_' or '@' is not passed over as a tag: "1 _UID 1234" gives "_UID 1234", while
  // "1 name x" gives "x".
  EXPECT_EQ(std::string(valueAfterTag(line.data())), c.value);

  // Room for 20 characters and the NUL. The 'U' fill proves that extractLabel writes the buffer:
  // rows without a label still expect an empty string, so it has to terminate the buffer even when
  // it returns false.
  char label[21];
  std::memset(label, 'U', sizeof label);
  EXPECT_EQ(extractLabel(line.data(), label, sizeof label), c.hasLabel);
  EXPECT_EQ(std::string(label), c.label);

  // A row of level 0 must hold two '@', because the text behind the second one is handed to the
  // kind checks: "0 @I1@ INDI" gives " INDI", and "0 NOTE @N1@" gives an empty string. The -1 rows
  // "0 HEAD" and "0 @I1 INDI" show that parseLevel asks for both signs before it reports level 0.
  if (c.level == 0) {
    const char* open = std::strchr(line.data(), '@');
    const char* kind = std::strchr(open + 1, '@') + 1;
    EXPECT_EQ(kindIsIndividual(kind), c.individual);
    EXPECT_EQ(kindIsFamily(kind), c.family);
  }
}

// Where a row has a level it is the number's value, so "12 CONT text" gives 12 and "01 NAME x"
// gives 1. The literal "\xA0" "1 NAME" is written in two pieces because a hex escape takes in all
// hex digits behind it and would swallow the 1.
INSTANTIATE_TEST_SUITE_P(
    Gedcom, LineShapes,
    ::testing::Values(
        ShapeCase{"name_line", "1 NAME John /Doe/", 1, "NAME John /Doe/", kTagName, "John /Doe/", false, ""},
        ShapeCase{"individual_record", "0 @I1@ INDI", 0, "@I1@ INDI", kTagNone, "@I1@ INDI", true, "I1", true,
                  false},
        ShapeCase{"family_record", "0 @F1@ FAM", 0, "@F1@ FAM", kTagNone, "@F1@ FAM", true, "F1", false, true},
        ShapeCase{"source_record_of_neither_kind", "0 @S1@ SOUR", 0, "@S1@ SOUR", kTagNone, "@S1@ SOUR", true,
                  "S1", false, false},
        ShapeCase{"record_of_both_kinds", "0 @X1@ INDIFAM", 0, "@X1@ INDIFAM", kTagNone, "@X1@ INDIFAM", true,
                  "X1", true, true},
        ShapeCase{"head_has_no_level", "0 HEAD", -1, "", 0, "", false, ""},
        ShapeCase{"trailer_has_no_level", "0 TRLR", -1, "", 0, "", false, ""},
        ShapeCase{"trailer_with_blanks", "0 TRLR   ", -1, "", 0, "", false, ""},
        ShapeCase{"trailer_after_a_blank", " 0 TRLR", -1, "", 0, "", false, ""},
        ShapeCase{"empty_line", "", -1, "", 0, "", false, ""},
        ShapeCase{"spouse_family", "1 FAMS @F12@", 1, "FAMS @F12@", kTagFams, "@F12@", true, "F12"},
        ShapeCase{"label_without_closing_at", "1 FAMS @F12", 1, "FAMS @F12", kTagFams, "@F12", true, "F12"},
        ShapeCase{"no_label", "1 FAMS F12", 1, "FAMS F12", kTagFams, "F12", false, ""},
        ShapeCase{"tag_without_value", "2 DATE", 2, "DATE", kTagDate, "", false, ""},
        ShapeCase{"underscore_tag", "1 _UID 1234", 1, "_UID 1234", kTagNone, "_UID 1234", false, ""},
        ShapeCase{"lower_case_tag", "1 name x", 1, "name x", kTagNone, "x", false, ""},
        ShapeCase{"tag_too_long", "1 SEXX M", 1, "SEXX M", kTagNone, "M", false, ""},
        ShapeCase{"white_space_everywhere", " \t2 \t PLAC \t Boston  ", 2, "PLAC \t Boston  ", kTagPlac,
                  "Boston  ", false, ""},
        ShapeCase{"vt_ff_cr_are_white_space", "\v\f\r1\rSEX\fM", 1, "SEX\fM", kTagSex, "M", false, ""},
        ShapeCase{"no_digit_first", "x 1 NAME", -1, "", 0, "1 NAME", false, ""},
        ShapeCase{"high_byte_is_not_white_space", "\xA0" "1 NAME", -1, "", 0, "\xA0" "1 NAME", false, ""},
        ShapeCase{"high_byte_is_not_a_letter", "1 NAME \xC3\xA9mile", 1, "NAME \xC3\xA9mile", kTagName,
                  "\xC3\xA9mile", false, ""},
        ShapeCase{"level_zero_with_one_at", "0 @I1 INDI", -1, "", 0, "@I1 INDI", true, "I1 INDI"},
        ShapeCase{"two_digit_level", "12 CONT text", 12, "CONT text", kTagNone, "text", false, ""},
        ShapeCase{"one_digit_then_two_blanks", "1  SEX M", 1, "SEX M", kTagSex, "M", false, ""},
        ShapeCase{"one_digit_then_a_blank_and_a_tab", "2 \tDATE 1900", 2, "DATE 1900", kTagDate, "1900", false, ""},
        ShapeCase{"one_digit_then_a_tab", "2\tPLAC X", 2, "PLAC X", kTagPlac, "X", false, ""},
        ShapeCase{"one_digit_and_nothing_after_the_blank", "3 ", 3, "", kTagNone, "", false, ""},
        ShapeCase{"one_digit_and_nothing_after_it", "3", 3, "", kTagNone, "", false, ""},
        ShapeCase{"leading_zero_level", "01 NAME x", 1, "NAME x", kTagName, "x", false, ""},
        ShapeCase{"level_zero_then_one_blank", "0 @I7@ INDI", 0, "@I7@ INDI", kTagNone, "@I7@ INDI", true, "I7", true,
                  false},
        ShapeCase{"level_zero_labels_anywhere_behind_the_digit", "0 NOTE @N1@", 0, "NOTE @N1@", kTagNone,
                  "@N1@", true, "N1", false, false},
        ShapeCase{"empty_label", "0 @@ INDI", 0, "@@ INDI", kTagNone, "@@ INDI", true, "", true, false}),
    [](const auto& info) { return info.param.name; });

// The kinds of a record line are found wherever strstr finds their words: at the
// start, at the end, after a partial match, overlapping another word, in any case but
// their own not at all.
TEST(RecordKinds, FoundWhereverStrstrFindsThem) {
  std::vector<std::string> texts = {"",        " INDI",    "INDI",      "INDIFAM",   " INDX",  " IND",
                                    "IINDI",   "ININDI",   "FA",        "xFAMILY",   "FFAM",   "INDIINDI",
                                    "IN DI",   " indi",    " fam",      "FAM",       "F",      "@I1@ INDI",
                                    "NOTE @N1@", "INDINDI", "FAFAM",    "I\xC3\xA9NDI"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(8);
  for (int t = 0; t < 5000; ++t) {
    std::string text(random() % 12, ' ');
    // The literal has 8 characters before its NUL, so an index of 0 to 7 picks a real character.
    // Drawing from the letters of the two words makes partial and overlapping matches frequent.
    for (char& c : text) c = "INDFAM x"[random() % 8];
    texts.push_back(text);
  }
  // strstr is the reference here: the kind checks may search in another way but have to agree with
  // it on each text, including the empty one.
  for (const std::string& text : texts) {
    EXPECT_EQ(kindIsIndividual(text.c_str()), std::strstr(text.c_str(), "INDI") != nullptr) << text;
    EXPECT_EQ(kindIsFamily(text.c_str()), std::strstr(text.c_str(), "FAM") != nullptr) << text;
  }
}

// ------------------------------------------------------------------ tag codes

struct TagCase {
  std::string text;
  // Written as a plain number, so a change in the numbering of the tags shows up here; -1 means
  // that the text has no code.
  int code;
};
// The quotes make an empty text or a leading blank visible in a failure message.
void PrintTo(const TagCase& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

class TagCodes : public ::testing::TestWithParam<TagCase> {};

// The rows fit one rule: take the first place where the word appears in the tags in code order,
// and give that tag's code if the place is the tag's start. "M" first appears inside NAME, so it
// gives -1 although MARR begins with it; "MA" is not in NAME and gives 6 for MARR.
TEST_P(TagCodes, FirstOccurrenceInTheTagTable) { EXPECT_EQ(tagCodeOf(GetParam().text.c_str()), GetParam().code); }

// Test names may hold only letters, digits and underscores, so other characters become '_'. The
// index keeps names apart that turn out alike and gives the empty text a name, and the cut to 30
// characters keeps the 1000-letter row readable.
std::string tagTestName(const ::testing::TestParamInfo<TagCase>& info) {
  std::string name;
  for (char ch : info.param.text) name += isAlnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return "t" + std::to_string(info.index) + "_" + name.substr(0, 30);
}

// Whole tags. BAPL, ENDL, TEMP and REFN give -1 while BURI and CHR behind them have 15 and 16, so
// the codes are not simply a count of the tags that are recognised.
INSTANTIATE_TEST_SUITE_P(
    Words, TagCodes,
    ::testing::Values(TagCase{"NAME", 0}, TagCase{"SEX", 1}, TagCase{"BIRT", 2}, TagCase{"DATE", 3},
                      TagCase{"PLAC", 4}, TagCase{"DEAT", 5}, TagCase{"MARR", 6}, TagCase{"HUSB", 7},
                      TagCase{"WIFE", 8}, TagCase{"CHIL", 9}, TagCase{"FAMC", 10}, TagCase{"FAMS", 11},
                      TagCase{"BAPL", -1}, TagCase{"ENDL", -1}, TagCase{"TEMP", -1}, TagCase{"REFN", -1},
                      TagCase{"BURI", 15}, TagCase{"CHR", 16}),
    tagTestName);

// Starts of tags count as the tag. Where two tags share a start the lower code wins: "FA" and
// "FAM" give 10 for FAMC, not 11 for FAMS, and "CH" gives 9 for CHIL, not 16 for CHR.
INSTANTIATE_TEST_SUITE_P(
    FragmentsWithACode, TagCodes,
    ::testing::Values(TagCase{"N", 0}, TagCase{"NA", 0}, TagCase{"NAM", 0}, TagCase{"S", 1}, TagCase{"SE", 1},
                      TagCase{"B", 2}, TagCase{"BI", 2}, TagCase{"BIR", 2}, TagCase{"D", 3}, TagCase{"DA", 3},
                      TagCase{"DAT", 3}, TagCase{"P", 4}, TagCase{"PL", 4}, TagCase{"PLA", 4},
                      TagCase{"DE", 5}, TagCase{"DEA", 5}, TagCase{"MA", 6}, TagCase{"MAR", 6},
                      TagCase{"H", 7}, TagCase{"HU", 7}, TagCase{"HUS", 7}, TagCase{"W", 8},
                      TagCase{"WI", 8}, TagCase{"WIF", 8}, TagCase{"CH", 9}, TagCase{"CHI", 9},
                      TagCase{"FA", 10}, TagCase{"FAM", 10}, TagCase{"BU", 15}, TagCase{"BUR", 15}),
    tagTestName);

// These are either met inside an earlier tag first, as "F" is in WIFE (8) before FAMC (10), or are
// not part of a tag at all, as "SEXX" and "NAMES". Lower case does not match.
INSTANTIATE_TEST_SUITE_P(
    FragmentsWithout, TagCodes,
    ::testing::Values(TagCase{"M", -1}, TagCase{"E", -1}, TagCase{"F", -1}, TagCase{"AME", -1},
                      TagCase{"A", -1}, TagCase{"C", -1}, TagCase{"T", -1}, TagCase{"AT", -1},
                      TagCase{"EX", -1}, TagCase{"AMS", -1}, TagCase{"X", -1}, TagCase{"SEXX", -1},
                      TagCase{"NAMES", -1}, TagCase{"name", -1}, TagCase{"Name", -1}),
    tagTestName);

// The word compared is the leading run of ASCII letters and digits. A colon, a tab or a high byte
// ends it, so "NAME:x" gives 0, but a digit belongs to it, so "NAME1" gives -1. A leading blank
// leaves no word. Long runs have to give -1 as well, although "N" and "B" alone have codes.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TagCodes,
    ::testing::Values(TagCase{"", -1}, TagCase{"_UID", -1}, TagCase{"@I1@", -1}, TagCase{" NAME", -1},
                      TagCase{"NAME John", 0}, TagCase{"NAME:x", 0}, TagCase{"DATE\t1900", 3},
                      TagCase{"NAME1", -1}, TagCase{"1NAME", -1}, TagCase{"\xC3\x89NAME", -1},
                      TagCase{"NAME\xC3\x89", 0},
                      TagCase{std::string(25, 'N'), -1}, TagCase{std::string(26, 'N'), -1},
                      TagCase{std::string(40, 'A') + " x", -1}, TagCase{std::string(1000, 'B'), -1}),
    tagTestName);

// ------------------------------------------------------------------ reading

std::vector<std::string> readAll(const std::string& path, int size, std::vector<std::int64_t>* positions) {
  auto stream = platform::File::open(path.c_str(), "r");
  // The ASSERT macros need a function returning void, so a failed open is recorded here and the
  // empty list returned below then fails the caller's comparison.
  EXPECT_TRUE(stream);
  std::vector<std::string> lines;
  if (!stream) return lines;
  // The 16 bytes behind the size given to the reader are a guard zone; the loop below checks after
  // each line that they still hold 'U'.
  std::vector<char> buf(static_cast<std::size_t>(size) + 16, 'U');
  LineState state;
  // The guard turns a reader that does not come to an end into a failed comparison instead of a
  // hang. A test file needs fewer than 10000 lines for this; the largest one used here has 5007.
  for (int guard = 0; guard < 10000 && readGedcomLine(*stream, buf.data(), size, state); ++guard) {
    lines.emplace_back(buf.data());
    // Taken right after the read, since the next call with the same state replaces it.
    if (positions) positions->push_back(state.lastLinePosition);
    for (std::size_t i = static_cast<std::size_t>(size); i < buf.size(); ++i) {
      EXPECT_EQ(buf[i], 'U') << "buffer overrun at " << i;
    }
  }
  return lines;
}

struct PieceCase {
  std::string name;
  std::string body;  // lines joined with '\n', converted to the line end under test
  // The size of the buffer with its NUL, so 256 leaves room for 255 characters.
  int size;
  std::vector<std::string> lines;
};
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

struct LineEnd {
  const char* name;
  const char* bytes;
};
void PrintTo(const LineEnd& e, std::ostream* os) { *os << e.name; }
const LineEnd kLineEnds[] = {{"lf", "\n"}, {"crlf", "\r\n"}, {"cr", "\r"}};

// Lets one table row serve all three line ends: "0 HEAD\n1 SEX M" becomes "0 HEAD\r\n1 SEX M" for
// crlf. Other characters pass through as they are.
std::string withEnds(const std::string& body, const char* end) {
  std::string out;
  for (char ch : body) {
    if (ch == '\n') {
      out += end;
    } else {
      out += ch;
    }
  }
  return out;
}

class ReadPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ReadPieces, LongLinesArriveInPiecesWithEveryLineEnd) {
  const PieceCase& c = GetParam();
  // The expected lines are the same for each line end, so a lone CR, a lone LF and a CR LF pair
  // each have to count as one end and must not show up in the delivered text.
  for (const LineEnd& end : kLineEnds) {
    SCOPED_TRACE(end.name);
    TempDir dir;
    test::writeFile(dir.file("f.ged"), withEnds(c.body, end.bytes));
    EXPECT_EQ(readAll(dir.file("f.ged"), c.size, nullptr), c.lines);
  }
}

// In the first row "1 NOTE " takes 7 characters and 248 of the 293 letters fill the buffer up to
// 255; the other 45 are dropped and the next read starts at "1 SEX M". A line of exactly 255 is
// delivered whole. A trailer ends the reading and is not itself among the lines, but "0 TRLR "
// with a blank is delivered like any other line.
INSTANTIATE_TEST_SUITE_P(
    Gedcom, ReadPieces,
    ::testing::Values(
        // A line longer than the buffer is one line: what fits, and nothing of its rest.
        PieceCase{"line_of_300_read_with_256", "1 NOTE " + std::string(293, 'a') + "\n1 SEX M\n", 256,
                  {"1 NOTE " + std::string(248, 'a'), "1 SEX M"}},
        PieceCase{"line_of_255_read_with_256", "1 NOTE " + std::string(248, 'b') + "\n1 SEX M\n", 256,
                  {"1 NOTE " + std::string(248, 'b'), "1 SEX M"}},
        PieceCase{"line_of_254_read_with_255", "1 NOTE " + std::string(247, 'c') + "\n1 SEX M\n", 255,
                  {"1 NOTE " + std::string(247, 'c'), "1 SEX M"}},
        PieceCase{"value_of_1000", "1 NOTE " + std::string(993, 'd') + "\n1 SEX F\n", 256,
                  {"1 NOTE " + std::string(248, 'd'), "1 SEX F"}},
        // Its rest is never a record line, nor the trailer, whatever it holds.
        PieceCase{"record_line_inside_a_long_line", "1 NOTE " + std::string(248, 'e') + "0 @X1@ INDI\n1 SEX M\n",
                  256, {"1 NOTE " + std::string(248, 'e'), "1 SEX M"}},
        PieceCase{"trailer_inside_a_long_line", "1 NOTE " + std::string(248, 'f') + "0 TRLR\n1 SEX M\n", 256,
                  {"1 NOTE " + std::string(248, 'f'), "1 SEX M"}},
        PieceCase{"long_last_line_without_end", "0 HEAD\n1 NOTE " + std::string(300, 'g'), 256,
                  {"0 HEAD", "1 NOTE " + std::string(248, 'g')}},
        PieceCase{"empty_lines", "0 HEAD\n\n\n1 SEX M\n", 256, {"0 HEAD", "", "", "1 SEX M"}},
        PieceCase{"last_line_without_end", "0 HEAD\n1 SEX M", 256, {"0 HEAD", "1 SEX M"}},
        PieceCase{"trailer_ends_the_file", "0 HEAD\n0 TRLR\n0 @I1@ INDI\n", 256, {"0 HEAD"}},
        PieceCase{"trailer_without_line_end", "0 HEAD\n0 TRLR", 256, {"0 HEAD"}},
        PieceCase{"trailer_with_blanks_is_ordinary", "0 TRLR \n0 @I1@ INDI\n", 256, {"0 TRLR ", "0 @I1@ INDI"}},
        PieceCase{"indented_trailer_is_ordinary", " 0 TRLR\n0 @I1@ INDI\n", 256, {" 0 TRLR", "0 @I1@ INDI"}},
        PieceCase{"short_line_with_trlr_and_zero_blank", "10 TRLR\n0 TRLR\n", 256, {"10 TRLR"}},
        PieceCase{"short_trlr_without_zero_blank", "1 TRLR\n0 TRLR\n", 256, {"1 TRLR"}}),
    [](const auto& info) { return info.param.name; });

TEST(ReadGedcomLine, ReadErrorEndsTheFile) {
  FaultScope scope;
  TempDir dir;
  test::writeFile(dir.file("f.ged"), "0 HEAD\n1 SOUR x\n");
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  // Injected after the file is written and opened, so that the failure meets the first read of a
  // line.
  platform::injectFault(platform::Op::Read, EIO, "f.ged", 0, -1);
  // The old content makes the last check meaningful: the empty string must have been written by
  // the failing call.
  char buf[256] = "stale";
  EXPECT_FALSE(readGedcomLine(*stream, buf, sizeof buf));
  EXPECT_STREQ(buf, "");
}

// ------------------------------------------------------------------ positions

// Lines of many lengths, so that line ends also fall on the stream's buffer
// boundaries, plus pieces of a long line.
std::vector<std::string> positionLines() {
  std::vector<std::string> lines = {"0 HEAD", "", "0 @I1@ INDI", "1 NAME John /Doe/",
                                    "1 NOTE " + std::string(400, 'n'), "2 DATE 1 JAN 1900"};
  // Lengths run from 7 to 67 characters and repeat after 61 lines, which shifts the line ends
  // against the buffer boundaries.
  for (int i = 0; i < 5000; ++i) lines.push_back("1 NOTE " + std::string(static_cast<std::size_t>(i % 61), 'x'));
  lines.push_back("0 @F1@ FAM");
  return lines;
}

class LinePositions : public ::testing::TestWithParam<LineEnd> {};

// Expected offsets are built along with the bytes, before each line is appended, so they count the
// line ends in full. With lf the first three lines start at 0, 7 and 8; with crlf at 0, 8 and 10.
TEST_P(LinePositions, PositionIsTheByteOffsetOfTheLineStartAndSeeksBack) {
  const LineEnd& end = GetParam();
  std::string bytes;
  std::vector<std::string> expectedLines;
  std::vector<std::int64_t> expectedPositions;
  for (const std::string& line : positionLines()) {
    // A long line is its first 255 characters, at its own start.
    expectedPositions.push_back(static_cast<std::int64_t>(bytes.size()));
    // Cuts the line of 407 characters as a buffer of 256 does; the position behind it still counts
    // all 407.
    expectedLines.push_back(line.substr(0, 255));
    bytes += line;
    bytes += end.bytes;
  }
  // Makes sure that the file spans more than two 64 KiB buffers; with lf it has about 190,000
  // bytes. A smaller fixture would leave the boundaries untested.
  ASSERT_GT(bytes.size(), 2u * 64 * 1024);
  TempDir dir;
  test::writeFile(dir.file("f.ged"), bytes);

  std::vector<std::int64_t> positions;
  std::vector<std::string> lines = readAll(dir.file("f.ged"), 256, &positions);
  ASSERT_EQ(lines, expectedLines);
  ASSERT_EQ(positions, expectedPositions);

  // Seeking back to a recorded position reads the same line again, in any order.
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  char buf[256];
  LineState state;
  // Counts down to 0 inclusive; testing before the decrement avoids comparing an unsigned index
  // with a negative number. Going backwards makes each seek return to a place before the last line
  // read.
  for (std::size_t k = lines.size(); k-- > 0;) {
    // Reads a sample: each seventh line, the last one, and the first eleven, which include the
    // empty line and the cut one.
    if (k % 7 != 0 && k + 1 != lines.size() && k > 10) continue;
    ASSERT_EQ(stream->seek(positions[k], SEEK_SET), 0);
    ASSERT_TRUE(readGedcomLine(*stream, buf, sizeof buf, state)) << k;
    EXPECT_EQ(std::string(buf), lines[k]) << k;
    // The state still holds the position of a later line when the call starts, so a match shows
    // that it was taken anew after the seek.
    EXPECT_EQ(state.lastLinePosition, positions[k]);
  }
}

INSTANTIATE_TEST_SUITE_P(Gedcom, LinePositions, ::testing::ValuesIn(kLineEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// A CR LF pair split by the stream's 64 KiB buffer is still one line end, and a lone
// CR at the buffer's end still ends a line.
TEST(LinePositions, LineEndAcrossTheStreamBuffer) {
  for (const char* end : {"\r\n", "\r"}) {
    SCOPED_TRACE(std::strlen(end) == 2 ? "crlf" : "cr");
    std::string bytes;
    std::vector<std::int64_t> starts;
    // Stops with at least 42 bytes left below 64 KiB, enough for the filler. With cr it ends at
    // 65312 bytes (314 lines of 208), with crlf at 65417 (313 lines of 209).
    while (bytes.size() + 250 < 64 * 1024) {
      starts.push_back(static_cast<std::int64_t>(bytes.size()));
      bytes += "1 NOTE " + std::string(200, 'y') + end;
    }
    std::string filler = "1 NOTE ";
    // Fills up to one byte below 64 KiB: 216 letters for cr, 111 for crlf. The subtraction is
    // unsigned, so the loop above has to leave room for the 7 characters of the tag as well.
    filler += std::string(64 * 1024 - 1 - bytes.size() - filler.size(), 'z');
    starts.push_back(static_cast<std::int64_t>(bytes.size()));
    bytes += filler;
    ASSERT_EQ(bytes.size(), 64u * 1024 - 1);
    bytes += end;  // the CR is the buffer's last byte
    // The last line starts at 65536 for cr and at 65537 for crlf. If the LF at the start of the
    // next buffer counted as an end of its own, an empty line would appear and the positions would
    // differ.
    starts.push_back(static_cast<std::int64_t>(bytes.size()));
    bytes += "1 SEX M";
    bytes += end;

    TempDir dir;
    test::writeFile(dir.file("f.ged"), bytes);
    std::vector<std::int64_t> positions;
    std::vector<std::string> lines = readAll(dir.file("f.ged"), 4096, &positions);
    // Fatal on a mismatch, because the next check indexes from the end and needs at least two
    // lines.
    ASSERT_EQ(positions, starts);
    EXPECT_EQ(lines[lines.size() - 2], filler);
    EXPECT_EQ(lines.back(), "1 SEX M");
  }
}

// ------------------------------------------------------------------ buffered lines

// What readGedcomLine delivers, through getLine alone: each line as it is delivered,
// whether the reader went on, and where the line began.
struct LineRead {
  // False marks the last read, which is either the end of the file, with an empty text, or the
  // trailer, with the trailer's text.
  bool more;
  std::string text;
  std::int64_t position;
  bool operator==(const LineRead&) const = default;
};
// Bytes outside printable ASCII are shown as hex. The mask is needed where char is signed: without
// it \xC3 would print as ffffffc3. Decimal output is restored each time, because the next position
// goes to the same stream.
void PrintTo(const LineRead& r, std::ostream* os) {
  *os << (r.more ? "more " : "end ") << r.position << " '";
  for (char c : r.text) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) {
      *os << "\\x" << std::hex << (static_cast<unsigned>(c) & 0xFF) << std::dec;
    } else {
      *os << c;
    }
  }
  *os << "'";
}

// The reference for the comparison below: it spells out the rules for cut lines and the trailer on
// top of getLine, without touching readGedcomLine or its LineState.
std::vector<LineRead> readByGetLine(platform::File& stream, int size) {
  std::vector<LineRead> reads;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (int guard = 0; guard < 100000; ++guard) {
    // The position is asked for before the read, when the stream stands at the start of the line.
    LineRead r{true, "", stream.tell()};
    std::size_t n = 0;
    if (stream.getLine(buffer.data(), size, platform::LineEnds::Gedcom, &n) == nullptr) {
      reads.push_back({false, "", r.position});
      return reads;
    }
    // A cut line, or a last line without an end, carries no '\n' and keeps its last character.
    if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
    // Assigned as a C string, so a NUL byte within the line ends the text that is compared, just
    // as in readByGedcomLine.
    r.text = buffer.data();
    // The rest is passed over so that the next read starts at the next line. A cut line is not
    // tested for the trailer, so with size 3 a file of "0 TRLR" goes on to its end.
    if (stream.lineWasCut()) {
      stream.skipLine(platform::LineEnds::Gedcom);
    } else {
      // n counts the line end. "0 TRLR\n" has 7 characters and ends the reading; " 0 TRLR\n" and
      // "0 TRLR \n" have 8 and are ordinary lines; "1 TRLR\n" is short enough but lacks "0 ".
      r.more = !(n < 8 && std::strstr(buffer.data(), "0 ") && std::strstr(buffer.data(), "TRLR"));
    }
    reads.push_back(r);
    if (!r.more) return reads;
  }
  return reads;
}

std::vector<LineRead> readByGedcomLine(platform::File& stream, int size) {
  std::vector<LineRead> reads;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  LineState lines;
  for (int guard = 0; guard < 100000; ++guard) {
    const bool more = readGedcomLine(stream, buffer.data(), size, lines);
    // The buffer is recorded for the last read too, so readGedcomLine has to leave the trailer's
    // text or an empty string there, as the reference does.
    reads.push_back({more, buffer.data(), lines.lastLinePosition});
    if (!more) return reads;
  }
  return reads;
}

// Lines taken straight from the stream's buffer are the lines getLine delivers: the
// same text, end of file, trailer and positions, for line ends, NUL bytes, cut lines
// and lines that fill the room to the byte, in memory (every line in the buffer) and
// in a file whose lines cross the stream's 64 KiB buffer.
TEST(BufferedLines, TheSameLinesAsGetLineDelivers) {
  const std::vector<std::string> hard = {
      "1 NAME A /B/\n2 DATE 1900\n",
      "1 A\r\n2 B\r\n",
      "1 A\r2 B\r\r\n\n",
      "1 NA\0ME x\n2 DATE\0\n\0\n",
      "0 TRLR\n1 NAME after\n",
      "0 TRLR",
      " 0 TRLR\n",
      "x0 TRLR\n",
      "0 TRL\n0 TRLRx\n",
      "1234567\n12345678\n123456789\n",
      "\n\n\n",
      "1 LINE",
      "1 C\xC3\xA9\n2 \xFF\x80\n",
  };
  std::mt19937 random(20270102);
  // An array without a terminating NUL, so sizeof counts exactly the 13 characters to draw from,
  // the NUL among them on purpose. '\n' stands twice to get more short lines, and the trailer's
  // characters let near-trailers arise.
  const char alphabet[] = {'a', '0', ' ', 'T', 'R', 'L', '1', '\n', '\n', '\r', '\0', '\xC3', '\xA9'};
  std::vector<std::string> texts = hard;
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const std::size_t length = random() % 400;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
    texts.push_back(text);
  }
  // Size 2 leaves room for one character. At 8 the trailer with its line end, 7 characters and the
  // NUL, fits to the byte; 9 and 10 are the steps above it.
  for (int size : {2, 3, 8, 9, 10, 16, 17, 255, 256}) {
    for (std::size_t t = 0; t < texts.size(); ++t) {
      SCOPED_TRACE("size " + std::to_string(size) + ", text " + std::to_string(t));
      // Two readers over the same text, since each moves its own position.
      auto a = platform::File::memoryReader(texts[t], "a");
      auto b = platform::File::memoryReader(texts[t], "b");
      ASSERT_EQ(readByGedcomLine(*a, size), readByGetLine(*b, size));
    }
  }
  // Lines of every length around the buffer's end, so that some end in the buffer and
  // some beyond it.
  std::string big;
  // More than three buffers of text, in lines of 7 to 306 characters, so both sizes below cut some
  // of them. Each seventh line ends in CR LF.
  for (int i = 0; big.size() < 3 * 64 * 1024; ++i) {
    big += "1 NOTE " + std::string(static_cast<std::size_t>(i % 300), 'y') + (i % 7 == 0 ? "\r\n" : "\n");
  }
  TempDir dir;
  test::writeFile(dir.file("f.ged"), big);
  for (int size : {100, 256}) {
    SCOPED_TRACE("file, size " + std::to_string(size));
    auto a = platform::File::open(dir.file("f.ged").c_str(), "r");
    auto b = platform::File::open(dir.file("f.ged").c_str(), "r");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(readByGedcomLine(*a, size), readByGetLine(*b, size));
  }
}

// ------------------------------------------------------------------ records

TEST(FindLabelledRecord, StopsAtEachLevelZeroRecordLine) {
  TempDir dir;
  test::writeFile(dir.file("f.ged"),
                  "0 HEAD\n1 SOUR x\n0 @I1@ INDI\n1 NAME John /Doe/\n1 FAMS @F1@\n"
                  "0 @F1@ FAM\n1 HUSB @I1@\n0 @S1@ SOUR\n0 NOTE plain\n0 TRLR\n0 @I2@ INDI\n");
  auto stream = platform::File::open(dir.file("f.ged").c_str(), "r");
  ASSERT_TRUE(stream);
  char buf[256];
  std::vector<std::string> found;
  std::vector<std::int64_t> positions;
  LineState state;
  // The state is carried from call to call, and after a success it holds the start of the record
  // line found. "0 HEAD" and "0 NOTE plain" are passed over for want of a label, and the trailer
  // ends the search before "0 @I2@ INDI".
  while (findLabelledRecord(*stream, buf, state)) {
    found.emplace_back(buf);
    positions.push_back(state.lastLinePosition);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"0 @I1@ INDI", "0 @F1@ FAM", "0 @S1@ SOUR"}));
  // Positions are looked up in the file's own bytes. The leading "0 " keeps the search off link
  // lines such as "1 HUSB @I1@".
  const std::string text = test::readFile(dir.file("f.ged"));
  EXPECT_EQ(positions, (std::vector<std::int64_t>{static_cast<std::int64_t>(text.find("0 @I1@")),
                                                  static_cast<std::int64_t>(text.find("0 @F1@")),
                                                  static_cast<std::int64_t>(text.find("0 @S1@"))}));
}

// ------------------------------------------------------------------ long input

TEST(ValueAfterTag, FromTheLevelsCursorAsFromTheLineStart) {
  std::vector<std::string> lines = {"1 NAME John /Smith/", "2 DATE 1 JAN 1900", "1 SEX", "1 SEX ", "1 BIRT",
                                    "0 @I1@ INDI", "  3   PLAC  Boston ", "12 _UID 1", "1\tDATE\t1900",
                                    "1 NAME\r", "1 N@ME x", "9 ", "1  ", "0 @a@", "65537 TAG v", "1 \xC3\xA9 v"};
  std::mt19937 random(47);
  const char alphabet[] = " \t\r\v0123456789AZaz_@/,\xC3\xA9";
  for (int t = 0; t < 20000; ++t) {
    std::string line;
    const int n = static_cast<int>(random() % 14);
    // The last element of the array is the literal's NUL, so it is left out of the draw.
    for (int i = 0; i < n; ++i) line += alphabet[random() % (sizeof alphabet - 1)];
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    const char* cursor = line.c_str();
    // valueAfterTagAt needs a cursor that parseLevel has moved, so lines without a level have
    // nothing to compare.
    if (parseLevel(&cursor, true) == -1) continue;
    // Both sides are const char*, so this compares addresses: the two ways have to end at the same
    // place in the line, not merely at equal text.
    ASSERT_EQ(valueAfterTagAt(cursor), valueAfterTag(line.c_str())) << '"' << line << '"';
  }
}

TEST(LongLabels, CutToTheOutputBufferAndNeverOverrun) {
  struct Row {
    std::string name;
    std::string line;
    // Counts the NUL. A size of 21 keeps 20 characters, a size of 1 keeps none but still returns
    // true, and a size of 0 returns false.
    std::size_t outSize;
    bool result;
    std::string label;
  };
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  const std::string forty = twenty + "abcdefghijklmnopqrst";
  const std::vector<Row> rows = {
      {"twenty_kept_whole", "0 @" + twenty + "@ INDI", 21, true, twenty},
      {"forty_keyed_by_first_twenty", "0 @" + forty + "@ INDI", 21, true, twenty},
      {"forty_without_closing_at", "1 FAMS @" + forty, 21, true, twenty},
      {"thousand", "0 @" + std::string(1000, 'L') + "@ FAM", 21, true, std::string(20, 'L')},
      {"room_for_nothing", "0 @I1@ INDI", 1, true, ""},
      {"no_room_at_all", "0 @I1@ INDI", 0, false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Eight guard bytes behind the stated size catch an overrun without leaving the allocation.
    std::vector<char> out(r.outSize + 8, 'U');
    EXPECT_EQ(extractLabel(r.line.c_str(), out.data(), r.outSize), r.result);
    // With size 0 there is no room for a NUL, so the buffer cannot be read as a string; the loop
    // below then checks that not one byte was written.
    if (r.outSize > 0) {
      EXPECT_EQ(std::string(out.data()), r.label);
    }
    for (std::size_t i = r.outSize; i < out.size(); ++i) ASSERT_EQ(out[i], 'U') << i;
  }
}

TEST(LongInput, ParsingWithoutOverrun) {
  // Heap strings of exact size, so that the sanitizers see any read past the end.
  const std::string longTag = "1 " + std::string(40, 'T') + " value";
  const std::string longValue = "1 NOTE " + std::string(1000, 'v');
  const std::string longRecord = "0 @" + std::string(1000, 'I') + "@ INDI";
  const std::string longDigits = std::string(1000, '1') + " NAME x";
  const std::string blanksOnly(1000, ' ');

  const char* cursor = longTag.c_str();
  EXPECT_EQ(parseLevel(&cursor, true), 1);
  EXPECT_EQ(tagCodeOf(cursor), kTagNone);
  EXPECT_STREQ(valueAfterTag(longTag.c_str()), "value");

  EXPECT_EQ(std::string(valueAfterTag(longValue.c_str())), std::string(1000, 'v'));
  cursor = longValue.c_str();
  EXPECT_EQ(parseLevel(&cursor, true), 1);
  EXPECT_EQ(tagCodeOf(cursor), kTagNone) << "NOTE is not in the tag table";

  cursor = longRecord.c_str();
  EXPECT_EQ(parseLevel(&cursor, true), 0);
  // Two characters on: behind the '0' and its blank, at the '@' of the label.
  EXPECT_EQ(cursor, longRecord.c_str() + 2);

  // A level of a thousand digits is taken without an overflow trap.
  cursor = longDigits.c_str();
  // Either answer is accepted, a number or -1, and the number itself is not checked. If a level is
  // reported, the cursor has to stand behind all the digits and the blank.
  if (parseLevel(&cursor, true) != -1) {
    EXPECT_STREQ(cursor, "NAME x");
  }

  cursor = blanksOnly.c_str();
  // Blanks alone hold no level and no value; both calls have to stop at the NUL.
  EXPECT_EQ(parseLevel(&cursor, true), -1);
  EXPECT_STREQ(valueAfterTag(blanksOnly.c_str()), "");
}

}  // namespace
}  // namespace pd::gedcom
