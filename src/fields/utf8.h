// Cutting text by bytes without splitting a UTF-8 letter.
//
// A buffer of a fixed number of bytes (a record field) holds as much of a text as fits.
// When the text is UTF-8, a cut by bytes can fall inside a multi-byte letter and leave a
// broken character behind. The rule used wherever a text is cut by bytes:
//
//   A valid UTF-8 multi-byte sequence is a lead byte C2-DF, E0-EF or F0-F4 followed by
//   exactly 1, 2 or 3 continuation bytes 80-BF respectively, all inside the text. When
//   a cut after n bytes would fall strictly inside such a sequence (the sequence starts
//   before byte n and ends after it), the cut moves back to the sequence's lead byte.
//   In every other case (ASCII, a cut between two letters, bytes that do not form a
//   valid sequence across the cut, such as Latin-1 or ANSEL text, or a sequence that
//   is itself truncated by the end of the text) the cut stays exactly at n.
//
// Only the sequence around the cut is examined; overlong forms and surrogate code
// points are not told apart from other sequences of the right shape. Counting letters
// and display columns is letters.h's. Pure functions: no state, no output, never
// ending the run.
#pragma once

#include <cstddef>

namespace pd::fields {

// True for a continuation byte 80-BF.
inline bool utf8IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// The length of the sequence that lead byte c starts (2, 3 or 4), or 0 when c is not
// a multi-byte lead byte (ASCII, continuation bytes, C0, C1 and F5-FF).
inline std::size_t utf8LeadLength(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The largest cut <= n of the `length` bytes at s that does not fall inside a valid
// UTF-8 multi-byte sequence (see above). A cut at or beyond the end of the text is the
// whole text: the result is then `length`.
std::size_t utf8SafeCut(const char* s, std::size_t length, std::size_t n);

}  // namespace pd::fields
