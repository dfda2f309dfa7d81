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
#include <string_view>
#include <thread>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
static_assert(kHashSlots <= 65536, "a slot is kept in 16 bits");

// The slots of the records, worked out ahead on other threads a chunk at a time: a
// record whose chunk is not done yet has its slot worked out by the caller.
struct SlotsAhead {
  const std::uint16_t* slots = nullptr;
  unsigned char* done = nullptr;  // per chunk, set (release) once its slots are there
  std::size_t perChunk = 1;
  std::int32_t slotOf(std::size_t i, const LabelKey& key) const {
    if (slots != nullptr && std::atomic_ref<unsigned char>(done[i / perChunk]).load(std::memory_order_acquire) != 0) {
      return slots[i];
    }
    return detail::keySlot(key);
  }
};

bool checkChains(const char* gedcomName, const SlotsAhead& ahead = {}) {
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
    auto s = static_cast<std::size_t>(ahead.slotOf(ui, key));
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

}  // namespace

bool detail::recordLineParts(const char* line, LabelKey* key, bool* individual, bool* family) {
  // The level: white space, then digits whose number is 0 in 16 bits.
  const char* p = line;
  while (gedcom::isWhite(static_cast<unsigned char>(*p))) ++p;
  if (!gedcom::isDigit(static_cast<unsigned char>(*p))) return false;
  std::uint32_t level = 0;
  for (; gedcom::isDigit(static_cast<unsigned char>(*p)); ++p) level = level * 10u + static_cast<std::uint32_t>(*p - '0');
  if ((level & 0xFFFFu) != 0) return false;
  // The label: from the first '@' (the digits and white space hold none) to the next.
  while (*p != '\0' && *p != '@') ++p;
  if (*p == '\0') return false;
  ++p;
  *key = {};
  std::size_t n = 0;
  for (; *p != '\0' && *p != '@'; ++p) {
    if (n < kKeySize) key->bytes[n++] = *p;
  }
  if (*p == '\0') return false;
  // The kind: the rest of the line.
  const char* kind = p + 1;
  *individual = gedcom::kindIsIndividual(kind);
  *family = gedcom::kindIsFamily(kind);
  return true;
}

namespace {

bool recordLineAt(platform::File& gedcom, gedcom::LineState& lines, std::int32_t position, RecordLine* out) {
  if (position < 0 || gedcom.seek(position, SEEK_SET) != 0) return false;
  char line[256];
  if (!gedcom::readGedcomLine(gedcom, line, 255, lines)) return false;
  if (lines.lastLinePosition != position) return false;
  return detail::recordLineParts(line, &out->key, &out->individual, &out->family);
}

bool utf16(fields::Charset charset) {
  return charset == fields::Charset::utf16LittleEndian || charset == fields::Charset::utf16BigEndian;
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
// or none for a record of another kind. Only reads the state `st` besides `claimed`.
bool recordFitsLine(const State& st, const hashTagRecord& r, const RecordLine& line, ClaimedEntries& claimed) {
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
    if (!recordFitsLine(st, r, line, claimed)) return false;
  }
  return true;
}

// The part of the last check (the lines from the earliest last entry on, see
// matchesGedcom) that needs no labels: the lines that start before the last record.
struct TailLimits {
  std::int64_t from = 0;        // where the lines are read from
  std::int64_t lastRecord = 0;  // the lines from here on are read by matchesGedcom itself
  std::int32_t lastRin = INT32_MAX;
  std::int32_t lastMrin = INT32_MAX;
};

TailLimits tailLimits() {
  const State& st = state();
  TailLimits t;
  const std::size_t n = st.records.size(), rins = st.rinEntries.size(), mrins = st.mrinEntries.size();
  if (n == 0) return t;
  t.lastRecord = st.records[n - 1].position;
  // (A kind without entries has no record of its own among the records either.)
  if (rins > 0) t.lastRin = st.rinEntries[rins - 1].position;
  if (mrins > 0) t.lastMrin = st.mrinEntries[mrins - 1].position;
  t.from = std::min<std::int64_t>({t.lastRecord, t.lastRin, t.lastMrin});
  return t;
}

// Whether a level-0 line at `at` of the kind may stand there: no individual past the
// last rin entry, no family past the last mrin entry.
bool kindMayStandAt(std::int64_t at, const char* kind, const TailLimits& t) {
  if (at > t.lastRin && gedcom::kindIsIndividual(kind)) return false;
  if (at > t.lastMrin && gedcom::kindIsFamily(kind)) return false;
  return true;
}

// The start of the first line that the lines read from `from` on have at or after
// `at`: the position behind the first line end that ends at at - 1 or later (the line
// reader's line ends: LF, CR LF, a lone CR). -1 when the reader cannot seek.
std::int64_t lineStartFrom(platform::File& reader, std::int64_t at, std::int64_t from) {
  if (at <= from) return from;
  if (reader.seek(at - 1, SEEK_SET) != 0) return -1;
  reader.skipLine(platform::LineEnds::Gedcom);
  return reader.tell();
}

// How a stretch of the last check's lines came out.
enum class Stretch : unsigned char {
  pending,
  through,  // its lines are sound: the lines after it decide
  stopped,  // the lines ended in it (the trailer or the end of the file): nothing after it counts
  failed,   // a line that may not stand there, or a failed read
};

// Reads the lines that start from `start` on before `end` (the first line start at or
// after end is left in *next) and checks their kinds.
Stretch checkStretch(platform::File& reader, gedcom::LineState& lines, std::int64_t start, std::int64_t end,
                     const TailLimits& t, std::int64_t* next) {
  if (start < 0 || end < 0 || reader.seek(start, SEEK_SET) != 0) return Stretch::failed;
  char text[256];
  const bool bytes = !utf16(lines.charset);
  for (;;) {
    std::int64_t at = reader.tell();
    if (bytes) {
      // The plain lines that start before the end are passed over with the stream calls
      // their reading would make: readGedcomLine's for the line's position, then this
      // loop's for the next line's.
      gedcom::detail::forPlainLines(reader.buffered(), [&](std::size_t n) {
        if (at < 0 || at >= end) return false;
        static_cast<void>(reader.tell());
        reader.takeBufferedLine(n);
        at = reader.tell();
        return true;
      });
    }
    if (at < 0) return Stretch::failed;
    if (at >= end) {
      *next = at;
      return reader.error() ? Stretch::failed : Stretch::through;
    }
    if (!gedcom::readGedcomLine(reader, text, 255, lines)) return reader.error() ? Stretch::failed : Stretch::stopped;
    const char* cursor = text;
    if (gedcom::parseLevel(&cursor, false) != 0) continue;
    char* label = text;
    const char* kind = "";
    detail::splitRecordLine(text, &label, &kind);
    if (!kindMayStandAt(at, kind, t)) return Stretch::failed;
  }
}

// The records checked against their lines, and the last check's lines before the last
// record, on several threads, each reading the GEDCOM file through a reader of its
// own. The work is cut into jobs, taken in turn by whichever thread is free: first the
// records' slots for the chain check (slotsAhead), then the checks, the records' chunks
// and then the stretches of lines. The outcome is the one the checks in turn give: the
// first check (in that order) that fails or ends the lines decides, a mismatch or what
// was thrown there. The records' positions are known to rise before
// any thread starts, so that no two records claim one entry. The threads only read the
// state, besides their chunks' marks in `claimed` and their own outcomes; the
// destructor stops and joins them.
class GedcomCheckOnThreads {
 public:
  // How the jobs came out: the records, and the lines before the last record (through,
  // with the position at which the lines after them start, stopped or failed).
  struct Outcome {
    bool records = false;
    Stretch lines = Stretch::failed;
    std::int64_t next = 0;
  };

  GedcomCheckOnThreads(fields::Charset charset, ClaimedEntries& claimed)
      : charset_(charset),
        claimed_(claimed),
        records_(state().records.size()),
        perChunk_(std::max<std::size_t>(state().recordsPerCheck, 1)),
        chunks_((records_ + perChunk_ - 1) / perChunk_),
        tail_(tailLimits()) {
    // A UTF-16 file's lines are not cut into stretches (its line ends are two bytes).
    const std::int64_t perStretch = std::max<std::int64_t>(state().bytesPerCheck, 1);
    const std::int64_t span = tail_.lastRecord - tail_.from;
    stretches_ = records_ == 0 || utf16(charset) || span <= 0 ? 0 : static_cast<std::size_t>((span + perStretch - 1) / perStretch);
    perStretch_ = perStretch;
    outcomes_.assign(stretches_, Stretch::pending);
    nexts_.assign(stretches_, 0);
    firstDecided_.store(chunks_ + stretches_);
    // Without room for the slots the chain check works them all out itself.
    if (slots_.reserve(records_) && slotsDone_.assignZero(chunks_)) {
      slots_.setSize(records_);
      slotChunks_ = chunks_;
    }
  }

  // The slots the threads work out ahead, for checkChains.
  SlotsAhead slotsAhead() {
    if (slotChunks_ == 0) return {};
    return {.slots = slots_.data(), .done = slotsDone_.data(), .perChunk = perChunk_};
  }

  ~GedcomCheckOnThreads() {
    firstDecided_.store(0);  // nothing more is taken
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  GedcomCheckOnThreads(const GedcomCheckOnThreads&) = delete;
  GedcomCheckOnThreads& operator=(const GedcomCheckOnThreads&) = delete;

  // Starts up to `workers` threads (fewer when a reader or a thread cannot be had).
  void start(unsigned workers) {
    for (unsigned t = 0; t < workers && t < threads_.size(); ++t) {
      std::unique_ptr<platform::File> reader = state().gedcomStream->openAnotherReader();
      if (!reader) break;
      try {
        threads_[t] = std::thread([this, r = std::move(reader)]() mutable { work(*r); });
      } catch (...) {
        break;  // the threads started, and this one, do the jobs
      }
    }
  }

  // Takes jobs on this thread too (through the open GEDCOM stream), waits for the
  // threads and gives the outcome; rethrows what the deciding job threw.
  Outcome finish(gedcom::LineState& lines) {
    takeJobs(*state().gedcomStream, lines);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    Outcome o;
    const std::size_t decided = firstDecided_.load();
    if (decided == thrownJob_ && thrown_) std::rethrow_exception(thrown_);
    if (decided < chunks_) return o;
    o.records = true;
    o.next = tail_.from;
    o.lines = Stretch::through;
    for (std::size_t k = 0; k < stretches_; ++k) {
      o.lines = outcomes_[k];
      if (o.lines != Stretch::through) break;
      o.next = nexts_[k];
    }
    return o;
  }

 private:
  void work(platform::File& reader) {
    gedcom::LineState lines;
    lines.charset = charset_;
    takeJobs(reader, lines);
  }

  void takeJobs(platform::File& reader, gedcom::LineState& lines) {
    for (;;) {
      const std::size_t taken = next_.fetch_add(1);
      if (taken < slotChunks_) {
        workOutSlots(taken);
        continue;
      }
      const std::size_t job = taken - slotChunks_;
      if (job >= chunks_ + stretches_ || job > firstDecided_.load()) return;
      bool decides = false;
      try {
        decides = job < chunks_ ? !chunkFits(reader, lines, job) : stretchDecides(reader, lines, job - chunks_);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job < thrownJob_) {
          thrownJob_ = job;
          thrown_ = std::current_exception();
        }
        if (job >= chunks_) outcomes_[job - chunks_] = Stretch::failed;
        decides = true;
      }
      if (decides) {
        std::size_t seen = firstDecided_.load();
        while (job < seen && !firstDecided_.compare_exchange_weak(seen, job)) {
        }
      }
    }
  }

  void workOutSlots(std::size_t chunk) {
    const State& st = state();
    const std::size_t from = chunk * perChunk_;
    const std::size_t to = std::min(records_, from + perChunk_);
    for (std::size_t i = from; i < to; ++i) {
      slots_[i] = static_cast<std::uint16_t>(detail::keySlot(keyOf(st.records[i].name)));
    }
    std::atomic_ref<unsigned char>(slotsDone_[chunk]).store(1, std::memory_order_release);
  }

  bool chunkFits(platform::File& reader, gedcom::LineState& lines, std::size_t chunk) {
    const State& st = state();
    const std::size_t from = chunk * perChunk_;
    const std::size_t to = std::min(records_, from + perChunk_);
    RecordLine line;
    for (std::size_t i = from; i < to; ++i) {
      const hashTagRecord& r = st.records[i];
      if (!recordLineAt(reader, lines, r.position, &line) || !recordFitsLine(st, r, line, claimed_)) return false;
    }
    // A failed read fails the check, wherever it was met.
    return !reader.error();
  }

  // Checks stretch k (the lines from the first line start at or after its first byte
  // on); true when it decides the outcome.
  bool stretchDecides(platform::File& reader, gedcom::LineState& lines, std::size_t k) {
    const auto firstByte = [&](std::size_t i) { return tail_.from + static_cast<std::int64_t>(i) * perStretch_; };
    const std::int64_t end = k + 1 == stretches_ ? tail_.lastRecord : lineStartFrom(reader, firstByte(k + 1), tail_.from);
    const std::int64_t start = lineStartFrom(reader, firstByte(k), tail_.from);
    std::int64_t next = 0;
    const Stretch s = checkStretch(reader, lines, start, end, tail_, &next);
    outcomes_[k] = s;
    nexts_[k] = next;
    return s != Stretch::through;
  }

  const fields::Charset charset_;
  ClaimedEntries& claimed_;
  const std::size_t records_;
  const std::size_t perChunk_;
  const std::size_t chunks_;
  const TailLimits tail_;
  std::size_t stretches_ = 0;
  std::int64_t perStretch_ = 1;
  // Per stretch, written by the thread that checked it, read after the threads end.
  std::vector<Stretch> outcomes_;
  std::vector<std::int64_t> nexts_;
  // The records' slots, and per chunk whether they are there.
  BlockArray<std::uint16_t> slots_;
  BlockArray<unsigned char> slotsDone_;
  std::size_t slotChunks_ = 0;
  std::atomic<std::size_t> next_{0};          // jobs taken: the slot chunks, then the checks
  std::atomic<std::size_t> firstDecided_{0};  // checks while none decided
  std::mutex mutex_;
  std::size_t thrownJob_ = SIZE_MAX;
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
// before the first one indexed, and none but repeated labels after the last. When
// `onThreads` is given, the records and the lines before the last record were checked
// there already (its outcome is taken here).
bool matchesGedcom(ClaimedEntries& claimed, gedcom::LineState& lines, GedcomCheckOnThreads* onThreads) {
  State& st = state();
  platform::File& gedcom = *st.gedcomStream;
  const std::size_t n = st.records.size();
  const std::size_t rins = st.rinEntries.size();
  const std::size_t mrins = st.mrinEntries.size();

  GedcomCheckOnThreads::Outcome early;
  if (onThreads != nullptr) {
    early = onThreads->finish(lines);
    if (!early.records) return false;
  } else if (!recordsMatchInTurn(lines, claimed)) {
    return false;
  }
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
  // last record only labels met before: the lines from the earliest of these on are
  // read (those before the last record perhaps on the threads already).
  const TailLimits t = tailLimits();
  std::int64_t from = t.from;
  if (onThreads != nullptr) {
    if (early.lines == Stretch::failed) return false;
    if (early.lines == Stretch::stopped) return !gedcom.error();
    from = early.next;
  }
  if (gedcom.seek(from, SEEK_SET) != 0) return false;
  while (gedcom::findLabelledRecord(gedcom, text, lines)) {
    const std::int64_t at = lines.lastLinePosition;
    char* label = text;
    const char* kind = "";
    detail::splitRecordLine(text, &label, &kind);
    if (!kindMayStandAt(at, kind, t)) return false;
    if (at > t.lastRecord) {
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
  GedcomCheckOnThreads check(st.gedcomCharset, claimed);
  check.start(workers);
  if (!checkChains(gedcomName, check.slotsAhead())) return false;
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
const hashTagRecord* recordOfKey(const LabelKey& key, platform::File& messages) {
  const State& st = state();
  if (!st.hashPointers1 || !st.hashPointers2) return nullptr;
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

const hashTagRecord* recordOfLabel(const char* label, platform::File& messages) {
  return recordOfKey(makeLabelKey(label), messages);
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

std::int32_t labelToRecordNumber(std::string_view label, platform::File& messages) {
  const hashTagRecord* record = recordOfKey(makeLabelKey(label), messages);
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
