// Cutting text by bytes without splitting a UTF-8 letter.
//
// Every field of the report is cut to a number of bytes. When the text is UTF-8, a cut
// can fall inside a multi-byte letter and leave a broken character behind. The rule
// used everywhere a field is cut:
//
//   A valid UTF-8 multi-byte sequence is a lead byte C2-DF, E0-EF or F0-F4 followed by
//   exactly 1, 2 or 3 continuation bytes 80-BF respectively, all inside the text. When
//   a cut after n bytes would fall strictly inside such a sequence (the sequence starts
//   before byte n and ends after it), the cut moves back to the sequence's lead byte.
//   In every other case (ASCII, a cut between two letters, bytes that do not form a
//   valid sequence across the cut, such as Latin-1 or ANSEL text, or a sequence that
//   is itself truncated by the end of the text) the cut stays exactly at n.
//
// The fittings that shorten the parts of a column one character at a time (the place
// items, the name parts) take "one character" as one letter: a part whose text begins
// with a valid multi-byte sequence is never shortened below that whole sequence, so an
// initial such as 'É' survives. For ASCII and other non-UTF-8 text a letter is one
// byte, and the fitting is exactly the byte-wise one.
//
// Only the sequence around the cut is examined; overlong forms and surrogate code
// points are not told apart from other sequences of the right shape. Widths stay byte
// counts: the caller that pads a field to its width pads the freed bytes with blanks.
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

// The number of bytes of the first letter of the `length` bytes at s: the length of a
// valid multi-byte sequence that starts there, otherwise 1 (0 for an empty text).
std::size_t utf8LetterLength(const char* s, std::size_t length);

}  // namespace pd::fields
