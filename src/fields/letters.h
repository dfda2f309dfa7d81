// Letters and display columns of UTF-8 text.
//
// The report's columns are measured in what a reader sees, not in bytes:
//
//   A letter is a well-formed UTF-8 sequence (as utf8proc_iterate accepts it: no
//   overlong forms, no surrogates, nothing beyond U+10FFFF) together with the
//   zero-width multi-byte sequences that follow it, so that combining marks stay with
//   the letter they mark. A sequence is zero-width when utf8proc_charwidth gives it 0
//   or less. An ASCII byte always starts a letter of its own (a control character
//   never joins the letter before it), and every byte that is not part of a
//   well-formed sequence is a letter of its own.
//
//   A letter of one byte (ASCII, or a byte outside well-formed UTF-8) is 1 column
//   wide. A longer letter is as wide as the sum of utf8proc_charwidth over its code
//   points, negatives counting 0: 1 for most letters, 2 for East Asian wide and
//   full-width ones, 0 for a combining mark that has no letter before it.
//
// For text of plain ASCII every count below equals the byte count, and that path
// never calls into utf8proc: a byte below 0x80 followed by a byte below 0x80 (or by
// the end of the text) is a letter of one byte and one column.
//
// Positions and lengths are byte counts into the text; widths are display columns.
// Nothing here allocates except the append functions, which grow their string (and
// may throw std::bad_alloc). The module keeps no state, prints nothing and never ends
// the run; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pd::fields {

struct Letter {
  std::size_t length = 0;  // bytes
  std::size_t width = 0;   // display columns
};

namespace detail {
// letterAt for pos < text.size(), decoding two-byte sequences itself (their columns
// from a table made once from utf8proc_charwidth) and handing every other sequence
// to utf8proc.
Letter measureLetterAt(std::string_view text, std::size_t pos);
// letterAt for pos < text.size(), every sequence through utf8proc: the measure the
// faster paths must always agree with (tests compare them).
Letter letterAtByCodePoints(std::string_view text, std::size_t pos);
}  // namespace detail

// The letter that starts at byte `pos` of text: its bytes and its columns. At or
// beyond the end of the text both are 0. A position inside a letter (at a combining
// mark, or inside a sequence) is measured as if a letter started there. An ASCII byte
// followed by another (or by the end) is decided here, without a call.
inline Letter letterAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80 && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
    return {1, 1};
  }
  return detail::measureLetterAt(text, pos);
}

// letterAt(text, pos).length and letterAt(text, pos).width.
inline std::size_t letterLength(std::string_view text, std::size_t pos) { return letterAt(text, pos).length; }
inline std::size_t letterWidth(std::string_view text, std::size_t pos) { return letterAt(text, pos).width; }

// Whether every byte of text is below 0x80 (then each byte is a letter of one column).
// Eight bytes are tested at a time, all of them: the texts are short, and a test
// without a branch on each word is quicker than one that stops early.
inline bool allAscii(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t bits = 0;
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      bits |= w;
    }
    // The last eight bytes, which may overlap the words before them.
    std::memcpy(&w, p + n - 8, 8);
    bits |= w;
  } else {
    for (std::size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
  }
  return (bits & 0x8080808080808080ull) == 0;
}

// The number of letters of text.
std::size_t letterCount(std::string_view text);

// The number of bytes of the first `letters` letters of text: the whole text when it
// holds no more letters than that. "A field keeps its first 49 letters" is
// text.substr(0, firstLettersLength(text, 49)).
std::size_t firstLettersLength(std::string_view text, std::size_t letters);

// The display columns of text: the sum of its letters' widths.
std::size_t displayWidth(std::string_view text);

// The longest prefix of whole letters of a text that fits a number of columns.
struct Fit {
  std::size_t length = 0;  // bytes
  std::size_t width = 0;   // display columns, at most the columns asked for
};
// The longest prefix of whole letters of text whose width is at most `columns` (see
// fittingLength): its bytes and its columns.
Fit fitColumns(std::string_view text, std::size_t columns);

// The number of bytes of the longest prefix of whole letters whose width is at most
// `columns`. The prefix ends before the first letter that would cross the edge (a
// wide letter with one column left is left out, and nothing after it is taken);
// zero-width letters at the edge are taken.
std::size_t fittingLength(std::string_view text, std::size_t columns);

// Appends to out the text cut and padded to exactly `columns` display columns: the
// longest prefix that fits (fittingLength), followed (left-justified) or preceded
// (right-justified) by as many blanks as the columns it leaves free. For ASCII text
// without NUL bytes the results are exactly printf's "%-W.Ws" and "%W.Ws" for W =
// columns.
void appendLeftJustified(std::string& out, std::string_view text, std::size_t columns);
void appendRightJustified(std::string& out, std::string_view text, std::size_t columns);

}  // namespace pd::fields
