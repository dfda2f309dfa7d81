// Text fields of an event line: the date column, the place column, the name column,
// today's date for the report title, and two small stream helpers.
#pragma once

#include <cstdint>

#include "gedcom/records.h"
#include "platform/platform.h"

namespace pd::fields {

// Module state: the text of today's date handed out by todayDateString.
struct State {
  char today[32] = {};
};
State& state();
void resetState();

// Replaces trailing blanks (character 32 only) by the terminator, never removing the
// first character: a string of blanks becomes one blank. Returns s.
char* trimTrailingBlanks(char* s);

// The date column: the words of the event's date in reverse order, split at every
// blank (runs of blanks give empty words). `out` has room for 20 characters.
char* formatDateColumn(char* out, const gedcom::EventFields& event);

// "Jan" ... "Dec" at indexes 1 to 12 (index 0 is unused).
extern const char* const monthNames[13];
// Today's local date as "%d Mon YYYY" in the module state, overwritten by every call.
const char* todayDateString();

// Splits `source` (copied into `work`, 256 characters) at `cut` into at most
// `maxItems` items and shortens them until they fit `width`. Returns the number of
// items; starts and counts describe each item in `work`. A source longer than 255
// characters is cut to 255. When the items cannot be brought down to `width` (a width
// far below 19), the fitting stops with every item at one character or less.
int fitDelimitedItems(char* work, const char* source, int width, std::int16_t* starts,
                      std::int16_t* counts, int maxItems, char cut, const char* separator);
// The place column: the comma-separated items of the event's place, last first. It
// never holds more than `width` characters; an item cut inside a UTF-8 letter ends
// before that letter.
char* formatPlaceColumn(char* out, const gedcom::EventFields& event, int width);
// The name column: surname, first given name, other given names. It never holds more
// than `width` characters; a part cut inside a UTF-8 letter ends before that letter.
char* formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width);

// One text line without its newline, at most size-1 characters; null at end of file
// or on a read error (the buffer is then empty).
char* readTextLine(char* buf, int size, platform::File& stream);
// Deletes a file: 0 when deleted, -1 when not. Reports nothing.
int deleteFile(const char* name);

}  // namespace pd::fields
