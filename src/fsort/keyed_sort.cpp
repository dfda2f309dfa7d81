// The digit sort. Every line gets an entry holding its current digit and its index;
// a range of entries whose earlier digits are all equal is sorted by the current digit
// (a stable radix sort, or a merge sort when small), and each group of equal digits in
// it either goes on to the next digit or, where the digits say no more, is sorted by
// the comparator. Every step is stable, so lines the comparator finds equal keep their
// input order, and the order is the comparator's because the digits agree with it.
//
// On threads, work is handed out from a shared stack (a range to sort, or a stretch of
// small groups to settle): each is done by one thread and no two overlap, so the
// result is the same for any number of threads.
#include "fsort/keyed_sort.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "fsort/parallel_sort.h"
#include "platform/platform.h"

namespace pd::fsort {

namespace {

// The digit in two halves, so that an entry takes 12 bytes, not 16.
struct Entry {
  std::uint32_t high;
  std::uint32_t low;
  std::uint32_t index;  // into the caller's lines
  std::uint64_t digit() const { return std::uint64_t{high} << 32 | low; }
  void setDigit(std::uint64_t d) {
    high = static_cast<std::uint32_t>(d >> 32);
    low = static_cast<std::uint32_t>(d);
  }
};
static_assert(sizeof(Entry) == 12);

inline bool digitBefore(const Entry& a, const Entry& b) { return a.digit() < b.digit(); }
inline bool sameDigit(const Entry& a, const Entry& b) { return a.high == b.high && a.low == b.low; }

// Ranges below this are merge-sorted rather than radix-sorted.
constexpr std::size_t kRadixMin = 256;
constexpr std::size_t kInsertionMax = 12;
// A range of at least this many lines goes to the shared stack, for any thread to take.
constexpr std::size_t kShareMin = 4096;
// How far ahead the digits' lines are fetched into the cache.
constexpr std::size_t kFetchAhead = 16;
// No line is longer than a slot (at most 65535 bytes): a digit function that never
// says "no more" is stopped here and the comparator decides.
constexpr unsigned kMaxDepth = 65536 / kDigitBytes + 2;

template <typename Less>
void insertionSort(Entry* a, std::size_t n, const Less& less) {
  for (std::size_t i = 1; i < n; ++i) {
    const Entry e = a[i];
    std::size_t j = i;
    while (j > 0 && less(e, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = e;
  }
}

// Merges left and right into out; on equal entries the left one comes first.
template <typename Less>
void mergeRanges(const Entry* left, std::size_t nl, const Entry* right, std::size_t nr, Entry* out,
                 const Less& less) {
  std::size_t i = 0, j = 0;
  while (i < nl && j < nr) {
    if (less(right[j], left[i])) {
      *out++ = right[j++];
    } else {
      *out++ = left[i++];
    }
  }
  if (i < nl) std::memcpy(out, left + i, (nl - i) * sizeof(Entry));
  if (j < nr) std::memcpy(out, right + j, (nr - j) * sizeof(Entry));
}

// Sorts src[0..n) stably; the result ends in dst when toDst is set, in src otherwise.
template <typename Less>
void mergeSort(Entry* src, Entry* dst, std::size_t n, bool toDst, const Less& less) {
  if (n <= kInsertionMax) {
    insertionSort(src, n, less);
    if (toDst && n > 0) std::memcpy(dst, src, n * sizeof(Entry));
    return;
  }
  const std::size_t half = n / 2;
  mergeSort(src, dst, half, !toDst, less);
  mergeSort(src + half, dst + half, n - half, !toDst, less);
  if (toDst) {
    mergeRanges(src, half, src + half, n - half, dst, less);
  } else {
    mergeRanges(dst, half, dst + half, n - half, src, less);
  }
}

// Byte k of an entry's digit, k = 0 the lowest.
inline unsigned digitByte(const Entry& e, unsigned k) {
  return k < 4 ? (e.low >> (8 * k)) & 0xFFu : (e.high >> (8 * (k - 4))) & 0xFFu;
}

using Counts = std::array<std::array<std::size_t, 256>, kDigitBytes>;

// Stable least-significant-byte-first radix sort of a[0..n) by digit; tmp[0..n) is
// working space. A byte that is the same in every entry costs no pass.
void radixSort(Entry* a, Entry* tmp, std::size_t n, Counts& counts) {
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < n; ++i) {
    for (unsigned k = 0; k < kDigitBytes; ++k) ++counts[k][digitByte(a[i], k)];
  }
  const Entry first = a[0];
  Entry* from = a;
  Entry* to = tmp;
  for (unsigned k = 0; k < kDigitBytes; ++k) {
    auto& c = counts[k];
    if (c[digitByte(first, k)] == n) continue;
    std::size_t sum = 0;
    for (auto& slot : c) {
      const std::size_t here = slot;
      slot = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[digitByte(from[i], k)]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, n * sizeof(Entry));
}

class DigitSorter {
 public:
  DigitSorter(char** lines, Entry* entries, Entry* scratch, CompareFn compare, DigitFn digit)
      : lines_(lines), entries_(entries), scratch_(scratch), compare_(compare), digit_(digit) {}

  // Fills the digits at `depth` of entries [begin, end).
  void fillDigits(std::size_t begin, std::size_t end, unsigned depth) const {
    const std::size_t offset = std::size_t{depth} * kDigitBytes;
    for (std::size_t i = begin; i < end; ++i) {
      // In sorted order the lines lie all over memory: fetch ahead.
      if (i + 2 * kFetchAhead < end) __builtin_prefetch(&lines_[entries_[i + 2 * kFetchAhead].index]);
      if (i + kFetchAhead < end) __builtin_prefetch(lines_[entries_[i + kFetchAhead].index] + offset);
      std::uint64_t d;
      digit_(lines_[entries_[i].index], depth, &d);
      entries_[i].setDigit(d);
    }
  }

  // Sorts [begin, end), whose digits below `depth` are equal, and whose digits at
  // `depth` are filled. Work of at least kShareMin lines (a group to sort, or a stretch
  // of small groups) is offered to `share` (share(begin, end, depth, stretch) is true
  // when it takes it), the rest done here.
  template <typename Share>
  void sortRange(std::size_t begin, std::size_t end, unsigned depth, Counts& counts, const Share& share) {
    Entry* a = entries_ + begin;
    const std::size_t n = end - begin;
    // Lines that share a long beginning (blanks before a short place, say) give
    // ranges whose digit is the same throughout: they go on to the next digit at once.
    std::size_t same = 1;
    while (same < n && sameDigit(a[same], a[0])) ++same;
    if (same == n) {
      if (n > 1) settleGroup(begin, end, depth, counts, share);
      return;
    }
    if (n >= kRadixMin) {
      radixSort(a, scratch_ + begin, n, counts);
    } else {
      mergeSort(a, scratch_ + begin, n, false, digitBefore);
    }
    settleGroups(begin, end, depth, true, counts, share);
  }

  // Settles every group of [begin, end), which is sorted by the digits at `depth`. With
  // handOut set, stretches of small groups of kShareMin lines or more are offered to
  // `share` (a stretch taken from it is settled with handOut clear, so that it is never
  // offered again).
  template <typename Share>
  void settleGroups(std::size_t begin, std::size_t end, unsigned depth, bool handOut, Counts& counts,
                    const Share& share) {
    const Entry* a = entries_;
    std::size_t pending = begin;  // the small groups from here on are not settled yet
    auto settleSmall = [&](std::size_t from, std::size_t to) {
      for (std::size_t b = from; b < to;) {
        std::size_t e = b + 1;
        while (e < to && sameDigit(a[e], a[b])) ++e;
        if (e - b > 1) settleGroup(b, e, depth, counts, share);
        b = e;
      }
    };
    for (std::size_t b = begin; b < end;) {
      std::size_t e = b + 1;
      while (e < end && sameDigit(a[e], a[b])) ++e;
      if (e - b >= kShareMin) {
        settleSmall(pending, b);
        settleGroup(b, e, depth, counts, share);
        pending = e;
      } else if (handOut && e - pending >= kShareMin) {
        if (!share(pending, e, depth, true)) settleSmall(pending, e);
        pending = e;
      }
      b = e;
    }
    settleSmall(pending, end);
  }

  // A group of equal digits at `depth`: on to the next digit, or to the comparator.
  template <typename Share>
  void settleGroup(std::size_t begin, std::size_t end, unsigned depth, Counts& counts, const Share& share) {
    std::uint64_t d;
    const bool more = depth + 1 < kMaxDepth && digit_(lines_[entries_[begin].index], depth, &d);
    if (!more) {
      compareSort(begin, end);
      return;
    }
    if (end - begin >= kShareMin && share(begin, end, depth + 1, false)) return;
    fillDigits(begin, end, depth + 1);
    sortRange(begin, end, depth + 1, counts, share);
  }

  // Sorts [begin, end) stably by the comparator alone.
  void compareSort(std::size_t begin, std::size_t end) const {
    char** lines = lines_;
    const CompareFn compare = compare_;
    auto less = [lines, compare](const Entry& x, const Entry& y) {
      return compare(&lines[x.index], &lines[y.index]) < 0;
    };
    mergeSort(entries_ + begin, scratch_ + begin, end - begin, false, less);
  }

 private:
  char** lines_;
  Entry* entries_;
  Entry* scratch_;
  CompareFn compare_;
  DigitFn digit_;
};

// Ranges waiting for a thread; the sort is done when none waits and no thread works.
class SharedRanges {
 public:
  // Lines [begin, end): to be sorted from digit `depth` on, or, for a stretch, already
  // sorted by that digit and its groups to be settled.
  struct Range {
    std::size_t begin, end;
    unsigned depth;
    bool stretch;
  };

  // Room for `capacity` waiting ranges at `storage`.
  SharedRanges(Range* storage, std::size_t capacity) : waiting_(storage), capacity_(capacity) {}

  // Adds a range, unless there is no room for it (then false: the caller sorts it).
  bool offer(const Range& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_) return false;
    waiting_[count_++] = r;
    ready_.notify_one();
    return true;
  }

  // Takes a range to sort; false when the sort is done.
  bool take(Range* r) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return count_ > 0 || working_ == 0; });
    if (count_ == 0) return false;
    *r = waiting_[--count_];
    ++working_;
    return true;
  }

  void finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--working_ == 0 && count_ == 0) ready_.notify_all();
  }

  // The first range, taken by the thread that starts the sort before any other runs.
  void startWith(const Range& r) { waiting_[count_++] = r; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  Range* waiting_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  unsigned working_ = 0;
};

}  // namespace

bool digitSortLines(char** lines, std::size_t n, CompareFn compare, DigitFn digit, unsigned threads) {
  if (n < 2) return true;
  if (n > UINT32_MAX) return false;
  platform::Block block = platform::allocate(2 * n * sizeof(Entry), "sort digit entries");
  if (!block) return false;
  Entry* entries = reinterpret_cast<Entry*>(block.get());
  Entry* scratch = entries + n;
  for (std::size_t i = 0; i < n; ++i) entries[i].index = static_cast<std::uint32_t>(i);
  DigitSorter sorter(lines, entries, scratch, compare, digit);
  sorter.fillDigits(0, n, 0);

  threads = std::clamp(threads, 1u, kMaxSortThreads);
  // Waiting ranges hold kShareMin lines at least and no two overlap.
  const std::size_t most = n / kShareMin + 1;
  platform::Block storage;
  if (threads > 1 && n >= kShareMin) {
    storage = platform::allocate(most * sizeof(SharedRanges::Range), "sort ranges");
  }
  if (!storage) {
    Counts counts;
    sorter.sortRange(0, n, 0, counts, [](std::size_t, std::size_t, unsigned, bool) { return false; });
  } else {
    SharedRanges shared(reinterpret_cast<SharedRanges::Range*>(storage.get()), most);
    auto share = [&shared](std::size_t b, std::size_t e, unsigned depth, bool stretch) {
      return shared.offer({b, e, depth, stretch});
    };
    auto work = [&] {
      Counts counts;
      SharedRanges::Range r;
      while (shared.take(&r)) {
        if (r.stretch) {
          sorter.settleGroups(r.begin, r.end, r.depth, false, counts, share);
        } else {
          if (r.depth > 0) sorter.fillDigits(r.begin, r.end, r.depth);
          sorter.sortRange(r.begin, r.end, r.depth, counts, share);
        }
        shared.finished();
      }
    };
    shared.startWith({0, n, 0, false});
    std::array<std::thread, kMaxSortThreads> pool;
    std::array<bool, kMaxSortThreads> started{};
    for (unsigned t = 1; t < threads; ++t) {
      try {
        pool[t] = std::thread(work);
        started[t] = true;
      } catch (...) {
        // No thread (std::system_error) or no memory for its start (std::bad_alloc):
        // the others take its share.
      }
    }
    work();
    for (unsigned t = 1; t < threads; ++t) {
      if (started[t]) pool[t].join();
    }
  }

  // The lines in sorted order, through the scratch space (past the entries, at the
  // first address boundary, the block holds n addresses).
  const std::size_t at = (n * sizeof(Entry) + alignof(char*) - 1) / alignof(char*) * alignof(char*);
  char** sorted = reinterpret_cast<char**>(block.get() + at);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = lines[entries[i].index];
  std::memcpy(lines, sorted, n * sizeof(char*));
  return true;
}

}  // namespace pd::fsort
