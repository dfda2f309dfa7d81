// The sort's memory and its first phase: lines are read straight into the string
// buffers, their addresses sorted in memory, and every full memory load written as one
// sorted run to a numbered temporary file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "fsort/fsort_internal.h"
#include "fsort/heapdump.h"
#include "fsort/keyed_sort.h"
#include "fsort/parallel_sort.h"

namespace pd::fsort {

namespace {

unsigned char* bytesOf(char** p) { return reinterpret_cast<unsigned char*>(p); }

// How many lines ahead writeRun fetches.
constexpr std::size_t kWriteAhead = 16;

void startRun() {
  auto& s = state();
  s.ties = nullptr;
  s.runRecords = 0;
  s.curStrBuf = 0;
  s.curStrBufUsed = 0;
  s.strPtrs[0] = reinterpret_cast<char*>(s.strBufs[0].get());
  s.strPtrs[1] = nullptr;
}

// The bytes of the pointer block behind the run's n addresses and the next slot's: 0
// when the run's addresses are not in the block.
std::size_t spareBytes(std::size_t n) {
  const auto& s = state();
  if (bytesOf(s.strPtrs) != s.strPtrsBlock.get() || s.maxLines < n + 2) return 0;
  return (s.maxLines - n - 2) * sizeof(char*);
}

bool runFull() {
  const auto& s = state();
  if (s.runRecords + 1 >= s.maxLines) return true;
  if (s.curStrBuf >= s.strBufCount) return true;
  return s.curStrBuf == s.strBufCount - 1 &&
         s.curStrBufUsed + s.lineLen + 10 >= s.strBufSize[static_cast<std::size_t>(s.curStrBuf)];
}

// With digits, most lines are ordered by integer compares (see keyed_sort.h); without
// them, or when the digits' working space is refused, a large run is sorted by several
// threads with a scratch array of its own, and a small one, or one whose scratch array
// is refused, on this thread. Both keep lines that
// compare equal in the order they were read (the C library's qsort leaves their order
// open, and may change it when memory is short), so the output never depends on the
// memory or the threads a sort had.
void sortRun(const SortParams* params) {
  auto& s = state();
  const unsigned threads = sortThreadsFor(s.runRecords);
  s.ties = nullptr;
  if (params->digit != nullptr) {
    // The ties go behind the run's addresses, the next slot's and the marks of
    // markKeptLines (2 bytes a line), where the pointer block has room for them.
    const std::size_t n = s.runRecords;
    std::uint8_t* ties = nullptr;
    if (spareBytes(n) >= 3 * n) {
      ties = reinterpret_cast<std::uint8_t*>(s.strPtrs + n + 2) + 2 * n;
    }
    if (digitSortLines(s.strPtrs, n, params->compare, params->digit, threads, ties)) {
      s.ties = ties;
      return;
    }
  }
  if (threads > 1) {
    if (platform::Block scratch = platform::allocate(s.runRecords * sizeof(char*))) {
      stableSortLines(s.strPtrs, reinterpret_cast<char**>(scratch.get()), s.runRecords,
                      params->compare, threads);
      return;
    }
  }
  const CompareFn compare = params->compare;
  std::stable_sort(s.strPtrs, s.strPtrs + s.runRecords,
                   [compare](char* const& a, char* const& b) { return compare(&a, &b) < 0; });
}

}  // namespace

namespace {

// The largest block of sizes bytes(0) < bytes(1) < ... < bytes(most) that is granted,
// with its k in *chosen; null when even bytes(0) is refused (errno set). The largest is
// asked for first; after a refusal the one between the largest known to be granted and
// the smallest refused is asked for, so that a refusal costs a few dozen requests, not
// one per size. (Asking size after size down from the top, millions of them, would
// hold a run for minutes where memory is short.)
template <typename Bytes>
platform::Block largestGranted(std::size_t most, Bytes bytes, const char* what, std::size_t* chosen) {
  platform::Block best = platform::allocate(bytes(most), what);
  if (best) {
    *chosen = most;
    return best;
  }
  int refusal = errno;
  std::size_t refused = most;  // the smallest k known to be refused
  std::size_t granted = 0;     // with `found`: the largest k known to be granted
  bool found = false;
  while (found ? refused - granted > 1 : refused > 0) {
    const std::size_t from = found ? granted + 1 : 0;
    const std::size_t k = from + (refused - from) / 2;
    if (platform::Block block = platform::allocate(bytes(k), what)) {
      best = std::move(block);
      granted = k;
      found = true;
    } else {
      refusal = errno;
      refused = k;
    }
  }
  if (!found) errno = refusal;
  *chosen = granted;
  return best;
}

}  // namespace

int allocSortBuffers(SortParams* params) {
  auto& s = state();
  releaseBuffers();
  if (params->lineLen == 0) params->lineLen = kDefaultLineLen;
  // A slot must hold at least one character besides its newline and terminator, or
  // lines written to a temporary file would not read back as they were written.
  if (params->lineLen < kMinLineLen) params->lineLen = kMinLineLen;
  if (params->compare == nullptr) params->compare = defaultCompare;
  if (params->compare == defaultCompare && params->digit == nullptr) params->digit = defaultDigit;
  if (params->dupCompare == nullptr) params->dupCompare = defaultCompare;
  if (params->readLine == nullptr) params->readLine = defaultReadLine;
  if (params->writeLine == nullptr) params->writeLine = defaultWriteLine;
  s.writeMode = params->binary ? "wb" : "w";
  s.readMode = params->binary ? "rb" : "r";
  s.runRecords = 0;
  s.tmpFileNumber = 0;
  s.curStrBuf = 0;
  s.curStrBufUsed = 0;
  s.strBufCount = 0;
  s.lineLen = params->lineLen;
  const std::size_t lineLen = params->lineLen;

  // Pointer block: the largest that is granted, of kMinLines lines at least.
  const std::size_t topLines = std::max(s.startLines, kMinLines);
  std::size_t lines = 0;
  s.strPtrsBlock = largestGranted(
      topLines - kMinLines, [&](std::size_t k) { return sizeof(char*) * (kMinLines + k) + 3; },
      "sort pointer block", &lines);
  if (s.strPtrsBlock) {
    s.maxLines = kMinLines + lines;
    s.strPtrsSize = sizeof(char*) * s.maxLines + 2;
  }
  if (!s.strPtrsBlock) {
    int err = errno;
    s.maxLines = kMinLines;
    s.strPtrsSize = sizeof(char*) * s.maxLines + 2;
    if (params->quiet) {
      abandonSort(true);
      return err == 0 ? ENOMEM : err;
    }
    platform::stdErr().print("Unable to allocate pointer buf for %zu bytes, %zu lines\n",
                             s.strPtrsSize, s.maxLines);
    platform::printErrorNumber(err);
    heapDump("fsort", kHeapDumpLine);
    abandonSort(false);
    platform::exitProcess(-1);
  }
  s.strPtrs = reinterpret_cast<char**>(s.strPtrsBlock.get());

  s.readBuf1Block = platform::allocate(lineLen + 1);
  if (!s.readBuf1Block) {
    return failStep(params, errno, "Unable to allocate readBuf1 of %zu bytes", lineLen);
  }
  s.readBuf1 = reinterpret_cast<char*>(s.readBuf1Block.get());
  s.readBuf2Block = platform::allocate(lineLen + 1);
  if (!s.readBuf2Block) {
    return failStep(params, errno, "Unable to allocate readBuf2 of %zu bytes", lineLen);
  }
  s.readBuf2 = reinterpret_cast<char*>(s.readBuf2Block.get());

  // String buffers, largest first. A size is only lowered, by lineLen at a time, while
  // it is above the floor and the lower size still holds one whole slot.
  const int most = std::clamp(s.maxStrBufs, 1, kMaxStrBufs);
  const std::size_t top = std::max(s.stringBufTop, kStringBufFloor + 2 * lineLen) - 2 * lineLen;
  std::size_t lowerings = 0;
  for (std::size_t size = top; size > kStringBufFloor && size - lineLen >= lineLen + 3; size -= lineLen) {
    ++lowerings;
  }
  for (int i = 0; i < most; ++i) {
    char what[32];
    std::snprintf(what, sizeof what, "sort string buffer %d", i);
    std::size_t k = 0;
    platform::Block block = largestGranted(
        lowerings, [&](std::size_t j) { return top - (lowerings - j) * lineLen + 2 + lineLen; }, what, &k);
    const std::size_t size = top - (lowerings - k) * lineLen;
    if (!block) {
      if (s.strBufCount > 0) break;
      return failStep(params, errno, "Unable to allocate string buf of %zu bytes", top - lowerings * lineLen);
    }
    block[size] = kGuard;
    s.strBufs[static_cast<std::size_t>(i)] = std::move(block);
    s.strBufSize[static_cast<std::size_t>(i)] = size;
    ++s.strBufCount;
  }

  bytesOf(s.strPtrs)[s.strPtrsSize - 1] = kGuard;
  s.strPtrsCheck = s.strPtrs;
  s.strPtrs[0] = reinterpret_cast<char*>(s.strBufs[0].get());
  s.strPtrs[1] = nullptr;
  return 0;
}

int freeSortBuffers(SortParams* /*params*/) {
  auto& s = state();
  auto& err = platform::stdErr();
  if (s.strPtrs != nullptr) {
    if (s.strPtrs != s.strPtrsCheck) err.print("strPtrs modified 2\n");
    if (s.strPtrsCheck != nullptr && bytesOf(s.strPtrsCheck)[s.strPtrsSize - 1] != kGuard) {
      err.print("failed sanity test 3\n");
    }
  }
  s.readBuf1Block.reset();
  s.readBuf2Block.reset();
  s.readBuf1 = nullptr;
  s.readBuf2 = nullptr;
  s.strPtrsBlock.reset();
  s.strPtrs = nullptr;
  s.ties = nullptr;
  s.strPtrsCheck = nullptr;
  for (int i = 0; i < s.strBufCount; ++i) {
    auto& block = s.strBufs[static_cast<std::size_t>(i)];
    if (block[s.strBufSize[static_cast<std::size_t>(i)]] != kGuard) {
      err.print("failed sanity test 4 in buf %d\n", i);
      releaseBuffers();
      platform::exitProcess(-1);
    }
    block.reset();
  }
  releaseBuffers();
  return 0;
}

void storeLine(std::size_t index, int length) {
  auto& s = state();
  const std::size_t step = static_cast<std::size_t>(length) + 2;
  char* next = s.strPtrs[index] + step;
  s.curStrBufUsed += step;
  if (s.curStrBufUsed + s.lineLen + 2 >= s.strBufSize[static_cast<std::size_t>(s.curStrBuf)]) {
    ++s.curStrBuf;
    s.curStrBufUsed = 0;
    next = s.curStrBuf < s.strBufCount
               ? reinterpret_cast<char*>(s.strBufs[static_cast<std::size_t>(s.curStrBuf)].get())
               : nullptr;
  }
  s.strPtrs[index + 1] = next;
}

std::uint16_t* markKeptLines(const SortParams* params) {
  auto& s = state();
  const std::size_t n = s.runRecords;
  const unsigned threads = sortThreadsFor(n);
  if (threads < 2 || spareBytes(n) < n * sizeof(std::uint16_t)) return nullptr;
  auto* marks = reinterpret_cast<std::uint16_t*>(s.strPtrs + n + 2);
  char** lines = s.strPtrs;
  const unsigned parts = 4 * threads;
  onThreads(threads, parts, [&](unsigned part) {
    const std::size_t from = n / parts * part + std::min<std::size_t>(part, n % parts);
    const std::size_t to = n / parts * (part + 1) + std::min<std::size_t>(part + 1, n % parts);
    for (std::size_t i = from; i < to; ++i) {
      marks[i] = keptLineDropped(params, nullptr, i) ? kDropped : static_cast<std::uint16_t>(std::strlen(lines[i]));
    }
  });
  return marks;
}

namespace {

// Hands each kept line of the sorted run to take(line, length) in order, passing over a
// line equal to the one before when duplicates are dropped (by the marks of
// markKeptLines when there are marks); false as soon as take returns false.
template <typename Take>
bool forEachKeptLine(const SortParams* params, const std::uint16_t* marks, Take&& take) {
  auto& s = state();
  for (std::size_t i = 0; i < s.runRecords; ++i) {
    // In sorted order the lines lie all over the string buffers: the ones a few places
    // ahead are fetched into the cache while this one is handed on.
    if (i + kWriteAhead < s.runRecords) {
      const char* ahead = s.strPtrs[i + kWriteAhead];
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    if (keptLineDropped(params, marks, i)) continue;
    char* line = s.strPtrs[i];
    if (!take(line, marks != nullptr ? std::size_t{marks[i]} : std::strlen(line))) return false;
  }
  return true;
}

}  // namespace

int writeRun(SortParams* params, const std::string& name) {
  auto& s = state();
  auto out = platform::File::open(name.c_str(), s.writeMode);
  if (!out) return failStep(params, errno, "Unable to open %s\n", name.c_str());
  const bool written = forEachKeptLine(params, markKeptLines(params), [&](char* line, std::size_t n) {
    return writeOwnLine(params, *out, line, n) != 0;
  });
  if (!written) return writeFailed(params, *out, name);
  if (out->close() != 0) return writeFailed(params, *out, name);
  return 0;
}

void emitHeldRun(SortParams* params) {
  auto& s = state();
  // A sink that ends the run leaves no buffer behind.
  struct Release {
    ~Release() {
      if (std::uncaught_exceptions() > 0) releaseBuffers();
    }
  } release;
  params->sink->begin();
  forEachKeptLine(params, markKeptLines(params), [params](char* line, std::size_t n) {
    sinkOwnLine(params, line, n);
    return true;
  });
  s.runHeld = false;
}

namespace {

// Memory that is touched for the first time costs a page fault each (the system
// clears the page), and one thread reading lines into fresh string buffers spends most
// of its time there. So the part of the buffers that the input will fill (and of the
// pointer block) is touched first, by all the sort's threads at once. Lines of
// kTypicalLine bytes (an event line has about 80) fill the file's size and a slot's two
// bytes each; shorter lines fill more, which the reader then touches itself, and
// longer ones less, so that little is touched in vain.
constexpr std::size_t kTypicalLine = 80;
constexpr std::size_t kPage = 4096;

void touchAhead(const std::string& inName) {
  auto& s = state();
  platform::FileStatus status;
  if (platform::statPath(inName.c_str(), &status) != 0 || status.size <= 0) return;
  const auto size = static_cast<std::size_t>(status.size);
  const unsigned threads = sortThreadsFor(size / kTypicalLine);
  if (threads < 2) return;
  // Pieces of what to touch: the pointer block's part, then each string buffer's.
  struct Piece {
    unsigned char* at;
    std::size_t bytes;
  };
  std::array<Piece, kMaxStrBufs + 1> pieces{};
  std::size_t count = 0;
  const std::size_t lines = std::min(s.maxLines, size / kTypicalLine + 1);
  pieces[count++] = {reinterpret_cast<unsigned char*>(s.strPtrs), lines * sizeof(char*)};
  std::size_t left = size + 2 * (size / kTypicalLine + 1);
  for (int i = 0; i < s.strBufCount && left > 0; ++i) {
    // Up to the guard byte, not onto it.
    const std::size_t bytes = std::min(left, s.strBufSize[static_cast<std::size_t>(i)]);
    pieces[count++] = {s.strBufs[static_cast<std::size_t>(i)].get(), bytes};
    left -= bytes;
  }
  const unsigned parts = 4 * threads;
  onThreads(threads, parts, [&](unsigned part) {
    for (std::size_t p = 0; p < count; ++p) {
      const std::size_t pages = (pieces[p].bytes + kPage - 1) / kPage;
      const std::size_t from = pages / parts * part + std::min<std::size_t>(part, pages % parts);
      const std::size_t to = pages / parts * (part + 1) + std::min<std::size_t>(part + 1, pages % parts);
      for (std::size_t page = from; page < to; ++page) {
        // The reader writes every byte it uses: what is written here is never read.
        reinterpret_cast<volatile unsigned char*>(pieces[p].at)[std::min(page * kPage, pieces[p].bytes - 1)] = 0;
      }
    }
  });
}

}  // namespace

int makeRuns(SortParams* params) {
  auto& s = state();
  const std::string inName = fieldText(params->inFile, sizeof params->inFile);
  auto in = platform::File::open(inName.c_str(), s.readMode);
  if (!in) return failStep(params, errno, "Unable to open %s\n", inName.c_str());
  if (int err = makePrivateDir(); err != 0) {
    in.reset();
    return failStep(params, err, "Unable to open %s\n", tmpFileName(0).c_str());
  }
  s.tmpFileNumber = 0;
  touchAhead(inName);
  startRun();
  std::string name = tmpFileName(s.tmpFileNumber);
  for (;;) {
    int length = params->readLine(*in, s.strPtrs[s.runRecords], params->lineLen);
    if (length <= 0) break;
    storeLine(s.runRecords, length);
    ++s.runRecords;
    if (!runFull()) continue;
    sortRun(params);
    if (int err = writeRun(params, name); err != 0) return err;
    ++s.tmpFileNumber;
    startRun();
    name = tmpFileName(s.tmpFileNumber);
  }
  if (in->error()) return readFailed(params, *in, inName);
  if (params->sink != nullptr && s.tmpFileNumber == 0) {
    // The whole input is in memory: sorted, it goes to the sink from here, and no run
    // file is written or read back.
    sortRun(params);
    s.runHeld = true;
    in->close();
    return 0;
  }
  if (params->sink != nullptr && s.runRecords > 0 && s.tmpFileNumber <= kMostHeldMergeFiles) {
    // The last run of a few stays in memory and goes into the merge from there: its
    // run file is never written nor read back.
    sortRun(params);
    s.lastRunHeld = true;
    in->close();
    return 0;
  }
  if (s.runRecords > 0) {
    sortRun(params);
    if (int err = writeRun(params, name); err != 0) return err;
    s.curStrBuf = 0;
    s.curStrBufUsed = 0;
  } else if (s.tmpFileNumber > 0) {
    --s.tmpFileNumber;
  } else {
    if (int err = writeRun(params, name); err != 0) return err;
  }
  in->close();
  return 0;
}

}  // namespace pd::fsort
