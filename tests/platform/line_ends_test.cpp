// Lines read many bytes at a time end where lines read one byte at a time end: every
// LF, CR LF, lone CR (GEDCOM lines) and NUL byte, at every offset from the start of a
// scan and from the end of the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

struct Line {
  std::string bytes;   // as delivered, up to the terminator
  std::size_t length;  // as reported
  bool cut;
  bool operator==(const Line&) const = default;
};

// The lines of text as getLine delivers them, taken one byte at a time.
std::vector<Line> linesByBytes(const std::string& text, int size, LineEnds ends) {
  std::vector<Line> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string line;
    int firstNul = -1;
    while (static_cast<int>(line.size()) < size - 1 && at < text.size()) {
      char c = text[at++];
      if (c == '\r') {
        if (at < text.size() && text[at] == '\n') {
          ++at;
          c = '\n';
        } else if (ends == LineEnds::Gedcom) {
          c = '\n';
        }
      }
      if (c == '\0' && firstNul < 0) firstNul = static_cast<int>(line.size());
      line.push_back(c);
      if (c == '\n') break;
    }
    const bool cut = static_cast<int>(line.size()) == size - 1 && line.back() != '\n';
    const std::size_t length = firstNul >= 0 ? static_cast<std::size_t>(firstNul) : line.size();
    lines.push_back({line.substr(0, std::strlen(line.c_str())), length, cut});
  }
  return lines;
}

std::vector<Line> linesRead(File& f, int size, LineEnds ends) {
  std::vector<Line> lines;
  std::vector<char> buf(static_cast<std::size_t>(size));
  for (;;) {
    std::size_t length = 0;
    if (!f.getLine(buf.data(), size, ends, &length)) break;
    lines.push_back({buf.data(), length, f.lineWasCut()});
  }
  return lines;
}

TEST(FileLines, LinesEndAtTheSameBytesHoweverManyAreScannedAtOnce) {
  std::mt19937 random(17);
  test::TempDir dir;
  for (int t = 0; t < 300; ++t) {
    // Runs of ordinary bytes of every length around 8 and 16, and the bytes that end
    // or mark lines between them.
    std::string text;
    while (text.size() < 400) {
      text.append(random() % 40, static_cast<char>('a' + random() % 26));
      text.push_back("\n\r\0\r\n\x80"[random() % 6]);
      if (random() % 4 == 0) text += "\r\n";
    }
    const std::string path = dir.file("lines" + std::to_string(t) + ".txt");
    test::writeFile(path, text);
    for (int size : {2, 7, 16, 17, 33, 256}) {
      for (LineEnds ends : {LineEnds::Text, LineEnds::Gedcom}) {
        SCOPED_TRACE("text " + std::to_string(t) + " size " + std::to_string(size) +
                     (ends == LineEnds::Text ? " text" : " gedcom"));
        auto plain = File::open(path.c_str(), "r");
        auto cached = File::openCached(path.c_str());
        ASSERT_TRUE(plain && cached);
        const std::vector<Line> want = linesByBytes(text, size, ends);
        EXPECT_EQ(linesRead(*plain, size, ends), want);
        EXPECT_EQ(linesRead(*cached, size, ends), want);
      }
    }
  }
}

}  // namespace
}  // namespace pd::platform
