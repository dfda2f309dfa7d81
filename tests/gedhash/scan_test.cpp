// The build's own scan of a file of bytes against the line reader: every record line
// the line reader finds, with its position and its kind, is in the position files,
// and nothing else is, wherever the lines fall against the blocks the scan reads.
#include <string>
#include <vector>

#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

// The position files the line reader's record lines give (labels and kinds taken
// apart as the build does).
ExpectedIndex fromLineReader(const std::string& path) {
  ExpectedIndex e;
  std::vector<ExpectedEntry> individuals, families;
  auto stream = platform::File::open(path.c_str(), "r");
  EXPECT_NE(stream, nullptr);
  if (!stream) return e;
  char line[256];
  gedcom::LineState lines;
  while (gedcom::findLabelledRecord(*stream, line, lines)) {
    char* label = line;
    const char* kind = "";
    detail::splitRecordLine(line, &label, &kind);
    const auto position = static_cast<std::int32_t>(lines.lastLinePosition);
    if (gedcom::kindIsIndividual(kind)) individuals.push_back({label, position});
    if (gedcom::kindIsFamily(kind)) families.push_back({label, position});
  }
  e.gdr = entryBytes(individuals);
  e.gdm = entryBytes(families);
  return e;
}

struct ScanCase {
  const char* name;
  std::string piece;  // the lines that matter, placed across a block's end
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// Lines that are not record lines, so that the piece starts where it is wanted.
std::string filler(std::size_t bytes) {
  std::string s;
  int n = 0;
  while (s.size() + 80 < bytes) {
    s += (n++ % 3 == 0) ? "2 CONT " : "1 NOTE ";
    s += std::string(30, 'a' + n % 26) + "\n";
  }
  // The last filler line makes up the rest exactly.
  const std::size_t rest = bytes - s.size();
  s += "1 NOTE" + std::string(rest - 7, 'z') + "\n";
  return s;
}

class ScanTest : public IndexTest, public ::testing::WithParamInterface<ScanCase> {};

// The scan reads blocks of 1 MiB; the piece starts from a few bytes up to a long line
// before the first block's end, so that every one of its bytes is once the last byte
// of a block.
TEST_P(ScanTest, FindsTheRecordLinesTheLineReaderFinds) {
  const ScanCase& c = GetParam();
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (std::size_t before = 1; before <= c.piece.size() + 2; ++before) {
    // Short pieces in every place; a long one at every byte of its first 32 and its
    // last 32, and every 31st byte between.
    if (before > 32 && before + 32 < c.piece.size() && before % 31 != 0) continue;
    SCOPED_TRACE("piece starts " + std::to_string(before) + " bytes before the block's end");
    // Lines follow a piece that ends in a line end, so that it is not read as the
    // file's last lines.
    const std::string tail = c.piece.back() == '\n' ? filler(100) + "0 @Z1@ INDI\n1 A\n" : "";
    const std::string g = "0 HEAD\n" + filler(kBlock - before - 7) + c.piece + tail;
    writeAnew("scan.ged", g);
    resetState();
    allocateHashPointers();
    Outcome o = capture([] { buildIndexIfNeeded("scan.ged"); });
    ASSERT_FALSE(o.exited) << o.err;
    const ExpectedIndex e = fromLineReader(dir_.file("scan.ged"));
    ASSERT_TRUE(sameBytes(read("scan.gdr"), e.gdr));
    ASSERT_TRUE(sameBytes(read("scan.gdm"), e.gdm));
  }
}

std::string longLine(std::size_t length, const std::string& end) {
  return "1 NOTE " + std::string(length - 7, 'n') + end;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ScanTest,
    ::testing::Values(
        ScanCase{"lf", "0 @I1@ INDI\n1 NAME A\n0 @F1@ FAM\n2 DATE 1900\n0 @I2@ INDI\n"},
        ScanCase{"crlf", "0 @I1@ INDI\r\n1 NAME A\r\n0 @F1@ FAM\r\n0 @I2@ INDI\r\n1 SEX M\r\n"},
        ScanCase{"lone_cr", "0 @I1@ INDI\r1 NAME A\r0 @F1@ FAM\r\r0 @I2@ INDI\r1 X\n0 @I3@ INDI\n"
                            "1 A\n1 B\r0 @I4@ INDI\n"},
        // Level 0 spelt otherwise, and lines that only look like the lines of a level
        // of one digit, each behind such a line.
        ScanCase{"levels",
                 "1 A\n 0 @I1@ INDI\n1 A\n00 @I2@ INDI\n1 A\n65536 @I3@ INDI\n1 A\n\t0 @F1@ FAM\n"
                 "1 A\n1\n1 \n9 x\n1  0 @I4@ INDI\n1 A\n10 @I5@ INDI\n1 A\n0 @I6@ INDI\n"},
        // A NUL byte ends what the line says; the kind behind it is not read.
        ScanCase{"nul", std::string("0 @I1@\0 INDI\n0 @I2@ INDI\n1 A\0\n0 @F1@ FAM\n", 40)},
        // Lines of 253, 254 and 255 bytes, and one far longer whose rest holds a record
        // line at the cut.
        ScanCase{"long_lines",
                 longLine(253, "\n") + "0 @I1@ INDI\n" + longLine(254, "\r\n") + "0 @I2@ INDI\n" +
                     longLine(255, "\r") + "0 @F1@ FAM\n" + longLine(254, "0 @N1@ INDI\n") +
                     "0 @I3@ INDI\n" + longLine(1000, "\n") + "0 @I4@ INDI\n"},
        // A kind that ends at the cut is read; one that ends behind it is not.
        ScanCase{"kind_at_the_cut", "0 @F1@ " + std::string(251 - 7, 'k') + "FAM\n0 @F2@ " +
                                        std::string(252 - 7, 'k') + "FAM\n0 @I1@ INDI\n"},
        ScanCase{"long_record_line", "0 @I1@ INDI " + std::string(600, 'k') + "\n0 @I2@ INDI\n"},
        // The trailer ends the file; a line holding it that is too long does not.
        ScanCase{"trailer", "0 @I1@ INDI\n 0 TRLR \n0 @I5@ INDI\n 0 TRLR\n0 @I2@ INDI\n0 TRLR\r\n0 @I3@ INDI\n"},
        ScanCase{"trailer_at_the_end", "0 @I1@ INDI\n0 TRLR"},
        ScanCase{"no_line_end_at_the_end", "0 @I1@ INDI\n0 @I2@ INDI"}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// A read that fails behind the trailer fails nothing: no byte behind it is needed.
// One that fails before it ends the run.
TEST_F(IndexTest, AReadErrorCountsOnlyBeforeTheTrailer) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  const std::string head = "0 HEAD\n0 @I1@ INDI\n";
  const std::string behind = filler(kBlock) + "0 @I2@ INDI\n";
  struct Case {
    const char* name;
    std::string file;
    bool fails;
  };
  for (const Case& c : {Case{"trailer_first", head + "0 TRLR\n" + behind, false},
                        Case{"no_trailer", head + behind, true}}) {
    SCOPED_TRACE(c.name);
    writeAnew("late.ged", c.file);
    resetState();
    allocateHashPointers();
    // The stream's second read of 64 KiB fails, and every later one.
    platform::injectFault(platform::Op::Read, EIO, "late.ged", 1, -1);
    Outcome o = capture([] { buildIndexIfNeeded("late.ged"); });
    platform::clearFaults();
    EXPECT_EQ(o.exited, c.fails);
    if (c.fails) {
      EXPECT_EQ(o.err, "Error reading late.ged\nError = 5  Input/output error\n");
    } else {
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(read("late.gdr"), entryBytes({{"I1", 7}}));
    }
  }
}

}  // namespace
}  // namespace pd::gedhash::testing