// The report's pages: where they break for each page length, and the header that
// starts each of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "report/run_helpers.h"

namespace pd::test {
namespace {

// A GEDCOM file of `people` individuals with a birth each (place and date vary).
std::string births(int people) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= people; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Person" + std::to_string(i) + " /Family/\n1 BIRT\n2 DATE " +
         std::to_string(1800 + i) + "\n2 PLAC Town" + std::to_string(i % 7) + ", Ohio\n";
  }
  return s + "0 TRLR\n";
}

// Event lines on each page, and whether each page after the first starts with the header.
std::vector<int> linesPerPage(const std::string& out) {
  std::vector<int> counts;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    std::size_t ff = out.find('\f', start);
    if (ff == std::string::npos) break;
    std::string page = out.substr(start, ff - start);
    std::string heading = first ? reportHeading() + columnHeader() : columnHeader();
    EXPECT_EQ(page.substr(0, heading.size()), heading);
    int n = 0;
    for (char c : page.substr(heading.size())) n += c == '\n';
    counts.push_back(n);
    start = ff + 1;
    first = false;
  }
  EXPECT_EQ(start, out.size());  // the report ends with its form feed
  return counts;
}

struct PageCase {
  const char* name;
  int people;
  std::vector<std::string> options;
  std::vector<int> pages;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class Pages : public ::testing::TestWithParam<PageCase> {};

std::vector<int> manyPages() {
  std::vector<int> pages = {2};
  pages.insert(pages.end(), 399, 5);
  pages.push_back(3);
  return pages;
}

// The run of a case: births only, its options, its file p.ged.
std::vector<std::string> birthsOnlyArgs(const PageCase& c) {
  std::vector<std::string> args = {"-M", "-D"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("p.ged");
  return args;
}

TEST_P(Pages, BreakWhereThePageIsFull) {
  const auto& c = GetParam();
  TempDir dir;
  writeFile(dir.file("p.ged"), births(c.people));
  const std::vector<std::string> args = birthsOnlyArgs(c);
  auto r = runInProcess(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(linesPerPage(r.out), c.pages);
}

// Block sizes of the report writer: the least it takes (one line and a header), sizes
// that put the ends of blocks within lines, within headers and between them, and the
// size a run uses.
const std::size_t kBlockSizes[] = {1, 300, 512, 1000, 4096, std::size_t{1} << 20};

// The report written a header and a line at a time is the reference: the lines
// collected on the sort's thread and those the writer thread takes in blocks print the
// same bytes.
TEST_P(Pages, EveryWayOfWritingPrintsWhatTheLinesOneByOnePrint) {
  const auto& c = GetParam();
  TempDir dir;
  writeFile(dir.file("p.ged"), births(c.people));
  const std::vector<std::string> args = birthsOnlyArgs(c);
  const RunResult inTurn = runInProcess(dir.path(), args, {.printThreads = 0, .printEachLine = true});
  ASSERT_EQ(inTurn.status, 0) << inTurn.err;
  const RunResult collected = runInProcess(dir.path(), args, {.printThreads = 0});
  EXPECT_EQ(collected.status, inTurn.status);
  EXPECT_EQ(collected.out, inTurn.out);
  EXPECT_EQ(collected.err, inTurn.err);
  for (std::size_t bytes : kBlockSizes) {
    SCOPED_TRACE(bytes);
    const RunResult r = runInProcess(dir.path(), args, {.printThreads = 1, .printBlockBytes = bytes});
    EXPECT_EQ(r.status, inTurn.status);
    EXPECT_EQ(r.out, inTurn.out);
    EXPECT_EQ(r.err, inTurn.err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Report, Pages,
    ::testing::Values(PageCase{"NoEventLines", 0, {}, {0}},
                      PageCase{"DefaultLengthWith120Lines", 120, {}, {50, 53, 17}},
                      PageCase{"ExactlyOneFirstPage", 50, {}, {50}},
                      PageCase{"OneMoreThanTheFirstPage", 51, {}, {50, 1}},
                      PageCase{"LengthFive", 4, {"-l", "5"}, {0, 3, 1}},
                      PageCase{"LengthThree", 3, {"-l3"}, {0, 1, 1, 1}},
                      PageCase{"LengthFour", 5, {"-l", "4"}, {0, 2, 2, 1}},
                      PageCase{"LengthSix", 9, {"-l", "6"}, {1, 4, 4}},
                      // 2 lines on the first page, 5 on each later one.
                      PageCase{"ManyPages", 2000, {"-l", "7"}, manyPages()}),
    [](const auto& info) { return std::string(info.param.name); });

// Standard output that takes no byte (the full device): the run ends with its message
// wherever the writer thread was when the write failed, as it ends without the thread,
// and the work file stays.
TEST(ReportWrites, AFullStandardOutputEndsTheRunAsWithoutTheWriterThread) {
  TempDir dir;
  writeFile(dir.file("p.ged"), births(3000));  // a report well beyond one buffer of the stream
  std::unique_ptr<platform::File> full;
  const auto toFullDevice = [&full] {
    full = platform::File::open("/dev/full", "w");
    ASSERT_TRUE(full);
    platform::redirectStandardStreams(full.get(), &platform::stdErr());
  };
  const std::vector<std::string> args = {"-M", "-D", "p.ged"};
  const RunResult inTurn =
      runInProcess(dir.path(), args, {.printThreads = 0, .printEachLine = true, .beforeStart = toFullDevice});
  EXPECT_EQ(inTurn.status, 255);
  EXPECT_NE(inTurn.err.find("Unable to write the report to standard output\nError = 28"), std::string::npos)
      << inTurn.err;
  const std::vector<std::string> left = listNames(dir.path());
  EXPECT_EQ(left, (std::vector<std::string>{"index.$$$", "p.gdi", "p.gdm", "p.gdr", "p.ged"}));
  std::remove(dir.file("index.$$$").c_str());
  const RunResult collected = runInProcess(dir.path(), args, {.printThreads = 0, .beforeStart = toFullDevice});
  EXPECT_EQ(collected.status, inTurn.status);
  EXPECT_EQ(collected.err, inTurn.err);
  EXPECT_EQ(listNames(dir.path()), left);
  for (std::size_t bytes : kBlockSizes) {
    SCOPED_TRACE(bytes);
    std::remove(dir.file("index.$$$").c_str());
    const RunResult r =
        runInProcess(dir.path(), args, {.printThreads = 1, .printBlockBytes = bytes, .beforeStart = toFullDevice});
    EXPECT_EQ(r.status, inTurn.status);
    EXPECT_EQ(r.err, inTurn.err);
    EXPECT_EQ(listNames(dir.path()), left);
  }
}

#ifndef _WIN32
// Standard output that takes the first buffer of the stream and refuses the next (a
// pipe that nobody reads, which does not wait): the lines collected on the sort's
// thread reach the pipe in the very writes of the lines one by one, and the run ends at
// the same line, with the same message, whatever the length of the pages (the page
// headers fall on every kind of place around the refused write).
TEST(ReportWrites, AnOutputRefusedMidwayGetsTheBytesTheLinesOneByOneGive) {
  TempDir dir;
  writeFile(dir.file("p.ged"), births(4000));
  for (const char* lines : {"55", "7", "3"}) {
    SCOPED_TRACE(std::string("-l ") + lines);
    const std::vector<std::string> args = {"-M", "-D", "-l", lines, "p.ged"};
    const auto run = [&](bool eachLine, std::string* reached) {
      int fds[2];
      EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
      std::unique_ptr<platform::File> out =
          platform::File::fromDescriptor(fds[1], "standard output", {.writable = true, .own = true});
      std::remove(dir.file("index.$$$").c_str());
      const RunResult r = runInProcess(dir.path(), args,
                                       {.printThreads = 0,
                                        .printEachLine = eachLine,
                                        .beforeStart = [&] { platform::redirectStandardStreams(out.get(), &platform::stdErr()); }});
      out.reset();
      char buf[4096];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reached->append(buf, static_cast<std::size_t>(n));
      ::close(fds[0]);
      return r;
    };
    std::string inTurnBytes, collectedBytes;
    const RunResult inTurn = run(true, &inTurnBytes);
    EXPECT_EQ(inTurn.status, 255);
    EXPECT_NE(inTurn.err.find("Unable to write the report to standard output\nError = 11"), std::string::npos)
        << inTurn.err;
    EXPECT_GT(inTurnBytes.size(), 0u);
    const RunResult collected = run(false, &collectedBytes);
    EXPECT_EQ(collected.status, inTurn.status);
    EXPECT_EQ(collected.err, inTurn.err);
    EXPECT_EQ(collectedBytes, inTurnBytes);
  }
}
#endif

}  // namespace
}  // namespace pd::test
