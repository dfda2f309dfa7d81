// Individual and family records: the fixed-size plain records that the loaders fill
// from the GEDCOM file whose index is open, and the loaders themselves. The module
// keeps no state: what a loader reads through and prints on is its record source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "platform/platform.h"

namespace pd::gedcom {

// The longest GEDCOM line the loaders read, its terminator included.
inline constexpr std::size_t kLineSize = 256;
// Room for the longest value a line can give once decoded to UTF-8, and its terminator:
// a byte of a single-byte set becomes at most three bytes of UTF-8, and a line of a
// UTF-16 file is delivered in at most kLineSize - 1 bytes.
inline constexpr std::size_t kFieldSize = 3 * (kLineSize - 1) + 1;
// How many letters (fields/letters.h) the fields keep of their values.
inline constexpr std::size_t kPlaceLetters = 49;
inline constexpr std::size_t kDateLetters = 19;
inline constexpr std::size_t kNamePartLetters = 49;

// The text fields of a loaded record are NUL-terminated; the bytes after a terminator
// are whatever the buffer held before (a record out of range is all zero bytes).

// One event: the values of its PLAC and DATE lines, cut to 49 and 19 letters of UTF-8.
struct EventFields {
  char place[kFieldSize];
  char date[kFieldSize];
};

// The name parts hold 49 letters each of UTF-8.
struct IndividualRecord {
  char surname[kFieldSize];
  char otherGivenNames[kFieldSize];
  char firstGivenName[kFieldSize];
  char sex;  // first character of the SEX value; 'D' when there is no SEX line
  EventFields birth;
  EventFields christening;
  EventFields death;
  EventFields burial;
  std::int32_t spouseFamily;  // mrin of the last FAMS line, 0 when none
  std::int32_t childFamily;   // mrin of the last FAMC line, 0 when none
  std::int32_t rin;
};

struct FamilyRecord {
  std::int32_t husband;
  std::int32_t wife;
  std::int32_t child;
  EventFields marriage;
  std::int32_t mrin;
};

// What the loaders read from and write to: the GEDCOM file of the open index (read in
// its character set, gedhash::gedcomCharset, which the loaders set in `lines`), through
// a stream that no other thread uses (the loaders seek it to each record), the stream
// that takes their messages ("Unable to find ...", "Error searching for ...", and those
// of the index lookups they make), and the loaders' line state (lines.lastLinePosition:
// where the last line they read began). The walk on the main thread passes the open
// index's GEDCOM stream and standard error; a worker thread passes a stream and a
// message stream of its own.
struct RecordSource {
  platform::File& gedcom;
  platform::File& messages;
  LineState lines = {};
};

// Loads individual `rin` of the open index into `record`, reading through `source`. A
// rin of 0 or above rin_max gives an all-zero record. A position that cannot be found
// or sought to ends the run ("Error searching for rin %d\n" on source.messages), and
// so does a FAMS or FAMC label whose index chain could not be read (as
// gedhash::labelToRecordNumber); a label not in the index is reported ("Unable to
// find family record %s\n" with the line) and gives 0. The record ends at the next
// level-0 line or at the end of the file; a read error ends the run ("Error reading %s\n"
// with the file's name, then the error line, on source.messages).
// When `spouseFamilies` is given, its contents are replaced by the mrins of the
// record's FAMS lines in their order, each the number spouseFamily would take from that
// line (0 for a label that is not in the index), so its last element is spouseFamily;
// it is empty for a record without FAMS lines and for a rin out of range. The caller
// keeps the list from one individual to the next, so it grows only to the longest list
// of the file; growing it may throw std::bad_alloc. The NAME, DATE and PLAC values are
// decoded to UTF-8 (fields/charset.h) before their cuts; decoding a value beyond ASCII,
// and reading a UTF-16 file, may throw std::bad_alloc too.
void loadIndividual(RecordSource& source, std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies = nullptr);
// Which event fields loadIndividual fills. The walk over the individuals prints no
// christening and no burial: with withoutChristeningAndBurial their sub-records are
// read line by line as always (the same lines, the same messages and failures) but
// their values are neither decoded nor kept, and both fields stay empty.
enum class IndividualParts { all, withoutChristeningAndBurial };
void loadIndividual(RecordSource& source, std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies, IndividualParts parts);
// Loads family `mrin`, likewise ("Error searching for mrin %d\n"; HUSB, WIFE and CHIL
// labels not in the index: "Unable to find husband %s\n", "... wife ...", "... child
// ...", each giving 0). Ends the run as loadIndividual does. When `unfound` is given it
// receives the number of those "Unable to find" messages the load printed (0 for a
// mrin out of range): a family that printed none prints none when loaded again.
void loadFamily(RecordSource& source, std::int32_t mrin, FamilyRecord* record,
                int* unfound = nullptr);
// The same through the open index's GEDCOM stream and standard error, for a caller on
// the main thread that has no use for a source of its own. They end the run as the
// loaders above do.
void loadIndividual(std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies = nullptr);
void loadFamily(std::int32_t mrin, FamilyRecord* record);
// Takes apart the value of a NAME line (the line is modified) into the three name
// parts of the record, replacing all three: the surname between the first '/' and the
// next (or the letters after a lone '/'), the first given name up to the first blank,
// the other given names after it; each cut to its first 49 letters and trimmed of
// trailing blanks. The loaders give it the line with its value decoded to UTF-8.
// Returns 1. Never ends the run.
int splitNameValue(char* line, IndividualRecord* record);
// Reads the DATE and PLAC lines of the event sub-record that starts at `level` from
// source.gedcom, their values decoded from source.lines.charset to UTF-8 and cut to
// their first 19 and 49 letters. The line that ended the sub-record is left in
// `buffer`; returns false when the file ended (end of file, trailer or read error)
// instead. A DATE or PLAC line one level below replaces the field's value. Never ends
// the run; decoding a value other than ASCII may throw std::bad_alloc.
bool readEventFields(RecordSource& source, EventFields* event, int level, char* buffer,
                     int size);

}  // namespace pd::gedcom
