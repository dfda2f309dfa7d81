// The shared blank trim, the date column, today's date and the two stream helpers.
#include <cstdio>
#include <cstring>

#include "fields/fields.h"

namespace pd::fields {

namespace {
constexpr std::size_t kDateWorkSize = 256;

std::size_t boundedLength(const char* s, std::size_t limit) { return strnlen(s, limit); }
}  // namespace

State& state() {
  static State s;
  return s;
}

void resetState() { state() = State{}; }

char* trimTrailingBlanks(char* s) {
  if (s == nullptr) return s;
  std::size_t n = std::strlen(s);
  while (n > 1 && s[n - 1] == ' ') s[--n] = '\0';
  return s;
}

char* formatDateColumn(char* out, const gedcom::EventFields& event) {
  out[0] = '\0';
  // The date field holds at most 19 characters; a field without its terminator is
  // read no further than that.
  std::size_t length = boundedLength(event.date, sizeof event.date - 1);
  if (length == 0) return out;
  char work[kDateWorkSize];
  std::memcpy(work, event.date, length);
  work[length] = '\0';

  // From the last character to the first: every blank ends the work string there, and
  // the word behind it goes to the column, followed by one blank.
  std::size_t written = 0;
  std::size_t end = length;
  for (std::size_t i = length; i-- > 0;) {
    if (work[i] != ' ') continue;
    work[i] = '\0';
    std::size_t word = end - (i + 1);
    std::memcpy(out + written, work + i + 1, word);
    written += word;
    out[written++] = ' ';
    end = i;
  }
  std::memcpy(out + written, work, end);
  written += end;
  out[written] = '\0';
  return out;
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
