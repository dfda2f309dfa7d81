// The build's scan on several threads against its scan on one: the same three index
// files, the same messages and the same exit, wherever the stretch and chunk edges
// fall. Stretches are made a few dozen bytes long, so that a small file has many
// chunks and every piece lies across edges in every way.
#include <string>
#include <vector>

#include "gedhash/record_scan.h"
#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

struct Built {
  Outcome outcome;
  std::string gdi, gdr, gdm;
};

struct ThreadedScanCase {
  const char* name;
  std::string file;
};

void PrintTo(const ThreadedScanCase& c, std::ostream* os) { *os << c.name; }

class ScanOnThreadsTest : public IndexTest, public ::testing::WithParamInterface<ThreadedScanCase> {
 protected:
  void TearDown() override {
    platform::clearProcessorCount();
    IndexTest::TearDown();
  }

  // Builds the index of `file` with `processors` processors and stretches of
  // `stretchBytes` (0: the build's own); with readsBeforeFault >= 0, the reads of the
  // file after that many fail.
  Built build(const std::string& file, unsigned processors, std::size_t stretchBytes,
              int readsBeforeFault = -1) {
    writeAnew("t.ged", file);
    resetState();
    allocateHashPointers();
    state().scanStretchBytes = stretchBytes;
    platform::setProcessorCount(processors);
    if (readsBeforeFault >= 0) platform::injectFault(platform::Op::Read, EIO, "t.ged", readsBeforeFault, -1);
    Built b;
    b.outcome = capture([] { buildIndexIfNeeded("t.ged"); });
    platform::clearFaults();
    platform::clearProcessorCount();
    if (!b.outcome.exited) {
      b.gdi = read("t.gdi");
      b.gdr = read("t.gdr");
      b.gdm = read("t.gdm");
    }
    return b;
  }

  static void expectSame(const Built& one, const Built& many) {
    EXPECT_EQ(many.outcome.exited, one.outcome.exited);
    EXPECT_EQ(many.outcome.status, one.outcome.status);
    EXPECT_EQ(many.outcome.err, one.outcome.err);
    EXPECT_EQ(many.outcome.out, one.outcome.out);
    EXPECT_TRUE(sameBytes(many.gdi, one.gdi));
    EXPECT_TRUE(sameBytes(many.gdr, one.gdr));
    EXPECT_TRUE(sameBytes(many.gdm, one.gdm));
  }
};

// Every stretch length from 16 to 80 bytes puts the edges at other bytes of the
// pieces; 8 and 2 processors give seven helpers and one.
TEST_P(ScanOnThreadsTest, GivesTheIndexOfTheScanOnOneThread) {
  const ThreadedScanCase& c = GetParam();
  const Built one = build(c.file, 1, 0);
  ASSERT_FALSE(one.outcome.exited && one.outcome.err.empty());
  for (unsigned processors : {8u, 2u}) {
    for (std::size_t stretch = 16; stretch <= 80; ++stretch) {
      SCOPED_TRACE(std::to_string(processors) + " processors, stretches of " + std::to_string(stretch));
      expectSame(one, build(c.file, processors, stretch));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Record lines of individuals and families between lines of other levels, so that the
// pieces have some to be among.
std::string records(int first, int count, const std::string& end) {
  std::string s;
  for (int i = first; i < first + count; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI" + end + "1 NAME N" + std::to_string(i) + end;
    if (i % 3 == 0) s += "0 @F" + std::to_string(i) + "@ FAM" + end + "1 HUSB @I" + std::to_string(i) + "@" + end;
  }
  return s;
}

std::string longLine(std::size_t length, const std::string& end) {
  return "1 NOTE " + std::string(length - 7, 'n') + end;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ScanOnThreadsTest,
    ::testing::Values(
        ThreadedScanCase{"lf", "0 HEAD\n" + records(1, 40, "\n") + "0 TRLR\n"},
        // CR LF pairs fall across edges with their CR the last byte of a stretch or of a
        // chunk; lone CRs and empty lines between them.
        ThreadedScanCase{"crlf", "0 HEAD\r\n" + records(1, 40, "\r\n") + "0 TRLR\r\n"},
        ThreadedScanCase{"lone_cr", "0 HEAD\r" + records(1, 30, "\r") + "\r\r" + records(31, 10, "\r\n") +
                                        records(41, 10, "\n\r") + "0 TRLR\r"},
        // Lines of 253, 254 and 255 bytes and far longer ones, some of them record
        // lines, and record lines behind the cut of a long line, across many stretches
        // and chunks.
        ThreadedScanCase{"long_lines",
                         "0 HEAD\n" + records(1, 5, "\n") + longLine(253, "\n") + "0 @I90@ INDI\n" +
                             longLine(254, "\r\n") + "0 @I91@ INDI\n" + longLine(255, "\r") + "0 @F90@ FAM\n" +
                             longLine(254, "0 @N1@ INDI\n") + "0 @I92@ INDI\n" + longLine(3000, "\r\n") +
                             "0 @I93@ INDI " + std::string(700, 'k') + "\r\n" + "0 @F91@ " +
                             std::string(251 - 7, 'k') + "FAM\n" + records(6, 10, "\r\n") +
                             longLine(2000, "\r") + "\n0 @I94@ INDI\n"},
        // The trailer in an early stretch, with record lines behind it that must not be
        // indexed; trailers spelt otherwise do not end the file.
        ThreadedScanCase{"early_trailer", "0 HEAD\n0 @I1@ INDI\n 0 TRLR \n0 @I2@ INDI\n0 TRLR\n" +
                                              records(3, 60, "\n") + "0 TRLR\n"},
        ThreadedScanCase{"late_trailer_without_line_end", "0 HEAD\n" + records(1, 40, "\n") + "0 TRLR"},
        // NUL bytes, levels that only look like level 0, and a label met twice (its
        // message comes in file order).
        ThreadedScanCase{"odd_lines", "0 HEAD\n" + records(1, 10, "\n") +
                                          std::string("0 @I80@\0 INDI\n1 A\0\n 0 @I81@ INDI\n00 @I82@ INDI\n", 47) +
                                          "1\n1 \n9 x\n0 @I3@ INDI\n" + records(11, 10, "\n") + "0 @I12@ INDI\n"},
        // The file ends without a line end, within a long line and after a CR.
        ThreadedScanCase{"no_line_end_at_the_end", "0 HEAD\n" + records(1, 30, "\n") + "0 @I99@ INDI"},
        ThreadedScanCase{"ends_in_a_long_line", "0 HEAD\n" + records(1, 30, "\n") + "0 @I99@ INDI " +
                                                    std::string(400, 'k')},
        ThreadedScanCase{"ends_in_a_cr", "0 HEAD\r" + records(1, 30, "\r") + "0 @I99@ INDI\r"}),
    [](const ::testing::TestParamInfo<ThreadedScanCase>& info) { return std::string(info.param.name); });

// With faults armed the scan keeps to one thread, so that a fault hits the same call:
// a read that fails at any call gives the message and the exit of the scan on one
// thread, and a read behind the trailer fails nothing.
TEST_F(ScanOnThreadsTest, AReadErrorEndsTheBuildAsOnOneThread) {
  // More than one read of the stream's 64 KiB.
  const std::string behind = records(1, 4000, "\n");
  for (const std::string& file : {"0 HEAD\n" + behind + "0 TRLR\n", "0 HEAD\n0 @I0@ INDI\n0 TRLR\n" + behind}) {
    for (int skip = 0; skip < 3; ++skip) {
      SCOPED_TRACE("reads that succeed first: " + std::to_string(skip));
      const Built one = build(file, 1, 0, skip);
      EXPECT_EQ(one.outcome.exited, skip == 0 || file.find("0 TRLR\n0 @I1@") == std::string::npos);
      expectSame(one, build(file, 8, 16, skip));
    }
  }
}

}  // namespace
}  // namespace pd::gedhash::testing
