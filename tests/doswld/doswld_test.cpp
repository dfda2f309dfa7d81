// Wildcard expansion of the argument vector, run against a real scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "doswld/doswld.h"
#include "support/test_support.h"

namespace pd::test {
namespace {

using Args = std::vector<std::string>;

std::string notFound(const std::string& pattern) {
  return "Can't find a file or directory named \"" + pattern + "\"\n";
}

// The scratch directory every case runs in: two GEDCOM files in different letter case,
// a text file, a subdirectory with files of its own and a hidden file.
void makeFixture(const TempDir& dir) {
  writeFile(dir.file("family.ged"), "0 HEAD\n0 TRLR\n");
  writeFile(dir.file("ANCEST.GED"), "0 HEAD\n0 TRLR\n");
  writeFile(dir.file("notes.txt"), "notes\n");
  writeFile(dir.file(".secret.ged"), "0 HEAD\n0 TRLR\n");
  ::mkdir(dir.file("old").c_str(), 0755);
  writeFile(dir.file("old/census.ged"), "0 HEAD\n0 TRLR\n");
  writeFile(dir.file("old/Wills.GED"), "0 HEAD\n0 TRLR\n");
  writeFile(dir.file("old/letter.txt"), "letter\n");
}

struct Outcome {
  bool exited = false;
  int status = 0;
  bool unchanged = false;  // the very vector that was handed in came back
  Args argv;
  std::string out, err;
};

// Runs the expansion on a vector built the way the program receives one.
Outcome expand(const Args& args) {
  doswld::resetState();
  std::vector<std::vector<char>> storage;
  std::vector<char*> pointers;
  for (const auto& a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back('\0');
  }
  for (auto& s : storage) pointers.push_back(s.data());
  pointers.push_back(nullptr);

  Outcome o;
  int argc = static_cast<int>(args.size());
  char** argv = pointers.data();
  {
    CaptureStd capture;
    try {
      doswld::dosWld(&argc, &argv);
    } catch (const platform::ExitRequest& e) {
      o.exited = true;
      o.status = e.status;
    }
    o.out = capture.out();
    o.err = capture.err();
  }
  if (!o.exited) {
    o.unchanged = argv == pointers.data() && argc == static_cast<int>(args.size());
    for (int i = 0; i < argc; ++i) o.argv.emplace_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr) << "the vector ends with a null element";
  }
  return o;
}

// ---------------------------------------------------------------- expansions

struct ExpandCase {
  const char* name;
  Args args;
  Args expected;     // empty: the vector must come back unchanged
  std::string err;   // standard error, exactly
  int listFailures;  // directory listings made to fail (-1: all of them)
};

void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class Expansion : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(Expansion, RewritesTheVector) {
  const auto& c = GetParam();
  TempDir dir;
  makeFixture(dir);
  ScopedCwd cwd(dir.path());
  FaultScope faults;
  if (c.listFailures != 0) platform::injectFault(platform::Op::ListDir, EACCES, "", 0, c.listFailures);

  const auto blocksBefore = platform::heapBlocks().size();
  Outcome o = expand(c.args);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.out, "");

  const auto& s = doswld::state();
  if (c.expected.empty()) {
    EXPECT_TRUE(o.unchanged);
    EXPECT_EQ(o.argv, c.args);
    EXPECT_EQ(s.namePointers, nullptr);
    EXPECT_EQ(platform::heapBlocks().size(), blocksBefore) << "nothing is allocated";
    return;
  }
  EXPECT_EQ(o.argv, c.expected);

  // Both areas were allocated once, with exactly the measured sizes and their guards.
  std::size_t bytes = 0;
  for (const auto& a : c.expected) bytes += a.size() + 4;
  EXPECT_EQ(s.stringBytes, bytes);
  EXPECT_EQ(s.fileCount, c.expected.size());
  EXPECT_EQ(s.nameStringsBytes, bytes + 5);
  EXPECT_EQ(s.namePointersBytes, sizeof(char*) * (c.expected.size() + 6) + 1);
  EXPECT_EQ(platform::heapBlocks().size(), blocksBefore + 2);
  EXPECT_EQ(s.nameStringsArea[s.nameStringsBytes - 1], 'U');
  EXPECT_EQ(s.namePointersArea[s.namePointersBytes - 1], 'U');
  doswld::resetState();
  EXPECT_EQ(platform::heapBlocks().size(), blocksBefore);
}

const std::string kLong200(200, 'L');
const std::string kLong100 = "/some/long/path/" + std::string(84, 'p');
const std::string kLongPattern = "*" + std::string(199, 'a');

INSTANTIATE_TEST_SUITE_P(
    DosWld, Expansion,
    ::testing::Values(
        ExpandCase{"NoWildcardLeavesVectorAndLongArgumentsWhole",
                   {"prog", "-a", "family.ged", kLong200}, {}, "", 0},
        ExpandCase{"OnlyTheProgramPath", {"prog"}, {}, "", 0},
        ExpandCase{"LowerCasePattern", {"prog", "*.ged"}, {"prog", "ANCEST.GED", "family.ged"}, "", 0},
        ExpandCase{"UpperCasePatternMatchesWithoutCase",
                   {"prog", "-a", "*.GED"}, {"prog", "-a", "ANCEST.GED", "family.ged"}, "", 0},
        ExpandCase{"DirectoryPrefixKeptAsTyped",
                   {"prog", "old/*.gEd"}, {"prog", "old/Wills.GED", "old/census.ged"}, "", 0},
        ExpandCase{"DotSlashPrefix", {"prog", "./*.txt"}, {"prog", "./notes.txt"}, "", 0},
        ExpandCase{"StarGivesFilesAndSubdirectory",
                   {"prog", "*"}, {"prog", "ANCEST.GED", "family.ged", "notes.txt", "old"}, "", 0},
        ExpandCase{"StarDotStarMatchesNamesWithoutDot",
                   {"prog", "*.*"}, {"prog", "ANCEST.GED", "family.ged", "notes.txt", "old"}, "", 0},
        ExpandCase{"NameDotStarMatchesName", {"prog", "FAMILY.*"}, {"prog", "family.ged"}, "", 0},
        ExpandCase{"QuestionMarksStandForOneCharacter",
                   {"prog", "?????.???", "a?cest.ged"}, {"prog", "notes.txt", "ANCEST.GED"}, "", 0},
        ExpandCase{"ArgumentOrderKeptAndNamesMayRepeat",
                   {"prog", "*.txt", "family.ged", "*.ged"},
                   {"prog", "notes.txt", "family.ged", "ANCEST.GED", "family.ged"}, "", 0},
        ExpandCase{"PatternMatchingNothingIsDroppedAndRunGoesOn",
                   {"prog", "x*.ged", "family.ged"}, {"prog", "family.ged"},
                   notFound("x*.ged") + notFound("x*.ged"), 0},
        ExpandCase{"OnlyFileArgumentMatchingNothingLeavesOptions",
                   {"prog", "-a", "x*.ged"}, {"prog", "-a"}, notFound("x*.ged") + notFound("x*.ged"), 0},
        ExpandCase{"HiddenFilesNeverFound",
                   {"prog", ".s*", "family.ged"}, {"prog", "family.ged"}, notFound(".s*") + notFound(".s*"), 0},
        ExpandCase{"DirectoryNameWithWildcardIsNotAFile",
                   {"prog", "ol?", "family.ged"}, {"prog", "family.ged"}, notFound("ol?") + notFound("ol?"), 0},
        ExpandCase{"DirectoryPatternShownWithoutFinalSlash",
                   {"prog", "ol?/", "family.ged"}, {"prog", "family.ged"}, notFound("ol?") + notFound("ol?"), 0},
        ExpandCase{"EverythingInsideADirectory",
                   {"prog", "old/*"}, {"prog", "old/Wills.GED", "old/census.ged", "old/letter.txt"}, "", 0},
        ExpandCase{"OptionWithWildcardIsExpandedLikeAPattern",
                   {"prog", "-?", "family.ged"}, {"prog", "family.ged"}, notFound("-?") + notFound("-?"), 0},
        ExpandCase{"LongArgumentsCutWhenTheVectorIsRebuilt",
                   {"prog", kLong100, "*.txt"}, {"prog", kLong100.substr(0, 80), "notes.txt"}, "", 0},
        ExpandCase{"WildcardBeyondTheBufferIsNotSeen",
                   {"prog", std::string(90, 'a') + "*"}, {"prog", std::string(80, 'a')}, "", 0},
        ExpandCase{"LongPatternCutToTheBuffer",
                   {"prog", kLongPattern, "family.ged"}, {"prog", "family.ged"},
                   notFound(kLongPattern.substr(0, 80)) + notFound(kLongPattern.substr(0, 80)), 0},
        ExpandCase{"ListingFailureIsLikeNothingFound",
                   {"prog", "*.ged", "family.ged"}, {"prog", "family.ged"},
                   notFound("*.ged") + notFound("*.ged"), -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- fatal conditions

struct FatalCase {
  const char* name;
  Args args;
  Args extraFiles;                // created beside the fixture
  std::function<void()> arrange;  // faults to inject
  std::string err;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class Fatal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(Fatal, EndsTheRunWithStatusMinusOne) {
  const auto& c = GetParam();
  TempDir dir;
  makeFixture(dir);
  for (const auto& f : c.extraFiles) writeFile(dir.file(f), "x\n");
  ScopedCwd cwd(dir.path());
  FaultScope faults;
  c.arrange();
  Outcome o = expand(c.args);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.out, "");
  doswld::resetState();
}

using platform::Op;

INSTANTIATE_TEST_SUITE_P(
    DosWld, Fatal,
    ::testing::Values(
        // 3 names: 8 x (3 + 6) + 1 = 73 bytes of pointers, 8 + 14 + 14 = 36 bytes of names.
        FatalCase{"PointerAreaRefusedByLimit", {"prog", "*.ged"}, {},
                  [] { platform::setAllocationLimit(72); },
                  "Unable to allocate wild card buf for 3 files"},
        FatalCase{"PointerAreaRefused", {"prog", "*.ged"}, {},
                  [] { platform::injectFault(Op::Alloc, ENOMEM); },
                  "Unable to allocate wild card buf for 3 files"},
        FatalCase{"StringAreaRefused", {"prog", "*.ged"}, {},
                  [] { platform::injectFault(Op::Alloc, ENOMEM, "", 1, 1); },
                  "Unable to allocate wild card buf of 36 bytes"},
        // 4 names: 81 bytes of pointers, 8 + 84 + 28 = 120 bytes of names.
        FatalCase{"StringAreaRefusedByLimit", {"prog", std::string(80, 'n'), "*.ged"}, {},
                  [] { platform::setAllocationLimit(100); },
                  "Unable to allocate wild card buf of 120 bytes"},
        // The directory changes between the passes: the count pass cannot list it, the
        // store pass finds more names than were measured. Nothing is written past the areas.
        FatalCase{"MoreNamesThanMeasuredForTheStrings", {"p", "*.ged"}, {},
                  [] { platform::injectFault(Op::ListDir, EACCES, "", 0, 2); },
                  notFound("*.ged") + "dosWld failed sanity check 1\n"},
        FatalCase{"MoreNamesThanMeasuredForThePointers",
                  {"p", "a", "b", "c", "d", "e", "f", "g", "?"}, {"1", "2", "3", "4", "5", "6"},
                  [] { platform::injectFault(Op::ListDir, EACCES, "", 0, 2); },
                  notFound("?") + "dosWld failed sanity check 2\n"},
        FatalCase{"FewerNamesStoredThanCounted", {"prog", "*.ged"}, {},
                  [] { platform::injectFault(Op::ListDir, EACCES, "", 2, -1); },
                  notFound("*.ged") + "DosWld failed sanity check 3\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the string cap

struct CapCase {
  const char* name;
  std::size_t lastArgumentLength;
  bool fatal;
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class Cap : public ::testing::TestWithParam<CapCase> {};

TEST_P(Cap, StringSpaceIsCappedAt64000Bytes) {
  const auto& c = GetParam();
  TempDir dir;
  makeFixture(dir);
  ScopedCwd cwd(dir.path());
  // "p" (5 bytes), two .ged names (28), 761 arguments of 80 characters (84 each,
  // 63924 in all) and a last argument of L characters (L + 4): 64000 bytes for L = 39.
  Args args = {"p", "*.ged"};
  for (int i = 0; i < 761; ++i) args.push_back(std::string(79, 'f') + std::to_string(i % 10));
  args.push_back(std::string(c.lastArgumentLength, 'z'));
  Outcome o = expand(args);
  if (c.fatal) {
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, "Too many files, aborting\n");
  } else {
    ASSERT_FALSE(o.exited) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(doswld::state().stringBytes, 64000u);
    ASSERT_EQ(o.argv.size(), args.size() + 1);
    EXPECT_EQ(o.argv[1], "ANCEST.GED");
    EXPECT_EQ(o.argv[2], "family.ged");
    EXPECT_EQ(o.argv.back(), args.back());
  }
  doswld::resetState();
}

INSTANTIATE_TEST_SUITE_P(DosWld, Cap,
                         ::testing::Values(CapCase{"Exactly64000", 39, false},
                                           CapCase{"OneByteAbove", 40, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DosWldCap, ManyMatchingFilesHitTheCap) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // 1300 names of 50 characters charge 54 bytes each: 70200 bytes.
  for (int i = 0; i < 1300; ++i) {
    std::string n = std::to_string(i);
    writeFile(dir.file(std::string(50 - n.size(), 'g') + n), "");
  }
  Outcome o = expand({"p", "g*"});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, "Too many files, aborting\n");
  doswld::resetState();
}

// ---------------------------------------------------------------- matching

struct MatchCase {
  const char* name;
  const char* entry;
  const char* pattern;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class Match : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match, PatternAgainstEntryName) {
  const auto& c = GetParam();
  EXPECT_EQ(doswld::matchesPattern(c.entry, c.pattern), c.matches) << c.entry << " ~ " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    DosWld, Match,
    ::testing::Values(MatchCase{"LettersWithoutCase", "Family.Ged", "fAMILY.gED", true},
                      MatchCase{"StarRunOfCharacters", "family.ged", "f*y.*d", true},
                      MatchCase{"StarMayBeEmpty", "family.ged", "family*.ged", true},
                      MatchCase{"StarCrossesDots", "a.b.ged", "*.ged", true},
                      MatchCase{"QuestionIsExactlyOne", "ac", "a?c", false},
                      MatchCase{"QuestionMatchesDot", "a.c", "a?c", true},
                      MatchCase{"TrailingTextMustMatch", "family.ged", "*.ge", false},
                      MatchCase{"StarDotStarWithoutDot", "README", "*.*", true},
                      MatchCase{"NameDotStarWithoutExtension", "README", "readme.*", true},
                      MatchCase{"OtherNameDotStar", "READ", "readme.*", false},
                      MatchCase{"StarAlone", "x", "*", true},
                      MatchCase{"BacktrackingStars", "abcabd", "*ab?", true},
                      MatchCase{"NoFoldingBeyondAscii", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},
                      MatchCase{"NonAsciiBytesAsStored", "\xC3\x89t\xC3\xA9", "\xC3\x89*", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
