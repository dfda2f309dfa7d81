// The block reader of the sorted work file gives the very lines readTextLine gives: on
// CR, CR LF, NUL bytes and lines around the piece length, on all of these where a block
// of the stream ends, and on streams whose reads are refused once or for good.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "report/report.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

using pd::test::TempDir;
using pd::test::writeFile;

struct Read {
  std::vector<std::string> lines;
  bool failed = false;
};

Read byReadTextLine(const std::string& path) {
  Read r;
  auto f = platform::File::open(path.c_str(), "r");
  char buf[kReportLine];
  while (fields::readTextLine(buf, sizeof buf, *f) != nullptr) r.lines.emplace_back(buf, std::strlen(buf));
  r.failed = f->error();
  return r;
}

Read byBlocks(const std::string& path) {
  Read r;
  auto f = platform::File::open(path.c_str(), "r");
  SortedLineReader reader(*f);
  const char* text = nullptr;
  std::size_t length = 0;
  while (reader.next(&text, &length)) {
    EXPECT_EQ(text[length], '\n');
    r.lines.emplace_back(text, length);
  }
  r.failed = f->error();
  return r;
}

::testing::AssertionResult sameReads(const Read& got, const Read& want) {
  if (got.failed != want.failed) return ::testing::AssertionFailure() << "failed " << got.failed;
  if (got.lines.size() != want.lines.size()) {
    return ::testing::AssertionFailure() << got.lines.size() << " lines for " << want.lines.size();
  }
  for (std::size_t i = 0; i < got.lines.size(); ++i) {
    if (got.lines[i] != want.lines[i]) {
      return ::testing::AssertionFailure() << "line " << i << ": \"" << got.lines[i] << "\" for \""
                                           << want.lines[i] << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// `tail` placed so that its first byte is at offset `at` of the file.
std::string placedAt(std::size_t at, const std::string& tail) {
  std::string s;
  while (s.size() + 81 <= at) s += std::string(80, 'x') + "\n";
  s += std::string(at - s.size(), 'y');
  return s + tail;
}

constexpr std::size_t kBlock = 64 * 1024;

struct Case {
  const char* name;
  std::string content;
};

std::vector<Case> cases() {
  std::vector<Case> c = {
      {"plain", "a\nbb\n\nccc\n"},
      {"no final newline", "a\nlast"},
      {"crlf and lone cr", "a\r\nb\rc\n\r\r\n\r"},
      {"nul inside and first", "ab\0cd\n\0x\nz\n"},
      {"line of 254", std::string(254, 'a') + "\nb\n"},
      {"line of 255", std::string(255, 'a') + "\nb\n"},
      {"line of 256", std::string(256, 'a') + "\nb\n"},
      {"line of 600", std::string(600, 'a') + "\n"},
      {"cr before newline at 255", std::string(254, 'a') + "\r\nb\n"},
      {"empty", ""},
      // Around the longest line the reader hands out whole.
      {"line of the longest but one", std::string(kReportLine - 2, 'a') + "\nb\n"},
      {"line of the longest", std::string(kReportLine - 1, 'a') + "\nb\n"},
      {"line one longer than the longest", std::string(kReportLine, 'a') + "\nb\n"},
      {"line of twice the longest", std::string(2 * kReportLine, 'a') + "\n"},
  };
  c[3].content = std::string("ab\0cd\n\0x\nz\n", 11);
  // The same shapes where the first block of the stream ends.
  for (std::size_t back : {0, 1, 2, 3}) {
    c.push_back({"crlf at block end", placedAt(kBlock - back, "\r\nafter\n")});
    c.push_back({"lone cr at block end", placedAt(kBlock - back, "\rafter\n")});
    c.push_back({"nul at block end", placedAt(kBlock - back, std::string("\0after\n", 7))});
    c.push_back({"long line over block end", placedAt(kBlock - 100 - back, std::string(300, 'L') + "\nend\n")});
    c.push_back({"line of 254 over block end", placedAt(kBlock - 127 - back, std::string(254, 'M') + "\n")});
  }
  c.push_back({"cr ends the file at block end", placedAt(kBlock - 1, "\r")});
  return c;
}

TEST(SortedLineReaderTest, GivesTheLinesOfReadTextLine) {
  TempDir dir;
  const std::string path = dir.file("sorted.txt");
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.content);
    EXPECT_TRUE(sameReads(byBlocks(path), byReadTextLine(path)));
  }
}

TEST(SortedLineReaderTest, ReadsThatFailEndLinesWhereReadTextLineEndsThem) {
  TempDir dir;
  const std::string path = dir.file("sorted.txt");
  for (const Case& c : cases()) {
    if (c.content.size() < kBlock) continue;
    // A third block, so that a read in the middle can fail.
    writeFile(path, c.content + std::string(kBlock, 'z') + "\n" + c.content);
    for (int skip : {0, 1, 2}) {
      for (int count : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", reads from " << skip << " refused " << count);
        platform::clearFaults();
        platform::injectFault(platform::Op::Read, EIO, "sorted.txt", skip, count);
        const Read want = byReadTextLine(path);
        platform::clearFaults();
        platform::injectFault(platform::Op::Read, EIO, "sorted.txt", skip, count);
        const Read got = byBlocks(path);
        platform::clearFaults();
        EXPECT_TRUE(want.failed);
        EXPECT_TRUE(sameReads(got, want));
      }
    }
  }
}

}  // namespace
}  // namespace pd::report
