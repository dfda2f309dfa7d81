// The build's scan of a GEDCOM file of bytes for its record lines, on several threads.
//
// Lines end at LF, CR LF and a lone CR; a line is delivered as its first 254 bytes (a
// longer one is cut there and its rest passed over); positions are the offsets at
// which lines begin; a NUL byte ends what a line says; the first trailer line ends the
// file. Where lines begin is decided by the line ends alone, so the file can be split
// into stretches that are scanned apart: a stretch's first line starts after the first
// line end in it (the byte before the stretch tells whether its first byte starts a
// line, and whether an LF there is the second byte of a CR LF).
//
// State: the stretch length a test fixed (State::scanStretchBytes), nothing else.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>

#include "gedhash/index_memory.h"
#include "platform/platform.h"

namespace pd::gedhash::detail {

// What a line delivers at most.
constexpr std::size_t kLineBytes = 254;

enum class LineKind { other, record, trailer };

// Takes a line apart as the line reader delivers it: `bytes` are its first `length`
// bytes (length at most kLineBytes), `cut` when a longer line was cut there,
// `terminated` when a line end follows them. `line` (room for 256 characters) receives
// the line as read, up to its first NUL byte and without its line end. A cut line is
// never the trailer. Never ends the run.
LineKind examineLine(const char* bytes, std::size_t length, bool cut, bool terminated, char* line);

// A record line taken apart as the build takes it (splitRecordLine, makeLabelKey,
// keySlot and the kinds of its kind text).
struct ScannedRecord {
  std::int64_t position = 0;     // the offset at which the line begins
  const char* label = nullptr;   // valid until the next record is asked for
  LabelKey key = {};
  std::int32_t slot = 0;
  bool individual = false;
  bool family = false;
};

// The record lines of a file of bytes, found and taken apart by helper threads and
// delivered on the calling thread in file order, up to the first trailer line. The file is read through
// `stream` alone, on the calling thread, in chunks of sixteen stretches; a file of no
// more than one chunk is scanned on the calling thread. The threads are those
// platform::threadsFor allows a stage whose threads call the platform layer, so that
// none is started while faults are armed; the caller uses this scanner only when more
// than one thread is allowed. A thread that cannot be started, or whose stretch needs
// memory it cannot get, leaves its work to the calling thread.
class ParallelRecordScanner {
 public:
  // Reads `stream` from its offset `start`. Ends the run when a chunk's memory is
  // refused ("Unable to allocate memory to index <gedcomName>").
  ParallelRecordScanner(platform::File& stream, std::int64_t start, const char* gedcomName);
  ~ParallelRecordScanner();
  ParallelRecordScanner(const ParallelRecordScanner&) = delete;
  ParallelRecordScanner& operator=(const ParallelRecordScanner&) = delete;

  // The next record line, taken apart. False at the end of the file, at a read error
  // (the stream keeps it) and at the trailer. Ends the run, as the constructor does,
  // when the calling thread cannot get the memory for a stretch's record lines.
  bool next(ScannedRecord* record);
  // Whether the scan ended at a read error: one behind the trailer is no failure. A
  // stream that had failed before the scan stays failed.
  bool failed() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The line ends of a block of bytes, searched forward (each `from` at or after the one
// before gives the search the least work; any `from` gives the right answer). Most files hold no CR at all, so the
// CR search looks ahead a long way at once and remembers what it saw.
class LineEnds {
 public:
  LineEnds(const char* d, std::size_t n) : d_(d), n_(n) {}

  // The first CR or LF at or after `from`, or n.
  std::size_t find(std::size_t from) {
    // The searches go forward: an LF found at or after an earlier `from` is still the
    // first one, so a file without LFs is searched for them once a chunk, not once a
    // line.
    if (from < lfFrom_ || from > lfAt_) {
      const void* lf = std::memchr(d_ + from, '\n', n_ - from);
      lfAt_ = lf == nullptr ? n_ : static_cast<std::size_t>(static_cast<const char*>(lf) - d_);
      lfFrom_ = from;
    }
    return std::min(lfAt_, crFrom(from, lfAt_));
  }

  // The first CR at or after `from`, or some offset at or after `to` when there is
  // none before `to`.
  std::size_t crFrom(std::size_t from, std::size_t to) {
    constexpr std::size_t kLookAhead = std::size_t{64} << 10;
    if (from >= searchedFrom_ && from <= searchedTo_) {
      if (crAt_ < searchedTo_) {
        if (crAt_ >= from) return crAt_;
      } else if (to <= searchedTo_) {
        return searchedTo_;
      } else {
        // None up to searchedTo_: search on from there.
        search(searchedTo_, to, kLookAhead);
        if (crAt_ < searchedTo_) return crAt_;
        searchedFrom_ = std::min(searchedFrom_, from);
        return crAt_;
      }
    }
    searchedFrom_ = from;
    search(from, to, kLookAhead);
    return crAt_;
  }

 private:
  void search(std::size_t from, std::size_t to, std::size_t lookAhead) {
    const std::size_t until = std::min(n_, std::max(to, from + lookAhead));
    const void* cr = std::memchr(d_ + from, '\r', until - from);
    searchedTo_ = until;
    crAt_ = cr == nullptr ? until : static_cast<std::size_t>(static_cast<const char*>(cr) - d_);
  }

  const char* d_;
  std::size_t n_;
  std::size_t searchedFrom_ = 1;  // nothing searched yet
  std::size_t searchedTo_ = 0;
  std::size_t crAt_ = 0;  // the first CR in [searchedFrom_, searchedTo_), or searchedTo_
  std::size_t lfFrom_ = 1;  // the first LF at or after lfFrom_ is lfAt_ (none searched yet)
  std::size_t lfAt_ = 0;
};

// From the LF at d[lf], the start of the first line behind it that is not a plain line
// (a level of one digit other than 0 and a blank), looking at LFs before `limit` only
// (no CR may stand between lf and limit, and d[limit + 1] must be readable); the start
// behind the last of them when all their lines are plain. Sixteen bytes at a time
// where the processor compares them at once.
std::size_t passOverPlainLines(const char* d, std::size_t lf, std::size_t limit);

// The stretch length of the scan: State::scanStretchBytes when a test fixed it (at
// least 16 bytes), otherwise 512 KiB.
std::size_t scanStretchBytes();

}  // namespace pd::gedhash::detail
