#include "fields/charset.h"

#include <utf8proc.h>

#include <array>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <new>

#include "fields/charset_tables.h"
#include "fields/letters.h"

namespace pd::fields {

namespace {

using Bytes = const unsigned char*;

// Takes an unsigned char, as isDigit and upper do, so callers cast first and bytes from 0x80 up
// never arrive as negative values. The test does not depend on the locale.
bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only; bytes from 0x80 up come back as they are.
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The result is a view into the caller's text, not a copy; a text of nothing but white space
// becomes empty.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isWhite(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && isWhite(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A GEDCOM line taken apart as far as the header scan needs: its level number (-1
// when it has none) and its tag.
struct LineStart {
  long level = -1;
  // Both views point into the line given to lineStartOf, so they may be used only while that line
  // is unchanged.
  std::string_view tag;
  std::string_view rest;  // what follows the tag
};

// For "0 @I1@ INDI" the level is 0, the label is skipped and the tag is "INDI". Leading white
// space is allowed. A line that does not start with a digit keeps level -1 and an empty tag.
LineStart lineStartOf(std::string_view line) {
  LineStart l;
  std::size_t i = 0;
  while (i < line.size() && isWhite(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size() || !isDigit(static_cast<unsigned char>(line[i]))) return l;
  l.level = 0;
  // Levels are small; a long run of digits only has to stay a level other than 0 and 1.
  for (; i < line.size() && isDigit(static_cast<unsigned char>(line[i])); ++i) {
    // The cap prevents overflow: "12345" stops growing at 1234, and the remaining digits are still
    // consumed so that they do not end up in the tag.
    if (l.level < 1000) l.level = l.level * 10 + (line[i] - '0');
  }
  while (i < line.size() && isWhite(static_cast<unsigned char>(line[i]))) ++i;
  if (i < line.size() && line[i] == '@') {  // a label comes before the tag
    std::size_t close = line.find('@', i + 1);
    // A label that is never closed uses up the line, which leaves the tag empty.
    i = close == std::string_view::npos ? line.size() : close + 1;
    while (i < line.size() && isWhite(static_cast<unsigned char>(line[i]))) ++i;
  }
  std::size_t tagStart = i;
  while (i < line.size() && !isWhite(static_cast<unsigned char>(line[i]))) ++i;
  l.tag = line.substr(tagStart, i - tagStart);
  l.rest = line.substr(i);
  return l;
}

// A valid sequence of utf8proc_iterate at b[i], i < n: its length, or 0 when the byte
// there starts none. A lead byte C2-DF with a continuation byte is always one (never
// overlong, never a surrogate), and is told without the call.
std::size_t sequenceAt(Bytes b, std::size_t i, std::size_t n) {
  if (b[i] >= 0xC2 && b[i] <= 0xDF && i + 1 < n && (b[i + 1] & 0xC0) == 0x80) return 2;
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t got = utf8proc_iterate(b + i, static_cast<utf8proc_ssize_t>(n - i), &cp);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Whether every byte 0x80-0xFF of the n bytes at b is part of a valid sequence;
// *multiByte tells whether there was such a sequence at all.
bool isWellFormedUtf8(Bytes b, std::size_t n, bool* multiByte) {
  *multiByte = false;
  for (std::size_t i = 0; i < n;) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = sequenceAt(b, i, n);
    if (length == 0) return false;
    *multiByte = true;
    i += length;
  }
  return true;
}

// Whether the n bytes at b are well-formed UTF-8 holding at least one multi-byte
// sequence.
bool isMultiByteUtf8(Bytes b, std::size_t n) {
  bool multiByte = false;
  return isWellFormedUtf8(b, n, &multiByte) && multiByte;
}

bool isAscii(std::string_view value) { return allAscii(value); }

void appendUtf8Value(std::string& out, Bytes b, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (b[i] < 0x80) {
      out.push_back(static_cast<char>(b[i++]));
      continue;
    }
    std::size_t length = sequenceAt(b, i, n);
    if (length == 0) {
      appendUtf8CodePoint(out, tables::kCodePage1252[b[i] - 0x80]);
      // Moves on by one byte only, so a well-formed sequence starting right after the bad byte is
      // still recognised.
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(b + i), length);
      i += length;
    }
  }
}

void appendMapped(std::string& out, Bytes b, std::size_t n, const std::array<char32_t, 128>& table) {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] < 0x80) {
      out.push_back(static_cast<char>(b[i]));
    } else {
      appendUtf8CodePoint(out, table[b[i] - 0x80]);
    }
  }
}

// utf8proc's result strings are malloc'd and released with free.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// Appends the NFC form of the valid UTF-8 text to out.
void appendComposed(std::string& out, const std::string& text) {
  utf8proc_uint8_t* result = nullptr;
  // utf8proc_NFC's options, with the length given so that a NUL byte does not end
  // the text.
  utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                         static_cast<utf8proc_ssize_t>(text.size()), &result,
                                         static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // Takes ownership before anything can throw, so the buffer is freed also when the append below
  // fails. After a failed call the pointer is still null, which free accepts.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(result);
  // The text is valid UTF-8 made here, so the only failures are of memory.
  if (length < 0) throw std::bad_alloc();
  out.append(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(length));
}

void appendAnsel(std::string& out, Bytes b, std::size_t n) {
  // Decoding goes into a separate string so that composing works on this value alone and not on
  // text already in out.
  std::string decoded;
  std::string accents;  // combining marks waiting for the character they mark
  bool anyAccent = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] < 0x80) {
      decoded.push_back(static_cast<char>(b[i]));
    } else if (tables::kAnselCombining[b[i] - 0x80]) {
      appendUtf8CodePoint(accents, tables::kAnsel[b[i] - 0x80]);
      anyAccent = true;
      // Skips the flush at the end of the loop, so accents pile up until a character arrives. Two
      // accents followed by 'e' give 'e', then the first accent, then the second.
      continue;
    } else {
      appendUtf8CodePoint(decoded, tables::kAnsel[b[i] - 0x80]);
    }
    decoded += accents;
    accents.clear();
  }
  // Accents left in `accents` have nothing to mark and are dropped. Only accents make
  // text that NFC changes: every other character of the table is already in NFC.
  if (anyAccent) {
    appendComposed(out, decoded);
  } else {
    out += decoded;
  }
}

const std::array<char32_t, 128>& singleByteTable(Charset charset) {
  switch (charset) {
    case Charset::codePage437: return tables::kCodePage437;
    case Charset::macRoman: return tables::kMacRoman;
    // Also gives the function a result for the sets that have no table here; appendDecoded handles
    // those before it gets this far.
    default: return tables::kCodePage1252;
  }
}

}  // namespace

const char* charsetName(Charset charset) {
  switch (charset) {
    case Charset::utf8: return "UTF-8";
    case Charset::utf16LittleEndian: return "UTF-16 little-endian";
    case Charset::utf16BigEndian: return "UTF-16 big-endian";
    case Charset::ansel: return "ANSEL";
    case Charset::codePage1252: return "code page 1252";
    case Charset::codePage437: return "code page 437";
    case Charset::macRoman: return "Mac OS Roman";
  }
  // Reached only by a value that is none of the enumerators; it keeps the result from ever being
  // null.
  return "?";
}

std::optional<DetectedCharset> charsetFromFirstBytes(std::string_view firstBytes) {
  // substr shortens itself to what is there, so an empty or one-byte file matches none of these
  // tests.
  if (firstBytes.substr(0, 3) == "\xEF\xBB\xBF") return DetectedCharset{Charset::utf8, 3};
  std::string_view two = firstBytes.substr(0, 2);
  if (two == "\xFF\xFE") return DetectedCharset{Charset::utf16LittleEndian, 2};
  if (two == "\xFE\xFF") return DetectedCharset{Charset::utf16BigEndian, 2};
  // The length is given because a view built from the bare literal would end at the zero byte.
  if (two == std::string_view("0\0", 2)) return DetectedCharset{Charset::utf16LittleEndian, 0};
  // The literal is in two pieces because "\00" would be read as a single octal escape, one byte
  // instead of two.
  if (two == std::string_view("\0" "0", 2)) return DetectedCharset{Charset::utf16BigEndian, 0};
  return std::nullopt;
}

Charset charsetFromCharValue(std::string_view value) {
  struct Name {
    std::string_view name;
    Charset charset;
  };
  static constexpr Name kNames[] = {
      {"UTF-8", Charset::utf8},
      {"UTF8", Charset::utf8},
      {"UNICODE", Charset::utf8},
      {"ANSEL", Charset::ansel},
      {"ANSI", Charset::codePage1252},
      {"WINDOWS", Charset::codePage1252},
      {"IBM WINDOWS", Charset::codePage1252},
      {"CP1252", Charset::codePage1252},
      {"WINDOWS-1252", Charset::codePage1252},
      {"IBMPC", Charset::codePage437},
      {"IBM PC", Charset::codePage437},
      {"IBM DOS", Charset::codePage437},
      {"CP437", Charset::codePage437},
      {"MSDOS", Charset::codePage437},
      {"MACINTOSH", Charset::macRoman},
  };
  // The scanner passes everything after the tag, so "1 CHAR ANSEL" arrives here as " ANSEL",
  // possibly with a line end.
  std::string_view v = trimmed(value);
  for (const Name& n : kNames) {
    if (equalsIgnoringCase(v, n.name)) return n.charset;
  }
  return Charset::utf8;
}

bool HeaderCharsetScanner::feed(std::string_view line) {
  // Keeps a later CHAR line, such as one inside a record, from replacing the answer.
  if (known_) return true;
  LineStart l = lineStartOf(line);
  if (l.level == 0) {
    // The second level-0 line starts the first record: the header has ended.
    known_ = sawLevelZero_;
    // With "0 HEAD" and then "0 @I1@ INDI", the first line only sets this flag and the second ends
    // the scan, leaving UTF-8 if no CHAR line came between.
    sawLevelZero_ = true;
  } else if (l.level == 1 && l.tag == "CHAR") {
    charset_ = charsetFromCharValue(l.rest);
    known_ = true;
  }
  return known_;
}

DetectedCharset detectCharset(std::string_view firstBytes,
                              const std::function<bool(std::string& line)>& nextLine) {
  if (std::optional<DetectedCharset> d = charsetFromFirstBytes(firstBytes)) return *d;
  HeaderCharsetScanner scanner;
  std::string line;
  while (nextLine(line)) {
    // Stops before another line is fetched. If the lines run out first, the scanner still holds
    // its default, UTF-8.
    if (scanner.feed(line)) break;
  }
  return DetectedCharset{scanner.charset(), 0};
}

void appendUtf8CodePoint(std::string& out, char32_t cp) {
  // Must come before the length is chosen: the replacement U+FFFD then takes the three-byte
  // branch, and no value too large for four bytes gets through.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits go into the lead byte, then two groups
    // of 6 bits follow.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool decodesToItself(std::string_view value, Charset charset) {
  if (isAscii(value)) return true;
  const auto* b = reinterpret_cast<Bytes>(value.data());
  switch (charset) {
    case Charset::utf8:
    case Charset::utf16LittleEndian:
    case Charset::utf16BigEndian: {
      bool multiByte = false;
      return isWellFormedUtf8(b, value.size(), &multiByte);
    }
    case Charset::ansel:
    case Charset::codePage1252:
    case Charset::codePage437:
    case Charset::macRoman:
      return isMultiByteUtf8(b, value.size());
  }
  return false;
}

void appendDecoded(std::string& out, std::string_view value, Charset charset) {
  // Beyond saving work, this means the code below always has at least one byte of 0x80 or more, so
  // n is not 0.
  if (isAscii(value)) {
    out += value;
    return;
  }
  const auto* b = reinterpret_cast<Bytes>(value.data());
  const std::size_t n = value.size();
  switch (charset) {
    case Charset::utf8:
    case Charset::utf16LittleEndian:
    case Charset::utf16BigEndian:
      appendUtf8Value(out, b, n);
      return;
    case Charset::ansel:
    case Charset::codePage1252:
    case Charset::codePage437:
    case Charset::macRoman:
      // Runs before any table is used, because a single-byte table would turn each byte of a UTF-8
      // letter into a character of its own.
      if (isMultiByteUtf8(b, n)) {
        out += value;
      } else if (charset == Charset::ansel) {
        appendAnsel(out, b, n);
      } else {
        appendMapped(out, b, n, singleByteTable(charset));
      }
      return;
  }
  assert(false && "every set is handled above");
}

std::string decodeToUtf8(std::string_view value, Charset charset) {
  std::string out;
  appendDecoded(out, value, charset);
  return out;
}

}  // namespace pd::fields
