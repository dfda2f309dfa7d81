// Pieces shared by the index build and the index lookups.
#pragma once

#include <cstdint>
#include <cstring>

#include "gedhash/gedhash.h"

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

// hashSlot of a key.
inline std::int32_t keySlot(const LabelKey& key) {
  return labelHash(key.bytes, strnlen(key.bytes, kKeySize)) % kHashSlots;
}

// Takes apart a level-0 record line: the label is the text between the line's first
// '@' and the next one (the closing '@' is replaced by a NUL), the kind text is the
// rest of the line. False when the line holds no such pair.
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

// Makes the three index file names of a GEDCOM file into the module's buffers.
void makeNames(const char* gedcomName);
// Makes sure the two blocks of the hash table exist.
void ensureHashPointers();
// Writes all three index files from one pass over the GEDCOM file, whatever their
// state; on any failure the run ends and no new index file is left in place.
void buildIndex(const char* gedcomName);

}  // namespace pd::gedhash::detail
