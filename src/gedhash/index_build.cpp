// Building the three index files in one sequential pass over the GEDCOM file.
//
// The records, the chains and the table are kept in memory during the pass and the
// index file is written once at the end, so that no chain is ever walked on disk; the
// bytes are those of records appended one by one with each chain's last record
// rewritten to point at the newcomer. The files are written in a private directory in
// the current directory and renamed into place only when all three are complete.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"
#include "gedhash/record_scan.h"

namespace pd::gedhash {

using detail::kMaxFileOffset;
using detail::put32;

namespace {

[[noreturn]] void failWith(const char* format, const char* argument) {
  platform::stdErr().print(format, argument);
  platform::exitProcess(-1);
}

[[noreturn]] void failWithError(const char* format, const char* argument, int err) {
  platform::stdErr().print(format, argument);
  platform::printErrorNumber(err);
  platform::exitProcess(-1);
}

[[noreturn]] void failAllocation(const char* gedcomName) {
  failWith("Unable to allocate memory to index %s\n", gedcomName);
}

[[noreturn]] void failTooLarge(const char* gedcomName) {
  failWith("Unable to index %s, it is too large for the index files\n", gedcomName);
}

bool writeAll(platform::File& f, const void* p, std::size_t n) { return f.write(p, n) == n; }

// The files of one build. Whatever ends the build, the destructor closes the streams
// and removes what is left in the private directory, and the directory itself; it
// allocates nothing, so that it also works when memory has run out. A signal that ends
// the run removes them too. While the directory exists the build holds it
// (platform::makeHeldDirectory), so that other runs leave it alone.
class BuildFiles {
 public:
  explicit BuildFiles(const State& st) : st_(st) {}
  ~BuildFiles() {
    index.reset();
    rin.reset();
    mrin.reset();
    if (directory_.empty()) return;
    for (const std::string& p : paths_) platform::removeFile(p.c_str());
    platform::removeDirectory(directory_.c_str());
    cleanup_.release();
    hold_.release();
  }
  BuildFiles(const BuildFiles&) = delete;
  BuildFiles& operator=(const BuildFiles&) = delete;

  // Removes, silently, the private directories that builds of ended runs left in the
  // current directory: unheld ones that hold nothing but index files.
  static void removeLeftBehind() { platform::removeStaleDirectories("", kDirectoryPrefix, isIndexFileName); }

  // Makes, holds and registers the private directory in the current directory. False
  // when it cannot be made.
  bool makeDirectory() {
    std::string pattern = std::string(kDirectoryPrefix) + "XXXXXX";
    std::vector<std::string> paths;
    paths.reserve(3);
    if (platform::makeHeldDirectory(&pattern, &hold_, &cleanup_) != 0) return false;
    directory_ = std::move(pattern);
    // The paths are made before any file is, so that the destructor finds them ready.
    for (const char* name : {st_.indexFileName, st_.rinFileName, st_.mrinFileName}) {
      paths.push_back(directory_ + "/" + name);
    }
    paths_ = std::move(paths);
    return true;
  }
  // The path of index file `which` (0: .gdi, 1: .gdr, 2: .gdm) in the private directory.
  const std::string& path(int which) const { return paths_[static_cast<std::size_t>(which)]; }

  std::unique_ptr<platform::File> index, rin, mrin;

 private:
  static constexpr const char* kDirectoryPrefix = ".gedhash-";
  // What a build writes in its directory: the three index files of some GEDCOM file.
  static bool isIndexFileName(const char* name) {
    const std::size_t n = std::strlen(name);
    if (n < 5) return false;
    const char* ext = name + n - 4;
    return std::strcmp(ext, ".gdi") == 0 || std::strcmp(ext, ".gdr") == 0 || std::strcmp(ext, ".gdm") == 0;
  }

  const State& st_;
  std::string directory_;
  std::vector<std::string> paths_;
  platform::DirectoryHold hold_;
  platform::CleanupRegistration cleanup_;
};

bool writePositionEntry(platform::File& f, const LabelKey& key, std::int32_t position) {
  unsigned char entry[detail::kEntryBytes];
  std::memcpy(entry, key.bytes, kKeySize);
  put32(entry + kKeySize, position);
  return writeAll(f, entry, sizeof entry);
}

bool writeRecords(platform::File& f, const BlockArray<hashTagRecord>& records) {
  unsigned char chunk[detail::kRecordBytes * 512];
  std::size_t used = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const hashTagRecord& r = records[i];
    unsigned char* p = chunk + used;
    std::memcpy(p, r.name, kKeySize);
    put32(p + 20, r.position);
    put32(p + 24, r.next);
    put32(p + 28, r.recordNumber);
    used += detail::kRecordBytes;
    if (used == sizeof chunk) {
      if (!writeAll(f, chunk, used)) return false;
      used = 0;
    }
  }
  return used == 0 || writeAll(f, chunk, used);
}

// Files the labelled records of the pass into the in-memory index: the chains as the
// records would be appended to the index file one by one, and a label met again is
// reported instead. Each record is filed one step late, so that the table entries it
// needs are fetched into the cache while the lines up to the next record line are read.
class RecordFiler {
 public:
  RecordFiler(State& st, const char* gedcomName) : st_(st), gedcomName_(gedcomName) {
    st_.nextIndex = 1;
    if (!chainEnd_.assignZero(kHashSlots)) failAllocation(gedcomName_);
  }

  // `slot` is keySlot(key).
  void stage(const LabelKey& key, std::int32_t slot, const char* label, std::int32_t position,
             std::int32_t recordNumber) {
    staged_ = true;
    key_ = key;
    slot_ = slot;
    std::size_t n = std::strlen(label);
    if (n >= sizeof label_) n = sizeof label_ - 1;
    std::memcpy(label_, label, n);
    label_[n] = '\0';
    work_ = hashTagRecord{};
    std::memcpy(work_.name, key.bytes, kKeySize);
    work_.position = position;
    work_.recordNumber = recordNumber;
    labels_.prefetch(key);
    if (hashPointer(slot_) != 0) __builtin_prefetch(&records_[static_cast<std::size_t>(chainEnd_[slot_])], 1);
  }

  void fileStaged() {
    if (!staged_) return;
    staged_ = false;
    // A label already filed has the same slot: it is a duplicate.
    const std::size_t index = records_.size();
    std::int64_t earlier = labels_.insertUnique(key_, index, records_.data());
    if (earlier == -2) failAllocation(gedcomName_);
    if (earlier >= 0) {
      platform::stdErr().print("Error, %s has two tags of the same name.\n", gedcomName_);
      platform::stdErr().print("%s found twice.  Ignoring second one.\n", label_);
      return;
    }
    if (detail::recordOffset(st_.nextIndex) > kMaxFileOffset - 31) failTooLarge(gedcomName_);
    if (hashPointer(slot_) == 0) {
      setHashPointer(slot_, st_.nextIndex);
    } else {
      records_[static_cast<std::size_t>(chainEnd_[slot_])].next =
          static_cast<std::int32_t>(detail::recordOffset(st_.nextIndex));
    }
    if (!records_.push(work_)) failAllocation(gedcomName_);
    chainEnd_[slot_] = static_cast<std::int32_t>(index);
    ++st_.nextIndex;
  }

  BlockArray<hashTagRecord> takeRecords() {
    labels_.release();
    chainEnd_.release();
    return std::move(records_);
  }

 private:
  State& st_;
  const char* gedcomName_;
  BlockArray<hashTagRecord> records_;
  LabelMap labels_;
  BlockArray<std::int32_t> chainEnd_;  // per slot: index in records_ of its chain's last record
  bool staged_ = false;
  LabelKey key_ = {};
  std::int32_t slot_ = 0;
  hashTagRecord work_ = {};
  char label_[256] = {};
};

// The record lines of a GEDCOM file of bytes, found as the line reader finds its lines
// but over large blocks read straight from the stream: LF, CR LF and a lone CR end a
// line; a line is delivered as its first 254 bytes (a longer one is cut there and its
// rest passed over), positions are the offsets at which lines begin, and the trailer
// line ends the file. Most lines start with a level of one digit other than 0 and a
// blank: such a line is neither a record line nor the trailer (that needs eight
// characters), so it is passed over without being copied or taken apart.
class RecordLineScanner {
 public:
  // Reads `stream` from its offset `start`. Ends the run when the block is refused.
  RecordLineScanner(platform::File& stream, std::int64_t start, const char* gedcomName)
      : stream_(stream), base_(start), failedBefore_(stream.error()) {
    data_ = platform::allocate(kBlockBytes + 1);
    if (!data_) failAllocation(gedcomName);
  }

  // Whether the scan ended at a read error (the stream keeps its errno): a read
  // error behind the trailer is no failure, as nothing behind it is needed.
  // A stream that had failed before the scan stays failed.
  bool failed() const { return failedBefore_ || (readFailed_ && !trailerMet_); }

  // The next record line into `line` (room for 256 characters, NUL-terminated) and the
  // offset at which it begins. False at the end of the file, at a read error (the
  // stream keeps it) and at the trailer.
  bool next(char* line, std::int64_t* position) {
    for (;;) {
      if (skipping_ && !passOverRest()) return false;
      if (done_) return false;
      const char* d = data();
      while (begin_ < end_) {
        const std::size_t start = begin_;
        const std::size_t lineEnd = findLineEnd(start);
        if (lineEnd == end_) {
          // No line end in the block: the file's last line, or a line that goes on in
          // the next block.
          const std::size_t length = end_ - start;
          if (length >= kLineBytes) {
            // Cut whatever follows: its head is all that counts.
            skipping_ = true;
            begin_ = end_;
            if (deliver(start, kLineBytes, true, false, line, position)) return true;
            break;
          }
          if (!atEnd_) break;
          begin_ = end_;
          if (deliver(start, length, false, false, line, position)) return true;
          break;
        }
        std::size_t after = lineEnd + 1;
        if (d[lineEnd] == '\r') {
          // Whether an LF follows the CR is known only from the next byte.
          if (after == end_ && !atEnd_) break;
          if (after < end_ && d[after] == '\n') ++after;
        }
        begin_ = after;
        const std::size_t length = lineEnd - start;
        if (length >= 2 && static_cast<unsigned char>(d[start] - '1') < 9 && d[start + 1] == ' ') {
          if (d[lineEnd] == '\n') begin_ = passOverPlainLines(lineEnd);
          continue;
        }
        const bool cut = length >= kLineBytes;
        if (deliver(start, cut ? kLineBytes : length, cut, true, line, position)) return true;
        if (done_) return false;
        if (d[lineEnd] == '\n' && begin_ == lineEnd + 1) begin_ = passOverPlainLines(lineEnd);
      }
      if (done_) return false;
      if (atEnd_ && begin_ >= end_) return false;
      refill();
    }
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kLineBytes = detail::kLineBytes;  // what a line delivers at most

  char* data() { return reinterpret_cast<char*>(data_.get()); }

  // The first '\r' or '\n' at or after `from` in the block, or end_.
  std::size_t findLineEnd(std::size_t from) { return ends_.find(from); }

  // From the LF at `lf`, the start of the first line behind it that is not a plain
  // line, or of a line that cannot be told here: one behind a CR, or too near the end
  // of the block for its first bytes. Lines end only at LFs before the block's first
  // CR, so the lines between are plain and none of them needs more than that test.
  std::size_t passOverPlainLines(std::size_t lf) {
    // LFs at i, with i + 2 within the block, before the first CR.
    const std::size_t lfLimit = std::min(ends_.crFrom(lf, end_), end_ >= 2 ? end_ - 2 : 0);
    return detail::passOverPlainLines(data(), lf, lfLimit);
  }

  // Passes over the rest of a cut line up to and including its line end; false when
  // more of the file is needed first (the block then read) or the file ends.
  bool passOverRest() {
    for (;;) {
      const char* d = data();
      if (afterCr_) {
        afterCr_ = false;
        if (begin_ < end_ && d[begin_] == '\n') ++begin_;
        skipping_ = false;
        return true;
      }
      if (begin_ < end_) {
        const std::size_t lineEnd = findLineEnd(begin_);
        if (lineEnd < end_) {
          begin_ = lineEnd + 1;
          if (d[lineEnd] == '\r') {
            if (begin_ == end_ && !atEnd_) {
              afterCr_ = true;
              refill();
              continue;
            }
            if (begin_ < end_ && d[begin_] == '\n') ++begin_;
          }
          skipping_ = false;
          return true;
        }
        begin_ = end_;
      }
      if (atEnd_) {
        done_ = true;
        return false;
      }
      refill();
    }
  }

  // Keeps the unread rest of the block at its start and reads more behind it; at the
  // end of the file or at a read error nothing more is read.
  void refill() {
    char* d = data();
    const std::size_t keep = end_ - begin_;
    if (keep > 0 && begin_ > 0) std::memmove(d, d + begin_, keep);
    base_ += static_cast<std::int64_t>(begin_);
    begin_ = 0;
    end_ = keep;
    const std::size_t want = kBlockBytes - end_;
    const std::size_t got = stream_.read(d + end_, want);
    end_ += got;
    ends_ = detail::LineEnds(d, end_);
    if (got < want) {
      atEnd_ = true;
      readFailed_ = stream_.error();
    }
  }

  // Takes the line of `length` bytes at `start` apart as the line reader delivers it:
  // true, with the line and its position, for a record line; at the trailer the scan
  // is done.
  bool deliver(std::size_t start, std::size_t length, bool cut, bool terminated, char* line,
               std::int64_t* position) {
    const detail::LineKind kind = detail::examineLine(data() + start, length, cut, terminated, line);
    if (kind == detail::LineKind::trailer) {
      done_ = true;
      trailerMet_ = true;
      return false;
    }
    if (kind != detail::LineKind::record) return false;
    *position = base_ + static_cast<std::int64_t>(start);
    return true;
  }

  platform::File& stream_;
  platform::Block data_;
  std::int64_t base_;         // file offset of the block's first byte
  std::size_t begin_ = 0;     // first byte not yet taken
  std::size_t end_ = 0;       // bytes the block holds
  detail::LineEnds ends_{nullptr, 0};  // the line ends of the block as it is
  bool atEnd_ = false;        // nothing more to read
  bool skipping_ = false;     // within the rest of a cut line
  bool afterCr_ = false;      // that rest ended at a CR that was the block's last byte
  bool done_ = false;
  bool failedBefore_;
  bool readFailed_ = false;   // a read failed before the end of the file
  bool trailerMet_ = false;
};

// The table area in one write: all zero, or the entries of hashPointers.
bool writeTable(platform::File& f, bool zero) {
  unsigned char table[kTableBytes];
  for (int s = 0; s < kHashSlots; ++s) put32(table + 4 * s, zero ? 0 : hashPointer(s));
  return writeAll(f, table, sizeof table);
}

// The index is older than the GEDCOM file, or missing, or not a plain file.
bool olderThan(const platform::FileStatus& gedcom, const char* indexName) {
  platform::FileStatus s;
  if (platform::statPath(indexName, &s) != 0 || !s.isRegular) return true;
  if (gedcom.mtimeSeconds != s.mtimeSeconds) return gedcom.mtimeSeconds > s.mtimeSeconds;
  return gedcom.mtimeNanoseconds > s.mtimeNanoseconds;
}

bool rebuildDue(const char* gedcomName) {
  const State& st = state();
  platform::FileStatus gedcom;
  // A GEDCOM file without a status is not there: the build reports that it cannot open it.
  if (platform::statPath(gedcomName, &gedcom) != 0) return true;
  for (const char* name : {st.indexFileName, st.rinFileName, st.mrinFileName}) {
    if (olderThan(gedcom, name)) return true;
  }
  return false;
}

}  // namespace

namespace detail {

void makeNames(const char* gedcomName) {
  State& st = state();
  makeIndexFileName(gedcomName, st.indexFileName, sizeof st.indexFileName, ".gdi");
  makeIndexFileName(gedcomName, st.rinFileName, sizeof st.rinFileName, ".gdr");
  makeIndexFileName(gedcomName, st.mrinFileName, sizeof st.mrinFileName, ".gdm");
}

void ensureHashPointers() {
  if (!state().hashPointers1 || !state().hashPointers2) allocateHashPointers();
}

void buildIndex(const char* gedcomName) {
  State& st = state();
  // A GEDCOM file that bears the name of one of its own index files would be replaced.
  char base[sizeof st.indexFileName];
  baseFileName(gedcomName, base, sizeof base, false);
  for (const char* name : {st.indexFileName, st.rinFileName, st.mrinFileName}) {
    if (std::strcmp(base, name) == 0) failWith("Unable to index %s, its index file has its name\n", gedcomName);
  }
  ensureHashPointers();
  st.rin_max = 0;
  st.max_mrin = 0;
  for (int s = 0; s < kHashSlots; ++s) setHashPointer(s, 0);

  auto gedcom = platform::File::open(gedcomName, "r");
  if (!gedcom) failWith("Unable to open %s\n", gedcomName);

  BuildFiles files(st);
  if (!files.makeDirectory()) failWith("Unable to open %s for writting\n", st.indexFileName);
  files.index = platform::File::open(files.path(0).c_str(), "wb+");
  if (!files.index) failWith("Unable to open %s for writting\n", st.indexFileName);
  files.rin = platform::File::open(files.path(1).c_str(), "wb");
  if (!files.rin) failWith("Unable to open %s for writting\n", st.rinFileName);
  files.mrin = platform::File::open(files.path(2).c_str(), "wb");
  if (!files.mrin) failWith("Unable to open %s for writting\n", st.mrinFileName);

  // The table area, filled in at the end.
  if (!writeTable(*files.index, true)) failWith("Unable to write to index file %s\n", st.indexFileName);

  RecordFiler filer(st, gedcomName);
  std::int32_t individuals = 0;
  std::int32_t families = 0;
  char line[256];
  gedcom::LineState lines;
  // Only a UTF-16 file reads differently: the labels of every other file are its bytes.
  lines.charset = gedcom::detectGedcomCharset(*gedcom);
  const bool utf16 = lines.charset == fields::Charset::utf16LittleEndian ||
                     lines.charset == fields::Charset::utf16BigEndian;
  // A file of bytes is scanned in blocks, on several threads where they are allowed
  // (none while faults are armed: the scan then reads as it always has); a UTF-16 file
  // goes through its line reader.
  std::unique_ptr<RecordLineScanner> scanner;
  std::unique_ptr<detail::ParallelRecordScanner> parallel;
  if (!utf16) {
    const std::int64_t start = gedcom->tell();
    if (start < 0) failWithError("Error reading %s\n", gedcomName, errno ? errno : EIO);
    if (platform::threadsFor({.items = 1, .parallelMin = 1, .threadsCallPlatform = true}) > 1) {
      parallel = std::make_unique<detail::ParallelRecordScanner>(*gedcom, start, gedcomName);
    } else {
      scanner = std::make_unique<RecordLineScanner>(*gedcom, start, gedcomName);
    }
  }
  auto nextRecordLine = [&](std::int64_t* position) {
    if (scanner) return scanner->next(line, position);
    if (!gedcom::findLabelledRecord(*gedcom, line, lines)) return false;
    *position = lines.lastLinePosition;
    return true;
  };
  // Files one record line, taken apart: its label, the label's key and slot, whether
  // its kind text names an individual and a family.
  auto fileRecord = [&](std::int64_t position, const LabelKey& key, std::int32_t slot, const char* label,
                        bool individual, bool family) {
    filer.fileStaged();
    if (position < 0) {
      failWithError("Error reading %s\n", gedcomName, errno ? errno : EIO);
    }
    if (position > kMaxFileOffset) failTooLarge(gedcomName);
    std::int32_t recordNumber = 0;
    if (individual) {
      ++individuals;
      ++st.rin_max;
      recordNumber = individuals;
      if (!writePositionEntry(*files.rin, key, static_cast<std::int32_t>(position))) {
        failWith("Unable to write to rin file %s\n", st.rinFileName);
      }
    }
    if (family) {
      ++families;
      ++st.max_mrin;
      recordNumber = families;
      if (!writePositionEntry(*files.mrin, key, static_cast<std::int32_t>(position))) {
        failWith("Unable to write to rin file %s\n", st.mrinFileName);
      }
    }
    filer.stage(key, slot, label, static_cast<std::int32_t>(position), recordNumber);
  };
  if (parallel) {
    detail::ScannedRecord r;
    while (parallel->next(&r)) fileRecord(r.position, r.key, r.slot, r.label, r.individual, r.family);
  } else {
    std::int64_t position = 0;
    while (nextRecordLine(&position)) {
      char* label = line;
      const char* kind = "";
      detail::splitRecordLine(line, &label, &kind);
      const LabelKey key = makeLabelKey(label);
      fileRecord(position, key, detail::keySlot(key), label, gedcom::kindIsIndividual(kind),
                 gedcom::kindIsFamily(kind));
    }
  }
  filer.fileStaged();
  // A read error is not the end of the file: the index would miss what follows.
  const bool readFailed = parallel ? parallel->failed() : scanner ? scanner->failed() : gedcom->error();
  if (readFailed) failWithError("Error reading %s\n", gedcomName, gedcom->errorNumber());
  parallel.reset();
  scanner.reset();
  gedcom.reset();
  BlockArray<hashTagRecord> records = filer.takeRecords();

  if (files.rin->close() != 0) failWith("Unable to write to rin file %s\n", st.rinFileName);
  if (files.mrin->close() != 0) failWith("Unable to write to rin file %s\n", st.mrinFileName);

  if (!writeRecords(*files.index, records)) {
    failWith("Unable to write to index file %s\n", st.indexFileName);
  }
  records.release();
  if (files.index->seek(0, SEEK_SET) != 0) {
    int err = errno;
    platform::stdErr().print("Error seeking to %ld\n", 0L);
    platform::printErrorNumber(err);
    platform::exitProcess(-1);
  }
  if (!writeTable(*files.index, false)) failWith("Unable to write to index file %s\n", st.indexFileName);
  if (files.index->close() != 0) failWith("Unable to write to index file %s\n", st.indexFileName);

  // Into place: the index file goes last, and the one it replaces goes first, so that
  // until the last rename no complete set of fresh files stands in the directory.
  platform::removeFile(st.indexFileName);
  if (platform::renameFile(files.path(1).c_str(), st.rinFileName) != 0) {
    failWithError("Unable to write to rin file %s\n", st.rinFileName, errno);
  }
  if (platform::renameFile(files.path(2).c_str(), st.mrinFileName) != 0) {
    failWithError("Unable to write to rin file %s\n", st.mrinFileName, errno);
  }
  if (platform::renameFile(files.path(0).c_str(), st.indexFileName) != 0) {
    failWithError("Unable to write to index file %s\n", st.indexFileName, errno);
  }
}

}  // namespace detail

void buildIndexIfNeeded(const char* gedcomName) {
  State& st = state();
  st.rin_max = 0;
  st.max_mrin = 0;
  detail::makeNames(gedcomName);
  BuildFiles::removeLeftBehind();
  if (!rebuildDue(gedcomName)) return;
  detail::buildIndex(gedcomName);
}

}  // namespace pd::gedhash
