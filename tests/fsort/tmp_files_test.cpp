// Choice of the temporary directory, the names of the numbered files, the private
// directory that holds them, and their removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

std::string warningsFor(const std::string& dir) {
  return "Can't access tmp directory \"" + dir +
         "\"\n"
         "Tmp files normally go in " + platform::systemTempDirectory() + "\n"
         "or as specified by TMP or TEMP environmental variables\n"
         "Defaulting to current directory\n";
}

// Placeholders in the table, replaced by paths of the test's own directory.
constexpr const char* kDirA = "<dirA>";
constexpr const char* kDirB = "<dirB>";
constexpr const char* kMissing = "<missing>";
constexpr const char* kPlainFile = "<file>";
constexpr const char* kSystemTemp = "<system>";

// Variables missing from env are unset during the test, which is not the same as empty: unset ones
// are passed over, while an empty TMP is taken and leads to the current directory.
struct DirCase {
  const char* name;
  std::map<std::string, std::string> env;  // variable -> value or placeholder
  const char* expectedDir;                 // placeholder or "" (current directory)
  // Null and "" differ: the empty string expects the warnings, with an empty name in them.
  const char* warnedAbout;                 // null: no warnings; else the name they show
};

void PrintTo(const DirCase& c, std::ostream* os) { *os << c.name; }

// The order is TMP, tmp, TEMP, temp, and the first variable that is set decides. There is no
// second try: with TMP naming a missing directory and TEMP a good one, the current directory is
// used.
const DirCase kDirCases[] = {
    {"NoneSetUsesTheSystemsDirectory", {}, kSystemTemp, nullptr},
    {"TmpWins", {{"TMP", kDirA}, {"tmp", kDirB}, {"TEMP", kDirB}, {"temp", kDirB}}, kDirA, nullptr},
    {"LowerTmpBeforeTemp", {{"tmp", kDirA}, {"TEMP", kDirB}}, kDirA, nullptr},
    {"TempBeforeLowerTemp", {{"TEMP", kDirA}, {"temp", kDirB}}, kDirA, nullptr},
    {"LowerTempAlone", {{"temp", kDirA}}, kDirA, nullptr},
    {"MissingTmpIsNotPassedOverForTemp", {{"TMP", kMissing}, {"TEMP", kDirA}}, "", kMissing},
    {"EmptyTmpMeansCurrentDirectory", {{"TMP", ""}, {"TEMP", kDirA}}, "", ""},
    {"PlainFileIsNoDirectory", {{"TMP", kPlainFile}}, "", kPlainFile},
};

class FindTmpDirTest : public SortFixture, public ::testing::WithParamInterface<DirCase> {
 protected:
  // The table is built without knowing a test's scratch directory, so paths are put in here. A
  // value that is no placeholder, such as the empty string, comes back unchanged.
  std::string resolve(const std::string& v) const {
    if (v == kDirA) return dir_.file("a");
    if (v == kDirB) return dir_.file("b");
    if (v == kMissing) return dir_.file("missing");
    if (v == kPlainFile) return dir_.file("plain");
    if (v == kSystemTemp) return platform::systemTempDirectory();
    return v;
  }
};

TEST_P(FindTmpDirTest, ChoosesDirectory) {
  const DirCase& c = GetParam();
  std::filesystem::create_directory(dir_.file("a"));
  std::filesystem::create_directory(dir_.file("b"));
  writeFile(dir_.file("plain"), "x");
  // The fixture has pointed TMP at its own directory, which would win over the row's variables if
  // it stayed.
  unsetEnvironment("TMP");
  for (const auto& [name, value] : c.env) setEnvironment(name.c_str(), resolve(value).c_str());

  // The second pass starts from the state the first one left, so setTmpPrefix must set the names
  // anew rather than add to them.
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "warnings on");
    CaptureStd capture;
    SortParams p = paramsFor("in", "", quiet);
    setTmpPrefix(&p);
    const std::string dir = resolve(c.expectedDir);
    // A directory gets a slash, the current one stays empty: /x/a gives /x/a/ and the prefix
    // /x/a/S, while an empty name gives just S.
    EXPECT_EQ(state().tmpDir, dir.empty() ? "" : dir + "/");
    EXPECT_EQ(state().tmpPrefix, state().tmpDir + "S");
    // The null test comes first, as resolve would otherwise be given a std::string built from a
    // null pointer.
    EXPECT_EQ(capture.err(), c.warnedAbout && !quiet ? warningsFor(resolve(c.warnedAbout)) : "");
    EXPECT_EQ(capture.out(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindTmpDirTest, ::testing::ValuesIn(kDirCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::uint32_t number;
  const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TmpFileNameTest : public SortFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TmpFileNameTest, HexadecimalNumber) {
  state().tmpPrefix = "/x/S";
  EXPECT_EQ(tmpFileName(GetParam().number), GetParam().expected);
}

// Digits are lower-case hexadecimal without leading zeros: 31 is 1 * 16 + 15, hence 1f. The last
// row would come out as S2345 if the number were cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(Cases, TmpFileNameTest,
                         ::testing::Values(NameCase{"Zero", 0, "/x/S0.TMP"},
                                           NameCase{"Nine", 9, "/x/S9.TMP"},
                                           NameCase{"Ten", 10, "/x/Sa.TMP"},
                                           NameCase{"Sixteen", 16, "/x/S10.TMP"},
                                           NameCase{"ThirtyOne", 31, "/x/S1f.TMP"},
                                           NameCase{"Above16Bits", 0x12345, "/x/S12345.TMP"}),
                         [](const auto& info) { return std::string(info.param.name); });

class TmpFilesTest : public SortFixture {};

TEST_F(TmpFilesTest, PrivateDirectoryHoldsTheFilesAndIsRemoved) {
  SortParams p = paramsFor("in", "", false);
  // setTmpPrefix has to come first, since makePrivateDir makes its directory inside the one chosen
  // there and then moves tmpPrefix into it.
  setTmpPrefix(&p);
  ASSERT_EQ(makePrivateDir(), 0);
  // A copy, because removePrivateDir empties the name in the state while the checks after it still
  // need the path.
  const std::string priv = state().privateDir;
  EXPECT_EQ(priv.rfind(tmpRoot_ + "/fsort", 0), 0u) << priv;
  EXPECT_EQ(state().tmpPrefix, priv + "/S");
  EXPECT_EQ(tmpFileName(10), priv + "/Sa.TMP");
  EXPECT_TRUE(std::filesystem::is_directory(priv));
  removePrivateDir();
  EXPECT_FALSE(pd::test::fileExists(priv));
  EXPECT_EQ(state().privateDir, "");
}

TEST_F(TmpFilesTest, CurrentDirectoryWhenTheVariableNamesNothing) {
  // The sort still works, its private directory made and removed in the current
  // directory, after the four warnings.
  const std::string work = dir_.file("work");
  std::filesystem::create_directory(work);
  // Relative names and the fallback both land in work from here on, so the listing at the end
  // shows anything the sort left there.
  pd::test::ScopedCwd cwd(work);
  setEnvironment("TMP", dir_.file("missing").c_str());
  writeFile("in.txt", "b\na\n");
  CaptureStd capture;
  SortParams p = paramsFor("in.txt", "out.txt");
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(capture.err(), warningsFor(dir_.file("missing")));
  EXPECT_EQ(readFile("out.txt"), "a\nb\n");
  EXPECT_EQ(pd::test::listNames("."), (std::vector<std::string>{"in.txt", "out.txt"}));
}

TEST_F(TmpFilesTest, QuietSortPrintsNoWarnings) {
  const std::string work = dir_.file("work");
  std::filesystem::create_directory(work);
  pd::test::ScopedCwd cwd(work);
  setEnvironment("TMP", "");
  writeFile("in.txt", "b\na\n");
  CaptureStd capture;
  SortParams p = paramsFor("in.txt", "in.txt", true);
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(readFile("in.txt"), "a\nb\n");
  EXPECT_EQ(pd::test::listNames("."), std::vector<std::string>{"in.txt"});
}

// A TMP that names a plain file, or a directory that takes no directory of ours, is no
// better than a missing one: the sort works in the current directory, and says so.
TEST_F(TmpFilesTest, UnusableTmpFallsBackToTheCurrentDirectory) {
  const std::string plain = dir_.file("plain");
  writeFile(plain, "x");
  const std::string locked = dir_.file("locked");
  std::filesystem::create_directory(locked);
  const std::string work = dir_.file("work");
  std::filesystem::create_directory(work);
  pd::test::ScopedCwd cwd(work);
  for (const std::string& tmp : {plain, locked}) {
    SCOPED_TRACE(tmp);
    setEnvironment("TMP", tmp.c_str());
    // Only the locked directory needs a fault; a plain file cannot hold a directory anyway. The
    // filter locked/ must not match the later attempt in work, which has to succeed.
    pd::test::FaultScope faults;
    // Root may write anywhere: the refusal of a directory that takes nothing is injected.
    if (tmp == locked) platform::injectFault(platform::Op::MakeTempDir, EACCES, "locked/");
    writeFile("in.txt", "b\na\n");
    CaptureStd capture;
    SortParams p = paramsFor("in.txt", "in.txt");
    ASSERT_EQ(sortFile(&p), 0);
    EXPECT_EQ(capture.err(), warningsFor(tmp));
    EXPECT_EQ(readFile("in.txt"), "a\nb\n");
    EXPECT_EQ(pd::test::listNames("."), std::vector<std::string>{"in.txt"});
  }
  EXPECT_EQ(readFile(plain), "x");
  EXPECT_EQ(pd::test::listNames(locked), std::vector<std::string>{});
}

TEST_F(TmpFilesTest, FailedRemovalIsReportedAndTheFileStays) {
  // The check inside is an EXPECT because the ASSERT macros return without a value and so do not
  // compile in a lambda that returns a string.
  const std::string priv = [&] {
    SortParams p = paramsFor("in", "", false);
    setTmpPrefix(&p);
    EXPECT_EQ(makePrivateDir(), 0);
    return state().privateDir;
  }();
  writeFile(priv + "/S0.TMP", "x");
  CaptureStd capture;
  platform::injectFault(platform::Op::Remove, EACCES, "S0.TMP");
  EXPECT_EQ(removeTmpFile(priv + "/S0.TMP"), -1);
  // The number 13 and its text are what Linux gives for EACCES.
  EXPECT_EQ(capture.err(), "Unable to delete " + priv + "/S0.TMP\nError = 13  Permission denied\n");
  EXPECT_TRUE(pd::test::fileExists(priv + "/S0.TMP"));
  // The injected fault is used up by the first call, so this removal goes through.
  EXPECT_EQ(removeTmpFile(priv + "/S0.TMP"), 0);
  EXPECT_FALSE(pd::test::fileExists(priv + "/S0.TMP"));
}

}  // namespace
}  // namespace pd::fsort::test
