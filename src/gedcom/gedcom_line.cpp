#include "gedcom/gedcom_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pd::gedcom {

namespace {
constexpr const char* kTagTable =
    "NAME SEX BIRT DATE PLAC DEAT MARR HUSB WIFE CHIL FAMC FAMS BAPL ENDL TEMP REFN BURI CHR";
}  // namespace

Utf16Lines::Utf16Lines(platform::File& stream, bool bigEndian, std::int64_t offset)
    : stream(&stream),
      streamAt(offset),
      reader(
          [this] {
            int c = this->stream->getByte();
            if (c >= 0) ++streamAt;
            return c;
          },
          bigEndian, offset) {}

namespace {

// Copies the n bytes at s to out up to the first LF, CR or NUL byte among them and
// returns its offset (n when there is none); bytes of out beyond the returned offset
// may be written too, none beyond out[n - 1]. Sixteen bytes at a time where the
// processor compares them at once, then eight: the lowest marked byte of each test is
// exact, and so is the lowest of them all.
std::size_t copyToLineEndOrNul(char* out, const char* s, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lfs = _mm_set1_epi8('\n');
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i nuls = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), w);
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, lfs), _mm_cmpeq_epi8(w, crs)),
                                      _mm_cmpeq_epi8(w, nuls));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    std::memcpy(out + i, &w, 8);
    const std::uint64_t lf = w ^ (kOnes * '\n');
    const std::uint64_t cr = w ^ (kOnes * '\r');
    const std::uint64_t hits = (((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr) | ((w - kOnes) & ~w)) & kHighs;
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
  }
  for (; i < n; ++i) {
    if (s[i] == '\n' || s[i] == '\r' || s[i] == '\0') return i;
    out[i] = s[i];
  }
  return n;
}

bool readUtf16Line(platform::File& stream, char* buffer, int size, LineState& lines) {
  const std::int64_t here = stream.tell();
  if (!lines.utf16 || lines.utf16->stream != &stream) {
    lines.utf16 = std::make_unique<Utf16Lines>(stream, lines.charset == fields::Charset::utf16BigEndian, here);
  } else if (here != lines.utf16->streamAt) {
    lines.utf16->reader.restart(here);
    lines.utf16->streamAt = here;
  }
  Utf16Lines& u = *lines.utf16;
  lines.lastLinePosition = here < 0 ? -1 : u.reader.position();
  if (size <= 0) return false;
  buffer[0] = '\0';
  if (!u.reader.readLine(u.line, static_cast<std::size_t>(size - 1)) || stream.error()) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, u.line.data(), u.line.size());
  buffer[u.line.size()] = '\0';
  // A unit read ahead past a lone CR belongs to the next line: the stream goes back to
  // where that line begins, so that between two lines the stream is always at the
  // start of the next one and a seek to any line is told from reading on.
  if (const std::int64_t next = u.reader.position(); next != u.streamAt && stream.seek(next, SEEK_SET) == 0) {
    u.reader.restart(next);
    u.streamAt = next;
  }
  if (u.reader.lineWasCut()) return true;
  return !isTrailer(buffer, u.line.size() + 1);
}

}  // namespace

fields::Charset detectGedcomCharset(platform::File& stream) {
  char first[3];
  const std::size_t n = stream.read(first, sizeof first);
  bool fromStart = false;
  char line[256];
  const fields::DetectedCharset detected =
      fields::detectCharset(std::string_view(first, n), [&](std::string& text) {
        if (!fromStart) {
          fromStart = true;
          // A file whose first bytes could not be read is not read any further here.
          if (stream.error() || stream.seek(0, SEEK_SET) != 0) return false;
        }
        // The header's lines as bytes; a line longer than the buffer is a line all the
        // same. No position is asked for: the reader that follows asks for its own.
        std::size_t length = 0;
        if (stream.getLine(line, sizeof line, platform::LineEnds::Gedcom, &length) == nullptr) return false;
        if (stream.lineWasCut()) stream.skipLine(platform::LineEnds::Gedcom);
        text.assign(line, length);
        return true;
      });
  stream.seek(0, SEEK_SET);
  return detected.charset;
}

bool readGedcomLine(platform::File& stream, char* buffer, int size, LineState& lines) {
  if (lines.charset == fields::Charset::utf16LittleEndian || lines.charset == fields::Charset::utf16BigEndian) {
    return readUtf16Line(stream, buffer, size, lines);
  }
  lines.lastLinePosition = stream.tell();
  if (size > 1) {
    // A line that lies whole in the stream's buffer, ends in LF and holds no CR and no
    // NUL byte is taken from there, as getLine would deliver it.
    const std::string_view ahead = stream.buffered();
    const std::size_t room = std::min(ahead.size(), static_cast<std::size_t>(size - 1));
    const std::size_t end = copyToLineEndOrNul(buffer, ahead.data(), room);
    if (end < room && ahead[end] == '\n') {
      buffer[end] = '\0';
      stream.takeBufferedLine(end + 1);
      return !isTrailer(buffer, end + 1);
    }
  }
  std::size_t n = 0;
  if (stream.getLine(buffer, size, platform::LineEnds::Gedcom, &n) == nullptr) {
    if (size > 0) buffer[0] = '\0';
    return false;
  }
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  if (stream.lineWasCut()) {
    // A line longer than the buffer is still one line: what fits is the line, and the
    // rest of it is passed over, so that no piece of it is taken for a line of its own.
    stream.skipLine(platform::LineEnds::Gedcom);
    return true;
  }
  return !isTrailer(buffer, n);
}

bool readGedcomLine(platform::File& stream, char* buffer, int size) {
  // The position is asked for all the same, so that every line read makes the same
  // stream calls (injected faults count them).
  LineState unused;
  return readGedcomLine(stream, buffer, size, unused);
}

int detail::parseAnyLevel(const char** cursor, bool advance) {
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
    // A record line is a few bytes: a byte loop finds its two '@' sooner than strchr.
    const char* at = digits;
    while (*at != '\0' && *at != '@') ++at;
    if (*at == '\0') return -1;
    ++at;
    while (*at != '\0' && *at != '@') ++at;
    if (*at == '\0') return -1;
  }
  if (advance) {
    while (isWhite(static_cast<unsigned char>(*p))) ++p;
    *cursor = p;
  }
  return level;
}

namespace {

// The code of a tag found at `offset` of the tag table text.
TagCode codeAtOffset(std::ptrdiff_t offset) {
  switch (offset) {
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

// A tag is found in the table text only when it is part of one of its words, so only
// tags of at most four characters have a code. Every text of one to four characters
// that occurs in a word of the table is listed here with the code of its first
// occurrence, keyed by its characters packed into 32 bits; any other tag has none.
class TagCodes {
 public:
  TagCodes() {
    const std::size_t length = std::strlen(kTagTable);
    for (std::size_t start = 0; start < length; ++start) {
      for (std::size_t n = 1; n <= 4 && start + n <= length; ++n) {
        if (!isAlnum(static_cast<unsigned char>(kTagTable[start + n - 1]))) break;
        char tag[5] = {};
        std::memcpy(tag, kTagTable + start, n);
        const char* first = std::strstr(kTagTable, tag);
        insert(pack(tag, n), codeAtOffset(first - kTagTable));
      }
    }
  }

  static std::uint32_t pack(const char* tag, std::size_t n) {
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < n; ++i) key |= static_cast<std::uint32_t>(static_cast<unsigned char>(tag[i])) << (8 * i);
    return key;
  }

  TagCode find(std::uint32_t key) const {
    for (std::size_t i = slotOf(key);; i = (i + 1) % kSlots) {
      if (keys_[i] == key) return codes_[i];
      if (keys_[i] == 0) return kTagNone;
    }
  }

 private:
  static constexpr std::size_t kSlots = 1024;  // far more than the table's texts
  static std::size_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> 22; }
  void insert(std::uint32_t key, TagCode code) {
    std::size_t i = slotOf(key);
    while (keys_[i] != 0 && keys_[i] != key) i = (i + 1) % kSlots;
    keys_[i] = key;
    codes_[i] = code;
  }
  std::uint32_t keys_[kSlots] = {};
  TagCode codes_[kSlots] = {};
};

}  // namespace

// Letters and digits by byte, for the tag scan of every line.
struct AlnumTable {
  bool is[256] = {};
  constexpr AlnumTable() {
    for (int c = 0; c < 256; ++c) is[c] = isAlnum(static_cast<unsigned char>(c));
  }
};
constexpr AlnumTable kAlnum;

TagCode tagCodeOf(const char* text) {
  static const TagCodes codes;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  // The run of letters and digits packed as it is scanned; a fifth character means
  // a tag longer than any word of the table.
  std::uint32_t key = 0;
  std::size_t n = 0;
  for (; n < 4 && kAlnum.is[b[n]]; ++n) key |= static_cast<std::uint32_t>(b[n]) << (8 * n);
  if (n == 0 || (n == 4 && kAlnum.is[b[4]])) return kTagNone;
  return codes.find(key);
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
  // A link line is a few bytes: a byte loop finds its '@' sooner than strchr.
  const char* first = line;
  while (*first != '\0' && *first != '@') ++first;
  if (*first == '\0') return false;
  // The label is copied as it is scanned, up to the next '@' or the end of the line.
  const char* p = first + 1;
  std::size_t len = 0;
  for (; *p != '\0' && *p != '@' && len < outSize - 1; ++p) out[len++] = *p;
  out[len] = '\0';
  return true;
}

std::uint64_t detail::lineEndBits(const unsigned char* p, std::size_t n) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor compares them at once.
  const __m128i lfs = _mm_set1_epi8('\n');
  const __m128i crs = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, lfs), _mm_cmpeq_epi8(w, crs)),
                                      _mm_cmpeq_epi8(w, _mm_setzero_si128()));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << i;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n' || p[i] == '\r' || p[i] == '\0') bits |= std::uint64_t{1} << i;
  }
  return bits;
}

bool findLabelledRecord(platform::File& stream, char* buffer, LineState& lines) {
  const bool bytes =
      lines.charset != fields::Charset::utf16LittleEndian && lines.charset != fields::Charset::utf16BigEndian;
  for (;;) {
    if (bytes) {
      // Each line passed over with the stream call its reading would make (readGedcomLine
      // asks for the line's position first).
      detail::forPlainLines(stream.buffered(), [&](std::size_t n) {
        static_cast<void>(stream.tell());
        stream.takeBufferedLine(n);
        return true;
      });
    }
    if (!readGedcomLine(stream, buffer, 255, lines)) return false;
    const char* cursor = buffer;
    if (parseLevel(&cursor, false) == 0) return true;
  }
}

bool findLabelledRecord(platform::File& stream, char* buffer) {
  LineState unused;
  return findLabelledRecord(stream, buffer, unused);
}

}  // namespace pd::gedcom
