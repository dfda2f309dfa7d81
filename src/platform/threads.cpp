#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/faults.h"

namespace pd::platform {

namespace {
// The count a test fixed, or -1.
std::atomic<std::int64_t> fixedProcessors{-1};
}  // namespace

unsigned processorCount() {
  const std::int64_t fixed = fixedProcessors.load(std::memory_order_relaxed);
  if (fixed >= 0) return static_cast<unsigned>(fixed);
  // The one place that asks the system how many processors the process has: those it
  // may run on, not merely those the machine has.
  const unsigned allowed = detail::systemProcessorCount();
  return allowed != 0 ? allowed : std::thread::hardware_concurrency();
}

void setProcessorCount(unsigned count) { fixedProcessors.store(count, std::memory_order_relaxed); }
void clearProcessorCount() { fixedProcessors.store(-1, std::memory_order_relaxed); }

unsigned threadsFor(const Stage& stage) {
  if (stage.items < stage.parallelMin) return 1;
  if (stage.threadsCallPlatform && faultsArmed()) return 1;
  return std::clamp(processorCount(), 1u, kMaxStageThreads);
}

}  // namespace pd::platform
