// The place column and the name column: both cut the parts of a long value one
// character at a time in a fixed rotation, so that every part keeps its beginning.
#include <cstring>

#include "fields/fields.h"
#include "fields/utf8.h"

namespace pd::fields {

namespace {

constexpr std::size_t kWorkSize = 256;  // the work copy of a place
constexpr int kPlaceItems = 10;

std::size_t boundedLength(const char* s, std::size_t limit) { return strnlen(s, limit); }

// Appends to a column that may hold at most `room` characters in all; a text cut by
// that limit is cut before a UTF-8 letter that would not fit whole.
class ColumnWriter {
 public:
  ColumnWriter(char* out, std::size_t room) : out_(out), room_(room) { out_[0] = '\0'; }
  void append(const char* s, std::size_t n) {
    std::size_t left = room_ - used_;
    if (n > left) n = utf8SafeCut(s, n, left);
    std::memcpy(out_ + used_, s, n);
    used_ += n;
    out_[used_] = '\0';
  }
  // The first `count` characters of the `length` characters at s, cut before a UTF-8
  // letter that the count would split.
  void appendPart(const char* s, std::size_t length, std::size_t count) {
    if (count > length) count = length;
    append(s, utf8SafeCut(s, length, count));
  }

 private:
  char* out_;
  std::size_t room_;
  std::size_t used_ = 0;
};

}  // namespace

namespace {

// fitDelimitedItems over the first `length` characters of source (none of them NUL),
// also giving the length of each item as split (lengths may be null).
int fitItems(char* work, const char* source, std::size_t length, int width, std::int16_t* starts,
             std::int16_t* counts, std::int16_t* lengths, int maxItems, char cut, const char* separator) {
  std::memcpy(work, source, length);
  work[length] = '\0';
  // The trim of trailingBlanks: never below one character.
  while (length > 1 && work[length - 1] == ' ') work[--length] = '\0';
  const long s = separator ? static_cast<long>(std::strlen(separator)) : 0;

  // Split at the cut character; a cut character at the very end adds no empty item.
  // Each item is shortened down to its first letter at most (one byte unless the item
  // begins with a UTF-8 multi-byte letter).
  std::int16_t floors[kWorkSize];
  int n = 0;
  std::size_t pos = 0;
  while (pos < length && n < maxItems) {
    const void* found = cut != '\0' ? std::memchr(work + pos, cut, length - pos) : nullptr;
    std::size_t itemEnd = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - work) : length;
    starts[n] = static_cast<std::int16_t>(pos);
    if (lengths != nullptr) lengths[n] = static_cast<std::int16_t>(itemEnd - pos);
    if (found != nullptr) {
      counts[n] = static_cast<std::int16_t>(itemEnd - pos);
      pos = itemEnd + 1;
    } else {
      counts[n] = static_cast<std::int16_t>(itemEnd - pos + 1);  // room for the terminator
      pos = itemEnd;
    }
    std::size_t letter = utf8LetterLength(work + starts[n], itemEnd - static_cast<std::size_t>(starts[n]));
    floors[n] = static_cast<std::int16_t>(letter > 1 ? letter : 1);
    ++n;
  }
  if (n == 0) return 0;

  // Fit: the middle items first, in rotation, then all items in rotation.
  long measure = s * (n - 1);
  long middleSum = 0;
  long middleFloors = 0;
  for (int i = 0; i < n; ++i) {
    measure += counts[i];
    if (i > 0 && i < n - 1) {
      middleSum += counts[i];
      middleFloors += floors[i];
    }
  }
  const int middle = n - 2;
  int turn = 0;
  // turn stays below the number it is taken modulo (the middle items while they can be
  // shortened, which ends for good once they cannot, then all items), so one
  // subtraction does for the modulo.
  while (measure > width) {
    ++turn;
    if (n > 2 && middleSum > middleFloors) {
      if (turn >= middle) turn -= middle;
      if (counts[turn + 1] > floors[turn + 1]) {
        --counts[turn + 1];
        --measure;
        --middleSum;
      }
    } else {
      // Once every item is down to its first letter nothing is left to shorten.
      bool shortenable = false;
      for (int i = 0; i < n && !shortenable; ++i) shortenable = counts[i] > floors[i];
      if (!shortenable) break;
      if (turn >= n) turn -= n;
      if (counts[turn] > floors[turn]) {
        --counts[turn];
        --measure;
        if (turn > 0 && turn < n - 1) --middleSum;
      }
    }
  }
  return n;
}

}  // namespace

int fitDelimitedItems(char* work, const char* source, int width, std::int16_t* starts,
                      std::int16_t* counts, int maxItems, char cut, const char* separator) {
  return fitItems(work, source, boundedLength(source, kWorkSize - 1), width, starts, counts, nullptr,
                  maxItems, cut, separator);
}

char* formatPlaceColumn(char* out, const gedcom::EventFields& event, int width) {
  if (width < 0) width = 0;
  // The place field holds at most 49 characters; read no further than that.
  const std::size_t placeLength = boundedLength(event.place, sizeof event.place - 1);
  char work[kWorkSize];
  std::int16_t starts[kPlaceItems];
  std::int16_t counts[kPlaceItems];
  std::int16_t lengths[kPlaceItems];
  int n = fitItems(work, event.place, placeLength, width, starts, counts, lengths, kPlaceItems, ',', ",");

  ColumnWriter column(out, static_cast<std::size_t>(width));
  for (int i = n - 1; i >= 0; --i) {
    if (i != n - 1) column.append(",", 1);
    column.appendPart(work + starts[i], static_cast<std::size_t>(lengths[i]),
                      counts[i] > 0 ? static_cast<std::size_t>(counts[i]) : 0);
  }
  return out;
}

char* formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width) {
  if (width < 0) width = 0;
  const char* surname = individual.surname;
  const char* first = individual.firstGivenName;
  const char* other = individual.otherGivenNames;
  const std::size_t surnameLength = boundedLength(surname, sizeof individual.surname - 1);
  const std::size_t firstLength = boundedLength(first, sizeof individual.firstGivenName - 1);
  const std::size_t otherLength = boundedLength(other, sizeof individual.otherGivenNames - 1);

  long surnameCount = static_cast<long>(surnameLength);
  long firstCount = static_cast<long>(firstLength);
  long otherCount = static_cast<long>(otherLength);
  const long blanks = (otherLength > 0 ? 1 : 0) + (surnameLength > 0 ? 1 : 0);
  // The other given names are cut first, down to one letter, then the first given
  // name down to one letter, then the surname.
  const long firstFloor = static_cast<long>(utf8LetterLength(first, firstLength));
  const long otherFloor = static_cast<long>(utf8LetterLength(other, otherLength));
  while (surnameCount + firstCount + otherCount + blanks + 1 > width) {
    if (otherCount > 1 && otherCount > otherFloor) {
      --otherCount;
    } else if (firstCount > 1 && firstCount > firstFloor) {
      --firstCount;
    } else if (surnameCount > 0) {
      --surnameCount;
    } else {
      break;  // a width far below 5: nothing is left to cut
    }
  }

  ColumnWriter column(out, static_cast<std::size_t>(width));
  if (surnameLength > 0) column.appendPart(surname, surnameLength, static_cast<std::size_t>(surnameCount));
  if (firstLength > 0) {
    column.append(" ", 1);
    column.appendPart(first, firstLength, static_cast<std::size_t>(firstCount));
  }
  if (otherLength > 0) {
    column.append(" ", 1);
    column.appendPart(other, otherLength, static_cast<std::size_t>(otherCount));
  }
  return out;
}

}  // namespace pd::fields
