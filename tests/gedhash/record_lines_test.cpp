// The index check's own readings of GEDCOM lines: a record line taken apart in one pass,
// and the next level-0 line found with plain lines passed over where they lie. Each is
// held against the reading it stands for, on lines made to sit on every edge of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::gedhash::testing {
namespace {

// What the check read of a line before: the level, the label between the first two '@'
// and the kind after them, each through its own function.
struct Parts {
  bool record = false;
  LabelKey key = {};
  bool individual = false;
  bool family = false;
};

Parts composedParts(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  Parts p;
  const char* cursor = line.data();
  if (gedcom::parseLevel(&cursor, false) != 0) return p;
  char* label;
  const char* kind;
  if (!detail::splitRecordLine(line.data(), &label, &kind)) return p;
  p.record = true;
  p.key = makeLabelKey(label);
  p.individual = gedcom::kindIsIndividual(kind);
  p.family = gedcom::kindIsFamily(kind);
  return p;
}

Parts onePassParts(const std::string& text) {
  const std::string line = text;  // the function must not change it
  Parts p;
  p.record = detail::recordLineParts(line.c_str(), &p.key, &p.individual, &p.family);
  EXPECT_EQ(line, text);
  if (!p.record) p = {};
  return p;
}

void expectSameParts(const std::string& line) {
  SCOPED_TRACE("line \"" + line + "\"");
  const Parts a = composedParts(line), b = onePassParts(line);
  EXPECT_EQ(b.record, a.record);
  EXPECT_EQ(std::string(b.key.bytes, kKeySize), std::string(a.key.bytes, kKeySize));
  EXPECT_EQ(b.individual, a.individual);
  EXPECT_EQ(b.family, a.family);
}

TEST(RecordLineParts, AreThoseOfTheLevelTheLabelAndTheKindReadInTurn) {
  const std::vector<std::string> lines = {
      "0 @I1@ INDI", "0 @F12@ FAM", "0 @X1@ INDI FAM", "0 @S28@ SOUR", "0 @N1@ NOTE text @x@",
      // Levels: white space first, several zeros, numbers that are 0 in 16 bits, others.
      " \t0 @I1@ INDI", "\v\f\r0 @I1@ INDI", "00 @I1@ INDI", "65536 @I1@ INDI", "131072 @I1@ INDI",
      "65537 @I1@ INDI", "4294967296 @I1@ INDI", "1 @I1@ INDI", "9 @I1@ INDI", "10 @I1@ INDI",
      "x0 @I1@ INDI", "", " ", "0", "0 ",
      // The label: no '@', one, an empty one, one of 20 characters and longer ones, one
      // straight after the level, bytes of every kind.
      "0 I1 INDI", "0 @I1 INDI", "0 @@ INDI", "0 @@@ INDI", "0@I1@INDI", "0 @" + std::string(20, 'L') + "@ FAM",
      "0 @" + std::string(21, 'L') + "@ FAM", "0 @" + std::string(200, 'L') + "@ FAM", "0 @\xc3\xa9\x01\x7f@ INDI",
      // The kind: its words anywhere, in other words, cut, in another case.
      "0 @I1@", "0 @I1@INDI", "0 @I1@ XINDIX", "0 @I1@ IND", "0 @I1@ FA", "0 @I1@ indi", "0 @I1@ FAMILY",
      "0 @I1@ @INDI@", "0 @I1@ FAM INDI", "0 @I1@ INDINDI"};
  for (const std::string& line : lines) expectSameParts(line);
  // Lines made of the bytes that matter, in every order up to four of them, behind the
  // common beginnings.
  const std::string bytes[] = {"0", "1", " ", "\t", "@", "I", "INDI", "FAM", "x", "65536"};
  for (const std::string start : {"", "0", "0 ", "0 @", "0 @I1@ "}) {
    for (const std::string& a : bytes) {
      for (const std::string& b : bytes) {
        for (const std::string& c : bytes) {
          for (const std::string& d : bytes) expectSameParts(start + a + b + c + d);
        }
      }
    }
  }
}

// ---------------------------------------------------------------- the next record line

// The text of every level-0 line in turn and its position, and where the stream stood
// when the reading ended.
struct Found {
  std::vector<std::string> lines;
  std::vector<std::int64_t> positions;
  std::int64_t end = 0;
  bool error = false;
};

template <typename Next>
Found allRecordLines(platform::File& stream, fields::Charset charset, Next&& next) {
  Found f;
  gedcom::LineState lines;
  lines.charset = charset;
  char text[256];
  while (next(stream, text, lines)) {
    f.lines.push_back(text);
    f.positions.push_back(lines.lastLinePosition);
  }
  f.positions.push_back(lines.lastLinePosition);
  f.end = stream.tell();
  f.error = stream.error();
  return f;
}

void expectSameRecordLines(const std::string& path, fields::Charset charset = fields::Charset::utf8) {
  auto one = platform::File::openCached(path.c_str());
  auto other = platform::File::open(path.c_str(), "r");
  ASSERT_TRUE(one && other);
  // Line by line: every line read, the first of level 0 kept.
  const Found a = allRecordLines(*one, charset, [](platform::File& s, char* t, gedcom::LineState& l) {
    for (;;) {
      if (!gedcom::readGedcomLine(s, t, 255, l)) return false;
      const char* cursor = t;
      if (gedcom::parseLevel(&cursor, false) == 0) return true;
    }
  });
  for (auto* stream : {one.get(), other.get()}) {
    ASSERT_EQ(stream->seek(0, SEEK_SET), 0);
    const Found b = allRecordLines(*stream, charset, [](platform::File& s, char* t, gedcom::LineState& l) {
      return gedcom::findLabelledRecord(s, t, l);
    });
    EXPECT_EQ(b.lines, a.lines);
    EXPECT_EQ(b.positions, a.positions);
    EXPECT_EQ(b.end, a.end);
    EXPECT_EQ(b.error, a.error);
  }
}

// Lines of every kind the plain-line test must tell apart: plain lines of every length
// around the shortest and the longest it takes, lines that only look plain, level-0
// lines of every spelling, trailers, and CR, NUL and long lines.
std::string mixedLines(std::uint32_t seed, std::size_t bytes) {
  auto random = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % bound;
  };
  const char* ends[] = {"\n", "\n", "\n", "\n", "\r\n", "\r"};
  std::string s;
  while (s.size() < bytes) {
    std::string line;
    switch (random(12)) {
      case 0: line = "0 @I" + std::to_string(random(1000)) + "@ INDI"; break;
      case 1: line = "0 @F" + std::to_string(random(1000)) + "@ FAM"; break;
      case 2: line = random(2) ? "0 TRLR" : "1 TRLR"; break;
      case 3: line = random(2) ? "65536 @x@ INDI" : " 0 @y@ FAM"; break;
      case 4: line = std::string(1, static_cast<char>('1' + random(9))) + (random(2) ? "  NOTE" : "\tNOTE"); break;
      // Record text where a line is cut for the buffer, or behind a NUL or a CR.
      case 5: line = "1 NOTE " + std::string(235 + random(30), 'n') + "0 @I5@ INDI"; break;
      case 6:
        line = "2 NOTE a" + std::string(1, random(2) ? '\0' : '\r') + (random(2) ? "b" : "0 @I6@ INDI");
        break;
      default: line = std::string(1, static_cast<char>('1' + random(9))) + " " + std::string(4 + random(12), 'T'); break;
    }
    s += line;
    s += ends[random(6)];
  }
  return s;
}

TEST(NextRecordLine, FindsTheLinesTheRecordSearchFinds) {
  test::TempDir dir;
  const std::string path = dir.file("lines.ged");
  // Small texts first (every line within one buffer), then texts that cross the
  // stream's buffers and the cached stream's stretches at many points.
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::writeFile(path, mixedLines(seed, seed <= 40 ? 600 : 600 * 1024));
    expectSameRecordLines(path);
  }
  // Lines around the shortest plain line, with and without a level-0 line behind.
  for (std::size_t n = 1; n <= 12; ++n) {
    const std::string line = "1 " + std::string(n, 'A');
    for (const std::string after : {"", "0 @I1@ INDI\n", "0 TRLR\n", "1 X\n"}) {
      SCOPED_TRACE(line + " then " + after);
      test::writeFile(path, line + "\n" + after + line + "\n0 @F1@ FAM\n" + line);
      expectSameRecordLines(path);
    }
  }
}

TEST(NextRecordLine, ReadsAUtf16FileAsTheRecordSearchDoes) {
  test::TempDir dir;
  const std::string path = dir.file("wide.ged");
  std::string wide = "\xff\xfe";
  for (char c : std::string("0 HEAD\n1 CHAR UNICODE\n0 @I1@ INDI\n1 NAME A /B/\n0 @F1@ FAM\n0 TRLR\n")) {
    wide += c;
    wide += '\0';
  }
  test::writeFile(path, wide);
  expectSameRecordLines(path, fields::Charset::utf16LittleEndian);
}

}  // namespace
}  // namespace pd::gedhash::testing
