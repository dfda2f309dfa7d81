/*
 * Decodes in three layers: readLine draws code points from takePoint, which draws code units from
 * takeUnit, which draws bytes from nextByte_. What is read one step too far waits in unit_ or
 * point_ and is handed out before anything new is read. Only readLine advances position_, and only
 * for code points it consumes.
 */
#include "fields/utf16.h"

#include <utility>

#include "fields/charset.h"

namespace pd::fields {

namespace {

constexpr long kReplacement = 0xFFFD;

bool isHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Utf16LineReader::Utf16LineReader(std::function<int()> nextByte, bool bigEndian, std::int64_t offset)
    : nextByte_(std::move(nextByte)), bigEndian_(bigEndian), position_(offset) {}

void Utf16LineReader::restart(std::int64_t offset) {
  position_ = offset;
  // Input held from the old offset would otherwise come out before the bytes at the new one.
  unit_ = Held{};
  point_ = Held{};
  cut_ = false;
}

long Utf16LineReader::takeUnit(int* bytes) {
  if (unit_.value >= 0) {
    *bytes = unit_.bytes;
    return std::exchange(unit_, Held{}).value;
  }
  int first = nextByte_();
  if (first < 0) return -1;
  int second = nextByte_();
  if (second < 0) {
    *bytes = 1;
    return kReplacement;
  }
  *bytes = 2;
  return bigEndian_ ? (first << 8 | second) : (second << 8 | first);
}

long Utf16LineReader::takePoint(int* bytes) {
  if (point_.value >= 0) {
    *bytes = point_.bytes;
    return std::exchange(point_, Held{}).value;
  }
  long unit = takeUnit(bytes);
  if (unit < 0) return -1;
  if (isLowSurrogate(unit)) return kReplacement;
  if (!isHighSurrogate(unit)) return unit;
  int lowBytes = 0;
  long low = takeUnit(&lowBytes);
  if (low >= 0 && isLowSurrogate(low) && lowBytes == 2) {
    *bytes += lowBytes;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  // The unit after an unpaired high surrogate starts the next code point.
  if (low >= 0) unit_ = Held{low, lowBytes};
  return kReplacement;
}

bool Utf16LineReader::readLine(std::string& line, std::size_t maxBytes) {
  line.clear();
  cut_ = false;
  bool any = false;
  std::string encoded;
  for (;;) {
    int bytes = 0;
    long cp = takePoint(&bytes);
    // A last line without a line end still returns true.
    if (cp < 0) return any;
    any = true;
    position_ += bytes;
    if (cp == '\n') return true;
    if (cp == '\r') {
      int nextBytes = 0;
      long next = takePoint(&nextBytes);
      if (next == '\n') {
        position_ += nextBytes;
      } else if (next >= 0) {
        // After a lone CR this code point opens the next line, and position_ counts it then.
        point_ = Held{next, nextBytes};
      }
      return true;
    }
    // A shorter code point after the cut is dropped even if it would fit, so line stays a prefix.
    if (cut_) continue;
    encoded.clear();
    appendUtf8CodePoint(encoded, static_cast<char32_t>(cp));
    if (line.size() + encoded.size() > maxBytes) {
      cut_ = true;
      continue;
    }
    line += encoded;
  }
}

}  // namespace pd::fields
