// Character sets of GEDCOM files: telling which one a file is written in, and turning
// its text into UTF-8 as it is read, so that everything after the reader sees UTF-8.
//
// Detection, in this order:
//   1. a byte order mark: EF BB BF is UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16
//      big-endian;
//   2. a file starting with '0' and a zero byte is UTF-16 little-endian, one starting
//      with a zero byte and '0' UTF-16 big-endian (the "0 HEAD" line in UTF-16);
//   3. otherwise the value of the first level-1 CHAR line of the header (the lines
//      before the second line whose level number is 0), trimmed of white space and
//      compared without regard to case:
//        UTF-8, UTF8, UNICODE                                  UTF-8
//        ANSEL                                                 ANSEL
//        ANSI, WINDOWS, IBM WINDOWS, CP1252, WINDOWS-1252      code page 1252
//        IBMPC, IBM PC, IBM DOS, CP437, MSDOS                  code page 437
//        MACINTOSH                                             Mac OS Roman
//        ASCII, anything else, or no CHAR line                 UTF-8
//      (UNICODE means UTF-16 to some writers, but a UTF-16 file is known by its bytes
//      before its header is read, so a header that can be read as bytes is UTF-8.)
//
// Decoding a value (or a whole line) of a file read byte by byte. Bytes below 0x80
// are never changed.
//   UTF-8: well-formed sequences are kept; every other byte 80-FF is taken as code
//     page 1252 (the usual mistake of a file that says UTF-8 and is not).
//   1252, 437, Mac OS Roman: a value whose bytes are well-formed UTF-8 holding at
//     least one multi-byte sequence is kept as it is (a UTF-8 export labelled with the
//     wrong set); otherwise every byte 80-FF is mapped through the set's table.
//   ANSEL: the same UTF-8 test first; otherwise every byte through the ANSEL table.
//     ANSEL writes a combining accent before the letter it marks; the decoded text
//     puts each accent after its letter and is then composed to Unicode's NFC, so 'e'
//     with an acute becomes the one letter 'é'. Several accents keep their order. An
//     accent marks whatever character follows it, a blank included (a blank followed
//     by the combining mark, which NFC leaves as it is); an accent with nothing after
//     it in the value is dropped.
//   A byte a table leaves undefined becomes U+FFFD.
// UTF-16 files are decoded as a stream of bytes by Utf16LineReader (utf16.h), whose
// lines are UTF-8.
//
// The tables are in charset_tables.cpp, generated from tests/data/charsets/.
//
// The module keeps no state (a HeaderCharsetScanner is the caller's), prints nothing
// and never ends the run; the functions that build strings may throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pd::fields {

enum class Charset {
  utf8,
  utf16LittleEndian,
  utf16BigEndian,
  ansel,
  codePage1252,
  codePage437,
  macRoman,
};

// A short name of the set, such as "UTF-8" or "code page 437", for messages (a
// static text, never null).
const char* charsetName(Charset charset);

struct DetectedCharset {
  Charset charset = Charset::utf8;
  std::size_t markLength = 0;  // bytes of the byte order mark the text starts after
};

// What the first bytes of a file tell on their own (rules 1 and 2): the set and the
// length of its byte order mark, or nothing when the header has to be read. Give at
// least the first 3 bytes (the whole file when it is shorter).
std::optional<DetectedCharset> charsetFromFirstBytes(std::string_view firstBytes);

// The set a CHAR line's value names (rule 3), white space around it ignored; UTF-8 for
// a value the table does not name.
Charset charsetFromCharValue(std::string_view value);

// Rule 3 over the lines of a file, fed one at a time from the first on.
class HeaderCharsetScanner {
 public:
  // Looks at the next line of the file (with or without its line end). Returns true
  // once the set is known, at the first level-1 CHAR line or at the second line whose
  // level number is 0; lines fed after that are not looked at.
  bool feed(std::string_view line);
  // Whether feed has returned true.
  bool known() const { return known_; }
  // The set the header names so far: UTF-8 while no CHAR line has been seen.
  Charset charset() const { return charset_; }

 private:
  bool known_ = false;
  bool sawLevelZero_ = false;
  Charset charset_ = Charset::utf8;
};

// The whole detection: rules 1 and 2 over firstBytes, then rule 3 over the lines that
// nextLine hands out (nextLine fills `line` with the next line of the file and returns
// true, or returns false at the end of the file; it is called only as long as the
// header lasts, and not at all when the first bytes decide). Returns the set and
// the length of its byte order mark (0 without one).
DetectedCharset detectCharset(std::string_view firstBytes,
                              const std::function<bool(std::string& line)>& nextLine);

// Appends the UTF-8 of code point cp to out; a surrogate or a value beyond U+10FFFF
// is written as U+FFFD.
void appendUtf8CodePoint(std::string& out, char32_t cp);

// Appends `value`, written in `charset`, to out as UTF-8 (see above). A UTF-16 set
// means text that utf16.h has already turned into UTF-8, and decodes as UTF-8. May
// throw std::bad_alloc.
void appendDecoded(std::string& out, std::string_view value, Charset charset);

// Whether appendDecoded(out, value, charset) appends value itself, byte for byte
// (ASCII; well-formed UTF-8 in a UTF-8 or UTF-16 set; well-formed UTF-8 holding a
// multi-byte sequence in a single-byte set), so that a caller may use the value as
// it is. Never allocates.
bool decodesToItself(std::string_view value, Charset charset);

// `value`, written in `charset`, as UTF-8 (appendDecoded into a new string).
std::string decodeToUtf8(std::string_view value, Charset charset);

}  // namespace pd::fields
