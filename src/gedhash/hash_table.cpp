// The label hash, the hash table in its two guarded blocks, and the in-memory key
// table of the index records.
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

// The mask drops each byte's top bit, so 0x41 and 0xC1 hash alike. "A" gives 0x49200000, which
// modulo 99991 is 44341; empty text gives 0. Slots in existing index files depend on this result:
// checkChains rejects a record filed under another slot, and openIndex then rebuilds.
std::int32_t labelHash(const char* text, std::size_t length) {
  const auto& t = hashTable().entries;
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    h = (h >> 7) ^ t[(c ^ h) & 0x7F];
  }
  return static_cast<std::int32_t>(h % 99991u);
}

std::int32_t hashSlot(const char* label) {
  return labelHash(label, strnlen(label, kKeySize)) % kHashSlots;
}

// A label of kKeySize bytes or more is cut and leaves no NUL, hence strnlen on keys. Labels that
// agree in those bytes count as the same label.
LabelKey makeLabelKey(const char* label) {
  LabelKey key;
  std::size_t n = strnlen(label, kKeySize);
  std::memcpy(key.bytes, label, n);
  std::memset(key.bytes + n, 0, kKeySize - n);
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

// A slot holds the key's 32-bit hash (which also gives its home slot) and the record
// index + 1.
std::int64_t LabelMap::find(const LabelKey& key, const hashTagRecord* records) const {
  // Also keeps an empty slots_ from reaching the mask below, where size() - 1 would wrap around.
  if (count_ == 0) return -1;
  const auto h = static_cast<std::uint32_t>(keyHash(key.bytes));
  const std::size_t mask = slots_.size() - 1;
  // Ends because insertUnique leaves free slots, and no entry is ever removed singly, so a zero
  // slot proves the key absent.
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

// Returns -1 when inserted, -2 when memory runs out, else the index of the record already holding
// the key. The caller must have that record at `index` before the next search, since only its
// index is kept here. With 2048 slots, the 1434th key triggers growth (14340 > 14336).
std::int64_t LabelMap::insertUnique(const LabelKey& key, std::size_t index,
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
  // Storing index + 1 keeps record 0 distinct from a free slot; the sum must fit in the low 32
  // bits.
  slots_[i] = (static_cast<std::uint64_t>(h) << 32) | static_cast<std::uint64_t>(index + 1);
  ++count_;
  assert(count_ * 10 <= slots_.size() * 7);
  return -1;
}

void LabelMap::prefetch(const LabelKey& key) const {
  if (slots_.empty()) return;
  const auto h = static_cast<std::uint32_t>(keyHash(key.bytes));
  __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
}

bool LabelMap::reserve(std::size_t n) {
  // assignZero would wipe existing entries, so a filled table is left to grow as needed.
  if (count_ != 0) return true;
  // Doubling from 2048 keeps the size a power of two, as the masks require; n = 3000 gives 8192,
  // because 4096 * 7 is below 30000.
  std::size_t size = 2048;
  while (size * 7 < n * 10) size *= 2;
  return size <= slots_.size() || slots_.assignZero(size);
}

void LabelMap::release() {
  slots_.release();
  count_ = 0;
}

}  // namespace pd::gedhash
