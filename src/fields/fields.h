// Text fields of an event line: the field cut, the date column, the place column, the
// name column, the event line itself, today's date for the report title, and two small
// stream helpers. Fields and columns count letters and display columns (letters.h); for
// ASCII text both are bytes. The one state is the text of today's date. Nothing here
// allocates, prints or ends the run; every text is the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gedcom/records.h"
#include "platform/platform.h"

namespace pd::fields {

// Module state: the text of today's date handed out by todayDateString.
struct State {
  char today[32] = {};
};
// The one State (platform::moduleState); resetState clears it. Never end the run.
State& state();
void resetState();

// Replaces trailing blanks (character 32 only) by the terminator, never removing the
// first character: a string of blanks becomes one blank. Returns s.
char* trimTrailingBlanks(char* s);

// The date column: the words of the event's date in reverse order, split at every
// blank (runs of blanks give empty words). It has exactly the bytes of the date field,
// rearranged: `out` has room for sizeof event.date bytes. Returns out (empty for an
// empty date); with `length`, stores there the column's length in bytes.
char* formatDateColumn(char* out, const gedcom::EventFields& event, std::size_t* length = nullptr);

// Fills the `size` bytes at dst with the first `letters` letters of the NUL-terminated
// src (see letters.h), as many of them as fit whole in size - 1 bytes, followed by NUL
// bytes to the end. Returns the number of bytes copied. size is at least 1.
std::size_t copyLetters(char* dst, std::size_t size, const char* src, std::size_t letters);
// The same letters followed by one NUL byte; the bytes after it are left as they are.
// Returns the number of bytes copied.
std::size_t copyLettersTerminated(char* dst, std::size_t size, const char* src, std::size_t letters);
// The same for the text src, as though it were NUL-terminated where it ends (it holds
// no NUL byte).
std::size_t copyLettersTerminated(char* dst, std::size_t size, std::string_view src, std::size_t letters);

// "Jan" ... "Dec" at indexes 1 to 12 (index 0 is unused).
extern const char* const monthNames[13];
// Today's local date (platform::now, so a test's fixed clock) as "%d Mon YYYY" in the
// module state, overwritten by every call. Returns that text.
const char* todayDateString();

// Splits `source` (copied into `work`, 256 bytes) at `cut` into at most `maxItems`
// items and shortens them, one letter at a time, until they fit `width` display
// columns. The measure is the items' display columns, the separator's between them,
// and one unit for the last item's terminator, which the first step on that item
// removes; each item keeps at least its first letter (an empty item stays empty).
// Returns the number of items; starts and counts give each item's first byte in
// `work` and the bytes it keeps (the last item's count includes the terminator's unit
// while it is kept). A source longer than 255 bytes is cut to 255. When the items
// cannot be brought down to `width` (a width far below 19), the fitting stops with
// every item at its first letter.
int fitDelimitedItems(char* work, const char* source, int width, std::int16_t* starts,
                      std::int16_t* counts, int maxItems, char cut, const char* separator);
// The place column: the comma-separated items of the event's place, last first, fitted
// to `width` display columns by fitDelimitedItems, written into out, which it returns.
// It never takes more than `width` display columns (a letter that would cross the edge
// is left out) nor more bytes than the place field: `out` has room for width + 1 bytes
// or sizeof event.place bytes, whichever is more. Not padded.
char* formatPlaceColumn(char* out, const gedcom::EventFields& event, int width);
// The name column: surname, first given name, other given names, with one blank
// between the parts present. While the measure (their display columns, the blanks and
// one more) is above `width`, the other given names lose their last letter down to
// their first, then the first given name likewise, then the surname. It never takes
// more than `width` display columns: `out` has room for width + 1 bytes or the three
// name fields' bytes, whichever is more. Not padded. Returns out.
char* formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width);

// The widths of the event line's columns, in display columns, and where each starts.
inline constexpr std::size_t kPlaceColumns = 34;
inline constexpr std::size_t kDateColumns = 12;
inline constexpr std::size_t kNameColumns = 24;
inline constexpr std::size_t kDateAt = kPlaceColumns + 1;            // 35
inline constexpr std::size_t kLetterAt = kDateAt + kDateColumns + 1;  // 48
inline constexpr std::size_t kNameAt = kLetterAt + 2;                 // 50
inline constexpr std::size_t kRinAt = kNameAt + kNameColumns + 1;     // 75
// The bytes of a column's text that formatEventLine reads at most.
inline constexpr std::size_t kColumnTextMax = 255;
// The longest event line formatEventLine writes, its newline included: each column's
// text at its longest with all of its padding, the record number and the blanks.
inline constexpr std::size_t kEventLineMax =
    3 * kColumnTextMax + kPlaceColumns + kDateColumns + kNameColumns + 4 + 1 + 11 + 1;

// Writes the event line into out (room for kEventLineMax + 1 bytes) and returns its
// length in bytes: the place, date and name texts each cut and padded with blanks to
// its columns (kPlaceColumns, kDateColumns, kNameColumns; a letter that would cross a
// column's edge is left out and its columns padded), separated by one blank, the
// event letter between date and name, then the record number in decimal and a
// newline. The date, letter, name and record number start at display columns kDateAt,
// kLetterAt, kNameAt and kRinAt; for ASCII texts the line is
// "%-34.34s %-12.12s %c %-24.24s %d\n". At most kColumnTextMax bytes of each text are
// read.
std::size_t formatEventLine(char* out, const char* place, const char* date, char letter,
                            const char* name, std::int32_t rin);

// A column's text as formatEventLine cuts it: the bytes it keeps of the text (at most
// kColumnTextMax of them read) and the display columns they take, at most `columns`.
// A walk that puts the same text in several lines (an individual's name column) or
// finds it kept (a place column it met before) cuts it once.
struct FittedColumn {
  const char* text = "";
  std::size_t length = 0;  // bytes kept
  std::size_t width = 0;   // display columns of those bytes
};
FittedColumn fitEventColumn(const char* text, std::size_t columns);
// The same for a text of `length` bytes, none of them NUL (the terminator need not
// follow them).
FittedColumn fitEventColumn(const char* text, std::size_t length, std::size_t columns);
// formatNameColumn into out, giving the column's cut (fitEventColumn(out, columns)).
FittedColumn formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width,
                              std::size_t columns);
// The record number as formatEventLine writes it: its decimal digits, and how many.
struct RecordNumberText {
  char digits[12];
  std::size_t length;
};
RecordNumberText recordNumberText(std::int32_t rin);
// formatEventLine with its columns already cut: place, date and name as fitEventColumn
// gives them for kPlaceColumns, kDateColumns and kNameColumns, and the record number as
// recordNumberText gives it. Writes the same line into out (room for kEventLineMax + 1
// bytes, all of which it may write) and returns the same length.
std::size_t formatFittedEventLine(char* out, const FittedColumn& place, const FittedColumn& date,
                                  char letter, const FittedColumn& name, const RecordNumberText& rin);

// One text line without its newline (LF or CR LF), at most size-1 characters, into
// buf, which it returns; null at end of file or on a read error (the buffer is then
// empty; the stream's error() tells which).
char* readTextLine(char* buf, int size, platform::File& stream);
// Deletes a file: 0 when deleted, -1 (errno set, a null name aside) when not. Reports
// nothing.
int deleteFile(const char* name);

}  // namespace pd::fields
