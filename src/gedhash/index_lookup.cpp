// Opening an index: the files are read into memory once, their chains are checked,
// and the index is checked against the GEDCOM file it is opened for; an index that is
// damaged or belongs to another file is rebuilt. Lookups are then answered from memory.
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"

namespace pd::gedhash {

using detail::get32;
using detail::kEntryBytes;
using detail::kRecordBytes;

// The files' records are read straight into these structures and decoded in place.
static_assert(sizeof(hashTagRecord) == kRecordBytes && offsetof(hashTagRecord, next) == 24);
static_assert(sizeof(PositionEntry) == kEntryBytes && offsetof(PositionEntry, position) == 20);

namespace {

[[noreturn]] void failWith(platform::File& messages, const char* format, const char* argument) {
  messages.print(format, argument);
  platform::exitProcess(-1);
}

[[noreturn]] void failWith(const char* format, const char* argument) {
  failWith(platform::stdErr(), format, argument);
}

void releaseOpenIndex() {
  State& st = state();
  st.indexStream.reset();
  st.rinStream.reset();
  st.mrinStream.reset();
  st.gedcomStream.reset();
  st.gedcomCharset = fields::Charset::utf8;
  st.records.release();
  st.labels.release();
  st.rinEntries.release();
  st.mrinEntries.release();
  st.unreadableSlots.release();
  st.recordCount = 0;
}

// Reads up to `count` fixed-size items into `array`; the array holds the whole items
// that could be read.
template <typename T>
void readItems(platform::File& f, std::int64_t count, BlockArray<T>* array, std::size_t itemBytes,
               const char* gedcomName) {
  auto n = static_cast<std::size_t>(count);
  if (!array->reserve(n)) failWith("Unable to allocate memory to index %s\n", gedcomName);
  std::size_t got = n == 0 ? 0 : f.read(array->data(), n * itemBytes);
  array->setSize(got / itemBytes);
}

// The files' numbers are little-endian: on a little-endian machine the bytes read are
// the numbers already, and they are not gone over again.
void decodeRecords(BlockArray<hashTagRecord>& records) {
  if constexpr (std::endian::native == std::endian::little) return;
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto* p = reinterpret_cast<unsigned char*>(&records[i]);
    std::int32_t position = get32(p + 20), next = get32(p + 24), number = get32(p + 28);
    records[i].position = position;
    records[i].next = next;
    records[i].recordNumber = number;
  }
}

void decodeEntries(BlockArray<PositionEntry>& entries) {
  if constexpr (std::endian::native == std::endian::little) return;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto* p = reinterpret_cast<unsigned char*>(&entries[i]);
    entries[i].position = get32(p + 20);
  }
}

LabelKey keyOf(const char* field) {
  LabelKey key;
  std::memcpy(key.bytes, field, kKeySize);
  return key;
}

// A sound index file files every record under its name's slot, in record order: the
// table names the first record of each slot, each record's `next` the following record
// of the same slot, 0 for the last. This is checked in one pass over the records in
// file order, so that no chain is ever followed whatever it holds, and the key table is
// filled on the way. Anything else makes the index unusable: a table entry or `next`
// that names no record, lies off a record boundary or skips a record of its slot, a
// record under another slot than its name's, a name met twice. A chain that goes on
// into records that could not be read marks its slot unreadable.
bool checkChains(const char* gedcomName) {
  State& st = state();
  const auto count = st.recordCount;
  const auto loaded = static_cast<std::int64_t>(st.records.size());
  BlockArray<std::int64_t> expected;  // per slot: the next record of its chain, or -1
  if (!expected.assignZero(kHashSlots) || !st.unreadableSlots.assignZero(kHashSlots)) {
    failWith("Unable to allocate memory to index %s\n", gedcomName);
  }
  st.labels.expect(static_cast<std::size_t>(loaded));
  for (int s = 0; s < kHashSlots; ++s) {
    std::int64_t k = hashPointer(s);
    if (k < 0 || k > count) return false;
    expected[static_cast<std::size_t>(s)] = k - 1;
  }
  for (std::int64_t i = 0; i < loaded; ++i) {
    auto ui = static_cast<std::size_t>(i);
    const hashTagRecord& r = st.records[ui];
    LabelKey key = keyOf(r.name);
    auto s = static_cast<std::size_t>(detail::keySlot(key));
    if (expected[s] != i) return false;
    std::int64_t earlier = st.labels.insertUnique(key, ui, st.records.data());
    if (earlier == -2) failWith("Unable to allocate memory to index %s\n", gedcomName);
    if (earlier >= 0) return false;
    std::int64_t next = r.next;
    if (next == 0) {
      expected[s] = -1;
      continue;
    }
    std::int64_t rel = next - kTableBytes;
    if (rel < 0 || rel % static_cast<std::int64_t>(kRecordBytes) != 0) return false;
    std::int64_t j = rel / static_cast<std::int64_t>(kRecordBytes);
    if (j <= i || j >= count) return false;
    expected[s] = j;
  }
  for (std::size_t s = 0; s < static_cast<std::size_t>(kHashSlots); ++s) {
    if (expected[s] < 0) continue;
    if (expected[s] < loaded) return false;
    st.unreadableSlots[s] = 1;
  }
  return true;
}

// The line of the GEDCOM stream at `position`, when it is a level-0 record line: its
// label's key and its kinds.
struct RecordLine {
  LabelKey key;
  bool individual;
  bool family;
};

bool recordLineAt(platform::File& gedcom, gedcom::LineState& lines, std::int32_t position, RecordLine* out) {
  if (position < 0 || gedcom.seek(position, SEEK_SET) != 0) return false;
  char line[256];
  if (!gedcom::readGedcomLine(gedcom, line, 255, lines)) return false;
  if (lines.lastLinePosition != position) return false;
  const char* cursor = line;
  if (gedcom::parseLevel(&cursor, false) != 0) return false;
  char* label;
  const char* kind;
  if (!detail::splitRecordLine(line, &label, &kind)) return false;
  out->key = makeLabelKey(label);
  out->individual = gedcom::kindIsIndividual(kind);
  out->family = gedcom::kindIsFamily(kind);
  return true;
}

// A position entry that no record claims: the second record of a label met twice, or
// an individual that is also a family (claimed by its family number).
bool unclaimedEntryFits(const PositionEntry& e, const RecordLine& line) {
  const State& st = state();
  if (std::memcmp(line.key.bytes, e.label, kKeySize) != 0) return false;
  std::int64_t first = st.labels.find(line.key, st.records.data());
  return first >= 0 && st.records[static_cast<std::size_t>(first)].position <= e.position;
}

// Whether position entries (in increasing position order) hold one at `position`.
bool hasEntryAt(const BlockArray<PositionEntry>& entries, std::int32_t position) {
  std::size_t lo = 0, hi = entries.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (entries[mid].position < position) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < entries.size() && entries[lo].position == position;
}

// Which rin and mrin entries the records claimed: an entry no record claims is checked
// on its own.
struct ClaimedEntries {
  BlockArray<unsigned char> rins;
  BlockArray<unsigned char> mrins;
};

void allocateClaimed(ClaimedEntries* claimed, const char* gedcomName) {
  const State& st = state();
  if (!claimed->rins.assignZero(st.rinEntries.size()) || !claimed->mrins.assignZero(st.mrinEntries.size())) {
    failWith("Unable to allocate memory to index %s\n", gedcomName);
  }
}

// Whether the record's line (read at its position) bears it out: the label, and a record
// number that names the rin or mrin entry at the same position and label (claimed here),
// or none for a record of another kind. Only reads the state besides `claimed`.
bool recordFitsLine(const hashTagRecord& r, const RecordLine& line, ClaimedEntries& claimed) {
  const State& st = state();
  if (std::memcmp(line.key.bytes, r.name, kKeySize) != 0) return false;
  std::int64_t number = r.recordNumber;
  if (line.individual || line.family) {
    const auto& entries = line.family ? st.mrinEntries : st.rinEntries;
    auto& marks = line.family ? claimed.mrins : claimed.rins;
    if (number < 1 || number > static_cast<std::int64_t>(entries.size())) return false;
    const PositionEntry& e = entries[static_cast<std::size_t>(number - 1)];
    if (e.position != r.position || std::memcmp(e.label, r.name, kKeySize) != 0) return false;
    marks[static_cast<std::size_t>(number - 1)] = 1;
    // A record of both kinds is numbered as a family; its individual entry must exist too.
    if (line.family && line.individual && !hasEntryAt(st.rinEntries, r.position)) return false;
  } else if (number != 0) {
    return false;
  }
  return true;
}

// Every record in file order, on this thread through the open GEDCOM stream.
bool recordsMatchInTurn(gedcom::LineState& lines, ClaimedEntries& claimed) {
  State& st = state();
  platform::File& gedcom = *st.gedcomStream;
  std::int64_t previous = -1;
  RecordLine line;
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const hashTagRecord& r = st.records[i];
    if (r.position <= previous) return false;
    previous = r.position;
    if (!recordLineAt(gedcom, lines, r.position, &line)) return false;
    if (!recordFitsLine(r, line, claimed)) return false;
  }
  return true;
}

// The records checked against their lines on several threads, each reading the GEDCOM
// file through a reader of its own: the records are taken in chunks, in turn, by
// whichever thread is free. The outcome is the one the check in turn gives: the first
// chunk (in record order) that fails decides, a mismatch or what was thrown there. The
// records' positions are known to rise before any thread starts, so that no two
// records claim one entry. The threads only read the state, besides their chunks' marks
// in `claimed`; the destructor stops and joins them.
class RecordCheckOnThreads {
 public:
  RecordCheckOnThreads(fields::Charset charset, ClaimedEntries& claimed)
      : charset_(charset),
        claimed_(claimed),
        records_(state().records.size()),
        perChunk_(std::max<std::size_t>(state().recordsPerCheck, 1)),
        chunks_((records_ + perChunk_ - 1) / perChunk_),
        firstFailure_(chunks_) {}

  ~RecordCheckOnThreads() {
    firstFailure_.store(0);  // nothing more is taken
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  RecordCheckOnThreads(const RecordCheckOnThreads&) = delete;
  RecordCheckOnThreads& operator=(const RecordCheckOnThreads&) = delete;

  // Starts up to `workers` threads (fewer when a reader or a thread cannot be had).
  void start(unsigned workers) {
    for (unsigned t = 0; t < workers && t < threads_.size(); ++t) {
      std::unique_ptr<platform::File> reader = state().gedcomStream->openAnotherReader();
      if (!reader) break;
      try {
        threads_[t] = std::thread([this, r = std::move(reader)]() mutable { work(*r); });
      } catch (...) {
        break;  // the threads started, and this one, do the chunks
      }
    }
  }

  // Takes chunks on this thread too (through the open GEDCOM stream), waits for the
  // threads and gives the outcome; rethrows what the deciding chunk threw.
  bool finish(gedcom::LineState& lines) {
    takeChunks(*state().gedcomStream, lines);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    const std::size_t failed = firstFailure_.load();
    if (failed == chunks_) return true;
    if (failed == thrownChunk_ && thrown_) std::rethrow_exception(thrown_);
    return false;
  }

 private:
  void work(platform::File& reader) {
    gedcom::LineState lines;
    lines.charset = charset_;
    takeChunks(reader, lines);
  }

  void takeChunks(platform::File& reader, gedcom::LineState& lines) {
    const State& st = state();
    RecordLine line;
    for (;;) {
      const std::size_t c = next_.fetch_add(1);
      if (c >= chunks_ || c > firstFailure_.load()) return;
      const std::size_t from = c * perChunk_;
      const std::size_t to = std::min(records_, from + perChunk_);
      bool fits = true;
      try {
        for (std::size_t i = from; i < to && fits; ++i) {
          const hashTagRecord& r = st.records[i];
          fits = recordLineAt(reader, lines, r.position, &line) && recordFitsLine(r, line, claimed_);
        }
        // A failed read fails the check, wherever it was met.
        if (reader.error()) fits = false;
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (c < thrownChunk_) {
          thrownChunk_ = c;
          thrown_ = std::current_exception();
        }
        fits = false;
      }
      if (!fits) {
        std::size_t seen = firstFailure_.load();
        while (c < seen && !firstFailure_.compare_exchange_weak(seen, c)) {
        }
      }
    }
  }

  const fields::Charset charset_;
  ClaimedEntries& claimed_;
  const std::size_t records_;
  const std::size_t perChunk_;
  const std::size_t chunks_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> firstFailure_;  // chunks_ while none failed
  std::mutex mutex_;
  std::size_t thrownChunk_ = SIZE_MAX;
  std::exception_ptr thrown_;
  std::array<std::thread, platform::kMaxStageThreads> threads_;
};

// Whether the records' positions rise in file order (from 0 on).
bool positionsRise(const BlockArray<hashTagRecord>& records) {
  std::int64_t previous = -1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].position <= previous) return false;
    previous = records[i].position;
  }
  return true;
}

// The threads besides this one that check the records against their lines.
unsigned recordCheckWorkers() {
  const State& st = state();
  if (st.checkThreads >= 0) return std::min<unsigned>(static_cast<unsigned>(st.checkThreads), platform::kMaxStageThreads);
  const unsigned threads = platform::threadsFor(
      {.items = st.records.size(), .parallelMin = 32768, .threadsCallPlatform = true});
  return threads - 1;
}

// Checks the index against the GEDCOM file: every record and every position entry
// stands, in file order, at the start of a level-0 record line with its label and
// kind; the record numbers agree with the rin and mrin files; no labelled record comes
// before the first one indexed, and none but repeated labels after the last. The
// records were checked already when `onThreads` is given (its outcome is taken here).
bool matchesGedcom(ClaimedEntries& claimed, gedcom::LineState& lines, RecordCheckOnThreads* onThreads) {
  State& st = state();
  platform::File& gedcom = *st.gedcomStream;
  const std::size_t n = st.records.size();
  const std::size_t rins = st.rinEntries.size();
  const std::size_t mrins = st.mrinEntries.size();

  if (onThreads != nullptr ? !onThreads->finish(lines) : !recordsMatchInTurn(lines, claimed)) return false;
  RecordLine line;
  for (int kind = 0; kind < 2; ++kind) {
    auto& entries = kind == 0 ? st.rinEntries : st.mrinEntries;
    auto& marks = kind == 0 ? claimed.rins : claimed.mrins;
    std::int64_t previous = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const PositionEntry& e = entries[i];
      if (e.position <= previous) return false;
      previous = e.position;
      if (marks[i]) continue;
      if (!recordLineAt(gedcom, lines, e.position, &line)) return false;
      if (!(kind == 0 ? line.individual : line.family)) return false;
      if (!unclaimedEntryFits(e, line)) return false;
    }
  }

  char text[256];
  if (gedcom.seek(0, SEEK_SET) != 0) return false;
  if (n == 0) return rins == 0 && mrins == 0 && !gedcom::findLabelledRecord(gedcom, text, lines);
  if (!gedcom::findLabelledRecord(gedcom, text, lines)) return false;
  if (lines.lastLinePosition != st.records[0].position) return false;

  // Past the last entry of a kind no record line of that kind may stand, and past the
  // last record only labels met before: the lines from the earliest of these on are read.
  const std::int32_t lastRecord = st.records[n - 1].position;
  // (A kind without entries has no record of its own among the records either.)
  const std::int32_t lastRin = rins > 0 ? st.rinEntries[rins - 1].position : INT32_MAX;
  const std::int32_t lastMrin = mrins > 0 ? st.mrinEntries[mrins - 1].position : INT32_MAX;
  std::int32_t from = lastRecord;
  if (lastRin < from) from = lastRin;
  if (lastMrin < from) from = lastMrin;
  if (gedcom.seek(from, SEEK_SET) != 0) return false;
  while (gedcom::findLabelledRecord(gedcom, text, lines)) {
    const std::int64_t at = lines.lastLinePosition;
    char* label = text;
    const char* kind = "";
    detail::splitRecordLine(text, &label, &kind);
    if (at > lastRin && gedcom::kindIsIndividual(kind)) return false;
    if (at > lastMrin && gedcom::kindIsFamily(kind)) return false;
    if (at > lastRecord) {
      std::int64_t first = st.labels.find(makeLabelKey(label), st.records.data());
      if (first < 0 || st.records[static_cast<std::size_t>(first)].position >= at) return false;
    }
  }
  return !gedcom.error();
}

// Opens a rin or mrin file into its stream and gives its number of entries (the file
// size / 24).
std::int64_t openPositionFile(const char* name, std::unique_ptr<platform::File>* stream) {
  *stream = platform::File::open(name, "rb");
  if (!*stream) failWith("Unable to open %s to read\n", name);
  platform::FileStatus status;
  if (platform::statPath(name, &status) != 0) failWith("Unable to stat %s\n to read", name);
  return status.size / static_cast<std::int64_t>(kEntryBytes);
}

std::int32_t clampCount(std::int64_t n) { return static_cast<std::int32_t>(n > INT32_MAX ? INT32_MAX : n); }

// Opens the index files and the GEDCOM file and reads the index into memory. Ends the
// run on the failures the caller cannot mend; false when the index must be rebuilt.
bool openAndLoad(const char* gedcomName) {
  State& st = state();
  releaseOpenIndex();
  detail::makeNames(gedcomName);

  st.indexStream = platform::File::open(st.indexFileName, "rb");
  if (!st.indexStream) failWith("Unable to open %s\n to read", st.indexFileName);
  platform::FileStatus indexStatus;
  if (platform::statPath(st.indexFileName, &indexStatus) != 0) {
    failWith("Unable to stat %s\n to read", st.indexFileName);
  }
  std::int64_t rins = openPositionFile(st.rinFileName, &st.rinStream);
  st.rin_max = clampCount(rins);
  std::int64_t mrins = openPositionFile(st.mrinFileName, &st.mrinStream);
  st.max_mrin = clampCount(mrins);
  // The record loaders seek all over the GEDCOM file: its stream keeps the stretches it read.
  st.gedcomStream = platform::File::openCached(gedcomName);
  if (!st.gedcomStream) failWith("Unable to open %s to read\n", gedcomName);

  // A table cut short (a full disk, a copy broken off) is damage like any other: the
  // index is rebuilt. A table that cannot be read at all is reported.
  unsigned char table[kTableBytes];
  if (st.indexStream->read(table, sizeof table) != sizeof table) {
    if (st.indexStream->error()) failWith("Error reading index file %s\n", st.indexFileName);
    return false;
  }
  for (int s = 0; s < kHashSlots; ++s) setHashPointer(s, get32(table + 4 * s));

  std::int64_t records = (indexStatus.size - kTableBytes) / static_cast<std::int64_t>(kRecordBytes);
  st.recordCount = records < 0 ? 0 : records;
  // Files larger than 32-bit offsets allow were not written by a build.
  if (indexStatus.size > detail::kMaxFileOffset || rins > INT32_MAX || mrins > INT32_MAX) {
    return false;
  }
  readItems(*st.indexStream, st.recordCount, &st.records, kRecordBytes, gedcomName);
  decodeRecords(st.records);
  readItems(*st.rinStream, st.rin_max, &st.rinEntries, kEntryBytes, gedcomName);
  decodeEntries(st.rinEntries);
  readItems(*st.mrinStream, st.max_mrin, &st.mrinEntries, kEntryBytes, gedcomName);
  decodeEntries(st.mrinEntries);

  // A wholly read index is checked against the GEDCOM file once its chains hold. On
  // threads, the records' lines are read while the chains are checked here; the
  // GEDCOM file's character set is then found first.
  const bool complete = indexWhollyLoaded();
  const unsigned workers = complete && positionsRise(st.records) ? recordCheckWorkers() : 0;
  if (workers == 0) {
    if (!checkChains(gedcomName)) return false;
    // The GEDCOM file is read first for its character set; a file that cannot be read
    // cannot be checked either.
    st.gedcomCharset = gedcom::detectGedcomCharset(*st.gedcomStream);
    // What could not be read is reported by the lookups that need it, as they come.
    if (!complete || st.gedcomStream->error()) return !complete;
    ClaimedEntries claimed;
    allocateClaimed(&claimed, gedcomName);
    gedcom::LineState lines;
    lines.charset = st.gedcomCharset;
    return matchesGedcom(claimed, lines, nullptr);
  }
  st.gedcomCharset = gedcom::detectGedcomCharset(*st.gedcomStream);
  if (st.gedcomStream->error()) {
    checkChains(gedcomName);  // its own failures are reported as before
    return false;
  }
  ClaimedEntries claimed;
  allocateClaimed(&claimed, gedcomName);
  RecordCheckOnThreads check(st.gedcomCharset, claimed);
  check.start(workers);
  if (!checkChains(gedcomName)) return false;
  gedcom::LineState lines;
  lines.charset = st.gedcomCharset;
  return matchesGedcom(claimed, lines, &check);
}

}  // namespace

int openIndex(const char* gedcomName) {
  detail::ensureHashPointers();
  if (openAndLoad(gedcomName)) return 1;
  // Damaged, or written for another GEDCOM file of the same base name.
  releaseOpenIndex();
  detail::buildIndex(gedcomName);
  if (openAndLoad(gedcomName)) return 1;
  releaseOpenIndex();
  failWith("The index files of %s do not match it\n", gedcomName);
}

void closeIndex(const char* /*gedcomName*/, bool removeFiles) {
  releaseOpenIndex();
  if (removeFiles) {
    State& st = state();
    platform::removeFile(st.indexFileName);
    platform::removeFile(st.rinFileName);
    platform::removeFile(st.mrinFileName);
  }
}

// With every record read, no chain reaches past them: no slot is unreadable.
bool indexWhollyLoaded() {
  const State& st = state();
  return st.gedcomStream && st.hashPointers1 && st.hashPointers2 &&
         static_cast<std::int64_t>(st.records.size()) == st.recordCount &&
         static_cast<std::int64_t>(st.rinEntries.size()) == st.rin_max &&
         static_cast<std::int64_t>(st.mrinEntries.size()) == st.max_mrin;
}

fields::Charset gedcomCharset() { return state().gedcomCharset; }

platform::File& gedcomStream() {
  State& st = state();
  if (!st.gedcomStream) {
    // Outside openIndex .. closeIndex: a stream that holds nothing.
    static std::unique_ptr<platform::File> none = platform::File::memoryReader("", "no GEDCOM file");
    return *none;
  }
  return *st.gedcomStream;
}

namespace {
// The record of the label, or null. Only reads the state (the record loaders look
// labels up from several threads at once).
const hashTagRecord* recordOfLabel(const char* label, platform::File& messages) {
  const State& st = state();
  if (!st.hashPointers1 || !st.hashPointers2) return nullptr;
  LabelKey key = makeLabelKey(label);
  // Every record of the key table stands in its own slot's chain (the open checks it),
  // so a label found there has a slot that is not empty; the slot is only wanted to
  // tell a label that is missing from one whose chain could not be read.
  std::int64_t i = st.labels.find(key, st.records.data());
  if (i >= 0) {
    assert(hashPointer(detail::keySlot(key)) != 0);
    return &st.records[static_cast<std::size_t>(i)];
  }
  std::int32_t s = detail::keySlot(key);
  if (hashPointer(s) == 0) return nullptr;
  if (!st.unreadableSlots.empty() && st.unreadableSlots[static_cast<std::size_t>(s)]) {
    failWith(messages, "Unable to read hashTagRecord record from %s\n", st.indexFileName);
  }
  return nullptr;
}
}  // namespace

bool findLabel(const char* label, std::int32_t* position) {
  const hashTagRecord* record = recordOfLabel(label, platform::stdErr());
  if (record == nullptr) return false;
  State& st = state();
  st.recordBuffer = *record;
  *position = st.recordBuffer.position;
  return true;
}

std::int32_t labelToRecordNumber(const char* label, platform::File& messages) {
  const hashTagRecord* record = recordOfLabel(label, messages);
  return record == nullptr ? 0 : record->recordNumber;
}

std::int32_t labelToRecordNumber(const char* label) {
  return labelToRecordNumber(label, platform::stdErr());
}

namespace {
bool entryPosition(std::int32_t number, std::int32_t max, const BlockArray<PositionEntry>& entries,
                   const char* message, const char* fileName, std::int32_t* position,
                   platform::File& messages) {
  if (number < 1 || number > max) return false;
  if (static_cast<std::size_t>(number) > entries.size()) {
    messages.print(message, fileName);
    return false;
  }
  *position = entries[static_cast<std::size_t>(number - 1)].position;
  return true;
}
}  // namespace

bool rinPosition(std::int32_t rin, std::int32_t* position, platform::File& messages) {
  const State& st = state();
  return entryPosition(rin, st.rin_max, st.rinEntries, "Unable to read to rin file %s\n",
                       st.rinFileName, position, messages);
}

bool mrinPosition(std::int32_t mrin, std::int32_t* position, platform::File& messages) {
  const State& st = state();
  return entryPosition(mrin, st.max_mrin, st.mrinEntries, "Unable to read to mrin file %s\n",
                       st.mrinFileName, position, messages);
}

bool rinPosition(std::int32_t rin, std::int32_t* position) {
  return rinPosition(rin, position, platform::stdErr());
}

bool mrinPosition(std::int32_t mrin, std::int32_t* position) {
  return mrinPosition(mrin, position, platform::stdErr());
}

}  // namespace pd::gedhash
