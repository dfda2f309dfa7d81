#include "gedcom/gedcom_line.h"

#include <cstring>

namespace pd::gedcom {

namespace {
constexpr const char* kTagTable =
    "NAME SEX BIRT DATE PLAC DEAT MARR HUSB WIFE CHIL FAMC FAMS BAPL ENDL TEMP REFN BURI CHR";
constexpr std::size_t kTagCopySize = 26;  // the tag copy holds at most 25 characters
}  // namespace

LineState& lineState() {
  static LineState state;
  return state;
}

bool readGedcomLine(platform::File& stream, char* buffer, int size) {
  lineState().lastLinePosition = stream.tell();
  if (stream.getLine(buffer, size, platform::LineEnds::Gedcom) == nullptr) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  if (n < 8 && std::strstr(buffer, "0 ") != nullptr && std::strstr(buffer, "TRLR") != nullptr) {
    return false;
  }
  return true;
}

int parseLevel(const char** cursor, bool advance) {
  const char* p = *cursor;
  while (isWhite(static_cast<unsigned char>(*p))) ++p;
  if (!isDigit(static_cast<unsigned char>(*p))) return -1;
  const char* digits = p;
  std::uint32_t value = 0;
  while (isDigit(static_cast<unsigned char>(*p))) {
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  auto level = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
  if (level == 0) {
    const char* at = std::strchr(digits, '@');
    if (at == nullptr || std::strchr(at + 1, '@') == nullptr) return -1;
  }
  if (advance) {
    while (isWhite(static_cast<unsigned char>(*p))) ++p;
    *cursor = p;
  }
  return level;
}

int parseLevel(char** cursor, bool advance) {
  const char* c = *cursor;
  int level = parseLevel(&c, advance);
  *cursor = const_cast<char*>(c);
  return level;
}

TagCode tagCodeOf(const char* text) {
  char tag[kTagCopySize];
  std::size_t n = 0;
  while (isAlnum(static_cast<unsigned char>(text[n]))) {
    if (n + 1 >= kTagCopySize) return kTagNone;  // far longer than any tag of the table
    tag[n] = text[n];
    ++n;
  }
  if (n == 0) return kTagNone;
  tag[n] = '\0';
  const char* found = std::strstr(kTagTable, tag);
  if (found == nullptr) return kTagNone;
  switch (found - kTagTable) {
    case 0: return kTagName;
    case 5: return kTagSex;
    case 9: return kTagBirt;
    case 14: return kTagDate;
    case 19: return kTagPlac;
    case 24: return kTagDeat;
    case 29: return kTagMarr;
    case 34: return kTagHusb;
    case 39: return kTagWife;
    case 44: return kTagChil;
    case 49: return kTagFamc;
    case 54: return kTagFams;
    case 79: return kTagBuri;
    case 84: return kTagChr;
    default: return kTagNone;
  }
}

const char* valueAfterTag(const char* line) {
  const char* p = line;
  while (isWhite(static_cast<unsigned char>(*p))) ++p;
  while (isDigit(static_cast<unsigned char>(*p))) ++p;
  while (isWhite(static_cast<unsigned char>(*p))) ++p;
  while (isAlnum(static_cast<unsigned char>(*p))) ++p;
  while (isWhite(static_cast<unsigned char>(*p))) ++p;
  return p;
}

char* valueAfterTag(char* line) {
  return const_cast<char*>(valueAfterTag(static_cast<const char*>(line)));
}

bool extractLabel(const char* line, char* out, std::size_t outSize) {
  if (outSize == 0) return false;
  out[0] = '\0';
  const char* first = std::strchr(line, '@');
  if (first == nullptr) return false;
  const char* start = first + 1;
  const char* end = std::strchr(start, '@');
  std::size_t len = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
  if (len > outSize - 1) len = outSize - 1;
  std::memcpy(out, start, len);
  out[len] = '\0';
  return true;
}

bool findLabelledRecord(platform::File& stream, char* buffer) {
  for (;;) {
    if (!readGedcomLine(stream, buffer, 255)) return false;
    const char* cursor = buffer;
    if (parseLevel(&cursor, false) == 0) return true;
  }
}

}  // namespace pd::gedcom
