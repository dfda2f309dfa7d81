#include "fields/letters.h"

#include <utf8proc.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace pd::fields {

namespace {

using Bytes = const unsigned char*;

// The end of the run of bytes below 0x80 that starts at i: the position of the first
// byte 0x80-0xFF at or after i, or n. Eight bytes are tested at a time.
// A word with a high bit set tells at once which of its bytes comes first (the bytes
// are loaded lowest address lowest).
std::size_t asciiRunEnd(Bytes b, std::size_t i, std::size_t n) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (n - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, b + i, 8);
    if (const std::uint64_t high = word & kHighBits; high != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(high) >> 3);
    }
    i += 8;
  }
  while (i < n && b[i] < 0x80) ++i;
  return i;
}

// The end of the bytes from i on that are each a letter of one byte and one column:
// every byte of the ASCII run but its last, whose letter may take the combining marks
// that follow the run. The whole run when it reaches the end of the text.
std::size_t singleLettersEnd(Bytes b, std::size_t i, std::size_t n) {
  std::size_t end = asciiRunEnd(b, i, n);
  if (end == n || end == i) return end;
  return end - 1;
}

std::size_t columnsOf(utf8proc_int32_t codePoint) {
  int w = utf8proc_charwidth(codePoint);
  return w > 0 ? static_cast<std::size_t>(w) : 0;
}

// The letter at i < n, every sequence decoded and measured by utf8proc.
Letter measureByCodePoints(Bytes b, std::size_t i, std::size_t n) {
  assert(i < n);
  utf8proc_int32_t first = b[i];
  std::size_t end = i + 1;
  if (b[i] >= 0x80) {
    utf8proc_ssize_t got = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &first);
    if (got < 0) return {1, 1};
    end = i + static_cast<std::size_t>(got);
  }
  // A following sequence joins the letter only when it is well-formed and zero-width;
  // ASCII bytes are never zero-width sequences of the letter before them.
  while (end < n && b[end] >= 0x80) {
    utf8proc_int32_t next = 0;
    utf8proc_ssize_t got = utf8proc_iterate(b + end, static_cast<utf8proc_ssize_t>(n - end), &next);
    if (got < 0 || utf8proc_charwidth(next) > 0) break;
    end += static_cast<std::size_t>(got);
  }
  if (end - i == 1) return {1, 1};
  // The joined sequences count 0 columns each, so the sum is the first code point's.
  return {end - i, columnsOf(first)};
}

// utf8proc_charwidth of the code points of two-byte sequences, U+0080-U+07FF (Latin,
// Greek, Cyrillic, Hebrew, Arabic and their combining marks: most letters of names
// and places beyond ASCII), asked once.
class TwoByteWidths {
 public:
  TwoByteWidths() {
    for (utf8proc_int32_t cp = 0x80; cp < 0x800; ++cp) widths_[cp - 0x80] = static_cast<signed char>(utf8proc_charwidth(cp));
  }
  int of(std::uint32_t codePoint) const { return widths_[codePoint - 0x80]; }

 private:
  signed char widths_[0x800 - 0x80] = {};
};

const TwoByteWidths& twoByteWidths() {
  static const TwoByteWidths widths;
  return widths;
}

// The code point of the two-byte sequence at i (a lead byte C2-DF and a continuation
// byte, both before n), or 0 when none starts there. Every such sequence is
// well-formed: C2 and above are never overlong, and none is a surrogate.
std::uint32_t twoByteAt(Bytes b, std::size_t i, std::size_t n) {
  if (b[i] < 0xC2 || b[i] > 0xDF || i + 1 >= n || (b[i + 1] & 0xC0) != 0x80) return 0;
  return (static_cast<std::uint32_t>(b[i] & 0x1F) << 6) | (b[i + 1] & 0x3Fu);
}

// The letter at i < n: measureByCodePoints, with two-byte sequences decoded here.
Letter measureLetter(Bytes b, std::size_t i, std::size_t n) {
  assert(i < n);
  const TwoByteWidths& widths = twoByteWidths();
  std::size_t end = i + 1;
  std::uint32_t twoByte = 0;
  utf8proc_int32_t first = b[i];
  if (b[i] >= 0x80) {
    twoByte = twoByteAt(b, i, n);
    if (twoByte != 0) {
      end = i + 2;
    } else {
      utf8proc_ssize_t got = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &first);
      if (got < 0) return {1, 1};
      end = i + static_cast<std::size_t>(got);
    }
  }
  while (end < n && b[end] >= 0x80) {
    if (std::uint32_t next = twoByteAt(b, end, n); next != 0) {
      if (widths.of(next) > 0) break;
      end += 2;
      continue;
    }
    utf8proc_int32_t next = 0;
    utf8proc_ssize_t got = utf8proc_iterate(b + end, static_cast<utf8proc_ssize_t>(n - end), &next);
    if (got < 0 || utf8proc_charwidth(next) > 0) break;
    end += static_cast<std::size_t>(got);
  }
  if (end - i == 1) return {1, 1};
  if (twoByte != 0) {
    const int w = widths.of(twoByte);
    return {end - i, w > 0 ? static_cast<std::size_t>(w) : 0};
  }
  return {end - i, columnsOf(first)};
}

Bytes bytesOf(std::string_view text) { return reinterpret_cast<Bytes>(text.data()); }

}  // namespace

namespace detail {

Letter measureLetterAt(std::string_view text, std::size_t pos) {
  assert(pos < text.size());
  return measureLetter(bytesOf(text), pos, text.size());
}

Letter letterAtByCodePoints(std::string_view text, std::size_t pos) {
  assert(pos < text.size());
  return measureByCodePoints(bytesOf(text), pos, text.size());
}

}  // namespace detail

std::size_t letterCount(std::string_view text) {
  Bytes b = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    std::size_t single = singleLettersEnd(b, i, n);
    count += single - i;
    i = single;
    if (i == n) break;
    i += measureLetter(b, i, n).length;
    ++count;
  }
  return count;
}

std::size_t firstLettersLength(std::string_view text, std::size_t letters) {
  Bytes b = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && letters > 0) {
    std::size_t single = singleLettersEnd(b, i, n);
    if (single - i >= letters) return i + letters;
    letters -= single - i;
    i = single;
    if (i == n) break;
    i += measureLetter(b, i, n).length;
    --letters;
  }
  return i;
}

std::size_t displayWidth(std::string_view text) {
  Bytes b = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < n) {
    std::size_t single = singleLettersEnd(b, i, n);
    width += single - i;
    i = single;
    if (i == n) break;
    Letter l = measureLetter(b, i, n);
    width += l.width;
    i += l.length;
  }
  return width;
}

Fit fitColumns(std::string_view text, std::size_t columns) {
  Bytes b = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::size_t width = 0;
  while (i < n) {
    std::size_t single = singleLettersEnd(b, i, n);
    if (single - i > columns - width) return {i + (columns - width), columns};
    width += single - i;
    i = single;
    if (i == n) break;
    Letter l = measureLetter(b, i, n);
    if (l.width > columns - width) break;
    width += l.width;
    i += l.length;
  }
  return {i, width};
}

std::size_t fittingLength(std::string_view text, std::size_t columns) {
  return fitColumns(text, columns).length;
}

void appendLeftJustified(std::string& out, std::string_view text, std::size_t columns) {
  Fit p = fitColumns(text, columns);
  out.append(text.data(), p.length);
  out.append(columns - p.width, ' ');
}

void appendRightJustified(std::string& out, std::string_view text, std::size_t columns) {
  Fit p = fitColumns(text, columns);
  out.append(columns - p.width, ' ');
  out.append(text.data(), p.length);
}

}  // namespace pd::fields
