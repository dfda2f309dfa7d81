// Stable in-memory sort of an array of line addresses under a qsort-style comparator,
// spread over several threads. Lines that compare equal keep their order, so the
// result is the one a stable sequential sort gives, however many threads ran.
#pragma once

#include <cstddef>

#include "fsort/fsort.h"
#include "platform/platform.h"

namespace pd::fsort {

// Most threads a sort uses.
constexpr unsigned kMaxSortThreads = platform::kMaxStageThreads;
// Arrays shorter than this are sorted by one thread.
constexpr std::size_t kParallelSortMin = std::size_t{1} << 16;

// The threads a sort of n lines would use (platform::threadsFor): 1 below
// kParallelSortMin, otherwise the processors, at most kMaxSortThreads. Its threads only
// compare lines, so injected faults do not keep it on one thread. Never ends the run.
unsigned sortThreadsFor(std::size_t n);

// Sorts lines[0..n) stably with compare, using scratch[0..n) as working space, on up
// to `threads` threads (0 or 1: the calling thread alone). A thread that cannot be
// started leaves its share to the calling thread. compare is called concurrently from
// several threads and must not change any state. Returns nothing; never ends the run.
void stableSortLines(char** lines, char** scratch, std::size_t n, CompareFn compare,
                     unsigned threads);

}  // namespace pd::fsort
