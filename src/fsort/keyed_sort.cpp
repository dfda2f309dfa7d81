// The digit sort. Every line gets an entry holding its current digit and its index;
// a range of entries whose earlier digits are all equal is split by the current digit,
// a byte at a time from the highest (a radix sort: in place, or for a range of at
// most kMoveMax entries through a thread's own array), or sorted whole when
// small, and each group of equal digits in it either goes on to the next digit or,
// where the digits say no more, is sorted by the comparator. Entries of equal digits
// and equal lines are ordered by their index, the line's place in the input: whatever
// order the steps in place leave them in, lines the comparator finds equal keep their
// input order, and the order is the comparator's because the digits agree with it. The
// entries are the only working space that grows with the input: 12 bytes a line (and
// each thread's array, up to kMoveMax entries).
//
// An entry names its line by a 32-bit reference. Where the lines lie in a few large
// stretches of memory in input order (as in the sort's string buffers), the reference
// is the stretch and the offset in it, so that a line is reached without a look into
// the caller's array of addresses; otherwise it is the line's index in that array.
// Either way references grow with the input order.
//
// On threads, work is handed out from a shared stack (a range to split or sort): each
// is done by one thread and no two overlap, so the result is the same for any number
// of threads.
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
  std::uint32_t index;  // the line's reference (LineRefs)
  std::uint64_t digit() const { return std::uint64_t{high} << 32 | low; }
  void setDigit(std::uint64_t d) {
    high = static_cast<std::uint32_t>(d >> 32);
    low = static_cast<std::uint32_t>(d);
  }
};
static_assert(sizeof(Entry) == 12);

// Digit first, then the place in the input. A type of its own, not a function's
// address, so that std::sort compares inline.
struct DigitBefore {
  bool operator()(const Entry& a, const Entry& b) const {
    const std::uint64_t da = a.digit(), db = b.digit();
    return da != db ? da < db : a.index < b.index;
  }
};
inline bool sameDigit(const Entry& a, const Entry& b) { return a.high == b.high && a.low == b.low; }

// Where the lines are: references to them and back (see the top of the file).
class LineRefs {
 public:
  // Offsets within a stretch take this many bits, the stretch's number the rest.
  static constexpr unsigned kOffsetBits = 26;
  static constexpr std::size_t kMostStretches = std::size_t{1} << (32 - kOffsetBits);

  // Looks at lines[0..n) in order: stretches where each line lies behind the one before
  // and less than 2^kOffsetBits bytes from the stretch's first line, if there are at
  // most kMostStretches of them; else references are indexes.
  LineRefs(char** lines, std::size_t n) : lines_(lines) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uintptr_t at = address(lines[i]);
      if (count > 0 && at > address(lines[i - 1]) && (at - bases_[count - 1]) >> kOffsetBits == 0) continue;
      if (count == kMostStretches) {
        count = 0;
        break;
      }
      starts_[count] = i;
      bases_[count++] = at;
    }
    stretches_ = count;
  }

  // f(i, the reference of lines[i]) for i in [from, to).
  template <typename F>
  void forEach(std::size_t from, std::size_t to, F&& f) const {
    if (stretches_ == 0) {
      for (std::size_t i = from; i < to; ++i) f(i, static_cast<std::uint32_t>(i));
      return;
    }
    // The stretch that holds line `from`: the last that starts at it or before.
    std::size_t k = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.begin() + stretches_, from) - starts_.begin() - 1);
    for (std::size_t i = from; i < to; ++i) {
      while (k + 1 < stretches_ && starts_[k + 1] == i) ++k;
      f(i, static_cast<std::uint32_t>(k << kOffsetBits | (address(lines_[i]) - bases_[k])));
    }
  }

  // The line a reference names.
  char* line(std::uint32_t ref) const {
    if (stretches_ == 0) return lines_[ref];
    return reinterpret_cast<char*>(bases_[ref >> kOffsetBits] + (ref & kOffsetMask));
  }

 private:
  static constexpr std::uint32_t kOffsetMask = (std::uint32_t{1} << kOffsetBits) - 1;
  static std::uintptr_t address(const char* p) { return reinterpret_cast<std::uintptr_t>(p); }

  char** lines_;
  std::size_t stretches_ = 0;  // 0: references are indexes
  std::array<std::size_t, kMostStretches> starts_{};  // the index of each stretch's first line
  std::array<std::uintptr_t, kMostStretches> bases_{};  // and its address
};

// Ranges below this are sorted whole rather than split byte by byte.
constexpr std::size_t kRadixMin = 16;
// A range of at least this many lines goes to the shared stack, for any thread to take.
constexpr std::size_t kShareMin = 4096;
// A range of at least this many lines is filled and counted by helper threads.
constexpr std::size_t kHelpMin = std::size_t{1} << 17;
// How far ahead the digits' lines are fetched into the cache.
constexpr std::size_t kFetchAhead = 32;
// No line is longer than a slot (at most 65535 bytes): a digit function that never
// says "no more" is stopped here and the comparator decides.
constexpr unsigned kMaxDepth = 65536 / kDigitBytes + 2;
// The highest byte of a digit (bytes are counted from 0, the lowest).
constexpr int kTopByte = static_cast<int>(kDigitBytes) - 1;

// Byte k of an entry's digit, k = 0 the lowest.
inline unsigned digitByte(const Entry& e, int k) {
  return k < 4 ? (e.low >> (8 * k)) & 0xFFu : (e.high >> (8 * (k - 4))) & 0xFFu;
}

// A thread's working space for splitting a range by a byte: the count of each byte
// value, then where its bucket ends, and the next free place in each bucket. It lives
// as long as the thread's work, not in the frame of each split (splits nest as deep as
// the lines are long).
// A range of at most moveMax lines (kMoveMax, or fewer when the sort has fewer lines) is
// split by moving its entries across to `moved` and back, which is quicker than the
// exchanges in place.
constexpr std::size_t kMoveMax = 65536;
struct Buckets {
  std::array<std::size_t, 256> counts;
  std::array<std::size_t, 256> next;
  Entry* moved;
  std::size_t moveMax;
};

// Counts byte k of a[0..n) into counts; returns the bits in which some digit differs
// from the first one's.
std::uint64_t countByte(const Entry* a, std::size_t n, int k, std::array<std::size_t, 256>& counts) {
  counts.fill(0);
  const std::uint32_t high = a[0].high, low = a[0].low;
  std::uint32_t diffHigh = 0, diffLow = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ++counts[digitByte(a[i], k)];
    diffHigh |= a[i].high ^ high;
    diffLow |= a[i].low ^ low;
  }
  return std::uint64_t{diffHigh} << 32 | diffLow;
}

// The highest byte in which the digits of `differ` (countByte's result) differ, -1 when
// none.
inline int highestDifferentByte(std::uint64_t differ) {
  return differ == 0 ? -1 : (63 - __builtin_clzll(differ)) / 8;
}

// Puts a[0..n) in order of byte k, with buckets.counts its counts. Entries of one
// bucket are left in any order.
void splitByByte(Entry* a, std::size_t n, int k, Buckets& buckets) {
  auto& ends = buckets.counts;
  auto& next = buckets.next;
  std::size_t sum = 0;
  for (unsigned b = 0; b < 256; ++b) {
    next[b] = sum;
    sum += ends[b];
    ends[b] = sum;
  }
  if (n <= buckets.moveMax) {
    Entry* moved = buckets.moved;
    for (std::size_t i = 0; i < n; ++i) moved[next[digitByte(a[i], k)]++] = a[i];
    std::memcpy(a, moved, n * sizeof(Entry));
    return;
  }
  for (unsigned b = 0; b < 256; ++b) {
    while (next[b] < ends[b]) {
      Entry e = a[next[b]];
      unsigned eb = digitByte(e, k);
      // Each entry taken out of its place goes to the next free place of its bucket,
      // taking the entry found there, until one belongs where the first was.
      while (eb != b) {
        std::swap(e, a[next[eb]++]);
        eb = digitByte(e, k);
      }
      a[next[b]++] = e;
    }
  }
}

// Where part `part` of `parts` equal parts of n lines starts.
inline std::size_t partStart(std::size_t n, unsigned parts, unsigned part) {
  return n / parts * part + std::min<std::size_t>(part, n % parts);
}

class DigitSorter {
 public:
  // A range of `threads` lines or more is filled and counted on up to `helpers`
  // threads at a time (see fill and count).
  // ties: see digitSortLines (null: none kept).
  DigitSorter(const LineRefs& refs, Entry* entries, CompareFn compare, DigitFn digit, unsigned helpers,
              std::uint8_t* ties)
      : refs_(refs), entries_(entries), compare_(compare), digit_(digit), helpers_(helpers), ties_(ties) {}

  // fillDigits, by parts on helper threads when the range is large: a group that most
  // lines share (blank places, one country) would keep one thread at it while the
  // others wait.
  // Returns what fillDigits returns.
  std::uint64_t fill(std::size_t begin, std::size_t end, unsigned depth, std::uint64_t first) const {
    const std::size_t n = end - begin;
    if (helpers_ < 2 || n < kHelpMin) return fillDigits(begin, end, depth, first);
    const unsigned parts = std::min(helpers_, kMaxSortThreads);
    std::array<std::uint64_t, kMaxSortThreads> partDiffer{};
    onThreads(helpers_, parts, [&](unsigned part) {
      const std::size_t from = begin + partStart(n, parts, part);
      partDiffer[part] = fillDigits(from, begin + partStart(n, parts, part + 1), depth, first);
    });
    return joinDiffer(begin, n, parts, partDiffer);
  }

  // The bits in which some digit of [begin, begin + n) differs from the first one's,
  // from those of `parts` equal parts of it, each measured from its own first digit.
  std::uint64_t joinDiffer(std::size_t begin, std::size_t n, unsigned parts,
                           const std::array<std::uint64_t, kMaxSortThreads>& partDiffer) const {
    std::uint64_t differ = 0;
    for (unsigned part = 0; part < parts; ++part) {
      differ |= partDiffer[part] | (entries_[begin + partStart(n, parts, part)].digit() ^ entries_[begin].digit());
    }
    return differ;
  }

  // countByte over [begin, end) into buckets.counts, by parts on helper threads when
  // the range is large.
  std::uint64_t count(std::size_t begin, std::size_t end, int k, Buckets& buckets) const {
    const std::size_t n = end - begin;
    if (helpers_ < 2 || n < kHelpMin) return countByte(entries_ + begin, n, k, buckets.counts);
    const unsigned parts = std::min(helpers_, kMaxSortThreads);
    std::array<std::array<std::size_t, 256>, kMaxSortThreads> partCounts;
    std::array<std::uint64_t, kMaxSortThreads> partDiffer{};
    onThreads(helpers_, parts, [&](unsigned part) {
      const std::size_t from = begin + partStart(n, parts, part);
      const std::size_t to = begin + partStart(n, parts, part + 1);
      partDiffer[part] = countByte(entries_ + from, to - from, k, partCounts[part]);
    });
    buckets.counts.fill(0);
    for (unsigned part = 0; part < parts; ++part) {
      for (unsigned b = 0; b < 256; ++b) buckets.counts[b] += partCounts[part][b];
    }
    return joinDiffer(begin, n, parts, partDiffer);
  }

  // Fills the digits at `depth` of entries [begin, end), whose lines share digit 0,
  // `first`, when depth > 0. Returns the bits in which some digit differs from the
  // first one's (as countByte does).
  std::uint64_t fillDigits(std::size_t begin, std::size_t end, unsigned depth, std::uint64_t first) const {
    const std::size_t offset = std::size_t{depth} * kDigitBytes;
    std::uint64_t d0 = 0, differ = 0;
    for (std::size_t i = begin; i < end; ++i) {
      // In sorted order the lines lie all over memory: fetch ahead.
      if (i + kFetchAhead < end) {
        const char* ahead = refs_.line(entries_[i + kFetchAhead].index) + offset;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      std::uint64_t d;
      digit_(refs_.line(entries_[i].index), depth, first, &d);
      entries_[i].setDigit(d);
      if (i == begin) d0 = d;
      differ |= d ^ d0;
    }
    return differ;
  }

  // Sorts [begin, end), whose digits below `depth` are equal (digit 0 `first`, when
  // depth > 0), whose digits at `depth` are filled and share their bytes above `byte`.
  // A range of at least kShareMin lines is offered to `share` (share(begin, end, depth,
  // byte, first, fill) is true when it takes it; `fill`: the digits at `depth` are
  // still to be filled), the rest done here.
  template <typename Share>
  void sortRange(std::size_t begin, std::size_t end, unsigned depth, int byte, std::uint64_t first,
                 Buckets& buckets, const Share& share) {
    Entry* a = entries_ + begin;
    const std::size_t n = end - begin;
    if (n < kRadixMin) {
      std::sort(a, a + n, DigitBefore{});
      settleGroups(begin, end, depth, first, buckets, share);
      return;
    }
    // The first count tells which bytes differ at all; a byte that is the same
    // throughout (lines that share a long beginning, blanks before a short place) costs
    // no pass of its own.
    const std::uint64_t differ = count(begin, end, byte, buckets);
    const int k = std::min(highestDifferentByte(differ), byte);
    if (k < 0) {
      // Every byte is the same: one group.
      settleGroup(begin, end, depth, first, buckets, share);
      return;
    }
    if (k != byte) count(begin, end, k, buckets);
    splitAt(begin, end, depth, k, first, buckets, share);
  }

  // sortRange for [begin, end) whose digits at `depth` were just filled, with the bits
  // in which they differ from the first one's: the highest byte that differs is known
  // without a count.
  template <typename Share>
  void sortFilled(std::size_t begin, std::size_t end, unsigned depth, std::uint64_t differ, std::uint64_t first,
                  Buckets& buckets, const Share& share) {
    const int k = highestDifferentByte(differ);
    if (k < 0) {
      settleGroup(begin, end, depth, first, buckets, share);
    } else if (end - begin < kRadixMin) {
      sortRange(begin, end, depth, k, first, buckets, share);
    } else {
      count(begin, end, k, buckets);
      splitAt(begin, end, depth, k, first, buckets, share);
    }
  }

  // The rest of sortRange: [begin, end) has its counts of byte k in buckets.counts, and
  // some of them differ.
  template <typename Share>
  void splitAt(std::size_t begin, std::size_t end, unsigned depth, int k, std::uint64_t first, Buckets& buckets,
               const Share& share) {
    splitByByte(entries_ + begin, end - begin, k, buckets);
    // The buckets are found again by their byte: the counts serve the nested splits.
    for (std::size_t from = begin; from < end;) {
      const unsigned value = digitByte(entries_[from], k);
      std::size_t to = from + 1;
      while (to < end && digitByte(entries_[to], k) == value) ++to;
      if (to - from > 1) {
        if (k == 0) {
          settleGroup(from, to, depth, first, buckets, share);
        } else if (to - from < kShareMin || !share(from, to, depth, k - 1, first, false)) {
          sortRange(from, to, depth, k - 1, first, buckets, share);
        }
      }
      from = to;
    }
  }

  // Settles every group of equal digits of [begin, end), which is in digit order.
  template <typename Share>
  void settleGroups(std::size_t begin, std::size_t end, unsigned depth, std::uint64_t first, Buckets& buckets,
                    const Share& share) {
    const Entry* a = entries_;
    for (std::size_t b = begin; b < end;) {
      std::size_t e = b + 1;
      while (e < end && sameDigit(a[e], a[b])) ++e;
      if (e - b > 1) settleGroup(b, e, depth, first, buckets, share);
      b = e;
    }
  }

  // A group of equal digits at `depth`: on to the next digit, or to the comparator. Two
  // lines are settled by their own digits, without a fill and a sort of the range.
  template <typename Share>
  void settleGroup(std::size_t begin, std::size_t end, unsigned depth, std::uint64_t first, Buckets& buckets,
                   const Share& share) {
    if (depth == 0) first = entries_[begin].digit();
    std::uint64_t d;
    const bool more = depth + 1 < kMaxDepth && digit_(refs_.line(entries_[begin].index), depth, first, &d);
    if (!more) {
      compareSort(begin, end);
      return;
    }
    if (end - begin == 2) {
      settlePair(begin, depth + 1, first);
      return;
    }
    if (end - begin >= kShareMin && share(begin, end, depth + 1, kTopByte, first, true)) return;
    const std::uint64_t differ = fill(begin, end, depth + 1, first);
    sortFilled(begin, end, depth + 1, differ, first, buckets, share);
  }

  // Two lines of equal digits below `depth`: their digits from `depth` on, the two
  // lines at hand, until they differ, else the comparator.
  void settlePair(std::size_t begin, unsigned depth, std::uint64_t first) const {
    Entry& x = entries_[begin];
    Entry& y = entries_[begin + 1];
    const char* a = refs_.line(x.index);
    const char* b = refs_.line(y.index);
    for (; depth < kMaxDepth; ++depth) {
      std::uint64_t da, db;
      const bool more = digit_(a, depth, first, &da);
      digit_(b, depth, first, &db);
      if (da != db) {
        if (db < da) std::swap(x, y);
        return;
      }
      if (!more) break;
    }
    compareSort(begin, begin + 2);
  }

  // Sorts [begin, end) by the comparator, equal lines by their place in the input, and
  // marks every line of it but the first as tied to the one before.
  void compareSort(std::size_t begin, std::size_t end) const {
    const LineRefs& refs = refs_;
    const CompareFn compare = compare_;
    auto less = [&refs, compare](const Entry& x, const Entry& y) {
      char* a = refs.line(x.index);
      char* b = refs.line(y.index);
      const int r = compare(&a, &b);
      return r != 0 ? r < 0 : x.index < y.index;
    };
    if (end - begin == 2) {
      if (less(entries_[begin + 1], entries_[begin])) std::swap(entries_[begin], entries_[begin + 1]);
    } else {
      std::sort(entries_ + begin, entries_ + end, less);
    }
    if (ties_ != nullptr) std::memset(ties_ + begin + 1, 1, end - begin - 1);
  }

 private:
  const LineRefs& refs_;
  Entry* entries_;
  CompareFn compare_;
  DigitFn digit_;
  unsigned helpers_;
  std::uint8_t* ties_;
};

// Ranges waiting for a thread; the sort is done when none waits and no thread works.
class SharedRanges {
 public:
  // Lines [begin, end): their digits at `depth` to be filled (with `fill`), then to be
  // sorted from byte `byte` of that digit down.
  struct Range {
    std::size_t begin, end;
    unsigned depth;
    int byte;
    std::uint64_t first;  // the lines' digit 0, when depth > 0
    bool fill;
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

bool digitSortLines(char** lines, std::size_t n, CompareFn compare, DigitFn digit, unsigned threads,
                    std::uint8_t* ties) {
  if (n < 2) {
    if (ties != nullptr && n == 1) ties[0] = 0;
    return true;
  }
  if (n > UINT32_MAX) return false;
  threads = std::clamp(threads, 1u, kMaxSortThreads);
  // The entries, then each thread's array for the splits of small ranges.
  const std::size_t moveMax = std::min(n, kMoveMax);
  platform::Block block = platform::allocate((n + threads * moveMax) * sizeof(Entry), "sort digit entries");
  if (!block) return false;
  Entry* entries = reinterpret_cast<Entry*>(block.get());
  auto bucketsOf = [entries, n, moveMax](unsigned thread) {
    return Buckets{{}, {}, entries + n + thread * moveMax, moveMax};
  };
  // Waiting ranges hold kShareMin lines at least and no two overlap.
  const std::size_t most = n / kShareMin + 1;
  platform::Block storage;
  if (threads > 1 && n >= kShareMin) {
    storage = platform::allocate(most * sizeof(SharedRanges::Range), "sort ranges");
  }
  if (!storage) threads = 1;
  const LineRefs refs(lines, n);
  DigitSorter sorter(refs, entries, compare, digit, threads, ties);
  // Passes over every line in input order go in equal parts to the threads.
  const unsigned parts = threads == 1 ? 1 : 4 * threads;
  auto partBegin = [n, parts](unsigned part) { return partStart(n, parts, part); };
  std::array<std::uint64_t, 4 * kMaxSortThreads> partDiffer{};
  onThreads(threads, parts, [&](unsigned part) {
    const std::size_t from = partBegin(part), to = partBegin(part + 1);
    refs.forEach(from, to, [entries](std::size_t i, std::uint32_t ref) { entries[i].index = ref; });
    if (ties != nullptr) std::memset(ties + from, 0, to - from);
    partDiffer[part] = sorter.fillDigits(from, to, 0, 0);
  });

  if (threads == 1) {
    Buckets buckets = bucketsOf(0);
    sorter.sortFilled(0, n, 0, partDiffer[0], 0, buckets,
                      [](std::size_t, std::size_t, unsigned, int, std::uint64_t, bool) { return false; });
  } else {
    SharedRanges shared(reinterpret_cast<SharedRanges::Range*>(storage.get()), most);
    auto share = [&shared](std::size_t b, std::size_t e, unsigned depth, int byte, std::uint64_t first, bool fill) {
      return shared.offer({b, e, depth, byte, first, fill});
    };
    shared.startWith({0, n, 0, kTopByte, 0, false});
    onThreads(threads, threads, [&](unsigned thread) {
      Buckets buckets = bucketsOf(thread);
      SharedRanges::Range r;
      while (shared.take(&r)) {
        if (r.fill) {
          const std::uint64_t differ = sorter.fill(r.begin, r.end, r.depth, r.first);
          sorter.sortFilled(r.begin, r.end, r.depth, differ, r.first, buckets, share);
        } else {
          sorter.sortRange(r.begin, r.end, r.depth, r.byte, r.first, buckets, share);
        }
        shared.finished();
      }
    });
  }

  // The lines in sorted order, through the entries themselves: first each entry's
  // line address takes the place of its digit (all of them read before any line slot
  // is written), then the addresses go to the line slots.
  static_assert(sizeof(char*) <= sizeof(Entry));
  unsigned char* bytes = block.get();
  onThreads(threads, parts, [&](unsigned part) {
    for (std::size_t i = partBegin(part), to = partBegin(part + 1); i < to; ++i) {
      char* line = refs.line(entries[i].index);
      std::memcpy(bytes + i * sizeof(Entry), &line, sizeof line);
    }
  });
  onThreads(threads, parts, [&](unsigned part) {
    for (std::size_t i = partBegin(part), to = partBegin(part + 1); i < to; ++i) {
      std::memcpy(&lines[i], bytes + i * sizeof(Entry), sizeof(char*));
    }
  });
  return true;
}

}  // namespace pd::fsort
