// Stable in-memory sort of an array of line addresses under a qsort-style comparator,
// spread over several threads. Lines that compare equal keep their order, so the
// result is the one a stable sequential sort gives, however many threads ran.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <thread>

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

// Runs work(part) for part 0 to parts - 1, on up to `threads` threads (this one
// included; at most kMaxSortThreads), each part on one thread; a thread that cannot be
// started leaves its parts to the others. Returns when every part is done. work is
// called concurrently and must not end the run (no exception may leave it).
template <typename Work>
void onThreads(unsigned threads, unsigned parts, const Work& work) {
  threads = std::min(threads, kMaxSortThreads);
  std::mutex mutex;
  unsigned nextPart = 0;
  auto worker = [&] {
    for (;;) {
      unsigned part;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (nextPart == parts) return;
        part = nextPart++;
      }
      work(part);
    }
  };
  std::array<std::thread, kMaxSortThreads> pool;
  std::array<bool, kMaxSortThreads> started{};
  for (unsigned t = 1; t < threads; ++t) {
    try {
      pool[t] = std::thread(worker);
      started[t] = true;
    } catch (...) {
      // No thread (std::system_error) or no memory for its start (std::bad_alloc):
      // the others take its share.
    }
  }
  worker();
  for (unsigned t = 1; t < threads; ++t) {
    if (started[t]) pool[t].join();
  }
}

}  // namespace pd::fsort
