// The module's own: the index in memory, the module state, and the pieces shared by
// the index build and the index lookups. Module tests reach the state through here.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "gedhash/gedhash.h"
#include "gedhash/index_memory.h"

namespace pd::gedcom {
struct LineState;
}

namespace pd::gedhash {

constexpr std::int64_t kTableBytes = 65536;

struct hashTagRecord {
  char name[20];
  std::int32_t position;
  std::int32_t next;
  std::int32_t recordNumber;
};

struct PositionEntry {
  char label[20];
  std::int32_t position;
};

// Module-wide state, one instance for the process (reset between in-process runs).
struct State {
  std::int32_t rin_max = 0;   // individuals of the open (or last built) index
  std::int32_t max_mrin = 0;  // families
  std::int32_t nextIndex = 1;
  // The hash table in two guarded blocks of 32784 bytes ("hashPointers1", "hashPointers2").
  platform::Block hashPointers1;
  platform::Block hashPointers2;
  // Room for the longest name a directory entry may have and the extension, so that
  // two GEDCOM files never share index files by a cut name.
  char indexFileName[kIndexNameSize] = {};
  char rinFileName[kIndexNameSize] = {};
  char mrinFileName[kIndexNameSize] = {};
  std::unique_ptr<platform::File> indexStream;
  std::unique_ptr<platform::File> rinStream;
  std::unique_ptr<platform::File> mrinStream;
  std::unique_ptr<platform::File> gedcomStream;
  // The character set of the open index's GEDCOM file, found when openIndex opens it.
  fields::Charset gedcomCharset = fields::Charset::utf8;
  hashTagRecord recordBuffer = {};

  // The open index in memory: its records (as many as could be read), the key table
  // over the records reachable through their own slot's chain, and the positions.
  std::int64_t recordCount = 0;                // whole records the index file holds
  BlockArray<hashTagRecord> records;
  LabelMap labels;
  BlockArray<PositionEntry> rinEntries;        // fewer than rin_max after a read failure
  BlockArray<PositionEntry> mrinEntries;       // fewer than max_mrin after a read failure
  // Slots whose chain reaches a record that could not be read.
  BlockArray<unsigned char> unreadableSlots;

  // Threads that check the records against their GEDCOM lines when an index is opened,
  // besides the main thread: -1 lets the open choose (none for small indexes or while
  // faults are injected), 0 keeps the whole check on the main thread. The records are
  // taken by the threads in turn, recordsPerCheck at a time, and then the lines before
  // the last record that the check reads from the earliest last entry on, in stretches
  // of bytesPerCheck.
  int checkThreads = -1;
  std::size_t recordsPerCheck = 8192;
  std::int64_t bytesPerCheck = 4 << 20;
  // The stretch length of the build's scan on several threads; 0: its own (a test
  // makes it small so that a small file has many stretches).
  std::size_t scanStretchBytes = 0;
};
// The one State (platform::moduleState); resetState gives it its initial value,
// releasing what it holds. Never end the run.
State& state();
void resetState();

// Entry s of the hash table (s in 0..16383), read and written through the two blocks,
// which must be allocated. Never end the run.
std::int32_t hashPointer(int slot);
void setHashPointer(int slot, std::int32_t value);

}  // namespace pd::gedhash

namespace pd::gedhash::detail {

constexpr std::size_t kRecordBytes = 32;
constexpr std::size_t kEntryBytes = 24;
// Positions and offsets are 32-bit signed in the files.
constexpr std::int64_t kMaxFileOffset = INT32_MAX;

inline void put32(unsigned char* p, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

inline std::int32_t get32(const unsigned char* p) {
  std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                    (static_cast<std::uint32_t>(p[2]) << 16) |
                    (static_cast<std::uint32_t>(p[3]) << 24);
  return static_cast<std::int32_t>(u);
}

// Byte offset of hashTagRecord number k (counted from 1) in the index file.
inline std::int64_t recordOffset(std::int64_t k) {
  return kTableBytes + static_cast<std::int64_t>(kRecordBytes) * (k - 1);
}

// The length of the label a key holds: the bytes before its first NUL, at most 20.
inline std::size_t keyLength(const LabelKey& key) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; the bytes behind the key are zero, so a NUL is always met.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    std::uint64_t words[3] = {};
    std::memcpy(words, key.bytes, kKeySize);
    for (std::size_t i = 0;; ++i) {
      const std::uint64_t nul = (words[i] - kOnes) & ~words[i] & kHighs;
      if (nul != 0) return 8 * i + static_cast<std::size_t>(std::countr_zero(nul) >> 3);
    }
  }
  return strnlen(key.bytes, kKeySize);
}

// hashSlot of a key.
inline std::int32_t keySlot(const LabelKey& key) {
  return labelHash(key.bytes, keyLength(key)) % kHashSlots;
}

// Takes apart a level-0 record line: the label is the text between the line's first
// '@' and the next one (the closing '@' is replaced by a NUL), the kind text is the
// rest of the line. False, the line unchanged, when it holds no such pair.
inline bool splitRecordLine(char* line, char** label, const char** kind) {
  char* open = std::strchr(line, '@');
  if (open == nullptr) return false;
  char* close = std::strchr(open + 1, '@');
  if (close == nullptr) return false;
  *close = '\0';
  *label = open + 1;
  *kind = close + 1;
  return true;
}

// Takes apart a line as readGedcomLine delivers it when it is a level-0 record line
// (gedcom::parseLevel gives 0 and splitRecordLine finds its label): its label's key
// (makeLabelKey) and whether its kind text holds INDI and FAM, in one pass over the
// line; false, nothing else told, for any other line. The line is not changed. Never
// ends the run.
bool recordLineParts(const char* line, LabelKey* key, bool* individual, bool* family);

// Makes the three index file names of a GEDCOM file into the module's buffers. Never
// ends the run.
void makeNames(const char* gedcomName);
// Makes sure the two blocks of the hash table exist; ends the run as
// allocateHashPointers does when they cannot be had.
void ensureHashPointers();
// Writes all three index files from one pass over the GEDCOM file, whatever their
// state, and sets rin_max and max_mrin to its counts; on any failure the run ends
// (as buildIndexIfNeeded) and no new index file is left in place.
void buildIndex(const char* gedcomName);

}  // namespace pd::gedhash::detail
