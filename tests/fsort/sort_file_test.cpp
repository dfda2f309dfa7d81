// Whole sorts of small inputs: every case is sorted into a separate file, in place, and
// to standard output, and must leave nothing in the temporary directory; with a sink,
// an input of one run goes to the sink and no file is written.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

// A row may stop after expected: the members left out then mean text mode, duplicates kept and a
// lineLen of 0, which sortFile replaces by its default of 134.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
  bool unique = false;
  bool binary = false;
  unsigned lineLen = 0;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

enum class Target { SeparateFile, InPlace, StandardOutput };

const char* targetName(Target t) {
  switch (t) {
    case Target::SeparateFile: return "SeparateFile";
    case Target::InPlace: return "InPlace";
    case Target::StandardOutput: return "StandardOutput";
  }
  return "?";
}

void PrintTo(Target t, std::ostream* os) { *os << targetName(t); }

// One expected text serves all three targets. In BytesCompareUnsigned the lead byte 0xC3 counts as
// 195 and so follows 'z' (122); as a signed char it would come first. The row with a NUL gives its
// length, 7, because a plain literal would end at the NUL; its line of NUL and x reads as an empty
// C string and is expected first, like an empty line.
const Case kCases[] = {
    {"EmptyInput", "", ""},
    {"OneLine", "only\n", "only\n"},
    {"ReversedLines", "c\nb\na\n", "a\nb\nc\n"},
    {"PrefixSortsFirst", "ab\na\nabc\n", "a\nab\nabc\n"},
    {"BytesCompareUnsigned", "\xc3\xa9t\xc3\xa9\nzoo\nZoo\n", "Zoo\nzoo\n\xc3\xa9t\xc3\xa9\n"},
    {"LastLineWithoutNewlineKeepsLastCharacter", "pear\napple", "apple\npear\n"},
    {"DuplicatesKeptWithoutUnique", "b\na\nb\na\n", "a\na\nb\nb\n"},
    {"UniqueInsideOneRun", "b\na\nb\na\nb\n", "a\nb\n", true},
    {"UniqueKeepsLinesDifferingInCase", "a\nA\na\n", "A\na\n", true},
    {"TextModeDropsCarriageReturn", "b\r\na\r\n", "a\nb\n"},
    {"TextModeKeepsCarriageReturnEndingTheText", "b\r\r\na\n", "a\nb\r\n"},
    {"BinaryKeepsCarriageReturn", "b\r\na\r\n", "a\r\nb\r\n", false, true},
    {"BinaryUniqueSeesCarriageReturn", "a\r\na\na\r\n", "a\na\r\n", true, true},
    {"EmptyLinesSortFirst", "b\n\na\n\n", "\n\na\nb\n"},
    // lineLen 8: lines of up to 6 characters are read whole, longer ones in pieces of 6.
    {"LineOfLineLenMinusTwoReadWhole", "abcdef\nabcdeg\n", "abcdef\nabcdeg\n", false, false, 8},
    {"LineOfLineLenMinusOneInTwoPieces", "abcdefg\n", "abcdef\ng\n", false, false, 8},
    {"LongLineInPieces", "zyxwvutsrqponmlkjih\n", "h\nnmlkji\ntsrqpo\nzyxwvu\n", false, false, 8},
    {"LongLastLineWithoutNewline", "0123456789", "012345\n6789\n", false, false, 8},
    // A slot of one or two bytes is raised to three: lines come in pieces of one character.
    {"TinyLineLenRaised", "cb\na\n", "a\nb\nc\n", false, false, 1},
    {"LineStartingWithNulIsNotTheEnd", std::string("b\n\0x\na\n", 7), "\na\nb\n"},
};

class SortFileTest : public SortFixture,
                     public ::testing::WithParamInterface<std::tuple<Case, Target>> {};

TEST_P(SortFileTest, SortsAndCleansUp) {
  const auto& [c, target] = GetParam();
  const std::string in = dir_.file("in.txt");
  const std::string out = dir_.file("out.txt");
  writeFile(in, c.input);
  SortParams p = paramsFor(in, target == Target::InPlace ? in : target == Target::SeparateFile ? out : "");
  p.unique = c.unique ? 1 : 0;
  p.binary = c.binary ? 1 : 0;
  p.lineLen = static_cast<std::uint16_t>(c.lineLen);

  CaptureStd capture;
  // An assertion, since the output read below says nothing once the sort has failed. The capture
  // has to exist before this call to hold what the sort prints.
  ASSERT_EQ(sortFile(&p), 0);
  std::string got;
  switch (target) {
    case Target::SeparateFile:
      got = readFile(out);
      EXPECT_EQ(readFile(in), c.input) << "the input stays as it was";
      break;
    case Target::InPlace: got = readFile(in); break;
    case Target::StandardOutput: got = capture.out(); break;
  }
  EXPECT_EQ(got, c.expected);
  // Warnings are on here, as paramsFor leaves quiet at 0; none is due because the fixture's TMP
  // names a usable directory.
  EXPECT_EQ(capture.err(), "");
  if (target != Target::StandardOutput) {
    EXPECT_EQ(capture.out(), "");
  }
  // The message is evaluated only when the check fails, and then the list has a first element to
  // show.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  // The module state outlives the call, so the sort must also have reset its block pointer and its
  // buffer count.
  EXPECT_EQ(state().strPtrs, nullptr);
  EXPECT_EQ(state().strBufCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortFileTest,
    ::testing::Combine(::testing::ValuesIn(kCases),
                       ::testing::Values(Target::SeparateFile, Target::InPlace,
                                         Target::StandardOutput)),
    [](const ::testing::TestParamInfo<std::tuple<Case, Target>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + targetName(std::get<1>(info.param));
    });

class SortRecordTest : public SortFixture {};

TEST_F(SortRecordTest, ZeroRecordGetsTheDefaultsWrittenBack) {
  const std::string in = dir_.file("in.txt");
  writeFile(in, "b\na\n");
  SortParams p = paramsFor(in, in);
  ASSERT_EQ(sortFile(&p), 0);
  // sortFile fills the fields that were zero or null in the caller's own record, so a record used
  // again carries these values and not zeros.
  EXPECT_EQ(p.lineLen, 134);
  EXPECT_EQ(p.compare, &defaultCompare);
  EXPECT_EQ(p.dupCompare, &defaultCompare);
  EXPECT_EQ(p.readLine, &defaultReadLine);
  EXPECT_EQ(p.writeLine, &defaultWriteLine);
  EXPECT_EQ(p.binary, 0);
  EXPECT_EQ(p.unique, 0);
  EXPECT_EQ(readFile(in), "a\nb\n");
}

TEST_F(SortRecordTest, InitClearsEveryField) {
  SortParams p;
  // A non-zero pattern in every byte, so that a field initSortParams passed over cannot look
  // cleared by chance.
  std::memset(&p, 0x5a, sizeof p);
  initSortParams(&p);
  EXPECT_EQ(p.inFile[0], '\0');
  EXPECT_EQ(p.outFile[0], '\0');
  EXPECT_EQ(p.compare, nullptr);
  EXPECT_EQ(p.readLine, nullptr);
  EXPECT_EQ(p.writeLine, nullptr);
  EXPECT_EQ(p.dupCompare, nullptr);
  EXPECT_EQ(p.binary, 0);
  EXPECT_EQ(p.fixedLength, 0);
  EXPECT_EQ(p.lineLen, 0);
  EXPECT_EQ(p.quiet, 0);
  EXPECT_EQ(p.unique, 0);
}

TEST_F(SortRecordTest, StandardOutputStaysOpenForLaterOutput) {
  const std::string in = dir_.file("in.txt");
  writeFile(in, "2\n1\n");
  CaptureStd capture;
  SortParams p = paramsFor(in, "");
  ASSERT_EQ(sortFile(&p), 0);
  // Fails if the sort closed the stream or left its lines to come out after this text.
  platform::stdOut().print("after\n");
  EXPECT_EQ(capture.out(), "1\n2\nafter\n");
}

TEST_F(SortRecordTest, CallerCallbacksAreUsed) {
  // Reverse order, and every line written in capitals (runs and output alike).
  const std::string in = dir_.file("in.txt");
  writeFile(in, "a\nc\nb\n");
  SortParams p = paramsFor(in, in);
  // Turning the sign round gives c, b, a; dupCompare and readLine stay null and so get their
  // defaults.
  p.compare = [](const void* a, const void* b) { return -defaultCompare(a, b); };
  // A line can pass through here twice, into a run and from there into the output, so the callback
  // must bear being repeated: capitals stay capitals, and they compare in the same order as the
  // small letters did.
  p.writeLine = [](platform::File& out, const char* line) {
    std::string upper(line);
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out.print("%s\n", upper.c_str()) > 0 ? 1 : 0;
  };
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(readFile(in), "C\nB\nA\n");
}

TEST_F(SortRecordTest, RunFilesAreKeptWhenDeletionIsOff) {
  // One empty run for an empty input, kept with its private directory.
  const std::string in = dir_.file("in.txt");
  writeFile(in, "");
  switches().deleteTmpFiles = 0;
  SortParams p = paramsFor(in, in);
  ASSERT_EQ(sortFile(&p), 0);
  auto dirs = leftovers();
  ASSERT_EQ(dirs.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(dirs[0].rfind("fsort", 0), 0u) << dirs[0];
  const std::string priv = tmpRoot_ + "/" + dirs[0];
  // Numbers start at 0 and R runs take 2R - 1 files, so a single run leaves S0.TMP alone.
  EXPECT_EQ(pd::test::listNames(priv), std::vector<std::string>{"S0.TMP"});
  EXPECT_EQ(readFile(priv + "/S0.TMP"), "");
  EXPECT_EQ(readFile(in), "");
}

// A sink that keeps what it was given: "<begin>" and each line with the byte after it.
class KeepingSink : public SortedLineSink {
 public:
  void begin() override { got += "<begin>"; }
  void line(const char* text, std::size_t length) override {
    got.append(text, length + 1);
    if (--linesBeforeThrow == 0) throw std::runtime_error("sink gives up");
  }
  std::string got;
  int linesBeforeThrow = -1;  // the line on which line() throws (-1: none)
};

struct SinkCase {
  const char* name;
  std::string input;
  bool unique;
  bool severalRuns;        // a pointer block of 201 lines: 200 lines a run
  std::string toSink;      // what the sink is given
  std::string toOutFile;   // what the output file holds afterwards
};
void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

std::string numberedLines(int count, bool reversed) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line" + std::to_string(100 + (reversed ? count - 1 - i : i)) + "\n";
  return text;
}

// Lines of one width, so that their order is the order of their numbers.
std::string paddedLines(int count, bool reversed) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line" + std::to_string(100000 + (reversed ? count - 1 - i : i)) + "\n";
  return text;
}

// Each line of paddedLines(count, false) twice in a row.
std::string paddedLinesTwice(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string line = "line" + std::to_string(100000 + i) + "\n";
    text += line + line;
  }
  return text;
}

const SinkCase kSinkCases[] = {
    // The file to sort is its own output: held in memory, it is left as it was.
    {"OneRunGoesToTheSink", "c\nb\na\nb\n", false, false, "<begin>a\nb\nb\nc\n", "c\nb\na\nb\n"},
    {"OneRunDropsDuplicates", "c\nb\na\nb\nb\n", true, false, "<begin>a\nb\nc\n", "c\nb\na\nb\nb\n"},
    {"EmptyInputBeginsAndEnds", "", true, false, "<begin>", ""},
    // Several runs: the last merge hands its lines on, and the output is not rewritten.
    {"TwoRunsGoToTheSink", numberedLines(300, true), false, true, "<begin>" + numberedLines(300, false),
     numberedLines(300, true)},
    // Three runs (two merges, the second into the sink); duplicates lie in different
    // runs and meet only in the merges.
    {"ThreeRunsDropDuplicatesAcrossRuns", numberedLines(300, true) + numberedLines(300, false), true, true,
     "<begin>" + numberedLines(300, false), numberedLines(300, true) + numberedLines(300, false)},
    {"ThreeRunsKeepDuplicatesWithoutUnique", numberedLines(250, true) + numberedLines(250, true), false, true,
     [] {
       std::string twice = "<begin>";
       for (int i = 0; i < 250; ++i) twice += "line" + std::to_string(100 + i) + "\nline" + std::to_string(100 + i) + "\n";
       return twice;
     }(),
     numberedLines(250, true) + numberedLines(250, true)},
    // One run of 80000 lines, large enough to be looked at on several threads before
    // it is handed on.
    {"LargeRunDropsDuplicates", paddedLines(40000, true) + paddedLines(40000, false), true, false,
     "<begin>" + paddedLines(40000, false), paddedLines(40000, true) + paddedLines(40000, false)},
    {"LargeRunKeepsDuplicatesWithoutUnique", paddedLines(40000, false) + paddedLines(40000, true), false, false,
     "<begin>" + paddedLinesTwice(40000), paddedLines(40000, false) + paddedLines(40000, true)},
};

class SortSinkTest : public SortFixture, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(SortSinkTest, LinesGoToTheSinkAndTheOutputKeepsWhatItHeld) {
  const SinkCase& c = GetParam();
  const std::string in = dir_.file("in.txt");
  writeFile(in, c.input);
  if (c.severalRuns) limitPointerBlock(201);
  KeepingSink sink;
  SortParams p = paramsFor(in, in);
  p.unique = c.unique ? 1 : 0;
  p.sink = &sink;
  CaptureStd capture;
  ASSERT_EQ(sortFile(&p), 0);
  // A long text is compared whole: a listing of its differences would not fit in memory.
  auto same = [](const std::string& got, const std::string& want) -> ::testing::AssertionResult {
    if (want.size() < 4096) {
      if (got == want) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got \"" << got << "\", want \"" << want << "\"";
    }
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " bytes differ from the " << want.size() << " wanted";
  };
  EXPECT_TRUE(same(sink.got, c.toSink));
  EXPECT_TRUE(same(readFile(in), c.toOutFile));
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(capture.out(), "");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(state().strPtrs, nullptr);
  EXPECT_EQ(state().strBufCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SortSinkTest, ::testing::ValuesIn(kSinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SortRecordTest, ARunHeldForTheSinkWritesNoFile) {
  // Any file the sort opened to write (a run file, the output) would fail.
  const std::string in = dir_.file("in.txt");
  writeFile(in, "b\na\n");
  platform::injectFault(platform::Op::Open, EACCES, "", 1, -1);
  KeepingSink sink;
  SortParams p = paramsFor(in, dir_.file("out.txt"), true);
  p.sink = &sink;
  EXPECT_EQ(sortFile(&p), 0);
  EXPECT_EQ(sink.got, "<begin>a\nb\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out.txt")));
}

TEST_F(SortRecordTest, ASinkThatEndsTheRunLeavesNothingBehind) {
  const std::string in = dir_.file("in.txt");
  writeFile(in, "c\nb\na\n");
  KeepingSink sink;
  sink.linesBeforeThrow = 2;
  SortParams p = paramsFor(in, in);
  p.sink = &sink;
  EXPECT_THROW(sortFile(&p), std::runtime_error);
  EXPECT_EQ(sink.got, "<begin>a\nb\n");
  EXPECT_EQ(readFile(in), "c\nb\na\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(state().strPtrs, nullptr);
  EXPECT_EQ(state().strBufCount, 0);
}

// A sink that ends the run in the last merge of several runs: the run files and the
// private directory go with it.
TEST_F(SortRecordTest, ASinkThatEndsTheRunInTheLastMergeLeavesNothingBehind) {
  for (int lines : {300, 500}) {
    SCOPED_TRACE(lines);
    const std::string in = dir_.file("in.txt");
    writeFile(in, numberedLines(lines, true));
    limitPointerBlock(201);
    KeepingSink sink;
    sink.linesBeforeThrow = 2;
    SortParams p = paramsFor(in, in);
    p.sink = &sink;
    EXPECT_THROW(sortFile(&p), std::runtime_error);
    EXPECT_EQ(sink.got, "<begin>line100\nline101\n");
    EXPECT_EQ(readFile(in), numberedLines(lines, true));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(state().privateDir.empty());
    EXPECT_EQ(state().strPtrs, nullptr);
    EXPECT_EQ(state().strBufCount, 0);
  }
}

}  // namespace
}  // namespace pd::fsort::test
