// How many threads a stage may use: the processors, at most eight, and one thread for a
// stage below its minimum size and for a stage whose threads call the platform layer
// while faults are armed.
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <ostream>

#include "platform/platform.h"

namespace pd::platform {
namespace {

// Gives the machine's processor count back and disarms faults when the scope ends.
struct ThreadsScope {
  ~ThreadsScope() {
    clearProcessorCount();
    clearFaults();
  }
};

enum class Arming { None, Fault, AllocationLimit };

struct ThreadsCase {
  const char* name;
  unsigned processors;
  std::size_t items;
  std::size_t parallelMin;
  bool threadsCallPlatform;
  Arming arming;
  unsigned expected;
};
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ThreadsFor : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(ThreadsFor, GivesTheThreadsTheStageMayUse) {
  const ThreadsCase& c = GetParam();
  ThreadsScope scope;
  setProcessorCount(c.processors);
  // A fault on a path no call uses still arms the layer.
  if (c.arming == Arming::Fault) injectFault(Op::Read, EIO, "no-such-file-of-the-test");
  if (c.arming == Arming::AllocationLimit) setAllocationLimit(std::size_t{1} << 40);
  ASSERT_EQ(faultsArmed(), c.arming != Arming::None);
  EXPECT_EQ(threadsFor({.items = c.items, .parallelMin = c.parallelMin,
                        .threadsCallPlatform = c.threadsCallPlatform}),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ThreadsFor,
    ::testing::Values(
        ThreadsCase{"below_its_minimum", 8, 99, 100, false, Arming::None, 1},
        ThreadsCase{"at_its_minimum", 8, 100, 100, false, Arming::None, 8},
        ThreadsCase{"empty_stage_without_minimum", 4, 0, 0, false, Arming::None, 4},
        ThreadsCase{"processors_unknown", 0, 1000, 100, false, Arming::None, 1},
        ThreadsCase{"one_processor", 1, 1000, 100, true, Arming::None, 1},
        ThreadsCase{"two_processors", 2, 1000, 100, true, Arming::None, 2},
        ThreadsCase{"seven_processors", 7, 1000, 100, false, Arming::None, 7},
        ThreadsCase{"more_processors_than_the_cap", 64, 1000, 100, false, Arming::None, 8},
        ThreadsCase{"fault_armed_platform_stage", 8, 1000, 100, true, Arming::Fault, 1},
        ThreadsCase{"limit_armed_platform_stage", 8, 1000, 100, true, Arming::AllocationLimit, 1},
        ThreadsCase{"fault_armed_stage_that_only_computes", 8, 1000, 100, false, Arming::Fault, 8},
        ThreadsCase{"fault_armed_below_its_minimum", 8, 10, 100, false, Arming::Fault, 1}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(__linux__)
// A process pinned to fewer processors than the machine has (taskset, a container's
// CPU set) counts only those: threads beyond them would only wait for each other.
TEST(ProcessorCount, CountsOnlyTheProcessorsTheProcessMayRunOn) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = processorCount();
  const unsigned threads = threadsFor(Stage{.items = 1000, .parallelMin = 100});
  ::sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(threads, 1u);
  EXPECT_LE(processorCount(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif

}  // namespace
}  // namespace pd::platform
