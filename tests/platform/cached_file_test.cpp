// Cached streams (File::openCached), which keep the stretches of the file they read: a file many
// stretches long, sought all over, reads exactly as a plain buffered stream reads it,
// line ends across stretch borders included; positions beyond the end and read
// failures behave as in any stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

constexpr std::size_t kStretch = 256 * 1024;  // the stretch a cached stream reads whole

struct Line {
  std::int64_t start;
  std::string text;
};

std::vector<Line> allLines(File& f) {
  std::vector<Line> lines;
  char buf[300];
  for (;;) {
    std::int64_t pos = f.tell();
    if (!f.getLine(buf, sizeof buf, LineEnds::Gedcom)) break;
    lines.push_back({pos, buf});
  }
  return lines;
}

// About 3 MiB of lines of varied length ending in LF, CR LF or a lone CR, with a CR LF
// pair split by every one of the first stretch borders.
std::string manyStretches() {
  std::string text;
  std::mt19937 rng(7);
  const char* ends[] = {"\n", "\r\n", "\r"};
  std::size_t nextBorder = kStretch;
  while (text.size() < 12 * kStretch) {
    int n = static_cast<int>(rng() % 200);
    std::string line = std::to_string(text.size()) + " " +
                       std::string(static_cast<std::size_t>(n), static_cast<char>('a' + n % 26)) +
                       ends[rng() % 3];
    if (text.size() + line.size() + 2 >= nextBorder) {
      text.append(nextBorder - 1 - text.size(), 'x');
      text += "\r\n";  // the CR is the last byte of a stretch, the LF the first of the next
      nextBorder += kStretch;
      continue;
    }
    text += line;
  }
  return text;
}

TEST(FileStretches, SoughtAllOverReadsLikeAPlainStream) {
  test::TempDir dir;
  const std::string path = dir.file("big.ged");
  const std::string text = manyStretches();
  test::writeFile(path, text);

  auto plain = File::open(path.c_str(), "r");
  ASSERT_TRUE(plain);
  const std::vector<Line> expected = allLines(*plain);
  auto f = File::openCached(path.c_str());
  ASSERT_TRUE(f);
  ASSERT_EQ(allLines(*f).size(), expected.size());

  // Every line again in an order that jumps between far stretches, more of them than
  // the stream keeps, and back.
  std::vector<std::size_t> order(expected.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  char buf[300];
  for (std::size_t i : order) {
    ASSERT_EQ(f->seek(expected[i].start, SEEK_SET), 0);
    ASSERT_EQ(f->tell(), expected[i].start);
    ASSERT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr) << i;
    ASSERT_EQ(std::string(buf), expected[i].text) << "line " << i;
    if (i + 1 < expected.size()) {
      ASSERT_EQ(f->tell(), expected[i + 1].start) << i;
    }
  }

  // Raw reads across several stretches.
  const std::int64_t from = static_cast<std::int64_t>(kStretch) - 10;
  std::string bytes(3 * kStretch, '\0');
  ASSERT_EQ(f->seek(from, SEEK_SET), 0);
  ASSERT_EQ(f->read(bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(bytes, text.substr(static_cast<std::size_t>(from), bytes.size()));
  EXPECT_FALSE(f->error());
}

TEST(FileStretches, BeyondTheEndAndBackAgain) {
  test::TempDir dir;
  const std::string path = dir.file("small.ged");
  test::writeFile(path, "0 HEAD\n1 CHAR ASCII\n0 TRLR\n");
  auto f = File::openCached(path.c_str());
  ASSERT_TRUE(f);
  char buf[64];
  for (std::int64_t beyond : {std::int64_t{27}, std::int64_t{28}, std::int64_t{1000}, static_cast<std::int64_t>(3 * kStretch) + 5}) {
    ASSERT_EQ(f->seek(beyond, SEEK_SET), 0);
    EXPECT_EQ(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr) << beyond;
    EXPECT_TRUE(f->eof());
    EXPECT_EQ(f->tell(), beyond);
    ASSERT_EQ(f->seek(7, SEEK_SET), 0);
    ASSERT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
    EXPECT_EQ(std::string(buf), "1 CHAR ASCII\n");
  }
  EXPECT_FALSE(f->error());
}

TEST(FileStretches, AReadFailureInALaterStretchIsAnError) {
  test::TempDir dir;
  const std::string path = dir.file("fail.ged");
  const std::string text = manyStretches();
  test::writeFile(path, text);
  auto f = File::openCached(path.c_str());
  ASSERT_TRUE(f);
  char buf[300];
  ASSERT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  test::FaultScope scope;
  injectFault(Op::Read, EIO, "fail.ged");
  // The stretch in hand still reads; the next one fails.
  ASSERT_EQ(f->seek(10, SEEK_SET), 0);
  EXPECT_NE(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  ASSERT_EQ(f->seek(static_cast<std::int64_t>(5 * kStretch), SEEK_SET), 0);
  EXPECT_EQ(f->getLine(buf, sizeof buf, LineEnds::Gedcom), nullptr);
  EXPECT_TRUE(f->error());
  EXPECT_EQ(f->errorNumber(), EIO);
}

}  // namespace
}  // namespace pd::platform
