// What the process may use of the system, on POSIX systems: its environment and its
// processors.
#include "platform/process.h"
#include "platform/threads.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

namespace pd::platform {

const char* getEnvironment(const char* name) { return std::getenv(name); }

namespace detail {

namespace {
// The processors a cgroup (v2) CPU quota amounts to, rounded up; 0 for no quota.
unsigned cgroupProcessorLimit() {
  std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r");
  if (f == nullptr) return 0;
  char quota[32] = {};
  long long period = 0;
  const int got = std::fscanf(f, "%31s %lld", quota, &period);
  std::fclose(f);
  if (got != 2 || period <= 0 || quota[0] < '0' || quota[0] > '9') return 0;  // "max"
  const long long q = std::atoll(quota);
  if (q <= 0) return 0;
  return static_cast<unsigned>((q + period - 1) / period);
}
}  // namespace

unsigned systemProcessorCount() {
  unsigned count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned limit = cgroupProcessorLimit();
  if (limit != 0 && (count == 0 || limit < count)) count = limit;
  return count;
}

}  // namespace detail

}  // namespace pd::platform
