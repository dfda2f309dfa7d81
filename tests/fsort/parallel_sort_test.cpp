// The multi-threaded in-memory sort of line addresses: whatever the number of lines and
// threads, the result is the order a stable sequential sort gives (lines that compare
// equal keep their order), and a large run of a whole file sort comes out the same
// whether the threads get their scratch array or not.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fsort/parallel_sort.h"
#include "sort_fixture.h"

namespace pd::fsort::test {
namespace {

using pd::test::CaptureStd;
using pd::test::readFile;
using pd::test::writeFile;

// ------------------------------------------------------------------ comparators

const char* lineAt(const void* slot) { return *static_cast<char* const*>(slot); }

// Only the first two characters count (lines that differ later are equal).
int firstTwo(const void* a, const void* b) {
  const int r = std::strncmp(lineAt(a), lineAt(b), 2);
  return (r > 0) - (r < 0);
}

int firstTwoDescending(const void* a, const void* b) { return -firstTwo(a, b); }

// Whole lines, capitals 'A' to 'Z' taken as small letters, unsigned bytes otherwise.
int caseless(const void* a, const void* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int{c}; };
  const auto* p = reinterpret_cast<const unsigned char*>(lineAt(a));
  const auto* q = reinterpret_cast<const unsigned char*>(lineAt(b));
  for (;; ++p, ++q) {
    const int x = fold(*p), y = fold(*q);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// Whether a comparison ran on a thread other than the one that started the sort.
std::thread::id callerThread;
std::atomic<bool> comparedOffCaller{false};

void watchThreads() {
  callerThread = std::this_thread::get_id();
  comparedOffCaller.store(false);
}

void noteThread() {
  if (std::this_thread::get_id() != callerThread && !comparedOffCaller.load(std::memory_order_relaxed)) {
    comparedOffCaller.store(true, std::memory_order_relaxed);
  }
}

// Compares the first four characters (the key of the file lines below) and notes the
// thread it runs on.
int keyWatchingThreads(const void* a, const void* b) {
  noteThread();
  const int r = std::strncmp(lineAt(a), lineAt(b), 4);
  return (r > 0) - (r < 0);
}

int firstTwoWatchingThreads(const void* a, const void* b) {
  noteThread();
  return firstTwo(a, b);
}

// ------------------------------------------------------------------ inputs

using MakeLine = std::string (*)(std::mt19937& rng, std::size_t i);

// Four keys under firstTwo, every line different after them.
std::string tiedPrefix(std::mt19937& rng, std::size_t i) {
  std::string s(2, 'a');
  for (char& c : s) c = "ab"[rng() % 2];
  return s + "#" + std::to_string(i);
}

// One key under firstTwo for every line.
std::string sameKey(std::mt19937& /*rng*/, std::size_t i) { return "zz" + std::to_string(i); }

// Three words in letters of random case: equal under caseless, different bytes.
std::string mixedCase(std::mt19937& rng, std::size_t /*i*/) {
  static const char* const kWords[] = {"oslo", "paris", "rome_"};
  std::string s = kWords[rng() % 3];
  for (char& c : s) {
    if (c >= 'a' && c <= 'z' && rng() % 2) c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Few distinct texts, each many times: identical lines at different addresses.
std::string fewDistinct(std::mt19937& rng, std::size_t /*i*/) {
  static const char* const kTexts[] = {"b", "a", "ab", "", "c"};
  return kTexts[rng() % 5];
}

// Random texts of 1 to 8 bytes over the whole byte range (no NUL).
std::string wide(std::mt19937& rng, std::size_t /*i*/) {
  std::string s(1 + rng() % 8, 'x');
  for (char& c : s) c = static_cast<char>(1 + rng() % 255);
  return s;
}

enum class Arrangement { AsMade, Sorted, Reversed };

struct Case {
  const char* name;
  MakeLine make;
  Arrangement arrangement;
  CompareFn compare;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"TiedPrefixRandom", tiedPrefix, Arrangement::AsMade, firstTwo},
    {"TiedPrefixAlreadySorted", tiedPrefix, Arrangement::Sorted, firstTwo},
    {"TiedPrefixReversed", tiedPrefix, Arrangement::Reversed, firstTwo},
    {"TiedPrefixDescending", tiedPrefix, Arrangement::AsMade, firstTwoDescending},
    {"DescendingOnAscendingInput", tiedPrefix, Arrangement::Reversed, firstTwoDescending},
    {"AllKeysEqual", sameKey, Arrangement::AsMade, firstTwo},
    {"CaselessTies", mixedCase, Arrangement::AsMade, caseless},
    {"CaselessTiesReversed", mixedCase, Arrangement::Reversed, caseless},
    {"IdenticalLinesByteOrder", fewDistinct, Arrangement::AsMade, defaultCompare},
    {"RandomBytes", wide, Arrangement::AsMade, defaultCompare},
    {"RandomBytesAlreadySorted", wide, Arrangement::Sorted, defaultCompare},
};

// The order std::stable_sort gives under the same comparator.
std::vector<char*> stableOrder(std::vector<char*> lines, CompareFn compare) {
  std::stable_sort(lines.begin(), lines.end(),
                   [compare](char* a, char* b) { return compare(&a, &b) < 0; });
  return lines;
}

// Lines and their addresses, arranged as the case asks.
struct Input {
  std::vector<std::string> texts;
  std::vector<char*> order;
};

Input makeInput(const Case& c, std::size_t n, unsigned seed) {
  Input in;
  std::mt19937 rng(seed);
  in.texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) in.texts.push_back(c.make(rng, i));
  for (auto& t : in.texts) in.order.push_back(t.data());
  if (c.arrangement != Arrangement::AsMade) in.order = stableOrder(in.order, c.compare);
  if (c.arrangement == Arrangement::Reversed) std::reverse(in.order.begin(), in.order.end());
  return in;
}

// Equal address arrays, or where they first differ and the texts found there.
::testing::AssertionResult sameAddresses(const std::vector<char*>& got, const std::vector<char*>& want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  }
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  if (diff.first == got.end()) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(diff.first - got.begin());
  return ::testing::AssertionFailure() << "first difference at " << at << " of " << got.size()
                                       << ": got \"" << *diff.first << "\", want \"" << *diff.second
                                       << "\"";
}

// Equal texts, or the first byte where they differ.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
  return ::testing::AssertionFailure() << got.size() << " bytes for " << want.size()
                                       << ", first difference at byte " << at << ": got \""
                                       << got.substr(static_cast<std::size_t>(at), 20) << "\", want \""
                                       << want.substr(static_cast<std::size_t>(at), 20) << "\"";
}

// Sorts a copy of `order` with stableSortLines, with one guard slot on either side of
// both arrays, and returns the result; guard slots that changed are reported.
std::vector<char*> sortedByThreads(const std::vector<char*>& order, CompareFn compare, unsigned threads) {
  static char guardText[] = "guard";
  char* const guard = guardText;
  const std::size_t n = order.size();
  std::vector<char*> lines(n + 2, guard);
  std::vector<char*> scratch(n + 2, guard);
  std::copy(order.begin(), order.end(), lines.begin() + 1);
  stableSortLines(lines.data() + 1, scratch.data() + 1, n, compare, threads);
  EXPECT_EQ(lines.front(), guard) << "slot before the lines written";
  EXPECT_EQ(lines.back(), guard) << "slot after the lines written";
  EXPECT_EQ(scratch.front(), guard) << "slot before the scratch array written";
  EXPECT_EQ(scratch.back(), guard) << "slot after the scratch array written";
  return {lines.begin() + 1, lines.end() - 1};
}

// 0 and 12 lie outside 1 .. kMaxSortThreads; odd counts leave an odd slice over at some
// merge level.
const unsigned kThreadCounts[] = {0, 1, 2, 3, 5, 7, 8, 12};

// Sizes for every thread count: none or one line, the insertion sort's limit, odd and
// even sizes, and a large array with uneven slices.
const std::size_t kSizes[] = {0, 1, 2, 3, 12, 13, 100, 257, 1001, 200003};

// Sizes around the points where the work of `threads` threads is split: fewer than two
// lines per thread, exactly two, and slices of 12 and 13 lines.
std::vector<std::size_t> splitSizesFor(unsigned threads) {
  const std::size_t t = std::clamp(threads, 1u, kMaxSortThreads);
  return {2 * t - 1, 2 * t, 2 * t + 1, 12 * t, 12 * t + 1};
}

class StableSortLinesTest : public ::testing::TestWithParam<Case> {};

TEST_P(StableSortLinesTest, MatchesStableSortForEverySizeAndThreadCount) {
  const Case& c = GetParam();
  auto check = [&c](std::size_t n, const std::vector<unsigned>& threadCounts) {
    const Input in = makeInput(c, n, static_cast<unsigned>(n * 31 + 7));
    const std::vector<char*> want = stableOrder(in.order, c.compare);
    for (unsigned threads : threadCounts) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << n << " lines, " << threads << " threads");
      EXPECT_TRUE(sameAddresses(sortedByThreads(in.order, c.compare, threads), want));
    }
  };
  const std::vector<unsigned> all(std::begin(kThreadCounts), std::end(kThreadCounts));
  for (std::size_t n : kSizes) check(n, all);
  for (unsigned threads : kThreadCounts) {
    for (std::size_t n : splitSizesFor(threads)) check(n, {threads});
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StableSortLinesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every default thread made from now on asks for a stack no system grants, so that no
// thread can be started; the previous default comes back at the end of the scope.
class UnstartableThreads {
 public:
  UnstartableThreads() {
    saved_ = ::pthread_getattr_default_np(&previous_) == 0;
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    set_ = saved_ && ::pthread_attr_setstacksize(&attr, std::size_t{1} << 50) == 0 &&
           ::pthread_setattr_default_np(&attr) == 0;
    ::pthread_attr_destroy(&attr);
  }
  ~UnstartableThreads() {
    if (set_) ::pthread_setattr_default_np(&previous_);
    if (saved_) ::pthread_attr_destroy(&previous_);
  }
  UnstartableThreads(const UnstartableThreads&) = delete;
  UnstartableThreads& operator=(const UnstartableThreads&) = delete;

  // Whether starting a thread now really fails.
  bool inForce() const {
    if (!set_) return false;
    try {
      std::thread probe([] {});
      probe.join();
      return false;
    } catch (const std::system_error&) {
      return true;
    }
  }

 private:
  pthread_attr_t previous_{};
  bool saved_ = false;
  bool set_ = false;
};

TEST(StableSortLinesThreadsTest, ThreadsThatCannotStartLeaveTheirShareToTheCaller) {
  const Case c{"TiedPrefixRandom", tiedPrefix, Arrangement::AsMade, firstTwo};
  const Input in = makeInput(c, 50001, 7);
  const std::vector<char*> want = stableOrder(in.order, firstTwo);

  std::vector<char*> got;
  {
    UnstartableThreads noThreads;
    if (!noThreads.inForce()) GTEST_SKIP() << "threads cannot be made to fail here";
    watchThreads();
    got = sortedByThreads(in.order, firstTwoWatchingThreads, kMaxSortThreads);
  }
  EXPECT_FALSE(comparedOffCaller.load()) << "no other thread should have run";
  EXPECT_TRUE(sameAddresses(got, want));

  // The same sort with threads to be had.
  watchThreads();
  EXPECT_TRUE(sameAddresses(sortedByThreads(in.order, firstTwoWatchingThreads, kMaxSortThreads), want));
  EXPECT_TRUE(comparedOffCaller.load()) << "the slices should have been sorted on several threads";
}

// A run of kParallelSortMin lines or more gets a thread per processor, at most
// kMaxSortThreads; its threads only compare, so injected faults leave them to it (a
// refused scratch array is then what keeps a run on one thread).
TEST(SortThreadsFor, LargeRunsGetAThreadPerProcessorEvenWithFaultsArmed) {
  struct Row {
    unsigned processors;
    std::size_t lines;
    bool faultsArmed;
    unsigned expected;
  };
  for (const Row& row : {Row{4, kParallelSortMin, false, 4}, Row{4, kParallelSortMin - 1, false, 1},
                         Row{64, kParallelSortMin, false, kMaxSortThreads}, Row{1, kParallelSortMin, false, 1},
                         Row{4, kParallelSortMin, true, 4}}) {
    SCOPED_TRACE(std::to_string(row.processors) + " processors, " + std::to_string(row.lines) +
                 " lines" + (row.faultsArmed ? ", faults armed" : ""));
    platform::setProcessorCount(row.processors);
    if (row.faultsArmed) platform::injectFault(platform::Op::Read, EIO, "no-such-file-of-the-test");
    EXPECT_EQ(sortThreadsFor(row.lines), row.expected);
    platform::clearFaults();
  }
  platform::clearProcessorCount();
}

// ------------------------------------------------------------------ whole file sorts

class ParallelRunTest : public SortFixture {
 protected:
  // More lines than a run needs to be sorted by several threads; keys "k000" to "k499"
  // (about 130 lines each), each line numbered after its key in input order.
  static constexpr std::size_t kLines = kParallelSortMin + 4321;

  void SetUp() override {
    std::mt19937 rng(20240611);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kLines; ++i) {
      char text[40];
      std::snprintf(text, sizeof text, "k%03u line %06zu\n", static_cast<unsigned>(rng() % 500), i);
      lines.push_back(text);
      input_ += text;
    }
    // Equal keys in input order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return a.compare(0, 4, b, 0, 4) < 0; });
    for (const auto& l : lines) expected_ += l;
  }

  // Sorts the input file by key into a separate file and returns what it holds. One
  // string buffer, so that the allocations are the pointer block, the two line
  // buffers, string buffer 0 and then the run's scratch array.
  std::string sortByKey() {
    const std::string in = dir_.file("in.txt");
    const std::string out = dir_.file("out.txt");
    writeFile(in, input_);
    SortParams p = paramsFor(in, out);
    p.compare = keyWatchingThreads;
    state().maxStrBufs = 1;
    CaptureStd capture;
    watchThreads();
    EXPECT_EQ(sortFile(&p), 0);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
    EXPECT_TRUE(leftovers().empty());
    return readFile(out);
  }

  std::string input_;
  std::string expected_;
};

TEST_F(ParallelRunTest, LargeRunKeepsEqualKeysInInputOrder) {
  EXPECT_TRUE(sameBytes(sortByKey(), expected_));
  if (sortThreadsFor(kLines) > 1) {
    EXPECT_TRUE(comparedOffCaller.load()) << "the run should have been sorted on several threads";
  }
}

TEST_F(ParallelRunTest, RefusedScratchArrayGivesTheSameBytes) {
  // Allocation 4 (counted from 0) is the scratch array of the one run.
  platform::injectFault(platform::Op::Alloc, ENOMEM, "", 4, 1);
  EXPECT_TRUE(sameBytes(sortByKey(), expected_));
  EXPECT_FALSE(comparedOffCaller.load()) << "without its scratch array the run is sorted by the caller alone";
}

}  // namespace
}  // namespace pd::fsort::test
