// Lines of a UTF-16 file, as UTF-8.
//
// A GEDCOM file in UTF-16 is read as a stream of bytes and handed on as UTF-8 lines,
// so that everything after the reader sees the same text as for a UTF-8 file. Only the
// text changes: positions stay byte offsets in the file itself, so that an index built
// from a UTF-16 file seeks to the right bytes.
//
//   Code units are two bytes in the reader's byte order. A high surrogate followed by
//   a low one is the code point of the pair; a surrogate without its partner becomes
//   U+FFFD (the unit after an unpaired high surrogate is read as a unit of its own).
//   A single byte left at the end of the file becomes U+FFFD.
//   LF, CR LF and a lone CR (U+000A, U+000D) end a line and are not delivered.
//
// The reader takes its bytes from a function, so it does no I/O of its own; the
// caller seeks the file and starts a new reader (or calls restart) at the new offset.
// A reader keeps only what it read ahead and its position; it prints nothing and never
// ends the run (a read error is the end of the file to it: the caller asks its stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pd::fields {

class Utf16LineReader {
 public:
  // nextByte returns the next byte of the file (0-255), or -1 at its end or on a read
  // error; `offset` is the file offset of the first byte it returns.
  Utf16LineReader(std::function<int()> nextByte, bool bigEndian, std::int64_t offset);

  // Reads one line into `line` (replacing what it held) as UTF-8 without its line end.
  // A line whose UTF-8 is longer than maxBytes is still one line: its first whole
  // code points that fit maxBytes are delivered, lineWasCut() is then true, and the
  // rest up to the line end is read and dropped. Returns false, with `line` empty,
  // when the file has ended before any unit of a line. May throw std::bad_alloc.
  bool readLine(std::string& line, std::size_t maxBytes);

  // Whether the last readLine dropped part of its line.
  bool lineWasCut() const { return cut_; }

  // The file offset of the first byte not yet delivered as text: before a readLine,
  // the offset at which the line it reads begins. A unit read ahead and not yet used
  // (after a CR, or after a high surrogate) is not counted as delivered.
  std::int64_t position() const { return position_; }

  // Forgets what was read ahead: the next byte nextByte returns is at `offset`.
  void restart(std::int64_t offset);

 private:
  // A code unit or code point read ahead of its use, with the bytes it took.
  struct Held {
    long value = -1;  // -1: nothing held
    int bytes = 0;
  };
  // The next code unit, or -1 at the end of the file; *bytes is 2, or 1 for a single
  // byte left at the end (whose unit is then U+FFFD).
  long takeUnit(int* bytes);
  // The next code point, or -1 at the end of the file; *bytes counts its bytes.
  long takePoint(int* bytes);

  std::function<int()> nextByte_;
  bool bigEndian_;
  std::int64_t position_;
  Held unit_;
  Held point_;
  bool cut_ = false;
};

}  // namespace pd::fields
