// GEDCOM lines: finding the character set of a GEDCOM file, reading it one line at a
// time with the position at which each line began, and taking single lines apart into
// level, label, tag and value. A file in UTF-16 is read as UTF-8 lines; every other file
// as its bytes (its values are decoded where they are used, see gedcom/records.h).
// All parsing works on NUL-terminated byte strings in caller-owned buffers and never
// allocates. Character classes are ASCII only; bytes 0x80-0xFF belong to no class.
// The module keeps no state (a reader's line state is the reader's), prints nothing
// and never ends the run.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fields/charset.h"
#include "fields/utf16.h"
#include "platform/platform.h"

namespace pd::gedcom {

// ASCII character classes (never the C library's locale-dependent ones). isWhite: blank,
// tab, LF, VT, FF, CR.
constexpr bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isAlnum(unsigned char c) { return isLetter(c) || isDigit(c); }

// The code of a tag, found by its first occurrence in the tag table text
// "NAME SEX BIRT DATE PLAC DEAT MARR HUSB WIFE CHIL FAMC FAMS BAPL ENDL TEMP REFN BURI CHR".
enum TagCode : int {
  kTagNone = -1,
  kTagName = 0,
  kTagSex = 1,
  kTagBirt = 2,
  kTagDate = 3,
  kTagPlac = 4,
  kTagDeat = 5,
  kTagMarr = 6,
  kTagHusb = 7,
  kTagWife = 8,
  kTagChil = 9,
  kTagFamc = 10,
  kTagFams = 11,
  kTagBuri = 15,
  kTagChr = 16,
};

// The reader of a UTF-16 GEDCOM file's lines over one stream (see LineState).
struct Utf16Lines {
  Utf16Lines(platform::File& stream, bool bigEndian, std::int64_t offset);
  Utf16Lines(const Utf16Lines&) = delete;
  Utf16Lines& operator=(const Utf16Lines&) = delete;

  platform::File* stream;
  // The stream's offset after the last byte the reader took: a stream found anywhere
  // else at the next line has been sought, and the reader starts again there.
  std::int64_t streamAt;
  fields::Utf16LineReader reader;
  std::string line;
};

// What one reader of a GEDCOM file knows of the lines it read: the character set of the
// file and the stream position at which its last line began. Every reader keeps its own
// (the index build, the index check, each record source), so readers on several threads
// never share one. For a UTF-16 file it also holds the decoder of the stream's bytes,
// made by the first line read (which may throw std::bad_alloc).
struct LineState {
  std::int64_t lastLinePosition = 0;
  fields::Charset charset = fields::Charset::utf8;
  std::unique_ptr<Utf16Lines> utf16;
};

// Finds the character set of the GEDCOM file open on `stream` (fields::detectCharset:
// the first bytes, then the header's CHAR line), reading it from its start, and leaves
// the stream at offset 0. A file that cannot be read is UTF-8; the stream then keeps its
// error for the reader that follows. Never ends the run.
fields::Charset detectGedcomCharset(platform::File& stream);

// Reads one line (at most size-1 characters; LF, CR LF and a lone CR end a line and
// count as one character) and records in `lines` the stream position at which it began
// (-1 when the stream cannot tell it), whatever the read gives. The newline is
// removed. A longer line is still one line: its first size-1 characters are delivered
// and the rest up to its line end is read and dropped. Returns false at end of file,
// on a read error, or when the line is the trailer (a whole line shorter than 8
// characters as read, newline included, holding "0 " and "TRLR"). Never ends the run.
// A file whose lines.charset is UTF-16 is read through the stream's bytes two at a time
// and delivered as UTF-8 (a line as long in UTF-8 as a buffer allows, whole letters),
// its positions still byte offsets in the file; a seek of the stream between two reads
// is followed. May throw std::bad_alloc for a UTF-16 file only.
bool readGedcomLine(platform::File& stream, char* buffer, int size, LineState& lines);
// The same for a reader of a file of bytes that has no use for the line's position.
bool readGedcomLine(platform::File& stream, char* buffer, int size);

// Level number at the cursor (white space skipped), kept in 16 bits as a signed
// number; -1 when there is no digit, or when the level is 0 and no '@' followed by a
// further '@' comes after it. With advance and a level found, the cursor is moved past
// the digits and the white space behind them (otherwise it is left where it was).
namespace detail {
// parseLevel for any line (the inline functions below decide the common one).
int parseAnyLevel(const char** cursor, bool advance);
}  // namespace detail
// Most lines start with a level of one digit other than 0 and one blank, decided here
// without a call.
inline int parseLevel(const char** cursor, bool advance) {
  const char* p = *cursor;
  if (p[0] >= '1' && p[0] <= '9' && p[1] == ' ' && !isWhite(static_cast<unsigned char>(p[2]))) {
    if (advance) *cursor = p + 2;
    return p[0] - '0';
  }
  return detail::parseAnyLevel(cursor, advance);
}
inline int parseLevel(char** cursor, bool advance) {
  const char* c = *cursor;
  const int level = parseLevel(&c, advance);
  *cursor = const_cast<char*>(c);
  return level;
}

// The code of the tag at the start of text (its run of letters and digits, case kept):
// the code of the table word at whose start the run first occurs in the tag table text
// ("N" is NAME, "CH" CHIL); kTagNone for a run that first occurs elsewhere or not at
// all, an empty run, one of five or more characters, and the words BAPL, ENDL, TEMP
// and REFN, which have no code.
TagCode tagCodeOf(const char* text);

// From the start of a line, skips white space, digits, white space, alphanumerics and
// white space: the value of an ordinary line, or the label of a record line. Returns
// a pointer into line (its terminator when nothing is left).
const char* valueAfterTag(const char* line);
char* valueAfterTag(char* line);
// valueAfterTag of a line whose level parseLevel found, from the cursor parseLevel
// left at its tag (past the white space, digits and white space before it): the same
// pointer, without scanning the line's start again.
inline const char* valueAfterTagAt(const char* tag) {
  const char* p = tag;
  while (isAlnum(static_cast<unsigned char>(*p))) ++p;
  while (isWhite(static_cast<unsigned char>(*p))) ++p;
  return p;
}
inline char* valueAfterTagAt(char* tag) {
  return const_cast<char*>(valueAfterTagAt(static_cast<const char*>(tag)));
}

// The characters between the first '@' and the next (or the end of the line), cut to
// outSize-1 characters. False (out empty) when the line holds no '@'.
bool extractLabel(const char* line, char* out, std::size_t outSize);

// Reads lines (size 255) until a level-0 record line is in the buffer (true; `lines`
// holds its position) or the file ends (false: end of file, a read error, or the
// trailer). The buffer has room for 256 characters. Lines that lie whole in the
// stream's buffer and plainly are not level 0 (detail::forPlainLines) are passed over
// where they lie instead of being copied, each with the stream call its reading would
// make, so that the stream ends where line by line reading leaves it, after the same
// calls. May throw std::bad_alloc for a UTF-16 file only.
bool findLabelledRecord(platform::File& stream, char* buffer, LineState& lines);
// The same for a reader that has no use for the line's position.
bool findLabelledRecord(platform::File& stream, char* buffer);

namespace detail {
// Bit i set: byte i of the n (at most 64) at p is LF, CR or NUL.
std::uint64_t lineEndBits(const unsigned char* p, std::size_t n);

// Hands take(n) the length n, line end included, of each plain line at the front of a
// stream's buffered bytes `ahead`, one after the other, until a line is not plain or
// take returns false (take passes over the line in the stream). A plain line is one
// that readGedcomLine would take whole from the buffer into a buffer of 255 characters
// (it ends in LF within 254 bytes and holds no CR and no NUL byte) and that plainly is not
// a level-0 line: its level is one digit 1 to 9 followed by a blank and no white
// space. Such a line is never the trailer either: a trailer is shorter than 8 bytes
// and holds "0 " and "TRLR", six bytes that a line leaves no room for behind such a
// level. The line ends are found 64 bytes at a time, so that a line's end is known
// without a search of its own.
template <typename Take>
void forPlainLines(std::string_view ahead, Take&& take) {
  constexpr std::size_t kLongest = 254;
  const auto* b = reinterpret_cast<const unsigned char*>(ahead.data());
  const std::size_t size = ahead.size();
  std::size_t base = 0;  // the bits are those of the 64 bytes from here
  std::uint64_t bits = lineEndBits(b, std::min<std::size_t>(size, 64));
  for (std::size_t start = 0;;) {
    // The line's end: the first line end byte from its start on (the ones before it
    // ended the lines before).
    while (bits == 0) {
      base += 64;
      if (base >= size || base >= start + kLongest) return;
      bits = lineEndBits(b + base, std::min<std::size_t>(size - base, 64));
    }
    const std::size_t end = base + static_cast<std::size_t>(std::countr_zero(bits));
    bits &= bits - 1;
    if (end - start >= kLongest || b[end] != '\n' || end < start + 3) return;
    if (b[start] < '1' || b[start] > '9' || b[start + 1] != ' ' || isWhite(b[start + 2])) return;
    if (!take(end + 1 - start)) return;
    start = end + 1;
  }
}

}  // namespace detail

// Record kinds by the text behind a record line's label: an individual when it holds
// "INDI", a family when it holds "FAM" (both may hold). Anywhere in the text, so
// "FAMILY" or a note naming INDI counts too.
// Whether text holds `word` (of at least one character) anywhere: the kind texts are a
// few bytes, where a byte loop does more quickly what strstr does.
inline bool holdsWord(const char* text, const char* word) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != word[0]) continue;
    std::size_t i = 1;
    while (word[i] != '\0' && p[i] == word[i]) ++i;
    if (word[i] == '\0') return true;
  }
  return false;
}
// The trailer line, which ends the file: one read as fewer than 8 bytes (its line end
// included) that holds "0 " and "TRLR" as far as its first NUL byte. The texts are a
// few bytes, where a byte loop does more quickly what strstr does.
inline bool isTrailer(const char* line, std::size_t lengthAsRead) {
  return lengthAsRead < 8 && holdsWord(line, "0 ") && holdsWord(line, "TRLR");
}
inline bool kindIsIndividual(const char* kindText) { return holdsWord(kindText, "INDI"); }
inline bool kindIsFamily(const char* kindText) { return holdsWord(kindText, "FAM"); }
}  // namespace pd::gedcom
