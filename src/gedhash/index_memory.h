// In-memory pieces of the index: growable arrays over platform blocks (so that every
// allocation can fail visibly) and the table from a 20-byte label key to its record.
// They keep nothing but their own blocks, report a refused allocation by their result
// and never end the run.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/platform.h"

namespace pd::gedhash {

// Labels are keyed by their first 20 characters, NUL-padded: the bytes of the `name`
// field of a hashTagRecord and of the label field of a PositionEntry.
constexpr std::size_t kKeySize = 20;
struct LabelKey {
  char bytes[kKeySize];
};
// The key of a NUL-terminated label (only its first 20 characters count).
LabelKey makeLabelKey(const char* label);
// The key of the label `label`: its first 20 characters, up to a NUL byte if one
// comes first.
LabelKey makeLabelKey(std::string_view label);

// An array of plain values in one platform block, grown by doubling. Every operation
// that needs memory returns false when the allocation is refused.
template <typename T>
class BlockArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BlockArray() = default;
  BlockArray(BlockArray&& other) noexcept { *this = std::move(other); }
  BlockArray& operator=(BlockArray&& other) noexcept {
    if (this != &other) {
      block_ = std::move(other.block_);
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }

  // Room for n elements (the elements kept); false when refused.
  bool reserve(std::size_t n) {
    if (n <= capacity_) return true;
    if (n > SIZE_MAX / sizeof(T)) return false;
    platform::Block grown = platform::allocate(n * sizeof(T));
    if (!grown) return false;
    if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_ * sizeof(T));
    block_ = std::move(grown);
    capacity_ = n;
    return true;
  }
  // Appends value; false when the room to grow is refused (the array unchanged).
  bool push(const T& value) {
    if (size_ == capacity_ && !reserve(capacity_ < 512 ? 1024 : capacity_ * 2)) return false;
    std::memcpy(block_.get() + size_ * sizeof(T), &value, sizeof(T));
    ++size_;
    return true;
  }
  // Sets the size to n elements, every one all-zero bytes.
  bool assignZero(std::size_t n) {
    if (!reserve(n)) return false;
    if (n > 0) std::memset(block_.get(), 0, n * sizeof(T));
    size_ = n;
    return true;
  }
  // Sets the size to n elements (n within the capacity; new elements are unspecified).
  void setSize(std::size_t n) {
    assert(n <= capacity_);
    size_ = n;
  }
  // Frees the block: empty, with no room.
  void release() {
    block_.reset();
    size_ = capacity_ = 0;
  }

  T* data() { return reinterpret_cast<T*>(block_.get()); }
  const T* data() const { return reinterpret_cast<const T*>(block_.get()); }
  T& operator[](std::size_t i) {
    assert(i < size_);
    return data()[i];
  }
  const T& operator[](std::size_t i) const {
    assert(i < size_);
    return data()[i];
  }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

 private:
  platform::Block block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct hashTagRecord;

// The table from a label key to the index of its record in an array of hashTagRecords
// (the key of a record is its `name`); the caller passes the array.
//
// Most labels are a short prefix and a record number ("I123", "F45"), and records
// refer to records of nearby numbers. Such a key (a prefix of one to seven bytes that
// are not digits, then one to nine digits without a leading zero, nothing after them)
// is filed by its number in a table of its prefix, kept for at most four prefixes and
// numbers below four times the keys filed or expected (and 4096 more), so that lookups of nearby
// numbers touch nearby memory. Any other key goes to open addressing, whose slots keep
// 32 bits of the key's hash beside the index, so that probing and growing rarely touch
// the records. A key is in one of the two; a lookup tries its number first.
class LabelMap {
 public:
  // Record index whose name equals the key, or -1.
  std::int64_t find(const LabelKey& key, const hashTagRecord* records) const;
  // Returns the index of the record that already has the key; otherwise files `index`
  // under the key (records[index] must hold the key before the next lookup) and
  // returns -1. -2 when memory for the table is refused.
  std::int64_t insertUnique(const LabelKey& key, std::size_t index, const hashTagRecord* records);
  // Starts fetching the part of the table where the key's lookup begins.
  void prefetch(const LabelKey& key) const;
  // Expects about n keys: numbers up to four times n may be filed by number from the
  // first key on (only while the map is empty). Allocates nothing.
  void expect(std::size_t n);
  // Frees the table: empty.
  void release();
  std::size_t count() const { return count_ + numberedCount_; }

 private:
  static constexpr int kPrefixes = 4;
  struct Numbered {
    std::uint64_t prefix = 0;  // its bytes, NUL-padded; 0 while unused
    BlockArray<std::uint32_t> indexes;  // by number: record index + 1, 0 for none
  };
  // The prefix's table of the key and the key's number, or null.
  const Numbered* numberedOf(const LabelKey& key, std::uint32_t* number) const;
  std::int64_t findHashed(const LabelKey& key, const hashTagRecord* records) const;
  std::int64_t insertHashed(const LabelKey& key, std::size_t index, const hashTagRecord* records);
  // Files record `index` under `number` in `table` (the prefix's, or a free one it
  // takes) when the table holds or can grow to the number; false when the key must be
  // hashed instead.
  bool fileNumbered(Numbered& table, std::uint64_t prefix, std::uint32_t number, std::size_t index);
  bool grow();

  BlockArray<std::uint64_t> slots_;  // hash bits << 32 | (record index + 1); 0 is empty
  std::size_t count_ = 0;            // keys in slots_
  Numbered numbered_[kPrefixes];
  std::size_t numberedCount_ = 0;    // keys in the prefix tables
  std::size_t expected_ = 0;
};

}  // namespace pd::gedhash
