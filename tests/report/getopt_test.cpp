/*
 * Runs the option scanner over small argument lists, checking each result in turn and then the
 * final index and the diagnostics. The scanner keeps its position and the current option argument
 * between calls, read here through getoptState, so each case is a sequence of calls that must
 * begin with a reset. A table row holds the arguments, the results call by call and the state
 * after the last one, and the single test body walks through it in that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/options.h"
#include "support/test_support.h"

namespace pd::report {
namespace {

struct Call {
  int result;
  std::string optarg;  // "" when null is expected
};

struct Case {
  const char* name;
  std::vector<std::string> args;  // without the program name
  std::vector<Call> calls;        // results up to and including the first -1
  int optindAfter;
  std::string err;                // standard error after all calls
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GetoptTable : public ::testing::TestWithParam<Case> {};

TEST_P(GetoptTable, ReturnsLettersArgumentsAndDiagnostics) {
  const Case& c = GetParam();
  resetGetopt();
  std::vector<std::string> storage = {"prog"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  // These pointers lead into the strings of storage, so storage must be complete before this loop
  // and must not grow while getopt runs.
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(storage.size());

  test::CaptureStd cap;
  for (const Call& call : c.calls) {
    int r = getopt(argc, argv.data(), "DBMdpl:ar");
    // A wrong result ends the case, because later calls would no longer line up with their
    // expected rows.
    ASSERT_EQ(r, call.result);
    // The argument is compared only after an accepted letter; the empty string beside '?' or -1 in
    // the table is not checked.
    if (r != -1 && r != '?') {
      const char* got = getoptState().optarg;
      EXPECT_EQ(std::string(got ? got : ""), call.optarg) << "letter " << char(r);
    }
  }
  // The index counts the program name as 0: "-l60 f" ends at 2, while "-l 60 f" uses one more word
  // and ends at 3.
  EXPECT_EQ(getoptState().optind, c.optindAfter);
  EXPECT_EQ(cap.err(), c.err);
  EXPECT_EQ(cap.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, GetoptTable,
    ::testing::Values(
        Case{"NoArguments", {}, {{-1, ""}}, 1, ""},
        Case{"IllegalLetter", {"-x", "f.ged"}, {{'?', ""}, {-1, ""}}, 2, "prog: illegal option -- x\n"},
        Case{"LetterThenIllegal", {"-Mx", "f.ged"}, {{'M', ""}, {'?', ""}, {-1, ""}}, 2,
             "prog: illegal option -- x\n"},
        Case{"ArgumentMissingAtEnd", {"-l"}, {{'?', ""}}, 2,
             "prog: option requires an argument -- l\n"},
        Case{"ArgumentIsNextWord", {"-l", "-M"}, {{'l', "-M"}, {-1, ""}}, 3, ""},
        Case{"ArgumentJoined", {"-l60", "f"}, {{'l', "60"}, {-1, ""}}, 2, ""},
        Case{"ArgumentSeparate", {"-l", "60", "f"}, {{'l', "60"}, {-1, ""}}, 3, ""},
        Case{"ArgumentNotNumeric", {"-labc", "f"}, {{'l', "abc"}, {-1, ""}}, 2, ""},
        Case{"ArgumentNegative", {"-l", "-5", "f"}, {{'l', "-5"}, {-1, ""}}, 3, ""},
        Case{"DoubleDashEndsOptions", {"--", "-file.ged"}, {{-1, ""}}, 2, ""},
        Case{"LoneDashIsAFile", {"-", "-M"}, {{-1, ""}}, 1, ""},
        Case{"ColonIsIllegal", {"-:", "f"}, {{'?', ""}, {-1, ""}}, 2, "prog: illegal option -- :\n"},
        Case{"SeveralLettersInOneArgument", {"-MBD", "f"}, {{'M', ""}, {'B', ""}, {'D', ""}, {-1, ""}}, 2,
             ""},
        Case{"LetterThenArgumentLetter", {"-Ml60", "f"}, {{'M', ""}, {'l', "60"}, {-1, ""}}, 2, ""},
        Case{"ScanStopsAtFileName", {"f.ged", "-M"}, {{-1, ""}}, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::report
