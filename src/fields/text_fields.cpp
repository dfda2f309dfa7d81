// The shared blank trim, the field cut, the date column, the event line, today's date
// and the two stream helpers.
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fields/fields.h"
#include "fields/letters.h"

namespace pd::fields {

namespace {
std::size_t boundedLength(const char* s, std::size_t limit) { return strnlen(s, limit); }
}  // namespace

State& state() { return platform::moduleState<State>(); }

void resetState() { state() = State{}; }

char* trimTrailingBlanks(char* s) {
  if (s == nullptr) return s;
  std::size_t n = std::strlen(s);
  while (n > 1 && s[n - 1] == ' ') s[--n] = '\0';
  return s;
}

char* formatDateColumn(char* out, const gedcom::EventFields& event, std::size_t* length) {
  // A field without its terminator is read no further than its last byte but one.
  const std::size_t n = boundedLength(event.date, sizeof event.date - 1);
  if (length != nullptr) *length = n;
  // From the last character to the first: every blank ends a word, and the word behind
  // it goes to the column, followed by one blank. A date is a few short words, copied
  // byte by byte.
  const char* date = event.date;
  char* at = out;
  std::size_t end = n;
  for (std::size_t i = n; i-- > 0;) {
    if (date[i] != ' ') continue;
    for (std::size_t k = i + 1; k < end; ++k) *at++ = date[k];
    *at++ = ' ';
    end = i;
  }
  for (std::size_t k = 0; k < end; ++k) *at++ = date[k];
  *at = '\0';
  return out;
}

namespace {

// The bytes of the first `letters` letters of src that fit whole in size - 1 bytes.
std::size_t lettersThatFit(std::string_view text, std::size_t size, std::size_t letters) {
  // The whole value is measured, so that marks after the last letter taken stay with it.
  // A value of no more bytes than the letters asked for holds no more letters either:
  // all of it is kept, when it fits.
  if (text.size() <= letters && text.size() <= size - 1) return text.size();
  // A value whose bytes are ASCII up to the letters asked for and the byte after them
  // (so that no mark joins the last letter) is cut by bytes, when they fit.
  const std::size_t byBytes = std::min(text.size(), letters);
  if (byBytes <= size - 1 && allAscii(text.substr(0, letters < text.size() ? letters + 1 : text.size()))) {
    return byBytes;
  }
  // The letters asked for fit whole more often than not: then they are all there is
  // to it, since every shorter prefix fits too.
  std::size_t n = firstLettersLength(text, letters);
  if (n <= size - 1) return n;
  n = 0;
  for (std::size_t i = 0; i < letters && n < text.size(); ++i) {
    std::size_t next = n + letterLength(text, n);
    if (next > size - 1) break;  // a letter that does not fit whole is left out
    n = next;
  }
  return n;
}

}  // namespace

std::size_t copyLetters(char* dst, std::size_t size, const char* src, std::size_t letters) {
  assert(size >= 1);
  const std::size_t n = lettersThatFit(src, size, letters);
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, size - n);
  return n;
}

std::size_t copyLettersTerminated(char* dst, std::size_t size, const char* src, std::size_t letters) {
  return copyLettersTerminated(dst, size, std::string_view(src), letters);
}

std::size_t copyLettersTerminated(char* dst, std::size_t size, std::string_view src, std::size_t letters) {
  assert(size >= 1);
  const std::size_t n = lettersThatFit(src, size, letters);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
  return n;
}

FittedColumn fitEventColumn(const char* text, std::size_t columns) {
  return fitEventColumn(text, strnlen(text, kColumnTextMax), columns);
}

FittedColumn fitEventColumn(const char* text, std::size_t length, std::size_t columns) {
  const std::string_view t(text, std::min(length, kColumnTextMax));
  const Fit fit = fitColumns(t, columns);
  return {t.data(), fit.length, fit.width};
}

RecordNumberText recordNumberText(std::int32_t rin) {
  RecordNumberText number;
  number.length = static_cast<std::size_t>(std::to_chars(number.digits, number.digits + sizeof number.digits, rin).ptr -
                                           number.digits);
  return number;
}

namespace {

// Writes a fitted column at `at`, padded with blanks to kColumns display columns;
// returns the end of the column. The padding is written as kColumns blanks (a store of
// known size, without a call), the ones beyond it overwritten by what follows; the
// line's buffer has room for them, as it has for the longest line.
template <std::size_t kColumns>
char* putColumn(char* at, const FittedColumn& column) {
  std::memcpy(at, column.text, column.length);
  at += column.length;
  std::memset(at, ' ', kColumns);
  return at + (kColumns - column.width);
}

}  // namespace

std::size_t formatFittedEventLine(char* out, const FittedColumn& place, const FittedColumn& date,
                                  char letter, const FittedColumn& name, const RecordNumberText& rin) {
  char* at = putColumn<kPlaceColumns>(out, place);
  *at++ = ' ';
  at = putColumn<kDateColumns>(at, date);
  *at++ = ' ';
  *at++ = letter;
  *at++ = ' ';
  at = putColumn<kNameColumns>(at, name);
  *at++ = ' ';
  std::memcpy(at, rin.digits, rin.length);
  at += rin.length;
  *at++ = '\n';
  *at = '\0';
  assert(static_cast<std::size_t>(at - out) <= kEventLineMax);
  return static_cast<std::size_t>(at - out);
}

std::size_t formatEventLine(char* out, const char* place, const char* date, char letter,
                            const char* name, std::int32_t rin) {
  return formatFittedEventLine(out, fitEventColumn(place, kPlaceColumns), fitEventColumn(date, kDateColumns),
                               letter, fitEventColumn(name, kNameColumns), recordNumberText(rin));
}

const char* const monthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* todayDateString() {
  platform::CalendarDate date = platform::localDate(platform::now());
  const char* month = date.month >= 1 && date.month <= 12 ? monthNames[date.month] : "";
  char* text = state().today;
  std::snprintf(text, sizeof state().today, "%d %s %04d", date.day, month, date.year);
  return text;
}

char* readTextLine(char* buf, int size, platform::File& stream) {
  if (buf == nullptr || size <= 0) return nullptr;
  buf[0] = '\0';
  std::size_t n = 0;
  if (stream.getLine(buf, size, platform::LineEnds::Text, &n) == nullptr) {
    buf[0] = '\0';
    return nullptr;
  }
  if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
  return buf;
}

int deleteFile(const char* name) {
  if (name == nullptr) return -1;
  return platform::removeFile(name) == 0 ? 0 : -1;
}

}  // namespace pd::fields
