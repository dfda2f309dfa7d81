// The place column and the name column: both cut the parts of a long value one letter
// at a time in a fixed rotation, so that every part keeps its beginning. Lengths are
// measured in display columns; what is kept of a part is a whole number of letters.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "fields/fields.h"
#include "fields/letters.h"

namespace pd::fields {

namespace {

constexpr std::size_t kWorkSize = 256;  // the work copy of a place
constexpr int kPlaceItems = 10;

std::size_t boundedLength(const char* s, std::size_t limit) { return strnlen(s, limit); }

// Appends to a column of at most `columns` display columns: a text that would go
// beyond them is cut before the first letter that does not fit whole.
class ColumnWriter {
 public:
  ColumnWriter(char* out, std::size_t columns) : out_(out), columns_(columns) { out_[0] = '\0'; }
  void append(std::string_view text) {
    Fit fit = fitColumns(text, columns_ - width_);
    std::memcpy(out_ + used_, text.data(), fit.length);
    used_ += fit.length;
    width_ += fit.width;
    out_[used_] = '\0';
  }

 private:
  char* out_;
  std::size_t columns_;
  std::size_t used_ = 0;
  std::size_t width_ = 0;
};

// The letters of one part (a place item, a name part) and how many of them are kept.
// The part's letters are ends[0..letters) and widths[0..letters) of the arrays it is
// given: ends[i] is the byte offset, from the part's start, just after letter i.
class Part {
 public:
  // Uninitialized: an array of room for every part a text can have costs nothing
  // until its parts are measured into it.
  Part() = default;
  // Measures the `length` bytes at text, using ends and widths (room for `length`
  // entries: a part has no more letters than bytes).
  Part(const char* text, std::size_t length, std::int16_t* ends, std::int16_t* widths)
      : ends_(ends), widths_(widths), letters_(0), kept_(0), width_(0) {
    std::string_view part(text, length);
    ascii_ = allAscii(part);
    if (ascii_) {
      // Every byte a letter of one column: the letter ends and widths are implied.
      letters_ = kept_ = static_cast<int>(length);
      width_ = static_cast<long>(length);
      return;
    }
    for (std::size_t pos = 0; pos < length;) {
      Letter l = letterAt(part, pos);
      pos += l.length;
      ends_[letters_] = static_cast<std::int16_t>(pos);
      widths_[letters_] = static_cast<std::int16_t>(l.width);
      width_ += static_cast<long>(l.width);
      ++letters_;
    }
    kept_ = letters_;
  }
  int letters() const { return letters_; }
  int kept() const { return kept_; }
  // Display columns of the letters kept.
  long width() const { return width_; }
  // Bytes of the letters kept.
  std::size_t keptLength() const {
    if (ascii_) return static_cast<std::size_t>(kept_);
    return kept_ == 0 ? 0 : static_cast<std::size_t>(ends_[kept_ - 1]);
  }
  // Removes the last letter kept; returns its width.
  long dropLetter() {
    --kept_;
    long w = ascii_ ? 1 : widths_[kept_];
    width_ -= w;
    return w;
  }

 private:
  std::int16_t* ends_;
  std::int16_t* widths_;
  bool ascii_;
  int letters_;
  int kept_;
  long width_;
};

// fitDelimitedItems over the first `length` bytes of source (none of them NUL), also
// giving the length of each item as split and the display columns of the letters it
// keeps (lengths and keptWidths may be null).
//
// An item's measure is the width of its kept letters; the last item's measure holds one
// unit more (its terminator), which is the first thing a step on that item removes.
// An item is shortened down to its first letter; an empty item is never shortened.
int fitItems(char* work, const char* source, std::size_t length, int width, std::int16_t* starts,
             std::int16_t* counts, std::int16_t* lengths, long* keptWidths, int maxItems, char cut,
             const char* separator) {
  std::memcpy(work, source, length);
  work[length] = '\0';
  // The trim of trailingBlanks: never below one character.
  while (length > 1 && work[length - 1] == ' ') work[--length] = '\0';
  const long s = separator ? static_cast<long>(displayWidth(separator)) : 0;

  // Split at the cut character; a cut character at the very end adds no empty item.
  // The letters of all items together are no more than the bytes of the work copy.
  std::int16_t ends[kWorkSize];
  std::int16_t widths[kWorkSize];
  Part parts[kWorkSize];  // no more items than bytes, and one more
  long extra = 0;  // the last item's terminator unit, while it is kept
  int n = 0;
  std::size_t pos = 0;
  std::size_t letterSlots = 0;
  while (pos < length && n < maxItems) {
    const void* found = cut != '\0' ? std::memchr(work + pos, cut, length - pos) : nullptr;
    std::size_t itemEnd = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - work) : length;
    starts[n] = static_cast<std::int16_t>(pos);
    if (lengths != nullptr) lengths[n] = static_cast<std::int16_t>(itemEnd - pos);
    parts[n] = Part(work + pos, itemEnd - pos, ends + letterSlots, widths + letterSlots);
    letterSlots += itemEnd - pos;
    extra = found != nullptr ? 0 : 1;
    pos = found != nullptr ? itemEnd + 1 : itemEnd;
    ++n;
  }
  if (n == 0) return 0;
  auto shortenable = [&](int i) { return parts[i].kept() > 1 || (i == n - 1 && extra > 0 && parts[i].letters() > 0); };
  auto shorten = [&](int i) -> long {
    if (i == n - 1 && extra > 0) {
      extra = 0;
      return 1;
    }
    return parts[i].dropLetter();
  };

  // Fit: the middle items first, in rotation, then all items in rotation. The middle
  // items take part while they keep more letters than there are of them.
  long measure = s * (n - 1) + extra;
  long middleKept = 0;
  long middleFloors = 0;
  for (int i = 0; i < n; ++i) {
    measure += parts[i].width();
    if (i > 0 && i < n - 1) {
      middleKept += parts[i].kept();
      middleFloors += 1;
    }
  }
  const int middle = n - 2;
  int turn = 0;
  // turn stays below the number it is taken modulo (the middle items while they can be
  // shortened, which ends for good once they cannot, then all items), so one
  // subtraction does for the modulo.
  while (measure > width) {
    ++turn;
    if (n > 2 && middleKept > middleFloors) {
      if (turn >= middle) turn -= middle;
      if (shortenable(turn + 1)) {
        measure -= shorten(turn + 1);
        --middleKept;
      }
    } else {
      // Once every item is down to its first letter nothing is left to shorten.
      bool any = false;
      for (int i = 0; i < n && !any; ++i) any = shortenable(i);
      if (!any) break;
      if (turn >= n) turn -= n;
      if (shortenable(turn)) {
        measure -= shorten(turn);
        if (turn > 0 && turn < n - 1) --middleKept;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    counts[i] = static_cast<std::int16_t>(parts[i].keptLength() + (i == n - 1 ? extra : 0));
    if (keptWidths != nullptr) keptWidths[i] = parts[i].width();
  }
  return n;
}

}  // namespace

int fitDelimitedItems(char* work, const char* source, int width, std::int16_t* starts,
                      std::int16_t* counts, int maxItems, char cut, const char* separator) {
  return fitItems(work, source, boundedLength(source, kWorkSize - 1), width, starts, counts, nullptr, nullptr,
                  maxItems, cut, separator);
}

char* formatPlaceColumn(char* out, const gedcom::EventFields& event, int width) {
  if (width < 0) width = 0;
  // A place field without its terminator is read no further than its last byte but one,
  // and no more of it than the work copy holds.
  const std::size_t placeLength = boundedLength(event.place, std::min(sizeof event.place, kWorkSize) - 1);
  char work[kWorkSize];
  std::int16_t starts[kPlaceItems];
  std::int16_t counts[kPlaceItems];
  std::int16_t lengths[kPlaceItems];
  long keptWidths[kPlaceItems];
  int n = fitItems(work, event.place, placeLength, width, starts, counts, lengths, keptWidths, kPlaceItems,
                   ',', ",");
  auto keptOf = [&](int i) {
    std::size_t kept = counts[i] > 0 ? static_cast<std::size_t>(counts[i]) : 0;
    return std::min(kept, static_cast<std::size_t>(lengths[i]));
  };

  // What the items keep is whole letters, measured as they stand in the column (a
  // letter's extent depends only on the bytes from its start to its end). When they
  // and their commas fit, the column is their bytes; otherwise it is cut where a
  // letter crosses its edge.
  long total = n > 0 ? n - 1 : 0;
  for (int i = 0; i < n; ++i) total += keptWidths[i];
  if (total <= width) {
    char* at = out;
    for (int i = n - 1; i >= 0; --i) {
      if (i != n - 1) *at++ = ',';
      const std::size_t kept = keptOf(i);
      std::memcpy(at, work + starts[i], kept);
      at += kept;
    }
    *at = '\0';
    return out;
  }
  ColumnWriter column(out, static_cast<std::size_t>(width));
  for (int i = n - 1; i >= 0; --i) {
    if (i != n - 1) column.append(",");
    column.append(std::string_view(work + starts[i], keptOf(i)));
  }
  return out;
}

namespace {

// formatNameColumn, giving the column's bytes and display columns when it is made of
// whole parts (width 0 and length 0 otherwise: the caller measures it then).
Fit nameColumn(char* out, const gedcom::IndividualRecord& individual, int width) {
  if (width < 0) width = 0;
  const char* surname = individual.surname;
  const char* first = individual.firstGivenName;
  const char* other = individual.otherGivenNames;
  const std::size_t surnameLength = boundedLength(surname, sizeof individual.surname - 1);
  const std::size_t firstLength = boundedLength(first, sizeof individual.firstGivenName - 1);
  const std::size_t otherLength = boundedLength(other, sizeof individual.otherGivenNames - 1);

  std::int16_t ends[sizeof individual.surname + sizeof individual.firstGivenName +
                    sizeof individual.otherGivenNames];
  std::int16_t widths[sizeof ends / sizeof ends[0]];
  Part surnamePart(surname, surnameLength, ends, widths);
  Part firstPart(first, firstLength, ends + surnameLength, widths + surnameLength);
  Part otherPart(other, otherLength, ends + surnameLength + firstLength, widths + surnameLength + firstLength);
  const long blanks = (otherLength > 0 ? 1 : 0) + (surnameLength > 0 ? 1 : 0);
  // The other given names are cut first, down to one letter, then the first given
  // name down to one letter, then the surname.
  long measure = surnamePart.width() + firstPart.width() + otherPart.width() + blanks + 1;
  while (measure > width) {
    if (otherPart.kept() > 1) {
      measure -= otherPart.dropLetter();
    } else if (firstPart.kept() > 1) {
      measure -= firstPart.dropLetter();
    } else if (surnamePart.kept() > 0) {
      measure -= surnamePart.dropLetter();
    } else {
      break;  // a width far below 5: nothing is left to cut
    }
  }

  if (measure <= width) {
    // The parts as kept take no more than `width` columns with the blanks between
    // them (the measure counts a blank for each part after the surname, and one more),
    // so the column is their bytes: none of them crosses its edge.
    char* at = out;
    auto put = [&](const char* text, std::size_t n) {
      std::memcpy(at, text, n);
      at += n;
    };
    std::size_t columns = 0;
    if (surnameLength > 0) {
      put(surname, surnamePart.keptLength());
      columns += static_cast<std::size_t>(surnamePart.width());
    }
    if (firstLength > 0) {
      *at++ = ' ';
      put(first, firstPart.keptLength());
      columns += 1 + static_cast<std::size_t>(firstPart.width());
    }
    if (otherLength > 0) {
      *at++ = ' ';
      put(other, otherPart.keptLength());
      columns += 1 + static_cast<std::size_t>(otherPart.width());
    }
    *at = '\0';
    return {static_cast<std::size_t>(at - out), columns};
  }
  ColumnWriter column(out, static_cast<std::size_t>(width));
  if (surnameLength > 0) column.append(std::string_view(surname, surnamePart.keptLength()));
  if (firstLength > 0) {
    column.append(" ");
    column.append(std::string_view(first, firstPart.keptLength()));
  }
  if (otherLength > 0) {
    column.append(" ");
    column.append(std::string_view(other, otherPart.keptLength()));
  }
  return {};
}

}  // namespace

char* formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width) {
  nameColumn(out, individual, width);
  return out;
}

FittedColumn formatNameColumn(char* out, const gedcom::IndividualRecord& individual, int width,
                              std::size_t columns) {
  const Fit made = nameColumn(out, individual, width);
  // A column of whole parts is its own cut when it fits the columns and is read whole.
  if (made.length > 0 && made.length <= kColumnTextMax && made.width <= columns) {
    return {out, made.length, made.width};
  }
  return fitEventColumn(out, columns);
}

}  // namespace pd::fields
