// The whole job on the public sample files in tests/data (a missing one is a failure).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>

#include "fields/letters.h"
#include "gedhash/gedhash.h"
#include "report/run_helpers.h"

namespace pd::test {
namespace {

// Copies a sample file from tests/data into the scratch directory.
void copySample(const TempDir& dir, const std::string& name) {
  const std::string source = sourceDir() + "/tests/data/" + name;
  ASSERT_TRUE(fileExists(source)) << source << " is missing";
  writeFile(dir.file(name), readFile(source));
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The event lines of one file as the walk writes them to the work file.
std::vector<std::string> workFileLines(const std::string& dir, const std::string& name) {
  return splitLines(walkWorkFile(dir, name).lines);
}

// The event lines of a report: everything but headings, headers, underlines and form feeds.
std::vector<std::string> reportLines(const std::string& out) {
  std::vector<std::string> lines;
  auto all = splitLines(out);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string l = all[i];
    if (!l.empty() && l[0] == '\f') l.erase(0, 1);
    if (i < 3) continue;  // title and legend
    if (l.rfind("Place                              Date", 0) == 0) continue;
    if (l.rfind("----------------------------------", 0) == 0) continue;
    if (l.empty()) continue;
    lines.push_back(l);
  }
  return lines;
}

class SharedData : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedData, ReportHoldsExactlyTheWorkFileLinesInComparatorOrder) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copySample(dir, GetParam()));

  for (bool alternate : {false, true}) {
    std::vector<std::string> args;
    if (alternate) args.push_back("-a");
    args.push_back(GetParam());
    auto r = runInProcess(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto printed = reportLines(r.out);

    auto work = workFileLines(dir.path(), GetParam());
    std::multiset<std::string> expected(work.begin(), work.end());
    std::multiset<std::string> got(printed.begin(), printed.end());
    // Byte-identical lines that sort next to each other are printed once.
    std::set<std::string> distinct(work.begin(), work.end());
    EXPECT_EQ(std::set<std::string>(printed.begin(), printed.end()), distinct);
    EXPECT_LE(got.size(), expected.size());

    report::options().alternateSort = alternate ? 1 : 0;
    for (std::size_t i = 1; i < printed.size(); ++i) {
      const char* a = printed[i - 1].c_str();
      const char* b = printed[i].c_str();
      ASSERT_LE(report::compareEventLines(&a, &b), 0) << "line " << i << "\n" << a << "\n" << b;
      ASSERT_NE(printed[i - 1], printed[i]);
    }
    report::resetAllState();
  }
  // Nothing of the run is left but the index, and a second run reuses it.
  std::string base = GetParam().substr(0, GetParam().rfind('.'));
  EXPECT_EQ(listNames(dir.path()),
            (std::vector<std::string>{base + ".gdi", base + ".gdm", base + ".gdr", GetParam()}));
  platform::FileStatus before, after;
  ASSERT_EQ(platform::statPath(dir.file(base + ".gdi").c_str(), &before), 0);
  auto again = runInProcess(dir.path(), {GetParam()});
  EXPECT_EQ(again.status, 0);
  ASSERT_EQ(platform::statPath(dir.file(base + ".gdi").c_str(), &after), 0);
  EXPECT_EQ(before.mtimeSeconds, after.mtimeSeconds);
  EXPECT_EQ(before.mtimeNanoseconds, after.mtimeNanoseconds);
}

INSTANTIATE_TEST_SUITE_P(WholeJob, SharedData,
                         ::testing::Values("royal92.ged", "kennedy.ged", "bourbon.ged"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

// Every individual has a B and a D line, then one M line per FAMS line (one without
// any): the file's 3010 individuals have 3279 M lines, more than one for the 225 who
// have several families.
TEST(SharedDataRoyal, BirthDeathAndOneMarriagePerFamilyOfEachIndividual) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copySample(dir, "royal92.ged"));
  auto work = workFileLines(dir.path(), "royal92.ged");
  ASSERT_EQ(work.size(), 2u * 3010u + 3279u);
  std::size_t i = 0;
  int severalFamilies = 0;
  for (int rin = 1; rin <= 3010; ++rin) {
    const std::string number = std::to_string(rin);
    int marriages = 0;
    for (char letter : {'B', 'D', 'M'}) {
      do {
        ASSERT_LT(i, work.size()) << "rin " << rin;
        ASSERT_GE(work[i].size(), 76u);
        ASSERT_EQ(work[i][48], letter) << work[i];
        ASSERT_EQ(work[i].substr(75), number) << work[i];
        ++i;
        if (letter == 'M') ++marriages;
      } while (letter == 'M' && i < work.size() && work[i].substr(75) == number);
    }
    if (marriages > 1) ++severalFamilies;
  }
  EXPECT_EQ(i, work.size());
  EXPECT_EQ(severalFamilies, 225);
  auto r = runInProcess(dir.path(), {"-MBD", "royal92.ged"});
  EXPECT_NE(r.err.find("processed 3010 rins\n"), std::string::npos);
}

}  // namespace
}  // namespace pd::test

namespace pd::test {
namespace {

// True when the bytes are well-formed UTF-8.
bool validUtf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if (d < 0x80 || d > 0xBF) return false;
    }
    i += n;
  }
  return true;
}

// FNV-1a over the bytes of a text.
std::uint64_t digest(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// A file of ASCII text declared ANSEL is read as its bytes: both styles print the very
// reports they printed when every byte was a letter and a column (their sizes and
// digests, taken then, for the fixed title date).
TEST(SharedDataRoyal, AsciiDeclaredAnselPrintsItsReportsByteForByte) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copySample(dir, "royal92.ged"));
  const struct {
    const char* option;
    std::uint64_t digest;
  } styles[] = {{"-l55", 0xe7b60d4ecd2be033ull}, {"-a", 0x8736bf2e9c17c72bull}};
  for (const auto& style : styles) {
    SCOPED_TRACE(style.option);
    auto r = runInProcess(dir.path(), {style.option, "royal92.ged"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 761881u);
    EXPECT_EQ(digest(r.out), style.digest);
  }
}

TEST(SharedDataUtf8, FrenchFileReportIsValidUtf8WithColumnsInPlace) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(copySample(dir, "bourbon.ged"));
  auto r = runInProcess(dir.path(), {"bourbon.ged"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = reportLines(r.out);
  ASSERT_GT(lines.size(), 900u);
  std::size_t multiByte = 0;
  for (const auto& l : lines) {
    EXPECT_TRUE(validUtf8(l)) << l;
    ASSERT_GE(fields::displayWidth(l), 76u) << l;
    // The place holds the first 34 display columns, the event letter column 48, the name
    // starts at column 50 and the record number at column 75.
    auto at = [&](std::size_t column) { return fields::fittingLength(l, column); };
    EXPECT_EQ(l[at(34)], ' ') << l;
    EXPECT_EQ(l[at(47)], ' ') << l;
    EXPECT_TRUE(l[at(48)] == 'B' || l[at(48)] == 'D' || l[at(48)] == 'M') << l;
    EXPECT_EQ(l[at(49)], ' ') << l;
    EXPECT_EQ(l[at(74)], ' ') << l;
    EXPECT_NE(l[at(75)], ' ') << l;
    EXPECT_TRUE(validUtf8(l.substr(0, at(34)))) << l;
    EXPECT_TRUE(validUtf8(l.substr(at(35), at(47) - at(35)))) << l;
    EXPECT_TRUE(validUtf8(l.substr(at(50), at(74) - at(50)))) << l;
    for (char c : l) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ++multiByte;
        break;
      }
    }
  }
  EXPECT_GT(multiByte, 0u);  // the file does hold letters beyond ASCII
  EXPECT_TRUE(validUtf8(r.err));
}

}  // namespace
}  // namespace pd::test
