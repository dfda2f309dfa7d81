// The record-line scan on several threads. The calling thread reads the file in
// chunks into two buffers: while helpers find the record lines of one chunk's
// stretches and take them apart (label, key, slot, kinds), it reads the next chunk
// into the other buffer and then delivers the first chunk's record lines, stretch by
// stretch, in file order. The last line of a
// chunk that has no line end in it is carried to the front of the next chunk (it is
// shorter than a cut line's head); a longer one is delivered cut by the chunk it
// starts in, and the next chunk starts by passing over the rest of it.
#include "gedhash/record_scan.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"

namespace pd::gedhash::detail {

LineKind examineLine(const char* bytes, std::size_t length, bool cut, bool terminated, char* line) {
  std::memcpy(line, bytes, length);
  std::size_t n = length;
  if (!cut && terminated) line[n++] = '\n';
  line[n] = '\0';
  if (!cut) {
    // As read, up to its first NUL byte, newline included.
    const std::size_t asRead = std::strlen(line);
    if (asRead > 0 && line[asRead - 1] == '\n') line[asRead - 1] = '\0';
    if (gedcom::isTrailer(line, asRead)) return LineKind::trailer;
  }
  const char* cursor = line;
  return gedcom::parseLevel(&cursor, false) == 0 ? LineKind::record : LineKind::other;
}

std::size_t scanStretchBytes() {
  const std::size_t fixed = state().scanStretchBytes;
  if (fixed == 0) return std::size_t{512} << 10;
  return std::max<std::size_t>(fixed, 16);
}

namespace {

constexpr unsigned kStretchesPerChunk = 16;

// How a chunk's first byte stands to the lines.
enum class StartMode {
  lineStart,      // it starts a line
  skipLf,         // the chunk before ended in a CR: an LF here is that line's end
  skipToLineEnd,  // it is within the rest of a cut line
};

// A record line of a stretch (or the unterminated last line of the file), taken
// apart.
struct Entry {
  std::uint32_t offset;  // in the chunk
  std::uint32_t label;   // where its label starts in the stretch's text
  std::int32_t slot;
  bool individual;
  bool family;
  LabelKey key;
};

enum class Status { pending, done, failed };

struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<Entry> entries;
  // The labels of the entries one after another, each NUL-terminated.
  std::vector<char> text;
  bool trailer = false;     // the trailer follows the entries
  Status status = Status::pending;  // guarded by the scanner's mutex
};

struct Chunk {
  platform::Block block;
  std::size_t size = 0;
  std::int64_t base = 0;  // file offset of the chunk's first byte
  bool atEnd = false;     // nothing of the file follows the chunk
  StartMode mode = StartMode::lineStart;
  unsigned stretchCount = 0;  // guarded by the mutex
  unsigned claimed = 0;       // guarded by the mutex: stretches taken by a thread
  std::array<Stretch, kStretchesPerChunk> stretches;

  const char* data() const { return reinterpret_cast<const char*>(block.get()); }
};

bool plainStart(const char* d, std::size_t at, std::size_t length) {
  return length >= 2 && static_cast<unsigned char>(d[at] - '1') < 9 && d[at + 1] == ' ';
}



// The start of the line behind the line end at `e` (CR LF taken as one), or n.
std::size_t afterLineEnd(const char* d, std::size_t n, std::size_t e) {
  std::size_t next = e + 1;
  if (d[e] == '\r' && next < n && d[next] == '\n') ++next;
  return next;
}

// Finds the record lines that start within stretch `s` of chunk `c`, up to the
// trailer. May throw std::bad_alloc (the entries then are incomplete).
// Takes the record line in `line`, which begins at `p`, apart as the build does.
void addEntry(Stretch& s, std::size_t p, char* line) {
  char* label = line;
  const char* kind = "";
  splitRecordLine(line, &label, &kind);
  Entry e;
  e.offset = static_cast<std::uint32_t>(p);
  e.label = static_cast<std::uint32_t>(s.text.size());
  e.key = makeLabelKey(label);
  e.slot = keySlot(e.key);
  e.individual = gedcom::kindIsIndividual(kind);
  e.family = gedcom::kindIsFamily(kind);
  s.text.insert(s.text.end(), label, label + std::strlen(label) + 1);
  s.entries.push_back(e);
}

void scanStretch(const Chunk& c, Stretch& s) {
  s.entries.clear();
  s.text.clear();
  s.trailer = false;
  const char* d = c.data();
  const std::size_t n = c.size;
  LineEnds ends(d, n);
  std::size_t p = s.begin;
  const bool knownStart = s.begin == 0 ? c.mode == StartMode::lineStart
                                       : d[p - 1] == '\n' || (d[p - 1] == '\r' && d[p] != '\n');
  if (s.begin == 0 && c.mode == StartMode::skipLf) {
    if (n > 0 && d[0] == '\n') p = 1;
  } else if (!knownStart) {
    const std::size_t e = ends.find(p);
    p = e == n ? n : afterLineEnd(d, n, e);
  }
  char line[256];
  while (p < s.end) {
    const std::size_t e = ends.find(p);
    const std::size_t length = e - p;
    if (e == n) {
      // No line end in the chunk: a cut line, the file's last line, or a line the
      // next chunk holds whole.
      const bool cut = length >= kLineBytes;
      if (cut || (c.atEnd && length > 0)) {
        const std::size_t taken = cut ? kLineBytes : length;
        const LineKind kind = examineLine(d + p, taken, cut, false, line);
        if (kind == LineKind::record) {
          addEntry(s, p, line);
        }
        if (kind == LineKind::trailer) s.trailer = true;
      }
      return;
    }
    if (!plainStart(d, p, length)) {
      const bool cut = length >= kLineBytes;
      const std::size_t taken = cut ? kLineBytes : length;
      const LineKind kind = examineLine(d + p, taken, cut, true, line);
      if (kind == LineKind::trailer) {
        s.trailer = true;
        return;
      }
      if (kind == LineKind::record) {
        addEntry(s, p, line);
      }
    }
    if (d[e] == '\n') {
      // LFs before the first CR, before the stretch's end and with two bytes behind
      // them in the chunk.
      const std::size_t limit = std::min({ends.crFrom(e, s.end), s.end, n >= 2 ? n - 2 : 0});
      p = limit > e ? passOverPlainLines(d, e, limit) : e + 1;
    } else {
      p = afterLineEnd(d, n, e);
    }
  }
}

}  // namespace

std::size_t passOverPlainLines(const char* d, std::size_t lf, std::size_t limit) {
  std::size_t i = lf;
#if defined(__SSE2__)
  const __m128i lfs = _mm_set1_epi8('\n');
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i eights = _mm_set1_epi8(8);
  const __m128i blanks = _mm_set1_epi8(' ');
  for (; i + 16 <= limit; i += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 2));
    const __m128i digit = _mm_sub_epi8(first, ones);
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, eights), digit);
    const __m128i plain = _mm_and_si128(isDigit, _mm_cmpeq_epi8(second, blanks));
    const __m128i other = _mm_andnot_si128(plain, _mm_cmpeq_epi8(at, lfs));
    if (const int mask = _mm_movemask_epi8(other); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) + 1;
    }
  }
#endif
  for (; i < limit; ++i) {
    if (d[i] != '\n') continue;
    if (static_cast<unsigned char>(d[i + 1] - '1') < 9 && d[i + 2] == ' ') continue;
    return i + 1;
  }
  for (std::size_t j = i; j > lf; --j) {
    if (d[j - 1] == '\n') return j;
  }
  return lf + 1;
}

class ParallelRecordScanner::Impl {
 public:
  Impl(platform::File& stream, std::int64_t start, const char* gedcomName)
      : stream_(stream),
        gedcomName_(gedcomName),
        stretchBytes_(scanStretchBytes()),
        chunkBytes_(stretchBytes_ * kStretchesPerChunk),
        failedBefore_(stream.error()),
        nextBase_(start) {
    for (Chunk& c : chunks_) {
      c.block = platform::allocate(chunkBytes_ + kLineBytes);
      if (!c.block) {
        platform::stdErr().print("Unable to allocate memory to index %s\n", gedcomName_);
        platform::exitProcess(-1);
      }
    }
    fill(0);
    // A file of one chunk is not worth the threads.
    const unsigned threads = platform::threadsFor(
        {.items = chunks_[0].size, .parallelMin = chunkBytes_, .threadsCallPlatform = true});
    for (unsigned t = 0; t + 1 < threads; ++t) {
      try {
        helpers_[t] = std::thread(&Impl::help, this);
      } catch (...) {
        break;  // fewer helpers; the calling thread scans what none takes
      }
    }
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : helpers_) {
      if (t.joinable()) t.join();
    }
  }

  bool next(ScannedRecord* record) {
    for (;;) {
      if (done_) return false;
      if (!ready_ && !takeStretch()) return false;
      const Chunk& c = chunks_[filing_ % 2];
      const Stretch& s = c.stretches[stretch_];
      if (entry_ < s.entries.size()) {
        const Entry& e = s.entries[entry_++];
        record->position = c.base + static_cast<std::int64_t>(e.offset);
        record->label = s.text.data() + e.label;
        record->key = e.key;
        record->slot = e.slot;
        record->individual = e.individual;
        record->family = e.family;
        return true;
      }
      if (s.trailer) {
        done_ = true;
        trailerMet_ = true;
        return false;
      }
      ready_ = false;
      ++stretch_;
    }
  }

  bool failed() const { return failedBefore_ || (readFailed_ && !trailerMet_); }

 private:
  // Reads chunk k (k == filled_) into its buffer, behind what the chunk before carries,
  // and offers its stretches to the helpers.
  void fill(std::uint64_t k) {
    Chunk& c = chunks_[k % 2];
    char* d = reinterpret_cast<char*>(c.block.get());
    std::size_t carried = 0;
    if (k > 0) {
      const Chunk& before = chunks_[(k - 1) % 2];
      carried = before.size - carryFrom_;
      std::memcpy(d, before.data() + carryFrom_, carried);
    }
    c.base = nextBase_;
    c.mode = nextMode_;
    const std::size_t got = stream_.read(d + carried, chunkBytes_);
    c.size = carried + got;
    c.atEnd = got < chunkBytes_;
    if (c.atEnd) readFailed_ = stream_.error();
    ++filled_;
    if (!c.atEnd) findTail(c);

    unsigned count = static_cast<unsigned>((c.size + stretchBytes_ - 1) / stretchBytes_);
    count = std::min(count, kStretchesPerChunk);
    for (unsigned i = 0; i < count; ++i) {
      Stretch& s = c.stretches[i];
      s.begin = i * stretchBytes_;
      s.end = i + 1 == count ? c.size : (i + 1) * stretchBytes_;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The chunk this buffer held before is delivered: every stretch of it was taken.
      while (claimChunk_ < published_ && chunks_[claimChunk_ % 2].claimed == chunks_[claimChunk_ % 2].stretchCount) {
        ++claimChunk_;
      }
      for (unsigned i = 0; i < count; ++i) c.stretches[i].status = Status::pending;
      c.stretchCount = count;
      c.claimed = 0;
      ++published_;
    }
    work_.notify_all();
  }

  // Where the chunk after `c` starts: behind the last line end, carrying the line
  // that follows it when that is shorter than a cut line's head.
  void findTail(const Chunk& c) {
    const char* d = c.data();
    const std::size_t n = c.size;
    const std::size_t low = n > kLineBytes ? n - kLineBytes : 0;
    for (std::size_t q = n; q > low; --q) {
      const char b = d[q - 1];
      if (b != '\n' && b != '\r') continue;
      if (b == '\r' && q == n) {
        nextMode_ = StartMode::skipLf;
        carryFrom_ = n;
      } else {
        nextMode_ = StartMode::lineStart;
        carryFrom_ = q;
      }
      nextBase_ = c.base + static_cast<std::int64_t>(carryFrom_);
      return;
    }
    // A line of kLineBytes or more ends the chunk: it is delivered cut.
    nextMode_ = StartMode::skipToLineEnd;
    carryFrom_ = n;
    nextBase_ = c.base + static_cast<std::int64_t>(n);
  }

  // Makes the next stretch in file order ready, scanned by a helper or here; false at
  // the end of the file.
  bool takeStretch() {
    for (;;) {
      Chunk& c = chunks_[filing_ % 2];
      if (stretch_ >= c.stretchCount) {
        if (c.atEnd) {
          done_ = true;
          return false;
        }
        ++filing_;
        stretch_ = 0;
        continue;
      }
      if (stretch_ == 0 && !c.atEnd && filled_ == filing_ + 1) fill(filing_ + 1);
      bool scanHere = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        Stretch& s = c.stretches[stretch_];
        if (c.claimed == stretch_) {
          ++c.claimed;
          scanHere = true;
        } else {
          finished_.wait(lock, [&] { return s.status != Status::pending; });
          scanHere = s.status == Status::failed;
        }
      }
      if (scanHere) {
        try {
          scanStretch(c, c.stretches[stretch_]);
        } catch (const std::bad_alloc&) {
          platform::stdErr().print("Unable to allocate memory to index %s\n", gedcomName_);
          platform::exitProcess(-1);
        }
      }
      entry_ = 0;
      ready_ = true;
      return true;
    }
  }

  // A helper: takes the stretches in order as they are offered.
  void help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      Chunk* c = nullptr;
      unsigned i = 0;
      work_.wait(lock, [&] { return stop_ || claim(&c, &i); });
      if (stop_) return;
      lock.unlock();
      bool scanned = true;
      try {
        scanStretch(*c, c->stretches[i]);
      } catch (const std::bad_alloc&) {
        scanned = false;  // the calling thread scans it again
      }
      lock.lock();
      c->stretches[i].status = scanned ? Status::done : Status::failed;
      finished_.notify_all();
    }
  }

  // With the mutex held: the next stretch offered and not yet taken, taken.
  bool claim(Chunk** chunk, unsigned* index) {
    while (claimChunk_ < published_) {
      Chunk& c = chunks_[claimChunk_ % 2];
      if (c.claimed < c.stretchCount) {
        *chunk = &c;
        *index = c.claimed++;
        return true;
      }
      if (claimChunk_ + 1 == published_) return false;
      ++claimChunk_;
    }
    return false;
  }

  platform::File& stream_;
  const char* gedcomName_;
  const std::size_t stretchBytes_;
  const std::size_t chunkBytes_;
  const bool failedBefore_;
  std::array<Chunk, 2> chunks_;  // chunk k in chunks_[k % 2]

  // The calling thread's own.
  std::uint64_t filled_ = 0;   // chunks read
  std::uint64_t filing_ = 0;   // the chunk whose record lines are delivered
  unsigned stretch_ = 0;       // its stretch
  std::size_t entry_ = 0;      // the stretch's next entry
  bool ready_ = false;         // the stretch is scanned
  bool done_ = false;
  bool readFailed_ = false;
  bool trailerMet_ = false;
  std::int64_t nextBase_;      // where the next chunk starts in the file
  StartMode nextMode_ = StartMode::lineStart;
  std::size_t carryFrom_ = 0;  // the bytes of the last chunk the next one starts with

  std::mutex mutex_;
  std::condition_variable work_;      // stretches offered, or stop
  std::condition_variable finished_;  // a helper finished a stretch
  std::uint64_t published_ = 0;       // chunks offered
  std::uint64_t claimChunk_ = 0;      // the first offered chunk with stretches not taken
  bool stop_ = false;
  std::array<std::thread, platform::kMaxStageThreads> helpers_;
};

ParallelRecordScanner::ParallelRecordScanner(platform::File& stream, std::int64_t start, const char* gedcomName)
    : impl_(std::make_unique<Impl>(stream, start, gedcomName)) {}
ParallelRecordScanner::~ParallelRecordScanner() = default;
bool ParallelRecordScanner::next(ScannedRecord* record) { return impl_->next(record); }
bool ParallelRecordScanner::failed() const { return impl_->failed(); }

}  // namespace pd::gedhash::detail
