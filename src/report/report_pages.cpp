#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <memory>
#include <string_view>

#include "fields/fields.h"
#include "fields/letters.h"
#include "fsort/fsort.h"
#include "report/report.h"

namespace pd::report {

namespace {

constexpr const char* kDashLine = "------------------------------------------------------";
constexpr std::size_t kPlaceColumns = fields::kPlaceColumns;  // 34
constexpr std::size_t kNameAt = fields::kNameAt;              // 50

inline unsigned foldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }

// Eight bytes at a time: every byte 'A' to 'Z' of a word gets its small letter, no
// other byte changes (the high bit is masked off before the range test, so that bytes
// 0xC1 to 0xDA are left alone).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t foldWord(std::uint64_t w) {
  const std::uint64_t low7 = w & ~kHighs;
  const std::uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes;     // high bit set from 'A' on
  const std::uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes;   // high bit set from '[' on
  const std::uint64_t capital = atLeastA & ~aboveZ & ~w & kHighs;  // 0x80 in each capital
  return w | (capital >> 2);                                       // + 0x20
}

// The high bit of the lowest NUL byte of a word is set (bits above it may be set too).
inline std::uint64_t nulBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// A word read at p must not reach into the next page: the bytes behind a line's
// terminator may belong to no mapping. Within one page they are harmless, and no byte
// behind a terminator ever decides the result.
constexpr std::uintptr_t kPageSize = 4096;
inline bool wordStaysInPage(const unsigned char* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & (kPageSize - 1)) <= kPageSize - 8;
}

// The sanitizers would take such a word for a read of memory the line does not own:
// the functions that read them are not instrumented. (A word read at an odd place in
// a line may reach past the end of the line's own heap block, where a word at a
// multiple of 8 from the start of a block never does.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PD_WORD_READS_PAST_TERMINATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PD_WORD_READS_PAST_TERMINATOR 1
#endif
#endif

// Compares at most `limit` characters without regard to the case of 'A' to 'Z'; a
// text that ends first sorts first. Runs of equal bytes are passed a word at a time;
// the word that holds a difference or a terminator is settled by its lowest such byte.
#ifdef PD_WORD_READS_PAST_TERMINATOR
__attribute__((no_sanitize("address", "thread")))
#endif
int compareFolded(const char* a, const char* b, std::size_t limit) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  std::size_t i = 0;
  while (limit - i >= 8 && wordStaysInPage(x + i) && wordStaysInPage(y + i)) {
    std::uint64_t wx, wy;
    std::memcpy(&wx, x + i, 8);
    std::memcpy(&wy, y + i, 8);
    const std::uint64_t nul = nulBytes(wx);
    if (wx == wy) {
      if (nul != 0) return 0;
      i += 8;
      continue;
    }
    const std::uint64_t fx = foldWord(wx);
    const std::uint64_t fy = foldWord(wy);
    const std::uint64_t diff = fx ^ fy;
    if (diff == 0) {
      if (nul != 0) return 0;
      i += 8;
      continue;
    }
    // Little-endian: the lowest byte of the word is the first character.
    const int diffByte = __builtin_ctzll(diff) >> 3;
    if (nul != 0 && (__builtin_ctzll(nul) >> 3) < diffByte) return 0;
    const unsigned cx = static_cast<unsigned>(fx >> (8 * diffByte)) & 0xFFu;
    const unsigned cy = static_cast<unsigned>(fy >> (8 * diffByte)) & 0xFFu;
    return cx < cy ? -1 : 1;
  }
  for (; i < limit; ++i) {
    unsigned cx = foldCase(x[i]);
    unsigned cy = foldCase(y[i]);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
  return 0;
}

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
static_assert(fields::kEventLineMax + 2 <= UINT16_MAX, "the sort's lineLen holds an event line");

constexpr const char* kHeaderFormat = "%-34.34s %-12.12s E %-24.24s %-4.4s\n";
constexpr const char* kUnderlineFormat = "%-34.34s %-12.12s - %-24.24s %-4.4s\n";

void writeColumnHeader(platform::File& out) {
  out.print(kHeaderFormat, "Place", "Date", "Name", "Rin");
  out.print(kUnderlineFormat, kDashLine, kDashLine, kDashLine, kDashLine);
}

[[noreturn]] void reportWriteFailed() {
  int err = platform::stdOut().errorNumber() ? platform::stdOut().errorNumber() : errno;
  platform::stdErr().print("Unable to write the report to standard output\n");
  platform::printErrorNumber(err);
  platform::exitProcess(-1);
}

}  // namespace

int firstWordLength(const char* a, const char* b) {
  std::size_t la = std::strcspn(a, " ");
  std::size_t lb = std::strcspn(b, " ");
  return static_cast<int>((la < lb ? la : lb) + 1);
}

namespace {

// Where the columns of an event line lie, for the alternate order.
struct AlternateColumns {
  std::size_t place = 0;   // the bytes of the place column (its first 34 display columns)
  bool hasName = false;    // whether the line reaches display column 50
  std::size_t nameAt = 0;  // with hasName: the byte at which the name column starts
};

// The first kAsciiPrefix bytes of a line are ASCII and none is NUL: then each of them
// is a letter of one byte and one column, and no letter of the place column or across
// column 50 takes a combining mark from behind it (the byte after each edge is ASCII).
constexpr std::size_t kAsciiPrefix = kNameAt + 2;

// Whether the first kAsciiPrefix bytes of the line are ASCII without a NUL, tested a
// word at a time; false also where a word would reach into the next page (the slow
// path then measures the line).
#ifdef PD_WORD_READS_PAST_TERMINATOR
__attribute__((no_sanitize("address", "thread")))
#endif
bool asciiPrefix(const char* line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line);
  for (std::size_t at = 0; at < kAsciiPrefix; at += 8) {
    if (!wordStaysInPage(p + at)) return false;
    std::uint64_t word;
    std::memcpy(&word, p + at, 8);
    // The bytes that count in this word (little-endian: the first is the lowest).
    const std::size_t count = std::min<std::size_t>(8, kAsciiPrefix - at);
    const std::uint64_t mask = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    if (((word & kHighs) | nulBytes(word)) & mask) return false;
  }
  return true;
}

AlternateColumns alternateColumns(const char* line) {
  AlternateColumns c;
  if (asciiPrefix(line)) {
    c.place = kPlaceColumns;
    c.hasName = true;
    c.nameAt = kNameAt;
    return c;
  }
  // The columns are display columns: the place column is the bytes of the first 34,
  // the name column the bytes from column 50 on. No event line is longer than
  // kEventLineMax. A letter across column 50 reaches it too.
  const std::string_view text(line, strnlen(line, fields::kEventLineMax));
  c.place = fields::fittingLength(text, kPlaceColumns);
  const fields::Fit upToName = fields::fitColumns(text, kNameAt);
  c.hasName = upToName.width == kNameAt || upToName.length < text.size();
  c.nameAt = upToName.length;
  return c;
}

}  // namespace

int compareEventLines(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  // The options live as long as the process, always at the same place: their address
  // is taken once, their value read at every comparison.
  static const ReportOptions& opt = options();
  if (opt.alternateSort) {
    const AlternateColumns cx = alternateColumns(x);
    const AlternateColumns cy = alternateColumns(y);
    int r = compareFolded(x, y, cx.place < cy.place ? cx.place : cy.place);
    if (r != 0) return r;
    if (cx.place != cy.place) return cx.place < cy.place ? -1 : 1;
    // A line too short to reach column 50 (never an event line) counts as having no
    // name, below every name, so that the order stays consistent; two such lines are
    // ordered by the whole line.
    if (cx.hasName != cy.hasName) return cx.hasName ? 1 : -1;
    if (cx.hasName) {
      auto n = static_cast<std::size_t>(firstWordLength(x + cx.nameAt, y + cy.nameAt));
      r = compareFolded(x + cx.nameAt, y + cy.nameAt, n);
      if (r != 0) return r;
    }
  }
  return compareFolded(x, y, kWhole);
}

namespace {

// Up to `count` (at most 8) bytes of text with 'A' to 'Z' folded, packed as a digit
// (see fsort::packDigit): true when all of them are there. Where the 8 bytes lie in
// one page they are read as one word, the bytes from the terminator on masked off.
#ifdef PD_WORD_READS_PAST_TERMINATOR
__attribute__((no_sanitize("address", "thread")))
#endif
inline bool foldedDigit(const char* text, unsigned count, std::uint64_t* digit) {
  static_assert(fsort::kDigitBytes == 8);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (!wordStaysInPage(p)) {
    unsigned char bytes[fsort::kDigitBytes] = {};
    for (unsigned i = 0; i < count && p[i] != '\0'; ++i) bytes[i] = static_cast<unsigned char>(foldCase(p[i]));
    return fsort::packDigit(bytes, count, digit);
  }
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  // The bytes that count: up to the first NUL, and no more than `count`.
  unsigned present = count;
  if (const std::uint64_t nul = nulBytes(word); nul != 0) {
    present = std::min(present, static_cast<unsigned>(__builtin_ctzll(nul) >> 3));
  }
  if (present < 8) word &= present == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * present);
  *digit = __builtin_bswap64(foldWord(word));
  return present == count;
}

// The whole-line order of lines that begin with blanks (most event lines do: the place
// is right-aligned, and many have none) is told by a byte for the blanks and then the
// bytes behind them. A line of L leading blanks, followed by byte c (its terminator when
// that is all), against one of more: at byte L, c meets a blank, so the line of fewer
// blanks is first when c is below a blank and last when it is above. So the blanks'
// mark is L where c is below a blank, 2 kMostLead + 1 - L where it is above, and
// kMostLead, between the two, for a line of kMostLead blanks or more, whose bytes from
// kMostLead on follow the mark whatever they are. Lines of equal marks have their bytes
// from the same place on.
constexpr std::size_t kMostLead = 126;

// The leading blanks of a line, up to kMostLead; a word at a time where the words stay
// in their page (no byte behind the terminator decides the result).
#ifdef PD_WORD_READS_PAST_TERMINATOR
__attribute__((no_sanitize("address", "thread")))
#endif
std::size_t leadingBlanks(const char* line) {
  const auto* p = reinterpret_cast<const unsigned char*>(line);
  std::size_t i = 0;
  for (; i + 8 <= kMostLead && wordStaysInPage(p + i); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // Little-endian: the lowest byte of the word is the first character.
    if (const std::uint64_t other = word ^ (kOnes * ' '); other != 0) return i + (__builtin_ctzll(other) >> 3);
  }
  while (i < kMostLead && p[i] == ' ') ++i;
  return i;
}

// The mark of a line's leading blanks (see kMostLead) and back.
inline unsigned leadMark(std::size_t lead, unsigned char next) {
  if (lead == kMostLead) return kMostLead;
  return static_cast<unsigned>(next < ' ' ? lead : 2 * kMostLead + 1 - lead);
}
inline std::size_t leadOfMark(unsigned mark) { return mark <= kMostLead ? mark : 2 * kMostLead + 1 - mark; }

}  // namespace

bool eventLineDigit(const char* line, unsigned depth, std::uint64_t first, std::uint64_t* digit) {
  constexpr unsigned kWidth = fsort::kDigitBytes;
  static const ReportOptions& opt = options();  // as in compareEventLines
  if (opt.alternateSort == 0) {
    // The whole-line order: digit 0 is the mark of the leading blanks and the first
    // kWidth - 1 folded bytes behind them, each later digit the next kWidth folded bytes.
    if (depth == 0) {
      const std::size_t lead = leadingBlanks(line);
      const bool more = foldedDigit(line + lead, kWidth - 1, digit);
      *digit = *digit >> 8 | std::uint64_t{leadMark(lead, static_cast<unsigned char>(line[lead]))} << 56;
      return more;
    }
    const std::size_t lead = leadOfMark(static_cast<unsigned>(first >> 56));
    return foldedDigit(line + lead + (std::size_t{depth} * kWidth - 1), kWidth, digit);
  }

  // The alternate order: first the place column, the bytes of the first 34 display
  // columns, followed by a zero byte (no byte of the column is zero), so that a place
  // that is the beginning of another comes first, as in the comparator. Lines that share
  // a digit holding that zero share the place and its length: their next digits are the
  // name digits.
  const AlternateColumns columns = alternateColumns(line);
  const std::size_t placeDigits = columns.place / kWidth + 1;
  if (depth < placeDigits) {
    const std::size_t from = std::size_t{depth} * kWidth;
    foldedDigit(line + from, static_cast<unsigned>(std::min<std::size_t>(kWidth, columns.place - from)), digit);
    return true;
  }
  // Then the name's first word with the blank or end that closes it, folded, a digit
  // at a time: the first-word comparison compares that far in the shorter word, so
  // these bytes in turn give its order, and the byte that closes the shorter word
  // differs from the other's letter there. A line without a name has an all-zero first
  // name digit, as has one whose name is empty at the end of the line: the comparator
  // tells them apart. Any other first name digit is above it, as a name is above no
  // name.
  if (!columns.hasName) {
    *digit = 0;
    return false;
  }
  const char* word = line + columns.nameAt;
  const std::size_t wordLength = std::strcspn(word, " ");
  const std::size_t nameDigits = wordLength / kWidth + 1;  // the last holds the closing byte
  const std::size_t nameDigit = depth - placeDigits;
  if (nameDigit < nameDigits) {
    unsigned char bytes[kWidth] = {};
    const std::size_t from = nameDigit * kWidth;
    for (std::size_t i = 0; i < kWidth && from + i <= wordLength; ++i) {
      const unsigned char c = static_cast<unsigned char>(word[from + i]);
      bytes[i] = static_cast<unsigned char>(from + i == wordLength ? c : foldCase(c));
    }
    fsort::packDigit(bytes, kWidth, digit);
    return nameDigit > 0 || *digit != 0;
  }
  // Lines that share the place and the first word of the name are in the order of
  // their whole lines: their folded bytes in turn, as in the default order.
  return foldedDigit(line + (nameDigit - nameDigits) * kWidth, kWidth, digit);
}

bool SortedLineReader::next(const char** text, std::size_t* length) {
  if (pos_ < len_) {
    const std::size_t limit = std::min(len_ - pos_, kReportLine - 1);
    const char* start = block_.data() + pos_;
    const void* nl = std::memchr(start, '\n', limit);
    if (nl != nullptr) {
      const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      if (std::memchr(start, '\r', n) == nullptr && std::memchr(start, '\0', n) == nullptr) {
        pos_ += n + 1;
        *text = start;
        *length = n;
        return true;
      }
    }
  }
  return slowNext(text, length);
}

int SortedLineReader::nextByte() {
  if (pos_ == len_ && !refill()) return -1;
  return static_cast<unsigned char>(block_[pos_++]);
}

int SortedLineReader::peekByte() {
  if (pos_ == len_ && !refill()) return -1;
  return static_cast<unsigned char>(block_[pos_]);
}

bool SortedLineReader::refill() {
  if (shortBlock_) {
    // The read that came short found no more bytes here: the line ends, and the next
    // call reads again.
    shortBlock_ = false;
    return false;
  }
  const std::size_t got = in_.read(block_.data(), block_.size());
  pos_ = 0;
  len_ = got;
  if (got == 0) return false;
  shortBlock_ = got < block_.size();
  return true;
}

bool SortedLineReader::slowNext(const char** text, std::size_t* length) {
  std::size_t n = 0;
  std::size_t firstNul = kReportLine;
  while (n < kReportLine - 1) {
    int c = nextByte();
    if (c < 0) break;
    if (c == '\0' && firstNul == kReportLine) firstNul = n;
    if (c == '\r' && peekByte() == '\n') {
      ++pos_;
      c = '\n';
    }
    line_[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0) return false;
  // The text ends at its first NUL, or before the newline.
  std::size_t kept = firstNul < kReportLine ? firstNul : n;
  if (kept > 0 && line_[kept - 1] == '\n') --kept;
  line_[kept] = '\n';
  *text = line_.data();
  *length = kept;
  return true;
}

void writePageBreak(platform::File& report) { report.print("%c", 12); }

namespace {

// The report's bytes written out in order on a thread of their own, so that the writes
// to standard output go on while the sort hands on the next lines. The printer fills a
// block at a time (a page header is always in the block of the line after it, and a
// line never spans two blocks); the thread writes the blocks in turn and makes the very
// writes the printer makes when it writes each header and each line itself: a write
// that fails within a header is followed by its line, as the printer writes the line
// before it looks at the stream, and nothing is written after that. The blocks are had
// before the thread starts and kept until it ends; the destructor writes out what was
// filled and ends the thread.
class ReportWriter {
 public:
  static constexpr std::size_t kBlocks = 4;

  // Every page header is headerLength bytes; a block holds blockBytes, and at least any
  // event line with a header before it.
  ReportWriter(platform::File& out, std::size_t headerLength, std::size_t blockBytes)
      : out_(out),
        headerLength_(headerLength),
        blockBytes_(std::max(blockBytes, headerLength + fields::kEventLineMax + 1)) {}
  ~ReportWriter() { finish(); }
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  // Gets the blocks and starts the thread; false (nothing started) when either cannot
  // be had.
  bool start() {
    try {
      for (auto& b : blocks_) {
        b.bytes = std::make_unique_for_overwrite<char[]>(blockBytes_);
        // As many headers as the block can hold: none is added during the report.
        b.headers.reserve(blockBytes_ / headerLength_ + 1);
      }
      thread_ = std::thread(&ReportWriter::writeBlocks, this);
    } catch (...) {
      for (auto& b : blocks_) {
        b.bytes.reset();
        b.headers = {};
      }
      return false;
    }
    return true;
  }

  // Appends a page header (when `header` is not null) and a line with its newline;
  // false once a write has failed (the thread has then stopped writing).
  bool add(const char* header, const char* text, std::size_t length) {
    const std::size_t need = (header != nullptr ? headerLength_ : 0) + length + 1;
    assert(need <= blockBytes_);
    Block* b = &blocks_[filling_ % kBlocks];
    if (b->length + need > blockBytes_ && !handOver(&b)) return false;
    char* at = b->bytes.get() + b->length;
    if (header != nullptr) {
      b->headers.push_back(b->length);
      std::memcpy(at, header, headerLength_);
      at += headerLength_;
    }
    std::memcpy(at, text, length + 1);
    b->length += need;
    return true;
  }

  // Writes out every block filled and ends the thread; true when every write went.
  // Calling it again changes nothing.
  bool finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (blocks_[filling_ % kBlocks].length > 0) ++filling_;
        ended_ = true;
      }
      handed_.notify_one();
      thread_.join();
    }
    return !failed_;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
    std::vector<std::size_t> headers;  // where page headers begin
  };

  // Hands the block being filled to the thread and waits for the next one to be free;
  // false once a write has failed.
  bool handOver(Block** next) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++filling_;
    handed_.notify_one();
    written_.wait(lock, [&] { return failed_ || filling_ - writtenCount_ < kBlocks; });
    *next = &blocks_[filling_ % kBlocks];
    return !failed_;
  }

  void writeBlocks() {
    std::size_t k = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        handed_.wait(lock, [&] { return k < filling_ || ended_; });
        if (k == filling_) return;
      }
      Block& b = blocks_[k % kBlocks];
      const bool ok = writeBlock(b);
      b.length = 0;
      b.headers.clear();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++k;
        writtenCount_ = k;
        if (!ok) failed_ = true;
      }
      written_.notify_one();
      if (!ok) return;
    }
  }

  // The block's bytes in the writes the printer makes: the lines between two headers
  // in one write, each header in one. False when a write failed.
  bool writeBlock(const Block& b) {
    const char* bytes = b.bytes.get();
    std::size_t at = 0;
    for (std::size_t h = 0; h <= b.headers.size(); ++h) {
      const std::size_t to = h < b.headers.size() ? b.headers[h] : b.length;
      if (to > at) {
        out_.write(bytes + at, to - at);
        if (out_.error()) return false;
      }
      if (h == b.headers.size()) break;
      out_.write(bytes + to, headerLength_);
      at = to + headerLength_;
      if (out_.error()) {
        // The line after the header is written all the same.
        const auto* lineEnd = static_cast<const char*>(std::memchr(bytes + at, '\n', b.length - at));
        out_.write(bytes + at, static_cast<std::size_t>(lineEnd + 1 - (bytes + at)));
        return false;
      }
    }
    return true;
  }

  platform::File& out_;
  const std::size_t headerLength_;
  const std::size_t blockBytes_;
  std::array<Block, kBlocks> blocks_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable handed_;   // a block was handed over, or the end
  std::condition_variable written_;  // a block was written
  std::size_t filling_ = 0;          // blocks handed over; the one filled is filling_ % kBlocks
  std::size_t writtenCount_ = 0;     // blocks the thread has written
  bool ended_ = false;
  bool failed_ = false;
};

// The report's pages: the heading once, then every line with the page breaks before it.
// The lines go to standard output through a ReportWriter where the run may use one
// more thread, otherwise from here. From here, each page header and each line is
// written by a call of its own where faults are injected or the state asks for it;
// otherwise the lines are collected here while the stream's buffer would take them
// without writing it out (see File::writeRoom), and handed to the stream in one write
// before the line whose writes would write it out, which are then made as they are
// without the collecting: the stream writes the same bytes in the same writes, and a
// failed write ends the run at the same line. What is collected is handed on before
// anything else: when the sort is done, and when the run ends in the sort.
class ReportPages : public fsort::SortedLineSink {
 public:
  ReportPages() {
    // A page break and the column header after it are the same bytes every time:
    // formatted once (the formats' widths make them 161 bytes), written as one block.
    int n = std::snprintf(pageStart_.data(), pageStart_.size(), "\f");
    n += std::snprintf(pageStart_.data() + n, pageStart_.size() - n, kHeaderFormat, "Place", "Date", "Name",
                       "Rin");
    n += std::snprintf(pageStart_.data() + n, pageStart_.size() - n, kUnderlineFormat, kDashLine, kDashLine,
                       kDashLine, kDashLine);
    assert(n > 0 && static_cast<std::size_t>(n) < pageStart_.size());
    pageStartLength_ = static_cast<std::size_t>(n);
  }

  void begin() override {
    begun_ = true;
    pageLineCount_ = 4;
    char title[64];
    int len = std::snprintf(title, sizeof title, "Place Date Report %s", state().titleDate);
    for (int blanks = 39 - len / 2; blanks > 0; --blanks) out_.putByte(' ');
    out_.print("%s\n", title);
    out_.print("The Event letter between the Date and Name field are B M or D, which stand\n");
    out_.print("for Born, Married or Died.\n");
    writeColumnHeader(out_);
    // The heading is written from here; the lines through the writer, when there is
    // one (never after a failed write: the first line ends the run then).
    if (writerWanted() && !out_.error()) {
      writer_.emplace(out_, pageStartLength_, state().printBlockBytes);
      if (!writer_->start()) {
        writer_.reset();
      } else {
        // A pipe of the default size would keep the writer waiting for its reader
        // every few blocks' worth.
        platform::widenPipe(out_, kPipeBytes);
      }
    }
    // Lines are collected only while no write can fail but one that writes the
    // stream's buffer out.
    holding_ = !writer_ && !state().printEachLine && !platform::faultsArmed() && !out_.error();
    roomLeft_ = heldRoom();
  }

  ~ReportPages() override { handOverHeld(); }
  ReportPages(const ReportPages&) = delete;
  ReportPages& operator=(const ReportPages&) = delete;

  void line(const char* text, std::size_t length) override {
    ++pageLineCount_;
    const bool pageFull = pageLineCount_ >= linesPerPage_;
    if (pageFull) pageLineCount_ = 2;
    if (writer_) {
      if (!writer_->add(pageFull ? pageStart_.data() : nullptr, text, length)) writeFailed();
      return;
    }
    if (holding_) {
      const std::size_t need = (pageFull ? pageStartLength_ : 0) + length + 1;
      if (held_ + need >= roomLeft_) {
        handOverHeld();
        if (need >= roomLeft_) {
          // These writes write the stream's buffer out.
          writeInTurn(pageFull, text, length);
          roomLeft_ = heldRoom();
          return;
        }
      }
      char* at = heldBytes_.data() + held_;
      if (pageFull) {
        std::memcpy(at, pageStart_.data(), pageStartLength_);
        at += pageStartLength_;
      }
      std::memcpy(at, text, length + 1);
      held_ += need;
      return;
    }
    writeInTurn(pageFull, text, length);
  }

  // Writes out what the writer holds and hands on what was collected here; ends the
  // run when a write failed.
  void finish() {
    if (writer_ && !writer_->finish()) writeFailed();
    writer_.reset();
    handOverHeld();
  }

  bool begun() const { return begun_; }

 private:
  static constexpr std::size_t kPipeBytes = std::size_t{1} << 20;

  static bool writerWanted() {
    const int chosen = state().printThreads;
    if (chosen >= 0) return chosen > 0;
    return platform::threadsFor({.items = 1, .parallelMin = 0, .threadsCallPlatform = true}) > 1;
  }

  [[noreturn]] void writeFailed() {
    writer_.reset();
    reportWriteFailed();
  }

  // A page header when the page is full, then the line with its newline ("%s\n"
  // without the formatted print), each by a write of its own; ends the run when a
  // write failed.
  void writeInTurn(bool pageFull, const char* text, std::size_t length) {
    // writePageBreak, then the column header again.
    if (pageFull) out_.write(pageStart_.data(), pageStartLength_);
    out_.write(text, length + 1);
    if (out_.error()) reportWriteFailed();
  }

  // What may be collected from here on: fewer bytes than the stream's buffer takes
  // without being written out, and than the room here.
  std::size_t heldRoom() const { return std::min(out_.writeRoom(), heldBytes_.size()); }

  // Hands what was collected to the stream: a write that fits in its buffer. Never
  // ends the run.
  void handOverHeld() {
    if (held_ == 0) return;
    assert(held_ < out_.writeRoom());
    out_.write(heldBytes_.data(), held_);
    held_ = 0;
    roomLeft_ = heldRoom();
  }

  platform::File& out_ = platform::stdOut();
  std::int16_t& pageLineCount_ = state().pageLineCount;
  const std::int16_t linesPerPage_ = options().linesPerPage;
  std::array<char, 256> pageStart_{};
  std::size_t pageStartLength_ = 0;
  bool begun_ = false;
  std::optional<ReportWriter> writer_;
  // The lines collected (see above): held_ bytes of heldBytes_, fewer than roomLeft_.
  bool holding_ = false;
  std::size_t held_ = 0;
  std::size_t roomLeft_ = 0;
  std::array<char, std::size_t{64} << 10> heldBytes_;
};

}  // namespace

void printReport() {
  fsort::SortParams params;
  fsort::initSortParams(&params);
  std::snprintf(params.inFile, sizeof params.inFile, "%s", kWorkFileName);
  std::snprintf(params.outFile, sizeof params.outFile, "%s", kWorkFileName);
  params.unique = 1;
  params.compare = compareEventLines;
  params.digit = eventLineDigit;
  // Every event line is read whole: a slot holds lineLen - 2 characters and the newline.
  params.lineLen = static_cast<std::uint16_t>(fields::kEventLineMax + 2);
  // The sorted lines are printed as the sort hands them on, from memory when they fit
  // in one run, else from its last merge: the work file, deleted after the report, is
  // never rewritten. An event line ends in its record number (no CR, no NUL), so a
  // line the sort hands on is the line a sorted file would read back as.
  ReportPages pages;
  params.sink = &pages;
  fsort::switches().deleteTmpFiles = 1;
  int result = fsort::sortFile(&params);
  // What the sort handed on is written out before anything else is told.
  pages.finish();
  if (result != 0) {
    platform::stdErr().print("Sort failed.\n");
    platform::stdErr().print("error %d = %s\n", result, platform::errorText(result));
    platform::exitProcess(-1);
  }

  auto& out = platform::stdOut();
  writePageBreak(out);
  if (out.flush() != 0 || out.error()) reportWriteFailed();
  fields::deleteFile(kWorkFileName);
  platform::unregisterForCleanup(kWorkFileName, platform::CleanupKind::File);
}

}  // namespace pd::report
