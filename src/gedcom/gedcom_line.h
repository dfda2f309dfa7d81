// GEDCOM lines: reading a GEDCOM file one line at a time with the position at which
// each line began, and taking single lines apart into level, label, tag and value.
// All parsing works on NUL-terminated byte strings in caller-owned buffers and never
// allocates. Character classes are ASCII only; bytes 0x80-0xFF belong to no class.
// The module keeps no state (a reader's line state is the reader's), prints nothing
// and never ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace pd::gedcom {

// ASCII character classes (never the C library's locale-dependent ones). isWhite: blank,
// tab, LF, VT, FF, CR.
inline bool isWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isAlnum(unsigned char c) { return isLetter(c) || isDigit(c); }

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

// What one reader of a GEDCOM file knows of the lines it read: the stream position at
// which its last line began. Every reader keeps its own (the index build, the index
// check, each record source), so readers on several threads never share one.
struct LineState {
  std::int64_t lastLinePosition = 0;
};

// Reads one line (at most size-1 characters; LF, CR LF and a lone CR end a line and
// count as one character) and records in `lines` the stream position at which it began
// (-1 when the stream cannot tell it), whatever the read gives. The newline is
// removed. A longer line is still one line: its first size-1 characters are delivered
// and the rest up to its line end is read and dropped. Returns false at end of file,
// on a read error, or when the line is the trailer (a whole line shorter than 8
// characters as read, newline included, holding "0 " and "TRLR"). Never ends the run.
bool readGedcomLine(platform::File& stream, char* buffer, int size, LineState& lines);
// The same for a reader that has no use for the line's position.
bool readGedcomLine(platform::File& stream, char* buffer, int size);

// Level number at the cursor (white space skipped), kept in 16 bits as a signed
// number; -1 when there is no digit, or when the level is 0 and no '@' followed by a
// further '@' comes after it. With advance and a level found, the cursor is moved past
// the digits and the white space behind them (otherwise it is left where it was).
int parseLevel(const char** cursor, bool advance);
int parseLevel(char** cursor, bool advance);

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

// The characters between the first '@' and the next (or the end of the line), cut to
// outSize-1 characters. False (out empty) when the line holds no '@'.
bool extractLabel(const char* line, char* out, std::size_t outSize);

// Reads lines (size 255) until a level-0 record line is in the buffer (true; `lines`
// holds its position) or the file ends (false: end of file, a read error, or the
// trailer). The buffer has room for 256 characters.
bool findLabelledRecord(platform::File& stream, char* buffer, LineState& lines);
// The same for a reader that has no use for the line's position.
bool findLabelledRecord(platform::File& stream, char* buffer);

// Record kinds by the text behind a record line's label: an individual when it holds
// "INDI", a family when it holds "FAM" (both may hold). Anywhere in the text, so
// "FAMILY" or a note naming INDI counts too.
inline bool kindIsIndividual(const char* kindText) { return std::strstr(kindText, "INDI") != nullptr; }
inline bool kindIsFamily(const char* kindText) { return std::strstr(kindText, "FAM") != nullptr; }
}  // namespace pd::gedcom
