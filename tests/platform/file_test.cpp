/*
 * Drives one stream class through its text, binary, cached and in-memory forms, then the clock and
 * heap bookkeeping beside it. Most cases write known bytes to a temporary directory, read them
 * back with getLine and compare both the lines and the offsets tell gave before each. Those
 * offsets are later fed to seek, so they must count bytes on disk, not characters delivered.
 * Failures come from injected faults, armed before the call they hit, or from names and devices
 * that fail by themselves.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

using test::TempDir;

// Takes tell before each getLine, so starts[i] is the disk offset of lines[i]; the attempt that
// finds nothing adds no entry. The loop ends on a null return, which a read error gives as well as
// the end of the file, so a caller that cares must ask error(). The size counts the closing NUL: 6
// yields at most 5 characters a piece.
std::vector<std::string> readLines(File& f, int size, LineEnds ends, std::vector<std::int64_t>* starts) {
  std::vector<std::string> lines;
  std::vector<char> buf(static_cast<std::size_t>(size));
  for (;;) {
    std::int64_t pos = f.tell();
    if (!f.getLine(buf.data(), size, ends)) break;
    if (starts) starts->push_back(pos);
    lines.emplace_back(buf.data());
  }
  return lines;
}

TEST(FileLines, TerminatorsInTextAndGedcomModes) {
  TempDir dir;
  std::string path = dir.file("t.txt");
  // The lone CR at offset 6 tells the modes apart: Gedcom ends a line there, so "d" starts at 7,
  // while Text keeps it inside "c\rd\n". The CR LF at 3 and 4 becomes one newline in "r" and stays
  // two bytes in "rb".
  test::writeFile(path, "a\nb\r\nc\rd\n\ne");
  {
    auto f = File::open(path.c_str(), "r");
    std::vector<std::int64_t> starts;
    auto lines = readLines(*f, 256, LineEnds::Gedcom, &starts);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n", "\n", "e"}));
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 2, 5, 7, 9, 10}));
  }
  {
    auto f = File::open(path.c_str(), "r");
    auto lines = readLines(*f, 256, LineEnds::Text, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\n", "c\rd\n", "\n", "e"}));
  }
  {
    auto f = File::open(path.c_str(), "rb");
    auto lines = readLines(*f, 256, LineEnds::Text, nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b\r\n", "c\rd\n", "\n", "e"}));
  }
}

TEST(FileLines, LongLinesComeInPiecesAndCrLfAtTheCutIsOneNewline) {
  TempDir dir;
  std::string path = dir.file("t.txt");
  // With size 6 the five x's fill the buffer exactly, leaving CR LF for the next call. That pair
  // must come as a single "\n" piece, not as a stray CR or an extra empty line.
  test::writeFile(path, std::string(5, 'x') + "\r\n" + "yy\n");
  auto f = File::open(path.c_str(), "r");
  auto lines = readLines(*f, 6, LineEnds::Text, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"xxxxx", "\n", "yy\n"}));
}

TEST(FileSeek, SeekBackReadsTheSameLineAcrossBufferRefills) {
  TempDir dir;
  std::string path = dir.file("big.txt");
  std::string text;
  // This makes 228890 bytes, more than three 64 KiB buffers. Each line is one byte longer on disk
  // than in memory because of its CR, so offsets summed from line lengths would drift.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\r\n";
  test::writeFile(path, text);
  auto f = File::open(path.c_str(), "r");
  std::vector<std::int64_t> starts;
  auto lines = readLines(*f, 256, LineEnds::Gedcom, &starts);
  ASSERT_EQ(lines.size(), 20000u);
  char buf[256];
  // The order jumps from end to start and back, so targets lie both before and after the bytes
  // buffered last.
  for (int i : {19999, 0, 12345, 7, 19998}) {
    ASSERT_EQ(f->seek(starts[i], SEEK_SET), 0);
    ASSERT_NE(f->getLine(buf, 256, LineEnds::Gedcom), nullptr);
    EXPECT_EQ(std::string(buf), lines[i]);
  }
}

TEST(FileWrite, ReadWriteSeekMixAndBinaryBytes) {
  TempDir dir;
  std::string path = dir.file("b.bin");
  auto f = File::open(path.c_str(), "wb+");
  ASSERT_TRUE(f);
  std::string zeros(100, '\0');
  EXPECT_EQ(f->write(zeros.data(), zeros.size()), 100u);
  EXPECT_EQ(f->tell(), 100);
  ASSERT_EQ(f->seek(10, SEEK_SET), 0);
  char four[4];
  EXPECT_EQ(f->read(four, 4), 4u);
  // Writing straight after a read, with no seek between, must land where the caller has read to
  // (10 + 4), not where read-ahead left the descriptor.
  EXPECT_EQ(f->write("ABCD", 4), 4u);  // at offset 14
  ASSERT_EQ(f->seek(0, SEEK_END), 0);
  EXPECT_EQ(f->tell(), 100);
  EXPECT_EQ(f->close(), 0);
  std::string bytes = test::readFile(path);
  ASSERT_EQ(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(14, 4), "ABCD");
}

TEST(FileFaults, InjectedFailuresAreReportedByEachCall) {
  TempDir dir;
  test::FaultScope scope;
  std::string path = dir.file("f.txt");
  test::writeFile(path, "hello\n");

  injectFault(Op::Open, EACCES, "f.txt");
  EXPECT_EQ(File::open(path.c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(File::open(path.c_str(), "r"), nullptr);  // only one call failed

  // The open succeeds, since the fault is for reads only. A null from getLine looks like the end
  // of the file; error() and errorNumber() tell the two apart.
  injectFault(Op::Read, EIO, "f.txt");
  auto f = File::open(path.c_str(), "r");
  char buf[16];
  EXPECT_EQ(f->getLine(buf, 16), nullptr);
  EXPECT_TRUE(f->error());
  EXPECT_EQ(f->errorNumber(), EIO);

  // A failed write is remembered: "c" goes through afterwards, yet close still returns -1, so a
  // caller may check close alone.
  injectFault(Op::Write, ENOSPC, "out", 1, 1);  // the second write fails
  auto w = File::open(dir.file("out").c_str(), "w");
  EXPECT_TRUE(w->putText("a"));
  EXPECT_FALSE(w->putText("b"));
  EXPECT_TRUE(w->putText("c"));
  EXPECT_EQ(w->close(), -1);

  injectFault(Op::Seek, EIO, "f.txt");
  auto s = File::open(path.c_str(), "r");
  EXPECT_EQ(s->seek(0, SEEK_SET), -1);
  EXPECT_EQ(s->seek(0, SEEK_SET), 0);

  // The limit is inclusive: 1000 bytes are granted and 1001 refused. The one-byte request below
  // fails through the fault, not the limit.
  setAllocationLimit(1000);
  EXPECT_FALSE(allocate(1001));
  EXPECT_TRUE(allocate(1000));
  injectFault(Op::Alloc, ENOMEM, "", 0, -1);
  EXPECT_FALSE(allocate(1));
  clearFaults();
  EXPECT_TRUE(allocate(1));
}

TEST(FileWrite, FullDiskIsAnErrorAtCloseTime) {
  // Linux's /dev/full refuses written data with ENOSPC. The seven bytes fit the buffer, so the
  // failure shows only when close flushes them, and its number must stay readable after the close.
  auto f = File::open("/dev/full", "w");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->putText("report\n"));  // buffered
  EXPECT_EQ(f->close(), -1);
  EXPECT_EQ(f->errorNumber(), ENOSPC);
}

TEST(FileOpen, DirectoryAndMissingFileAreRefused) {
  TempDir dir;
  // On Linux a plain read-only open of a directory succeeds and only reading fails, so the refusal
  // has to be made at open.
  EXPECT_EQ(File::open(dir.path().c_str(), "r"), nullptr);
  EXPECT_EQ(File::open(dir.file("missing").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(File::open("", "r"), nullptr);
}

TEST(Clock, FixedClockGivesKnownLocalDate) {
  test::FaultScope scope;
  setClock(0);
  EXPECT_EQ(now(), 0);
  clearClock();
  EXPECT_GT(now(), 1600000000);
}

TEST(Heap, BlocksHeldAreListed) {
  // Compared with a count taken first, since other blocks may already be held when the test
  // starts.
  auto before = heapBlocks().size();
  {
    Block b = allocate(12345);
    auto blocks = heapBlocks();
    ASSERT_EQ(blocks.size(), before + 1);
    bool found = false;
    for (auto& hb : blocks) found |= hb.address == b.get() && hb.size == 12345;
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(heapBlocks().size(), before);
}

}  // namespace
}  // namespace pd::platform

namespace pd::platform {
namespace {

// The length getLine reports is what strlen gives on its line: up to the first NUL
// byte. A NUL never ends a line (the next line starts after the newline); a run of
// 70000 ordinary bytes crosses the word-at-a-time scan and the stream's 64 KiB buffer.
TEST(FileLines, ReportedLengthStopsAtTheFirstNulByte) {
  struct Case {
    const char* mode;
    LineEnds ends;
    int size;
    // Only the leading starts are listed: at size 256 the long run splits into pieces of 255
    // bytes, whose starts are left out. At 100000 it fits whole, so the next start, 26 + 70000 + 3
    // = 70029, is listed too.
    std::vector<std::int64_t> firstStarts;
  };
  // The explicit lengths are needed because a string built from a bare literal stops at its first
  // NUL.
  const std::string text = std::string("ab\0cd\nplain\r\n\0\nx\0y\0z\rtail\n", 26) +
                           std::string(70000, 'q') + std::string("\0!\n", 3) + "end";
  const std::vector<Case> cases = {
      {"r", LineEnds::Text, 256, {0, 6, 13, 15, 26}},
      {"r", LineEnds::Gedcom, 256, {0, 6, 13, 15, 21, 26}},
      {"rb", LineEnds::Text, 256, {0, 6, 13, 15, 26}},
      {"cached", LineEnds::Gedcom, 256, {0, 6, 13, 15, 21, 26}},
      {"r", LineEnds::Text, 100000, {0, 6, 13, 15, 26, 70029}},
      {"rb", LineEnds::Text, 100000, {0, 6, 13, 15, 26, 70029}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " size " + std::to_string(c.size));
    TempDir dir;
    std::string path = dir.file("nulls.txt");
    test::writeFile(path, text);
    auto f = std::string(c.mode) == "cached" ? File::openCached(path.c_str())
                                             : File::open(path.c_str(), c.mode);
    ASSERT_TRUE(f);
    std::vector<char> buf(static_cast<std::size_t>(c.size));
    std::vector<std::int64_t> starts;
    std::vector<std::string> texts;
    for (;;) {
      const std::int64_t pos = f->tell();
      // A value no line here has, so a getLine that left the length unset would fail the
      // comparison.
      std::size_t length = 12345;
      if (!f->getLine(buf.data(), c.size, c.ends, &length)) break;
      EXPECT_EQ(length, std::strlen(buf.data())) << "line at " << pos;
      starts.push_back(pos);
      texts.emplace_back(buf.data());
    }
    ASSERT_GE(starts.size(), c.firstStarts.size());
    EXPECT_EQ(std::vector<std::int64_t>(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(c.firstStarts.size())),
              c.firstStarts);
    EXPECT_EQ(texts[0], "ab");
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts.back(), "end");
  }
}

// A second reader over an open file reads the very file that stream has open, from its
// start and independently of the first one's position, even once the name means
// another file; a stream without a file of its own, or an injected open fault, gives
// none.
TEST(FileOpen, AnotherReaderReadsTheSameOpenFile) {
  TempDir dir;
  std::string path = dir.file("first.ged");
  test::writeFile(path, "0 HEAD\r\n1 SOUR x\r\n0 TRLR\r\n");
  auto f = File::openCached(path.c_str());
  ASSERT_TRUE(f);
  char buf[64];
  ASSERT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  std::string other = dir.file("other.ged");
  test::writeFile(other, "something else\n");
  // The rename puts other bytes under the name while the first stream keeps the old file open. A
  // reader that reopened by name would get "something else".
  ASSERT_EQ(renameFile(other.c_str(), path.c_str()), 0);
  auto g = f->openAnotherReader();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name(), f->name());
  ASSERT_NE(g->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  EXPECT_STREQ(buf, "0 HEAD\n");  // text mode, as the first stream's
  ASSERT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  EXPECT_STREQ(buf, "1 SOUR x\n");
  // Offset 18 is 8 bytes of "0 HEAD\r\n" plus 10 of "1 SOUR x\r\n": the second reader also seeks
  // by disk bytes.
  ASSERT_EQ(g->seek(18, SEEK_SET), 0);
  ASSERT_NE(g->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  EXPECT_STREQ(buf, "0 TRLR\n");

  std::string sink;
  auto writer = File::memoryWriter(&sink, "sink");
  errno = 0;
  EXPECT_EQ(writer->openAnotherReader(), nullptr);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(File::memoryReader("abc", "bytes")->openAnotherReader(), nullptr);
  test::FaultScope faults;
  injectFault(Op::Open, EMFILE, "first.ged");
  errno = 0;
  EXPECT_EQ(f->openAnotherReader(), nullptr);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_TRUE(f->openAnotherReader());
}

TEST(FileWhole, WholeFileModeSeeksAndReadsLikeABufferedStream) {
  test::TempDir dir;
  std::string path = dir.file("w.txt");
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "row " + std::to_string(i) + "\n";
  test::writeFile(path, text);
  auto f = File::openCached(path.c_str());
  ASSERT_TRUE(f);
  char buf[64];
  std::vector<std::int64_t> starts;
  std::vector<std::string> lines;
  for (;;) {
    std::int64_t pos = f->tell();
    if (!f->getLine(buf, 64, LineEnds::Gedcom)) break;
    starts.push_back(pos);
    lines.emplace_back(buf);
  }
  ASSERT_EQ(lines.size(), 30000u);
  EXPECT_TRUE(f->eof());
  for (int i : {29999, 3, 15000}) {
    ASSERT_EQ(f->seek(starts[i], SEEK_SET), 0);
    ASSERT_NE(f->getLine(buf, 64, LineEnds::Gedcom), nullptr);
    EXPECT_EQ(std::string(buf), lines[i]);
  }
  // Seeking past the end succeeds and the next read finds nothing; seeking back must then clear
  // that end state.
  ASSERT_EQ(f->seek(static_cast<std::int64_t>(text.size()) + 100, SEEK_SET), 0);
  EXPECT_EQ(f->getLine(buf, 64, LineEnds::Gedcom), nullptr);
  ASSERT_EQ(f->seek(starts[5], SEEK_SET), 0);
  ASSERT_NE(f->getLine(buf, 64, LineEnds::Gedcom), nullptr);
  EXPECT_EQ(std::string(buf), lines[5]);

  test::FaultScope scope;
  // The cached open still returns a stream; the read fault surfaces at the first getLine, so
  // callers must check error() there too.
  injectFault(Op::Read, EIO, "w.txt");
  auto g = File::openCached(path.c_str());
  EXPECT_EQ(g->getLine(buf, 64, LineEnds::Gedcom), nullptr);
  EXPECT_TRUE(g->error());
}

}  // namespace
}  // namespace pd::platform
