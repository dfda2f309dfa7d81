#include "gedcom/records.h"

#include <cstring>
#include <string>
#include <string_view>

#include "fields/charset.h"
#include "fields/fields.h"
#include "fields/letters.h"
#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash.h"

namespace pd::gedcom {

namespace {

// A record whose lines could not be read to its end would give a report without the
// events after the failure, as though the file held no more: the run ends instead.
void endIfUnreadable(RecordSource& source) {
  if (!source.gedcom.error()) return;
  const int err = source.gedcom.errorNumber();
  source.messages.print("Error reading %s\n", source.gedcom.name().c_str());
  source.messages.print("Error = %d  %s\n", err, platform::errorText(err));
  platform::exitProcess(-1);
}

// The index keys a label by its first 20 characters.
constexpr std::ptrdiff_t kLabelKeyCharacters = 20;

// Puts the first `letters` letters of src into a field of `size` bytes, terminated
// (the bytes after the terminator are not cleared: every reader stops there). Returns
// the field's length.
std::size_t copyField(char* dst, std::size_t size, const char* src, std::size_t letters) {
  return fields::copyLettersTerminated(dst, size, src, letters);
}

// The value of a line decoded to UTF-8 (fields/charset.h) and cut to its first
// `letters` letters into a field of kFieldSize bytes. A value that decodes to itself
// (ASCII, and well-formed UTF-8 in a UTF-8 file) is the value itself, any other is
// decoded first (which may throw std::bad_alloc); the lines of a UTF-16 file are UTF-8
// already. An ASCII value (most are) has its bytes for letters.
void copyValue(char* field, const char* value, std::size_t letters, fields::Charset charset) {
  const std::size_t n = std::strlen(value);
  const std::string_view text(value, n);
  if (fields::allAscii(text)) {
    const std::size_t kept = n < letters ? n : letters;
    std::memcpy(field, value, kept);
    field[kept] = '\0';
    return;
  }
  if (fields::decodesToItself(text, charset)) {
    fields::copyLettersTerminated(field, kFieldSize, text, letters);
    return;
  }
  std::string decoded;
  fields::appendDecoded(decoded, text, charset);
  copyField(field, kFieldSize, decoded.c_str(), letters);
}

void clearEvent(EventFields* event) {
  event->place[0] = '\0';
  event->date[0] = '\0';
}

// An individual without any of its lines read: empty texts, no families, sex 'D'.
void clearIndividual(IndividualRecord* record) {
  record->surname[0] = '\0';
  record->otherGivenNames[0] = '\0';
  record->firstGivenName[0] = '\0';
  record->sex = 'D';
  for (EventFields* event : {&record->birth, &record->christening, &record->death, &record->burial}) {
    clearEvent(event);
  }
  record->spouseFamily = 0;
  record->childFamily = 0;
  record->rin = 0;
}

// A record source reads the lines of the open index's GEDCOM file in its character set.
void readInOpenCharset(RecordSource& source) { source.lines.charset = gedhash::gedcomCharset(); }

// Reads the lines of one record after its level-0 line and hands every level-1 line to
// `handle` (with the cursor at its tag). `handle` returns 1 to go on, 0 when an event
// sub-record left its ending line pending in the buffer, -1 when the file ended.
template <typename Handler>
void recordLineLoop(RecordSource& source, char* line, Handler handle) {
  bool pending = false;
  for (;;) {
    if (!pending && !readGedcomLine(source.gedcom, line, kLineSize, source.lines)) return;
    pending = false;
    char* cursor = line;
    int level = parseLevel(&cursor, true);
    if (level == 0 || level == -1) return;
    if (level != 1) continue;
    int r = handle(cursor);
    if (r < 0) return;
    pending = r == 0;
  }
}

// Resolves the label of a link line; prints `message` with the whole line when the
// label is not in the index. The label is looked up where it stands in the line: the
// characters extractLabel would copy (none without an '@'), of which the index keys
// only the first 20.
std::int32_t linkedRecord(RecordSource& source, const char* line, const char* message) {
  const char* at = line;
  while (*at != '\0' && *at != '@') ++at;
  std::string_view label;
  if (*at == '@') {
    const char* start = at + 1;
    const char* end = start;
    while (*end != '\0' && *end != '@' && end - start < kLabelKeyCharacters) ++end;
    label = std::string_view(start, static_cast<std::size_t>(end - start));
  }
  std::int32_t number = gedhash::labelToRecordNumber(label, source.messages);
  if (number == 0) source.messages.print(message, line);
  return number;
}

}  // namespace

namespace {

// The lines of an event sub-record that starts at `level`, read as readEventFields
// reads them, their values left alone. The same line is left in `buffer` and the
// same result given.
bool skipEventLines(RecordSource& source, int level, char* buffer, int size) {
  for (;;) {
    if (!readGedcomLine(source.gedcom, buffer, size, source.lines)) return false;
    char* cursor = buffer;
    int l = parseLevel(&cursor, true);
    if (l == 0 || l == -1 || l <= level) return true;
  }
}

}  // namespace

bool readEventFields(RecordSource& source, EventFields* event, int level, char* buffer,
                     int size) {
  bool more = true;
  for (;;) {
    if (!readGedcomLine(source.gedcom, buffer, size, source.lines)) {
      more = false;
      break;
    }
    char* cursor = buffer;
    int l = parseLevel(&cursor, true);
    if (l == 0 || l == -1 || l <= level) break;
    if (l == level + 1) {
      TagCode tag = tagCodeOf(cursor);
      static_assert(sizeof event->date == kFieldSize && sizeof event->place == kFieldSize);
      if (tag == kTagDate) {
        copyValue(event->date, valueAfterTagAt(cursor), kDateLetters, source.lines.charset);
      } else if (tag == kTagPlac) {
        copyValue(event->place, valueAfterTagAt(cursor), kPlaceLetters, source.lines.charset);
      }
    }
  }
  return more;
}

namespace {

// The first c in the NUL-terminated s, or null: a name is a few bytes, where a byte
// loop does more quickly what strchr does.
char* firstOf(char* s, char c) {
  for (; *s != c; ++s) {
    if (*s == '\0') return nullptr;
  }
  return s;
}

// splitNameValue of the value `v` of a NAME line.
void splitName(char* v, IndividualRecord* record) {
  char* surname = record->surname;
  char* first = record->firstGivenName;
  char* rest = record->otherGivenNames;
  surname[0] = first[0] = rest[0] = '\0';
  // The parts' lengths, for their trim.
  std::size_t surnameLength = 0;
  std::size_t firstLength = 0;
  std::size_t restLength = 0;

  if (char* open = firstOf(v, '/')) {
    if (char* close = firstOf(open + 1, '/')) {
      *close = '\0';
    } else {
      char* p = open + 1;
      while (isLetter(static_cast<unsigned char>(*p))) ++p;
      *p = '\0';
    }
    const char* s = open + 1;
    while (isWhite(static_cast<unsigned char>(*s))) ++s;
    surnameLength = copyField(surname, kFieldSize, s, kNamePartLetters);
    *open = '\0';
  }

  if (char* blank = firstOf(v, ' ')) {
    *blank = '\0';
    const char* f = v;
    while (isWhite(static_cast<unsigned char>(*f))) ++f;
    firstLength = copyField(first, kFieldSize, f, kNamePartLetters);
    const char* r = blank + 1;
    while (isWhite(static_cast<unsigned char>(*r))) ++r;
    if (*r != '\0') restLength = copyField(rest, kFieldSize, r, kNamePartLetters);
  } else if (*v != '\0') {
    const char* f = v;
    while (isWhite(static_cast<unsigned char>(*f))) ++f;
    firstLength = copyField(first, kFieldSize, f, kNamePartLetters);
  }

  // The trim of fields::trimTrailingBlanks.
  auto trim = [](char* part, std::size_t n) {
    while (n > 1 && part[n - 1] == ' ') part[--n] = '\0';
  };
  trim(surname, surnameLength);
  trim(first, firstLength);
  trim(rest, restLength);
}

}  // namespace

int splitNameValue(char* line, IndividualRecord* record) {
  splitName(valueAfterTag(line), record);
  return 1;
}

void loadIndividual(RecordSource& source, std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies) {
  loadIndividual(source, rin, record, spouseFamilies, IndividualParts::all);
}

void loadIndividual(RecordSource& source, std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies, IndividualParts parts) {
  const bool keepAll = parts == IndividualParts::all;
  if (spouseFamilies) spouseFamilies->clear();
  if (rin <= 0 || rin > gedhash::rinMax()) {
    std::memset(record, 0, sizeof *record);
    return;
  }
  clearIndividual(record);
  readInOpenCharset(source);
  std::int32_t position = 0;
  if (!gedhash::rinPosition(rin, &position, source.messages)) {
    source.messages.print("Error searching for rin %d\n", rin);
    platform::exitProcess(-1);
  }
  if (source.gedcom.seek(position, SEEK_SET) != 0) {
    source.messages.print("Error searching for rin %d\n", rin);
    platform::exitProcess(-1);
  }
  char line[kLineSize];
  readGedcomLine(source.gedcom, line, kLineSize, source.lines);
  record->rin = rin;

  recordLineLoop(source, line, [&](char* cursor) -> int {
    switch (tagCodeOf(cursor)) {
      case kTagName: {
        char* value = valueAfterTagAt(cursor);
        if (fields::decodesToItself(value, source.lines.charset)) {
          splitName(value, record);
        } else {
          // The line with its value decoded: the level and tag before it are ASCII.
          std::string decoded(line, static_cast<std::size_t>(value - line));
          fields::appendDecoded(decoded, value, source.lines.charset);
          splitNameValue(decoded.data(), record);
        }
        return 1;
      }
      case kTagSex:
        record->sex = *valueAfterTagAt(cursor);
        return 1;
      case kTagBirt:
        return readEventFields(source, &record->birth, 1, line, kLineSize) ? 0 : -1;
      case kTagChr:
        if (!keepAll) return skipEventLines(source, 1, line, kLineSize) ? 0 : -1;
        return readEventFields(source, &record->christening, 1, line, kLineSize) ? 0 : -1;
      case kTagDeat:
        return readEventFields(source, &record->death, 1, line, kLineSize) ? 0 : -1;
      case kTagBuri:
        if (!keepAll) return skipEventLines(source, 1, line, kLineSize) ? 0 : -1;
        return readEventFields(source, &record->burial, 1, line, kLineSize) ? 0 : -1;
      case kTagFams:
        record->spouseFamily = linkedRecord(source, line, "Unable to find family record %s\n");
        if (spouseFamilies) spouseFamilies->push_back(record->spouseFamily);
        return 1;
      case kTagFamc:
        record->childFamily = linkedRecord(source, line, "Unable to find family record %s\n");
        return 1;
      default:
        return 1;
    }
  });
  endIfUnreadable(source);
}

void loadFamily(RecordSource& source, std::int32_t mrin, FamilyRecord* record, int* unfound) {
  int missing = 0;
  if (unfound) *unfound = 0;
  if (mrin <= 0 || mrin > gedhash::maxMrin()) {
    std::memset(record, 0, sizeof *record);
    return;
  }
  record->husband = 0;
  record->wife = 0;
  record->child = 0;
  clearEvent(&record->marriage);
  readInOpenCharset(source);
  std::int32_t position = 0;
  if (!gedhash::mrinPosition(mrin, &position, source.messages)) {
    source.messages.print("Error searching for mrin %d\n", mrin);
    platform::exitProcess(-1);
  }
  record->mrin = mrin;
  if (source.gedcom.seek(position, SEEK_SET) != 0) {
    source.messages.print("Error searching for mrin %d\n", mrin);
    platform::exitProcess(-1);
  }
  char line[kLineSize];
  readGedcomLine(source.gedcom, line, kLineSize, source.lines);

  recordLineLoop(source, line, [&](char* cursor) -> int {
    switch (tagCodeOf(cursor)) {
      case kTagMarr:
        return readEventFields(source, &record->marriage, 1, line, kLineSize) ? 0 : -1;
      case kTagHusb:
        record->husband = linkedRecord(source, line, "Unable to find husband %s\n");
        if (record->husband == 0) ++missing;
        return 1;
      case kTagWife:
        record->wife = linkedRecord(source, line, "Unable to find wife %s\n");
        if (record->wife == 0) ++missing;
        return 1;
      case kTagChil:
        record->child = linkedRecord(source, line, "Unable to find child %s\n");
        if (record->child == 0) ++missing;
        return 1;
      default:
        return 1;
    }
  });
  endIfUnreadable(source);
  if (unfound) *unfound = missing;
}

void loadIndividual(std::int32_t rin, IndividualRecord* record,
                    std::vector<std::int32_t>* spouseFamilies) {
  RecordSource source{.gedcom = gedhash::gedcomStream(), .messages = platform::stdErr()};
  loadIndividual(source, rin, record, spouseFamilies);
}

void loadFamily(std::int32_t mrin, FamilyRecord* record) {
  RecordSource source{.gedcom = gedhash::gedcomStream(), .messages = platform::stdErr()};
  loadFamily(source, mrin, record);
}

}  // namespace pd::gedcom
