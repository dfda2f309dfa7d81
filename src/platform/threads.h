// How many threads a stage of a run may use. State: the processor count a test fixed
// (setProcessorCount), process-wide and atomic. Nothing here ends the run.
#pragma once

#include <cstddef>

namespace pd::platform {

// Most threads any stage of a run uses.
constexpr unsigned kMaxStageThreads = 8;

// A stage of a run that may be spread over threads: the sort of a run, the walk.
struct Stage {
  std::size_t items = 0;        // what the stage works on: lines, individuals
  std::size_t parallelMin = 0;  // a stage of fewer items stays on the calling thread
  // Whether the stage's threads call this layer (open, read, seek, allocate). Injected
  // faults hit calls by their count, which threads would make depend on timing: such a
  // stage stays on the calling thread while faults are armed.
  bool threadsCallPlatform = false;
};

// The threads `stage` may use, the calling thread counted (1: the calling thread
// alone). 1 for a stage of fewer than parallelMin items, for a stage whose threads call
// this layer while faults are armed, and when processorCount() is 0 (unknown) or 1;
// otherwise processorCount(), at most kMaxStageThreads. Never ends the run.
unsigned threadsFor(const Stage& stage);
// The processors the process may run on: the hardware's thread count (0 when it is
// unknown), unless a test fixed the count. Every stage's thread count comes from here.
// Safe on any thread.
unsigned processorCount();
namespace detail {
// What the system says the process may run on: the processors of its CPU affinity
// and, on Linux, no more than its cgroup's CPU quota allows (rounded up); 0 when
// unknown. (environment.cpp, per system.)
unsigned systemProcessorCount();
}  // namespace detail
// Fixes processorCount() at `count`, so that tests can state the threads of any
// machine; clearProcessorCount gives the machine's count again.
void setProcessorCount(unsigned count);
void clearProcessorCount();

}  // namespace pd::platform
