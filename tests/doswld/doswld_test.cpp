// Wildcard expansion of the argument vector, run against a real scratch directory.
#include <gtest/gtest.h>


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "doswld/doswld.h"
#include "support/test_support.h"

namespace pd::test {
namespace {

using Args = std::vector<std::string>;

// Expected twice where both the count pass and the store pass find nothing, and once where a fault
// makes just one of them fail.
std::string notFound(const std::string& pattern) {
  return "Can't find a file or directory named \"" + pattern + "\"\n";
}

// Long names: a directory of 45 characters holding a file of 254, so that the path of
// the file (300 characters) is longer than any component may be.
const std::string kLongDir(45, 'd');
const std::string kLongFile = std::string(250, 'f') + ".ged";
// Built from the two strings above, which must stay defined before it: strings at namespace scope
// are initialized in the order of their definitions in the file.
const std::string kLongPath = kLongDir + "/" + kLongFile;

// The scratch directory every case runs in: two GEDCOM files in different letter case,
// a text file and a file without a dot, a hidden file, the program's own files (index
// files in both cases and the work file), a subdirectory with files and a directory of
// its own, two directories whose names hold a wildcard character (one of them holding
// only what expansion passes over; not on Windows, whose names cannot hold one), and
// the long path.
void makeFixture(const TempDir& dir) {
#ifdef _WIN32
  const bool wildcardNames = false;
#else
  // Names holding '?' or '*' are then created as well, and the cases that need them are compiled
  // under the same _WIN32 condition.
  const bool wildcardNames = true;
#endif
  for (const char* name : {"family.ged", "ANCEST.GED", ".secret.ged", "old/census.ged",
                           "old/Wills.GED", "box?/a.ged"}) {
    if (!wildcardNames && std::strpbrk(name, "?*") != nullptr) continue;
    // The parent directory is made first, since the file could not be written without it. "old"
    // comes up twice, so makeDirectory is also called on a directory that is already there.
    if (const char* slash = std::strchr(name, '/')) {
      makeDirectory(dir.file(std::string(name, static_cast<std::size_t>(slash - name))));
    }
    writeFile(dir.file(name), "0 HEAD\n0 TRLR\n");
  }
  writeFile(dir.file("notes.txt"), "notes\n");
  writeFile(dir.file("README"), "readme\n");
  writeFile(dir.file("old/letter.txt"), "letter\n");
  // These files match patterns such as "*" and "FAMILY.*" but must not appear in a result. "old"
  // and "box?" exist by now, made by the loop above.
  for (const char* name : {"family.gdi", "FAMILY.GDR", "family.gdm", "index.$$$",
                           "old/census.gdi", "box?/a.Gdm"}) {
    if (!wildcardNames && std::strpbrk(name, "?*") != nullptr) continue;
    writeFile(dir.file(name), "own\n");
  }
  // "nest?" stands before "nest?/inner" because a parent has to exist first.
  for (const char* name : {"old/deeper", "box?/inner", "nest?", "nest?/inner"}) {
    if (!wildcardNames && std::strpbrk(name, "?*") != nullptr) continue;
    makeDirectory(dir.file(name));
  }
  writeFile(dir.file("old/deeper/deep.ged"), "0 HEAD\n0 TRLR\n");
  // With this index file and the directory "inner" as its whole content, "nest?" has nothing to
  // give and is reported as not found.
  if (wildcardNames) writeFile(dir.file("nest?/n.gdr"), "own\n");
  makeDirectory(dir.file(kLongDir));
  writeFile(dir.file(kLongPath), "0 HEAD\n0 TRLR\n");
}

// When exited is true, argv stays empty and unchanged stays false, so a test must look at exited
// before it reads them.
struct Outcome {
  bool exited = false;
  int status = 0;
  bool unchanged = false;  // the very vector that was handed in came back
  Args argv;
  std::string out, err;
};

// Runs the expansion on a vector built the way the program receives one.
Outcome expand(const Args& args) {
  // doswld keeps its areas and counts in module state, so what an earlier expansion left is
  // released before this one starts.
  doswld::resetState();
  // dosWld takes char**, so the arguments are copied into writable, null-terminated buffers. Their
  // addresses are collected in a second loop, after storage has stopped growing.
  std::vector<std::vector<char>> storage;
  std::vector<char*> pointers;
  for (const auto& a : args) {
    storage.emplace_back(a.begin(), a.end());
    storage.back().push_back('\0');
  }
  for (auto& s : storage) pointers.push_back(s.data());
  // argv ends with a null element, as the C++ standard requires of the vector given to main; argc
  // does not count it.
  pointers.push_back(nullptr);

  Outcome o;
  int argc = static_cast<int>(args.size());
  char** argv = pointers.data();
  {
    // The capture is confined to this block, so that the expectation below reports its failures
    // outside it.
    CaptureStd capture;
    try {
      // A fatal condition arrives as an ExitRequest exception instead of ending the process, which
      // lets the test read the status and the messages.
      doswld::dosWld(&argc, &argv);
    } catch (const platform::ExitRequest& e) {
      o.exited = true;
      o.status = e.status;
    }
    o.out = capture.out();
    o.err = capture.err();
  }
  if (!o.exited) {
    // Comparing the pointer as well as the count tells an untouched vector from a rebuilt one with
    // equal contents. The strings are then copied, because the local buffers end with this
    // function and a rebuilt vector ends with the next resetState.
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

// GoogleTest calls this to show the parameter in its messages, which then name the case instead of
// dumping the bytes of the struct.
void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.name; }

class Expansion : public ::testing::TestWithParam<ExpandCase> {};

// Runs one expansion in a fresh fixture and checks the result, the exact messages and the
// bookkeeping of the two allocated areas. The directory must be entered before expand, because the
// patterns are relative.
TEST_P(Expansion, RewritesTheVector) {
  const auto& c = GetParam();
  TempDir dir;
  makeFixture(dir);
  ScopedCwd cwd(dir.path());
  FaultScope faults;
  // The fault is set after the fixture is complete and starts with the first listing (0 are let
  // through); -1 keeps it on for all later ones.
  if (c.listFailures != 0) platform::injectFault(platform::Op::ListDir, EACCES, "", 0, c.listFailures);

  // Measured before expand resets doswld, so areas left by an earlier test would spoil the
  // differences below. That is why tests that allocate finish with resetState.
  const auto blocksBefore = platform::heapBlocks().size();
  Outcome o = expand(c.args);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.out, "");

  const auto& s = doswld::state();
  // Empty can serve as the mark for "unchanged" because a rebuilt vector holds at least the
  // program name.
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
  // A name is measured as its length plus 4. For prog, ANCEST.GED and family.ged that gives 8 + 14
  // + 14 = 36, and the allocated area is 5 bytes larger, 41.
  for (const auto& a : c.expected) bytes += a.size() + 4;
  EXPECT_EQ(s.stringBytes, bytes);
  EXPECT_EQ(s.fileCount, c.expected.size());
  EXPECT_EQ(s.nameStringsBytes, bytes + 5);
  // The pointer area has six places more than there are names, and one guard byte. With 8-byte
  // pointers three names need 8 x 9 + 1 = 73 bytes.
  EXPECT_EQ(s.namePointersBytes, sizeof(char*) * (c.expected.size() + 6) + 1);
  EXPECT_EQ(platform::heapBlocks().size(), blocksBefore + 2);
  // The last byte of each area must still hold its 'U'; a write that ran to the end of the area
  // would have replaced it.
  EXPECT_EQ(s.nameStringsArea[s.nameStringsBytes - 1], 'U');
  EXPECT_EQ(s.namePointersArea[s.namePointersBytes - 1], 'U');
  // Frees both areas, so s must not be used to reach their contents after this line.
  doswld::resetState();
  EXPECT_EQ(platform::heapBlocks().size(), blocksBefore);
}

// 16 + 284 = 300 characters without a wildcard. It is passed through without being looked up, so
// no such file has to exist.
const std::string kLong300 = "/some/long/path/" + std::string(284, 'p');
// The wildcard is the 296th character.
const std::string kLongPattern = kLongDir + "/" + std::string(249, 'F') + "*.GED";
// 300 characters with the wildcard last; the message has to repeat them uncut.
const std::string kLongPatternMatchingNothing = std::string(299, 'x') + "*";

// Expected names are in byte order, upper case first: Wills.GED before census.ged. "ol?" and
// "box?" differ although both match a directory: "box?" is also the literal name of one, so its
// files are taken, while "ol?" merely matches "old", which is passed over. The "-?" case shows
// that a leading dash does not exempt an argument from expansion, so it is dropped when nothing
// matches. In kLongPattern the star has one character to cover, the last of the 250 letters f.
INSTANTIATE_TEST_SUITE_P(
    DosWld, Expansion,
    ::testing::Values(
        ExpandCase{"NoWildcardLeavesVectorAndLongArgumentsWhole",
                   {"prog", "-a", "family.ged", kLong300}, {}, "", 0},
        ExpandCase{"OnlyTheProgramPath", {"prog"}, {}, "", 0},
        ExpandCase{"LowerCasePattern", {"prog", "*.ged"}, {"prog", "ANCEST.GED", "family.ged"}, "", 0},
        ExpandCase{"UpperCasePatternMatchesWithoutCase",
                   {"prog", "-a", "*.GED"}, {"prog", "-a", "ANCEST.GED", "family.ged"}, "", 0},
        ExpandCase{"DirectoryPrefixKeptAsTyped",
                   {"prog", "old/*.gEd"}, {"prog", "old/Wills.GED", "old/census.ged"}, "", 0},
        ExpandCase{"DotSlashPrefix", {"prog", "./*.txt"}, {"prog", "./notes.txt"}, "", 0},
        ExpandCase{"StarPassesOverDirectoriesAndOwnFiles",
                   {"prog", "*"}, {"prog", "ANCEST.GED", "README", "family.ged", "notes.txt"}, "", 0},
        ExpandCase{"StarDotStarMatchesNamesWithoutDot",
                   {"prog", "*.*"}, {"prog", "ANCEST.GED", "README", "family.ged", "notes.txt"}, "", 0},
        ExpandCase{"NameDotStarPassesOverTheIndexFiles",
                   {"prog", "FAMILY.*"}, {"prog", "family.ged"}, "", 0},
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
        ExpandCase{"PatternMatchingOnlyIndexFilesIsNotFound",
                   {"prog", "*.GD?", "family.ged"}, {"prog", "family.ged"},
                   notFound("*.GD?") + notFound("*.GD?"), 0},
        ExpandCase{"PatternMatchingOnlyTheWorkFileIsNotFound",
                   {"prog", "INDEX.*", "family.ged"}, {"prog", "family.ged"},
                   notFound("INDEX.*") + notFound("INDEX.*"), 0},
        ExpandCase{"HiddenFilesNeverFound",
                   {"prog", ".s*", "family.ged"}, {"prog", "family.ged"}, notFound(".s*") + notFound(".s*"), 0},
        ExpandCase{"DirectoryNameWithWildcardIsNotAFile",
                   {"prog", "ol?", "family.ged"}, {"prog", "family.ged"}, notFound("ol?") + notFound("ol?"), 0},
        ExpandCase{"DirectoryPatternShownWithoutFinalSlash",
                   {"prog", "ol?/", "family.ged"}, {"prog", "family.ged"}, notFound("ol?") + notFound("ol?"), 0},
        ExpandCase{"EverythingInsideADirectoryButItsDirectoriesAndOwnFiles",
                   {"prog", "old/*"}, {"prog", "old/Wills.GED", "old/census.ged", "old/letter.txt"}, "", 0},
#ifdef _WIN32
        // Backslashes separate directories as '/' does; the directory part is kept as
        // typed.
        ExpandCase{"BackslashSeparatesDirectories",
                   {"prog", "old\\*.GED"}, {"prog", "old\\Wills.GED", "old\\census.ged"}, "", 0},
        ExpandCase{"MixedSeparatorsKeptAsTyped",
                   {"prog", "./old\\c*"}, {"prog", "./old\\census.ged"}, "", 0},
#else
        ExpandCase{"PatternNamingADirectoryGivesItsFilesOnly",
                   {"prog", "box?"}, {"prog", "box?/a.ged"}, "", 0},
        ExpandCase{"PatternEndingWithSlashGivesTheDirectorysFilesOnly",
                   {"prog", "box?/"}, {"prog", "box?/a.ged"}, "", 0},
        ExpandCase{"DirectoryLeftEmptyByPassingOverIsNotFound",
                   {"prog", "nest?", "family.ged"}, {"prog", "family.ged"},
                   notFound("nest?") + notFound("nest?"), 0},
#endif
        ExpandCase{"OptionWithWildcardIsExpandedLikeAPattern",
                   {"prog", "-?", "family.ged"}, {"prog", "family.ged"}, notFound("-?") + notFound("-?"), 0},
        ExpandCase{"LongArgumentsKeptWholeWhenTheVectorIsRebuilt",
                   {"prog", kLong300, "*.txt"}, {"prog", kLong300, "notes.txt"}, "", 0},
        ExpandCase{"LongNameMatchedAndKeptWhole",
                   {"prog", kLongDir + "/*.ged"}, {"prog", kLongPath}, "", 0},
        ExpandCase{"LongPatternMatches", {"prog", kLongPattern}, {"prog", kLongPath}, "", 0},
        ExpandCase{"LongPatternMatchingNothingShownWhole",
                   {"prog", kLongPatternMatchingNothing, "family.ged"}, {"prog", "family.ged"},
                   notFound(kLongPatternMatchingNothing) + notFound(kLongPatternMatchingNothing), 0},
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

// Each case makes dosWld give up at a chosen point and checks the status and the exact message.
// The -1 is the value thrown; placedateMain reduces it to 255 for the shell.
TEST_P(Fatal, EndsTheRunWithStatusMinusOne) {
  const auto& c = GetParam();
  TempDir dir;
  makeFixture(dir);
  for (const auto& f : c.extraFiles) writeFile(dir.file(f), "x\n");
  ScopedCwd cwd(dir.path());
  FaultScope faults;
  // Faults and limits are set once the fixture is ready, so that their counts start with the work
  // of the expansion and not with its preparation.
  c.arrange();
  Outcome o = expand(c.args);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, c.err);
  EXPECT_EQ(o.out, "");
  // A run that failed at the second allocation still holds the first area; releasing it keeps the
  // block counts of other tests right.
  doswld::resetState();
}

using platform::Op;

// The pointer area is allocated first, so skipping one allocation hits the strings. A limit of 72
// is one byte short of 73; a limit of 100 admits 81 bytes of pointers but not 120 of names. For
// check 1, only "p" was measured: 5 + 5 = 10 bytes, too few for two more names of 10 characters.
// For check 2, eight names were measured, giving 8 + 6 = 14 places, while 14 names and the closing
// null need 15; the names have one character so that the text still fits. For check 3, three names
// were counted and one stored.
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

// ---------------------------------------------------------------- many names

// Names take as much room as they need: far more than 64000 bytes, and more names than
// a 16-bit count holds.
TEST(DosWldMany, ThreeThousandMatchingFilesAllReturnedSorted) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // 3000 names of 30 characters, in both letter cases (upper case sorts first), and
  // beside them what the pattern matches but expansion passes over.
  Args names;
  // 7919 and 3000 have no common factor, so the product modulo 3000 takes each value from 0 to
  // 2999 once, in scrambled order. The numbers alone keep the names distinct, even where a file
  // system ignores case.
  for (int i = 0; i < 3000; ++i) {
    std::string n = std::to_string((i * 7919) % 3000);
    std::string name(1, i % 3 == 0 ? 'G' : 'g');
    // Pads to 30 characters: for i = 1 the number is 1919, so the name is 'g', 25 times 'n' and
    // the four digits.
    name.append(29 - n.size(), 'n').append(n);
    names.push_back(name);
    writeFile(dir.file(names.back()), "");
    // Adds 30 index files that "g*" matches; any one of them let through would break the
    // comparison with names.
    if (i % 100 == 0) writeFile(dir.file(names.back() + ".gdi"), "");
  }
  makeDirectory(dir.file("g_directory"));
  Outcome o = expand({"p", "g*"});
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_EQ(o.err, "");
  std::sort(names.begin(), names.end());
  // The program name goes in after the sort, because it keeps its place at the front whatever the
  // order of the others.
  names.insert(names.begin(), "p");
  EXPECT_EQ(o.argv, names);
  EXPECT_EQ(doswld::state().fileCount, 3001u);
  // "p" measures 1 + 4 = 5 bytes and each file name 30 + 4 = 34, so the sum is 102005.
  EXPECT_EQ(doswld::state().stringBytes, 5u + 3000u * 34u);
  doswld::resetState();
}

TEST(DosWldMany, ArgumentsBeyondSixteenBitCountsKeptWhole) {
  TempDir dir;
  makeFixture(dir);
  ScopedCwd cwd(dir.path());
  // The one pattern is needed: without a wildcard the vector would come back as it was, and
  // nothing would be counted or copied.
  Args args = {"p", "*.txt"};
  // Each argument has 74 + 6 = 80 characters, the numbers running from 100000 to 169999, so a lost
  // or swapped one shows in the comparison.
  for (int i = 0; i < 70000; ++i) args.push_back(std::string(74, 'a') + std::to_string(100000 + i));
  Outcome o = expand(args);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_EQ(o.err, "");
  Args expected = args;
  expected[1] = "notes.txt";
  EXPECT_EQ(o.argv, expected);
  // 70000 arguments, the program name and the one match; a 16-bit count would have wrapped at
  // 65536.
  EXPECT_EQ(doswld::state().fileCount, 70002u);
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

// Compares two strings without touching a directory, so entries need not exist as files.
TEST_P(Match, PatternAgainstEntryName) {
  const auto& c = GetParam();
  EXPECT_EQ(doswld::matchesPattern(c.entry, c.pattern), c.matches) << c.entry << " ~ " << c.pattern;
}

// For "*ab?" against "abcabd" an empty star fits "ab" and 'c' but leaves "abd" over; the star must
// be tried again with "abc", after which "ab" and 'd' reach the end. A final ".*" also accepts a
// name with no dot, as in README. The non-ASCII names differ in their second byte, 89 against A9,
// and are not folded. In such literals a hex escape takes in every hex digit after it; here 't'
// ends it, but a letter from a to f would not.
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

// ---------------------------------------------------------------- the program's own files

struct OwnCase {
  const char* name;
  const char* entry;
  bool own;
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class Own : public ::testing::TestWithParam<OwnCase> {};

// The decision rests on the name alone, so a user's file with such a name is passed over as well.
TEST_P(Own, EntryNameIsTheProgramsOwnFile) {
  const auto& c = GetParam();
  EXPECT_EQ(doswld::isProgramFile(c.entry), c.own) << c.entry;
}

// Two rules are covered, both without regard to case: the last extension is exactly .gdi, .gdr or
// .gdm, or the whole name is index.$$$. The false cases each miss by a little: an extension one
// letter longer or shorter, no dot, another extension after it, or the work file name with text
// before it or its last character missing.
INSTANTIATE_TEST_SUITE_P(
    DosWld, Own,
    ::testing::Values(OwnCase{"IndexFile", "family.gdi", true},
                      OwnCase{"IndexFilesWithoutCase", "Family.GDR", true},
                      OwnCase{"FamilyPositions", "x.Gdm", true},
                      OwnCase{"OnlyTheLastExtensionCounts", "a.tar.gdi", true},
                      OwnCase{"WorkFile", "index.$$$", true},
                      OwnCase{"WorkFileWithoutCase", "INDEX.$$$", true},
                      OwnCase{"GedcomFile", "family.ged", false},
                      OwnCase{"IndexExtensionNotLast", "family.gdi.bak", false},
                      OwnCase{"ExtensionLettersWithoutDot", "familygdi", false},
                      OwnCase{"LongerExtension", "family.gdix", false},
                      OwnCase{"ShorterExtension", "family.gd", false},
                      OwnCase{"WorkFileNameInsideAnother", "myindex.$$$", false},
                      OwnCase{"WorkFileNameCut", "index.$$", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
