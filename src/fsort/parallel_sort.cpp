#include "fsort/parallel_sort.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>

namespace pd::fsort {

namespace {

constexpr std::size_t kInsertionMax = 12;

inline bool before(CompareFn compare, char* const* a, char* const* b) {
  return compare(a, b) < 0;
}

void insertionSort(char** a, std::size_t n, CompareFn compare) {
  for (std::size_t i = 1; i < n; ++i) {
    char* line = a[i];
    std::size_t j = i;
    while (j > 0 && before(compare, &line, &a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = line;
  }
}

// Merges the sorted ranges left[0..nl) and right[0..nr) into out; on equal lines the
// left one comes first.
void mergeRanges(char* const* left, std::size_t nl, char* const* right, std::size_t nr,
                 char** out, CompareFn compare) {
  std::size_t i = 0, j = 0;
  while (i < nl && j < nr) {
    if (before(compare, &right[j], &left[i])) {
      *out++ = right[j++];
    } else {
      *out++ = left[i++];
    }
  }
  if (i < nl) std::memcpy(out, left + i, (nl - i) * sizeof(char*));
  if (j < nr) std::memcpy(out, right + j, (nr - j) * sizeof(char*));
}

// Sorts src[0..n) stably; the result ends in dst when toDst is set, in src otherwise.
// The other array is working space.
void mergeSort(char** src, char** dst, std::size_t n, bool toDst, CompareFn compare) {
  if (n <= kInsertionMax) {
    insertionSort(src, n, compare);
    if (toDst && n > 0) std::memcpy(dst, src, n * sizeof(char*));
    return;
  }
  const std::size_t half = n / 2;
  mergeSort(src, dst, half, !toDst, compare);
  mergeSort(src + half, dst + half, n - half, !toDst, compare);
  if (toDst) {
    mergeRanges(src, half, src + half, n - half, dst, compare);
  } else {
    mergeRanges(dst, half, dst + half, n - half, src, compare);
  }
}

// How many of the first k lines of the stable merge of left and right come from left.
std::size_t leftShare(char* const* left, std::size_t nl, char* const* right, std::size_t nr,
                      std::size_t k, CompareFn compare) {
  std::size_t lo = k > nr ? k - nr : 0;
  std::size_t hi = std::min(k, nl);
  // Taking i lines from left is too few while left[i] would still come before
  // right[k - i - 1], that is while right[k - i - 1] does not sort below left[i].
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2;
    const std::size_t j = k - i;
    if (!before(compare, &right[j - 1], &left[i])) {
      lo = i + 1;
    } else {
      hi = i;
    }
  }
  return lo;
}

}  // namespace

unsigned sortThreadsFor(std::size_t n) {
  return platform::threadsFor({.items = n, .parallelMin = kParallelSortMin, .threadsCallPlatform = false});
}

void stableSortLines(char** lines, char** scratch, std::size_t n, CompareFn compare,
                     unsigned threads) {
  threads = std::clamp(threads, 1u, kMaxSortThreads);
  if (n < 2 * threads) threads = 1;
  if (threads == 1) {
    mergeSort(lines, scratch, n, false, compare);
    return;
  }

  // Each thread sorts one slice; then neighbouring slices are merged pairwise, level
  // by level, every merge of a level shared out among the threads by output position.
  std::array<std::size_t, kMaxSortThreads + 1> bound{};
  for (unsigned t = 0; t <= threads; ++t) bound[t] = n * t / threads;
  onThreads(threads, threads, [&](unsigned t) {
    mergeSort(lines + bound[t], scratch + bound[t], bound[t + 1] - bound[t], false, compare);
  });

  char** from = lines;
  char** to = scratch;
  unsigned slices = threads;
  std::array<std::size_t, kMaxSortThreads + 1> start = bound;
  while (slices > 1) {
    // Slices 2m and 2m + 1 merge into one; an odd last slice is copied across.
    const unsigned merged = (slices + 1) / 2;
    onThreads(threads, threads, [&](unsigned t) {
      // Part t writes output positions [n t / threads, n (t + 1) / threads).
      const std::size_t outBegin = n * t / threads;
      const std::size_t outEnd = n * (t + 1) / threads;
      for (unsigned m = 0; m < merged; ++m) {
        const std::size_t lBegin = start[2 * m];
        const std::size_t mid = 2 * m + 1 < slices ? start[2 * m + 1] : start[slices];
        const std::size_t rEnd = 2 * m + 1 < slices ? start[2 * m + 2] : start[slices];
        const std::size_t b = std::max(outBegin, lBegin);
        const std::size_t e = std::min(outEnd, rEnd);
        if (b >= e) continue;
        char* const* left = from + lBegin;
        char* const* right = from + mid;
        const std::size_t nl = mid - lBegin;
        const std::size_t nr = rEnd - mid;
        const std::size_t i0 = leftShare(left, nl, right, nr, b - lBegin, compare);
        const std::size_t i1 = leftShare(left, nl, right, nr, e - lBegin, compare);
        const std::size_t j0 = b - lBegin - i0;
        const std::size_t j1 = e - lBegin - i1;
        mergeRanges(left + i0, i1 - i0, right + j0, j1 - j0, to + b, compare);
      }
    });
    std::array<std::size_t, kMaxSortThreads + 1> next{};
    for (unsigned m = 0; m < merged; ++m) next[m] = start[2 * m];
    next[merged] = n;
    start = next;
    slices = merged;
    std::swap(from, to);
  }
  if (from != lines) std::memcpy(lines, from, n * sizeof(char*));
}

}  // namespace pd::fsort
