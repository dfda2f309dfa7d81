// The label hash, the hash table in its two guarded blocks, and the in-memory key
// table of the index records.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "fsort/heapdump.h"
#include "gedhash/gedhash_internal.h"

namespace pd::gedhash {

namespace {

constexpr std::size_t kBlockBytes = 32784;  // 8192 entries, then 16 spare bytes
// Last of the 16 spare bytes, so a write that runs past the entries and reaches it is noticed when
// freeHashPointers compares it with kGuard.
constexpr std::size_t kGuardByte = 32783;
constexpr int kEntriesPerBlock = 8192;
constexpr unsigned char kGuard = 'U';

struct HashTable {
  std::uint32_t entries[128];
  // Entry i is the XOR of 0x48000000 >> n over the bits n set in i: entry 3 is 0x48000000 ^
  // 0x24000000 = 0x6C000000.
  HashTable() {
    for (int i = 0; i < 128; ++i) {
      std::uint32_t v = 0;
      for (int n = 0; n < 7; ++n) {
        if (i & (1 << n)) v ^= 0x48000000u >> n;
      }
      entries[i] = v;
    }
  }
};

const HashTable& hashTable() {
  static const HashTable table;
  return table;
}

// The hash is linear over the bits: each table entry is the exclusive or of the entries
// of its bits, so a step h -> (h >> 7) ^ t[(c ^ h) & 0x7F] is the exclusive or of the
// step from h alone and the entry of c. What a byte adds to the hash then depends only
// on the byte and on how many bytes follow it: byFollowing[j][c] is what byte c adds
// when j more follow, and the hash of a key is the exclusive or of its bytes' shares,
// which are looked up all at once instead of one after another.
struct ShareTable {
  std::uint32_t byFollowing[kKeySize][128];
  ShareTable() {
    const auto& t = hashTable().entries;
    for (std::size_t c = 0; c < 128; ++c) {
      std::uint32_t h = t[c];
      for (std::size_t j = 0; j < kKeySize; ++j) {
        byFollowing[j][c] = h;
        h = (h >> 7) ^ t[h & 0x7F];
      }
    }
  }
};

const ShareTable& shareTable() {
  static const ShareTable table;
  return table;
}

// Slot 8191 is the last entry of the first block and slot 8192 the first of the second. The slot
// is not range-checked here.
unsigned char* entryAddress(int slot) {
  auto& st = state();
  if (slot < kEntriesPerBlock) return st.hashPointers1.get() + 4 * slot;
  return st.hashPointers2.get() + 4 * (slot - kEntriesPerBlock);
}

// 64-bit mix of a 20-byte key for the key table.
std::uint64_t keyHash(const char* key) {
  // All 20 bytes count, so keys must be zero-padded as makeLabelKey does, or equal labels would
  // hash apart.
  std::uint64_t a, b;
  std::uint32_t c;
  std::memcpy(&a, key, 8);
  std::memcpy(&b, key + 8, 8);
  std::memcpy(&c, key + 16, 4);
  std::uint64_t h = a * 0x9E3779B97F4A7C15ull;
  h ^= (b + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  h ^= (static_cast<std::uint64_t>(c) + 0x165667B19E3779F9ull) * 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  return h;
}

}  // namespace

State& state() { return platform::moduleState<State>(); }

// Replaces the blocks without the guard check that freeHashPointers makes.
void resetState() { state() = State{}; }

std::int32_t rinMax() { return state().rin_max; }
std::int32_t maxMrin() { return state().max_mrin; }

std::uint32_t labelHashTableEntry(int i) { return hashTable().entries[i & 0x7F]; }

std::int32_t labelHash(const char* text, std::size_t length) {
  std::uint32_t h = 0;
  if (length <= kKeySize) {
    const auto& shares = shareTable().byFollowing;
    for (std::size_t i = 0; i < length; ++i) h ^= shares[length - 1 - i][static_cast<unsigned char>(text[i]) & 0x7F];
  } else {
    const auto& t = hashTable().entries;
    for (std::size_t i = 0; i < length; ++i) {
      auto c = static_cast<unsigned char>(text[i]);
      h = (h >> 7) ^ t[(c ^ h) & 0x7F];
    }
  }
  return static_cast<std::int32_t>(h % 99991u);
}

std::int32_t hashSlot(const char* label) {
  return labelHash(label, strnlen(label, kKeySize)) % kHashSlots;
}

LabelKey makeLabelKey(std::string_view label) {
  LabelKey key = {};
  const std::size_t n = label.size() < kKeySize ? label.size() : kKeySize;
  for (std::size_t i = 0; i < n && label[i] != '\0'; ++i) key.bytes[i] = label[i];
  return key;
}

LabelKey makeLabelKey(const char* label) {
  // One pass over at most twenty bytes: a label is short, and a call for its length
  // would cost more than reading it.
  LabelKey key = {};
  for (std::size_t i = 0; i < kKeySize && label[i] != '\0'; ++i) key.bytes[i] = label[i];
  return key;
}

// ---------------------------------------------------------------- hashPointers

std::int32_t hashPointer(int slot) {
  std::int32_t v;
  std::memcpy(&v, entryAddress(slot), 4);
  return v;
}

void setHashPointer(int slot, std::int32_t value) { std::memcpy(entryAddress(slot), &value, 4); }

// The entries are not set here: buildIndex zeroes them and openAndLoad fills them from the index
// file.
int allocateHashPointers() {
  auto& st = state();
  st.hashPointers1 = platform::allocate(kBlockBytes);
  if (st.hashPointers1) st.hashPointers2 = platform::allocate(kBlockBytes);
  if (!st.hashPointers1 || !st.hashPointers2) {
    platform::stdErr().print("Unable to allocate hashPointers\n;");
    fsort::heapDump("gedhash", 249);
    platform::exitProcess(-1);
  }
  st.hashPointers1[kGuardByte] = kGuard;
  st.hashPointers2[kGuardByte] = kGuard;
  return 1;
}

void freeHashPointers() {
  auto& st = state();
  // Nothing allocated is fine, but one block without the other is reported as corruption.
  if (!st.hashPointers1 && !st.hashPointers2) return;
  if (!st.hashPointers1 || st.hashPointers1[kGuardByte] != kGuard) {
    platform::stdErr().print("hashPointers1 corrupted\n");
    platform::exitProcess(-1);
  }
  if (!st.hashPointers2 || st.hashPointers2[kGuardByte] != kGuard) {
    platform::stdErr().print("hashPointers2 corrupted\n");
    platform::exitProcess(-1);
  }
  st.hashPointers1.reset();
  st.hashPointers2.reset();
}

// ---------------------------------------------------------------- key table

namespace {

// Whether the bytes of w from byte `from` on (in memory order) are all zero.
template <typename Word>
bool zeroFrom(Word w, std::size_t from) {
  if (from >= sizeof(Word)) return true;
  if (from == 0) return w == 0;
  if constexpr (std::endian::native == std::endian::little) {
    return (w >> (8 * from)) == 0;
  } else {
    return static_cast<Word>(w << (8 * from)) == 0;
  }
}

// A numbered key taken apart: its prefix packed into 64 bits and its number.
bool splitNumberedKey(const LabelKey& key, std::uint64_t* prefix, std::uint32_t* number) {
  const auto* b = reinterpret_cast<const unsigned char*>(key.bytes);
  auto isDigit = [](unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; };
  std::size_t i = 0;
  while (i < 8 && b[i] != '\0' && !isDigit(b[i])) ++i;
  if (i == 0 || i > 7 || b[i] == '\0' || b[i] == '0') return false;
  static_assert(kKeySize == 20);
  std::uint64_t w0;
  std::uint64_t w1;
  std::uint32_t w2;
  std::memcpy(&w0, b, 8);
  std::memcpy(&w1, b + 8, 8);
  std::memcpy(&w2, b + 16, 4);
  // The prefix's bytes, NUL-padded (as copying them into a zero word gives them).
  std::uint64_t packed = 0;
  if constexpr (std::endian::native == std::endian::little) {
    packed = w0 & ((std::uint64_t{1} << (8 * i)) - 1);
  } else if constexpr (std::endian::native == std::endian::big) {
    packed = w0 & (~std::uint64_t{0} << (64 - 8 * i));
  } else {
    std::memcpy(&packed, b, i);
  }
  std::uint32_t value = 0;
  const std::size_t digitsEnd = i + 9 < kKeySize ? i + 9 : kKeySize;
  for (; i < digitsEnd && isDigit(b[i]); ++i) value = value * 10 + (b[i] - '0');
  // Nothing but the padding after the digits (a tenth digit is not padding either).
  if constexpr (std::endian::native == std::endian::little || std::endian::native == std::endian::big) {
    if (!zeroFrom(w0, i) || !zeroFrom(w1, i > 8 ? i - 8 : 0) || !zeroFrom(w2, i > 16 ? i - 16 : 0)) return false;
  } else {
    unsigned char rest = 0;
    for (; i < kKeySize; ++i) rest |= b[i];
    if (rest != 0) return false;
  }
  *prefix = packed;
  *number = value;
  return true;
}

}  // namespace

const LabelMap::Numbered* LabelMap::numberedOf(const LabelKey& key, std::uint32_t* number) const {
  if (numberedCount_ == 0) return nullptr;
  std::uint64_t prefix = 0;
  if (!splitNumberedKey(key, &prefix, number)) return nullptr;
  for (const Numbered& table : numbered_) {
    if (table.prefix == prefix) return &table;
  }
  return nullptr;
}

std::int64_t LabelMap::find(const LabelKey& key, const hashTagRecord* records) const {
  std::uint32_t number = 0;
  if (const Numbered* table = numberedOf(key, &number); table != nullptr && number < table->indexes.size()) {
    if (const std::uint32_t v = table->indexes[number]; v != 0) {
      assert(std::memcmp(records[v - 1].name, key.bytes, kKeySize) == 0);
      return static_cast<std::int64_t>(v - 1);
    }
  }
  return findHashed(key, records);
}

// A slot holds the key's 32-bit hash (which also gives its home slot) and the record
// index + 1.
std::int64_t LabelMap::findHashed(const LabelKey& key, const hashTagRecord* records) const {
  if (count_ == 0) return -1;
  const auto h = static_cast<std::uint32_t>(keyHash(key.bytes));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    std::uint64_t v = slots_[i];
    if (v == 0) return -1;
    if ((v >> 32) != h) continue;
    std::size_t index = (v & 0xFFFFFFFFu) - 1;
    if (std::memcmp(records[index].name, key.bytes, kKeySize) == 0) {
      return static_cast<std::int64_t>(index);
    }
  }
}

bool LabelMap::grow() {
  std::size_t size = slots_.size() < 1024 ? 2048 : slots_.size() * 2;
  BlockArray<std::uint64_t> old = std::move(slots_);
  if (!slots_.assignZero(size)) {
    // A failed growth puts the old table back, so its entries are kept.
    slots_ = std::move(old);
    return false;
  }
  const std::size_t mask = size - 1;
  for (std::size_t j = 0; j < old.size(); ++j) {
    std::uint64_t v = old[j];
    if (v == 0) continue;
    // The stored hash gives the new home slot, so neither the records nor any key comparison is
    // needed.
    std::size_t i = (v >> 32) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = v;
  }
  return true;
}

bool LabelMap::fileNumbered(Numbered& table, std::uint64_t prefix, std::uint32_t number, std::size_t index) {
  if (index >= UINT32_MAX) return false;
  BlockArray<std::uint32_t>& indexes = table.indexes;
  if (number >= indexes.size()) {
    // The table covers numbers up to a few times the keys filed, so that a few large
    // numbers cannot make it large.
    const std::size_t limit = 4 * (std::max(count(), expected_) + 1) + 4096;
    if (number >= limit) return false;
    std::size_t size = indexes.size() < 1024 ? 1024 : indexes.size();
    while (size <= number) size *= 2;
    if (size > limit) size = limit;
    const std::size_t old = indexes.size();
    if (!indexes.reserve(size)) return false;
    indexes.setSize(size);
    std::memset(indexes.data() + old, 0, (size - old) * sizeof(std::uint32_t));
  }
  assert(indexes[number] == 0);
  table.prefix = prefix;
  indexes[number] = static_cast<std::uint32_t>(index + 1);
  ++numberedCount_;
  return true;
}

std::int64_t LabelMap::insertUnique(const LabelKey& key, std::size_t index,
                                    const hashTagRecord* records) {
  std::uint64_t prefix = 0;
  std::uint32_t number = 0;
  if (!splitNumberedKey(key, &prefix, &number)) return insertHashed(key, index, records);
  // The prefix's table, or the first one free to take it (tables are taken in order).
  Numbered* table = nullptr;
  for (Numbered& t : numbered_) {
    if (t.prefix == prefix || t.prefix == 0) {
      table = &t;
      break;
    }
  }
  if (table != nullptr && table->prefix == prefix && number < table->indexes.size()) {
    if (const std::uint32_t v = table->indexes[number]; v != 0) return static_cast<std::int64_t>(v - 1);
  }
  // Not by its number: it may still have been hashed, when it was met beyond the table.
  if (const std::int64_t earlier = findHashed(key, records); earlier >= 0) return earlier;
  if (table != nullptr && fileNumbered(*table, prefix, number, index)) return -1;
  return insertHashed(key, index, records);
}

std::int64_t LabelMap::insertHashed(const LabelKey& key, std::size_t index,
                                    const hashTagRecord* records) {
  // Kept at most 70% full.
  if ((count_ + 1) * 10 > slots_.size() * 7 && !grow()) return -2;
  const auto h = static_cast<std::uint32_t>(keyHash(key.bytes));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    std::uint64_t v = slots_[i];
    if (v == 0) break;
    if ((v >> 32) != h) continue;
    std::size_t other = (v & 0xFFFFFFFFu) - 1;
    if (std::memcmp(records[other].name, key.bytes, kKeySize) == 0) {
      return static_cast<std::int64_t>(other);
    }
  }
  slots_[i] = (static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint64_t>(index + 1);
  ++count_;
  assert(count_ * 10 <= slots_.size() * 7);
  return -1;
}

void LabelMap::prefetch(const LabelKey& key) const {
  std::uint32_t number = 0;
  if (const Numbered* table = numberedOf(key, &number); table != nullptr && number < table->indexes.size()) {
    __builtin_prefetch(&table->indexes[number]);
    return;
  }
  if (slots_.empty()) return;
  const auto h = static_cast<std::uint32_t>(keyHash(key.bytes));
  __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
}

void LabelMap::expect(std::size_t n) {
  if (count() == 0) expected_ = n;
}

void LabelMap::release() {
  slots_.release();
  count_ = 0;
  for (Numbered& table : numbered_) {
    table.prefix = 0;
    table.indexes.release();
  }
  numberedCount_ = 0;
  expected_ = 0;
}

}  // namespace pd::gedhash
