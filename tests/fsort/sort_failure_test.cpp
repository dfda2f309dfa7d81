// Every failure of a sort: made to happen through the platform layer's faults (or for
// real), once with quiet clear (message, "Error = ..." line, status -1) and once with
// quiet set (the error number returned, nothing printed). Either way the sort leaves no
// temporary file or directory and holds no buffer afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using platform::Op;
using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

// sortFile's result; a sort that ends the program sets *ended (its status must be -1)
// and gives 0.
int sortOrEnd(SortParams* p, bool* ended) {
  *ended = false;
  try {
    // An exit asked for inside the sort arrives here as an exception, so the test program lives on
    // to check the state left behind. Since the catch gives 0, the same as success, a caller has
    // to look at *ended before it trusts the result.
    return sortFile(p);
  } catch (const platform::ExitRequest& e) {
    *ended = true;
    EXPECT_EQ(e.status, -1);
    return 0;
  }
}

// What a row needs to know to build its expected message.
struct Paths {
  // FailsCleanly fills in the first three paths before the sort. The prefix stays empty until the
  // sort has returned, because the private directory has no name before then.
  std::string in;
  std::string out;
  std::string tmpRoot;
  std::string prefix;  // tmpPrefix after the sort: the private directory's "…/S"
};

// OneRun writes the two lines "b" and "a", TwoRuns writes 6000 lines in descending order under a
// tight memory limit, and Missing writes no file at all, so the input check at the end is skipped
// for it.
enum class Input { OneRun, TwoRuns, Missing };

struct FailCase {
  const char* name;
  Input input;
  // Called after the input is written and after twoRunMemory, right before the sort, so the skip
  // counts of its faults start with the sort's own operations.
  std::function<void()> arrange;
  int err;
  // A function rather than a string, because the text holds paths that exist only once the test
  // runs, and the run file names need the prefix read after the sort.
  std::function<std::string(const Paths&)> message;  // on standard error, quiet clear
  // When set, the heap report must start exactly where the message ends. Otherwise standard error
  // must hold the message and nothing more.
  bool heapReport = false;
  const char* outFile = "out.txt";                    // relative names are in the test directory
};

// Gives GoogleTest a readable parameter value; without it a failing row would be shown as the raw
// bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// For ENOENT on Linux this gives "Error = 2  No such file or directory" and a newline, with two
// spaces after the number.
std::string errorLine(int err) {
  return "Error = " + std::to_string(err) + "  " + std::strerror(err) + "\n";
}

// Two runs: lineLen 1024 and one string buffer granted at no more than 38912 bytes
// (65496 steps of 1024 down from the top), which holds about 3100 lines of 9
// characters; the input has 6000.
constexpr unsigned kTwoRunLineLen = 1024;
// The limit is the whole block, not just the usable size: 38912 + 2 + 1024 = 39938 bytes. One step
// larger, 39936, would need a block of 40962 and is refused. The sum holds only if the sort runs
// with lineLen set to kTwoRunLineLen, so the two must be set together.
void twoRunMemory() {
  state().maxStrBufs = 1;
  platform::setAllocationLimit(38912 + 2 + kTwoRunLineLen, "sort string buffer");
}

// The first `skip` matching operations go through and the next `count` fail; a count of -1 keeps
// failing until the faults are cleared. With skip 1 on "S1.TMP", the run file can be written, and
// it is the second open, for the merge, that fails.
void fault(Op op, int err, const char* path, int skip = 0, int count = 1) {
  platform::injectFault(op, err, path, skip, count);
}

// These three put a line break between the text and the "Error =" line. The rows for the read
// buffers and the string buffer call errorLine directly, since their message runs straight into
// it.
std::string openMsg(const std::string& name, int err) { return "Unable to open " + name + "\n" + errorLine(err); }
std::string writeMsg(const std::string& name, int err) { return "Unable to write " + name + "\n" + errorLine(err); }
std::string readMsg(const std::string& name, int err) { return "Unable to read " + name + "\n" + errorLine(err); }

// Allocation rows pick their target by its place in the order of requests, counted from 0: pointer
// block, readBuf1, readBuf2, then the string buffers. A new allocation ahead of these in the sort
// would shift every skip value here. Likewise, run file numbers follow the order of creation: with
// two runs, S0 and S1 are the runs and S2 is the merge output.
const FailCase kFailCases[] = {
    {"MissingInput", Input::Missing, [] {}, ENOENT,
     [](const Paths& p) { return openMsg(p.in, ENOENT); }},
    // Refused in the temporary directory, then in the current one it falls back to.
    {"PrivateDirectoryRefused", Input::OneRun, [] { fault(Op::MakeTempDir, EACCES, "", 0, -1); }, EACCES,
     [](const Paths& p) {
       // The closing message names S0.TMP without a directory, as the fallback is the current one;
       // the other run file rows build the name from p.prefix.
       return "Can't access tmp directory \"" + p.tmpRoot + "\"\nTmp files normally go in " +
              platform::systemTempDirectory() +
              "\nor as specified by TMP or TEMP environmental variables\nDefaulting to current directory\n" +
              openMsg("S0.TMP", EACCES);
     }},
    {"RunFileUnopenable", Input::OneRun, [] { fault(Op::Open, EACCES, "S0.TMP"); }, EACCES,
     [](const Paths& p) { return openMsg(p.prefix + "0.TMP", EACCES); }},
    {"SecondRunFileUnopenable", Input::TwoRuns, [] { fault(Op::Open, EMFILE, "S1.TMP"); }, EMFILE,
     [](const Paths& p) { return openMsg(p.prefix + "1.TMP", EMFILE); }},
    {"MergeInputUnopenable", Input::TwoRuns, [] { fault(Op::Open, ENOENT, "S1.TMP", 1); }, ENOENT,
     [](const Paths& p) { return openMsg(p.prefix + "1.TMP", ENOENT); }},
    {"MergeOutputUnopenable", Input::TwoRuns, [] { fault(Op::Open, ENOSPC, "S2.TMP"); }, ENOSPC,
     [](const Paths& p) { return openMsg(p.prefix + "2.TMP", ENOSPC); }},
    {"LastFileUnopenable", Input::OneRun, [] { fault(Op::Open, EIO, "S0.TMP", 1); }, EIO,
     [](const Paths& p) { return openMsg(p.prefix + "0.TMP", EIO); }},
    {"OutputUnopenable", Input::OneRun, [] { fault(Op::Open, EACCES, "out.txt"); }, EACCES,
     [](const Paths& p) { return openMsg(p.out, EACCES); }},
    {"PointerBlockRefused", Input::OneRun, [] { platform::setAllocationLimit(1000); }, ENOMEM,
     [](const Paths&) {
       // 201 line addresses of 8 bytes and 2 extra bytes make 1610, which is still over the limit
       // of 1000 set by this row.
       return "Unable to allocate pointer buf for 1610 bytes, 201 lines\n" + errorLine(ENOMEM);
     },
     true},
    {"ReadBuf1Refused", Input::OneRun, [] { fault(Op::Alloc, ENOMEM, "", 1); }, ENOMEM,
     [](const Paths&) { return "Unable to allocate readBuf1 of 134 bytes" + errorLine(ENOMEM); }},
    {"ReadBuf2Refused", Input::OneRun, [] { fault(Op::Alloc, ENOMEM, "", 2); }, ENOMEM,
     [](const Paths&) { return "Unable to allocate readBuf2 of 134 bytes" + errorLine(ENOMEM); }},
    // Sizes from 64 MiB - 268 down by 134: the last one tried is the first at most 32000.
    {"EveryStringBufferRefused", Input::OneRun, [] { fault(Op::Alloc, ENOMEM, "", 3, -1); }, ENOMEM,
     [](const Paths&) { return "Unable to allocate string buf of 31948 bytes" + errorLine(ENOMEM); }},
    {"RunWriteFails", Input::OneRun, [] { fault(Op::Write, ENOSPC, "S0.TMP"); }, ENOSPC,
     [](const Paths& p) { return writeMsg(p.prefix + "0.TMP", ENOSPC); }},
    {"RunCloseFails", Input::OneRun, [] { fault(Op::Close, EIO, "S0.TMP"); }, EIO,
     [](const Paths& p) { return writeMsg(p.prefix + "0.TMP", EIO); }},
    {"MergeWriteFails", Input::TwoRuns, [] { fault(Op::Write, ENOSPC, "S2.TMP"); }, ENOSPC,
     [](const Paths& p) { return writeMsg(p.prefix + "2.TMP", ENOSPC); }},
    {"OutputWriteFails", Input::OneRun, [] { fault(Op::Write, ENOSPC, "out.txt"); }, ENOSPC,
     [](const Paths& p) { return writeMsg(p.out, ENOSPC); }},
    {"OutputCloseFails", Input::OneRun, [] { fault(Op::Close, EIO, "out.txt"); }, EIO,
     [](const Paths& p) { return writeMsg(p.out, EIO); }},
    {"OutputIsAFullDevice", Input::OneRun, [] {}, ENOSPC,
     [](const Paths&) { return writeMsg("/dev/full", ENOSPC); }, false, "/dev/full"},
    {"InputReadFails", Input::OneRun, [] { fault(Op::Read, EIO, "in.txt"); }, EIO,
     [](const Paths& p) { return readMsg(p.in, EIO); }},
    {"RunReadFails", Input::OneRun, [] { fault(Op::Read, EIO, "S0.TMP"); }, EIO,
     [](const Paths& p) { return readMsg(p.prefix + "0.TMP", EIO); }},
    {"MergeReadFails", Input::TwoRuns, [] { fault(Op::Read, EIO, "S1.TMP"); }, EIO,
     [](const Paths& p) { return readMsg(p.prefix + "1.TMP", EIO); }},
};

// Each row runs twice, once for each value of the quiet flag, so a row has to state an error
// number for the quiet run and a message for the other.
class SortFailureTest : public SortFixture,
                        public ::testing::WithParamInterface<std::tuple<FailCase, bool>> {};

TEST_P(SortFailureTest, FailsCleanly) {
  const auto& [c, quiet] = GetParam();
  // An absolute outFile such as /dev/full is used as it stands; other names are placed in the test
  // directory.
  Paths paths{dir_.file("in.txt"), c.outFile[0] == '/' ? c.outFile : dir_.file(c.outFile), tmpRoot_, ""};
  std::string input;
  if (c.input == Input::TwoRuns) {
    // Each line takes 10 bytes with its newline, 60000 in all, which cannot fit in the one buffer
    // of 38912 bytes that twoRunMemory leaves.
    for (int i = 6000; i > 0; --i) {
      char line[16];
      std::snprintf(line, sizeof line, "line%05d\n", i);
      input += line;
    }
  } else {
    input = "b\na\n";
  }
  if (c.input != Input::Missing) writeFile(paths.in, input);
  SortParams p = paramsFor(paths.in, paths.out, quiet);
  if (c.input == Input::TwoRuns) {
    p.lineLen = kTwoRunLineLen;
    twoRunMemory();
  }
  c.arrange();

  CaptureStd capture;
  bool ended = false;
  int result = sortOrEnd(&p, &ended);
  // Faults with a count of -1, or ones the sort never reached, would otherwise stay armed during
  // the checks below.
  platform::clearFaults();
  // Has to come before c.message(paths), which builds the run file names from it.
  paths.prefix = state().tmpPrefix;
  if (quiet) {
    EXPECT_FALSE(ended);
    EXPECT_EQ(result, c.err);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
  } else {
    EXPECT_TRUE(ended);
    // The heap report follows the message, on the same stream.
    const std::string message = c.message(paths);
    const std::string err = capture.err();
    // The exact start is compared first, then the rest according to heapReport. For the report,
    // find starts at the end of the message and must succeed at that very position, so text in
    // between fails the test.
    EXPECT_EQ(err.substr(0, message.size()), message);
    if (c.heapReport) {
      EXPECT_EQ(err.find("Heap dump from fsort line 973\nNear heap ", message.size()), message.size()) << err;
    } else {
      EXPECT_EQ(err, message);
    }
    EXPECT_EQ(capture.out(), "");
  }
  // GoogleTest evaluates the streamed part only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  EXPECT_EQ(state().strPtrs, nullptr);
  EXPECT_EQ(state().strBufCount, 0);
  EXPECT_EQ(state().readBuf1, nullptr);
  if (c.input != Input::Missing) {
    EXPECT_EQ(readFile(paths.in), input) << "the input is untouched";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SortFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Quiet" : "_Fatal");
                         });

class SortSetupTest : public SortFixture {};

// Guards the numbers behind the TwoRuns rows: if buffer sizes changed so that the 6000 lines
// fitted in one run, faults on S1.TMP and S2.TMP would no longer test what their rows say.
TEST_F(SortSetupTest, TwoRunInputOfTheFailureTableTakesTwoRuns) {
  std::string input;
  for (int i = 6000; i > 0; --i) {
    char line[16];
    std::snprintf(line, sizeof line, "line%05d\n", i);
    input += line;
  }
  const std::string in = dir_.file("in.txt");
  writeFile(in, input);
  // Input and output are the same file, so the sorted lines replace the ones just written.
  SortParams p = paramsFor(in, in);
  p.lineLen = kTwoRunLineLen;
  twoRunMemory();
  ASSERT_EQ(sortFile(&p), 0);
  EXPECT_EQ(runsOfLastSort(), 2u);
  EXPECT_EQ(state().maxStrBufs, 1);
  std::string expected;
  for (int i = 1; i <= 6000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line%05d\n", i);
    expected += line;
  }
  EXPECT_EQ(readFile(in), expected);
}

TEST_F(SortSetupTest, FullMemoryPlanWhenNothingIsRefused) {
  SortParams p = paramsFor("in", "");
  ASSERT_EQ(allocSortBuffers(&p), 0);
  const auto& s = state();
  EXPECT_EQ(s.maxLines, std::size_t{16} << 20);
  // Eight bytes per line address and two guard bytes at the end: 8 x 16777216 + 2 = 134217730.
  EXPECT_EQ(s.strPtrsSize, 8 * (std::size_t{16} << 20) + 2);
  EXPECT_EQ(s.strBufCount, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.strBufSize[static_cast<std::size_t>(i)], (std::size_t{64} << 20) - 268);
  EXPECT_EQ(freeSortBuffers(&p), 0);
  EXPECT_EQ(s.strPtrs, nullptr);
  EXPECT_EQ(s.strBufCount, 0);
}

TEST_F(SortSetupTest, LaterStringBufferRefusedMeansFewerBuffers) {
  // The pointer block, both line buffers and string buffer 0 are granted at once; every
  // later request is refused, so the sort goes on with one buffer.
  platform::injectFault(Op::Alloc, ENOMEM, "", 4, -1);
  SortParams p = paramsFor("in", "");
  CaptureStd capture;
  ASSERT_EQ(allocSortBuffers(&p), 0);
  EXPECT_EQ(state().strBufCount, 1);
  EXPECT_EQ(capture.err(), "");
  platform::clearFaults();
  freeSortBuffers(&p);
}

TEST_F(SortSetupTest, BuffersShrinkToTheAllocatorsLimit) {
  // 40000 bytes: 4999 line addresses (8 x 4999 + 3 bytes), string buffers of the largest
  // size whose block of size + 136 bytes fits.
  platform::setAllocationLimit(40000);
  SortParams p = paramsFor("in", "");
  ASSERT_EQ(allocSortBuffers(&p), 0);
  EXPECT_EQ(state().maxLines, 4999u);
  EXPECT_EQ(state().strBufCount, 10);
  const std::size_t size = state().strBufSize[0];
  // Here size is 39854: its block takes 39990 bytes, while the next size up, 39988, would need
  // 40124. The last check confirms that it was reached from 64 MiB - 268 in whole steps of 134.
  EXPECT_LE(size + 136, 40000u);
  EXPECT_GT(size + 136 + 134, 40000u);
  EXPECT_EQ(((std::size_t{64} << 20) - 268 - size) % 134, 0u);
  platform::clearFaults();
  freeSortBuffers(&p);
}

struct GuardCase {
  const char* name;
  int buffer;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class StringGuardTest : public SortFixture, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(StringGuardTest, DamagedGuardEndsTheProgram) {
  SortParams p = paramsFor("in", "");
  ASSERT_EQ(allocSortBuffers(&p), 0);
  auto& s = state();
  const auto i = static_cast<std::size_t>(GetParam().buffer);
  // The index is one past the usable size but still inside the block, which is larger than
  // strBufSize; this is the guard byte that the release checks.
  s.strBufs[i][s.strBufSize[i]] = 'X';
  CaptureStd capture;
  try {
    freeSortBuffers(&p);
    ADD_FAILURE() << "the release went on";
  } catch (const platform::ExitRequest& e) {
    EXPECT_EQ(e.status, -1);
  }
  EXPECT_EQ(capture.err(), "failed sanity test 4 in buf " + std::to_string(GetParam().buffer) + "\n");
  // The exit must not cut the release short: the pointer block and all the buffers have to be
  // given up before the exception leaves freeSortBuffers.
  EXPECT_EQ(s.strPtrs, nullptr);
  EXPECT_EQ(s.strBufCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringGuardTest,
                         ::testing::Values(GuardCase{"First", 0}, GuardCase{"Middle", 4},
                                           GuardCase{"Last", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that, at the end of the input, does what the test asks to the module state.
std::function<void()> gAtEnd;
// The end of the input, where the default reader gives 0, is the moment when all lines are in
// memory but the last run is not yet sorted, so a hook can disturb the buffers between reading and
// sorting.
int readerWithHook(platform::File& in, char* slot, unsigned lineLen) {
  int n = defaultReadLine(in, slot, lineLen);
  if (n == 0 && gAtEnd) {
    gAtEnd();
    // Cleared after its first call, so a further read at the end of the input does not repeat the
    // damage.
    gAtEnd = nullptr;
  }
  return n;
}

class IntegrityTest : public SortFixture {
 protected:
  // Drops a hook that never ran or that threw, so it cannot fire in the next test's sort.
  ~IntegrityTest() override { gAtEnd = nullptr; }
  std::string sortWithHook(std::function<void()> hook, int* result, bool* ended) {
    const std::string in = dir_.file("in.txt");
    writeFile(in, "c\na\nb\n");
    SortParams p = paramsFor(in, in);
    p.readLine = readerWithHook;
    gAtEnd = std::move(hook);
    CaptureStd capture;
    *result = sortOrEnd(&p, ended);
    // Holds for every hook, even one that ends the program: the damage is noticed without spoiling
    // the output, which is already complete by then.
    EXPECT_EQ(readFile(in), "a\nb\nc\n");
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(state().strPtrs, nullptr);
    return capture.err();
  }
};

TEST_F(IntegrityTest, DamagedStringGuardDuringASort) {
  int result = 0;
  bool ended = false;
  std::string err = sortWithHook([] { state().strBufs[0][state().strBufSize[0]] = 0; }, &result, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(err, "failed sanity test 4 in buf 0\n");
}

TEST_F(IntegrityTest, DamagedPointerGuardOnlyPrints) {
  int result = -1;
  bool ended = false;
  // The cast gives byte access to the last byte of the pointer block. This one damaged byte is
  // reported by two separate checks, numbers 1 and 3.
  std::string err = sortWithHook(
      [] { reinterpret_cast<unsigned char*>(state().strPtrs)[state().strPtrsSize - 1] = 0; }, &result,
      &ended);
  EXPECT_FALSE(ended);
  // Says something only together with ended being false, since sortOrEnd also gives 0 for a
  // program that ended.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "failed sanity test 1\nfailed sanity test 3\n");
}

TEST_F(IntegrityTest, MovedPointerBlockOnlyPrints) {
  // The line addresses of the run are moved to another array before it is sorted.
  static std::vector<char*> moved;
  int result = -1;
  bool ended = false;
  std::string err = sortWithHook(
      [] {
        auto& s = state();
        // Static storage lets the captureless lambda reach the vector and keeps the array alive
        // after the hook returns, while the sort still works through strPtrs. One slot more than
        // runRecords is copied.
        moved.assign(s.strPtrs, s.strPtrs + s.runRecords + 1);
        s.strPtrs = moved.data();
      },
      &result, &ended);
  EXPECT_FALSE(ended);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(err, "strPtrs modified 1\nstrPtrs modified 2\n");
}

class RemovalFailureTest : public SortFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RemovalFailureTest, ReportedAndTheSortGoesOn) {
  const std::string in = dir_.file("in.txt");
  writeFile(in, "b\na\n");
  SortParams p = paramsFor(in, in, GetParam());
  // Only the removal of the run file is made to fail. The second error is real: the directory
  // still holds S0.TMP, so removing it gives ENOTEMPTY.
  platform::injectFault(Op::Remove, EACCES, "S0.TMP");
  CaptureStd capture;
  ASSERT_EQ(sortFile(&p), 0);
  const std::string prefix = state().tmpPrefix;
  // The prefix ends in "/S", so cutting two characters leaves the private directory's own path.
  const std::string priv = prefix.substr(0, prefix.size() - 2);
  // The same text is expected for both parameter values: quiet does not silence a failed removal,
  // and neither run turns it into a failed sort.
  EXPECT_EQ(capture.err(), "Unable to delete " + prefix + "0.TMP\n" + errorLine(EACCES) +
                               "Unable to delete " + priv + "\n" + errorLine(ENOTEMPTY));
  EXPECT_EQ(readFile(in), "a\nb\n");
  EXPECT_EQ(pd::test::listNames(priv), std::vector<std::string>{"S0.TMP"});
}

INSTANTIATE_TEST_SUITE_P(Cases, RemovalFailureTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Quiet" : "Loud"); });

class StandardOutputFailureTest : public SortFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(StandardOutputFailureTest, FullStandardOutputIsAFailure) {
  const bool quiet = GetParam();
  const std::string in = dir_.file("in.txt");
  writeFile(in, "b\na\n");
  std::string err;
  // The Linux device /dev/full opens normally and refuses writes with ENOSPC, so the failure is a
  // real one, without an injected fault.
  auto out = platform::File::open("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  auto errFile = platform::File::memoryWriter(&err, "standard error");
  platform::redirectStandardStreams(out.get(), errFile.get());
  SortParams p = paramsFor(in, "", quiet);
  bool ended = false;
  int result = sortOrEnd(&p, &ended);
  // The streams must be put back before out and errFile are destroyed at the end of the test, or
  // the platform layer would keep pointers to dead files.
  platform::redirectStandardStreams(nullptr, nullptr);
  // Brings any text still buffered into err before it is compared.
  errFile->flush();
  if (quiet) {
    EXPECT_EQ(result, ENOSPC);
    EXPECT_EQ(err, "");
  } else {
    EXPECT_TRUE(ended);
    EXPECT_EQ(err, writeMsg("/dev/full", ENOSPC));
  }
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StandardOutputFailureTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Quiet" : "Loud"); });

}  // namespace
}  // namespace pd::fsort::test
