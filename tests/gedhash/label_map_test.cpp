// The key table of the index in memory: keys filed by their number and keys hashed are
// found alike, each key once, whatever order they come in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gedhash/gedhash_internal.h"

namespace pd::gedhash::testing {
namespace {

// A table over its records, checked against a plain map of the keys filed.
class Table {
 public:
  Table() { records_.reserve(1 << 16); }  // records never move while the map points into them

  // Files the key (a raw 20-byte key when `raw`), as the open files a record: the
  // earlier record's index for a key met again.
  std::int64_t file(const std::string& bytes) {
    LabelKey key = keyOf(bytes);
    hashTagRecord r{};
    std::memcpy(r.name, key.bytes, kKeySize);
    records_.push_back(r);
    const std::int64_t earlier = map_.insertUnique(key, records_.size() - 1, records_.data());
    if (earlier != -1) {
      records_.pop_back();
    } else {
      reference_[bytes] = static_cast<std::int64_t>(records_.size() - 1);
    }
    return earlier;
  }

  void expectFoundAsFiled(const std::vector<std::string>& probes) const {
    for (const auto& [bytes, index] : reference_) {
      EXPECT_EQ(map_.find(keyOf(bytes), records_.data()), index) << printable(bytes);
    }
    for (const std::string& bytes : probes) {
      auto it = reference_.find(bytes);
      EXPECT_EQ(map_.find(keyOf(bytes), records_.data()), it == reference_.end() ? -1 : it->second)
          << printable(bytes);
    }
    EXPECT_EQ(map_.count(), reference_.size());
  }

  LabelMap& map() { return map_; }

  static LabelKey keyOf(const std::string& bytes) {
    LabelKey key{};
    std::memcpy(key.bytes, bytes.data(), std::min(bytes.size(), kKeySize));
    return key;
  }
  // Keys are compared as their 20 bytes: shorter texts are NUL-padded.
  static std::string padded(std::string bytes) {
    bytes.resize(kKeySize, '\0');
    return bytes;
  }
  static std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
  }

 private:
  std::vector<hashTagRecord> records_;
  LabelMap map_;
  std::map<std::string, std::int64_t> reference_;
};

// Keys at the edges of "a prefix and a number": leading zeros, no prefix, a prefix of
// seven and of eight bytes, nine and ten digits, bytes behind the digits or behind the
// terminator, the same number under other prefixes, twenty bytes without a terminator.
const std::vector<std::string>& edgeKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {
        "I1", "I2", "I0", "I01", "I001", "F1", "F01", "1", "12", "I", "", "@", "I1 ", "I1x", "I1I1",
        "ABCDEFG1", "ABCDEFGH1", "I123456789", "I1234567890", "I999999999", "I4294967297",
        "S1", "U1", "X1", "Y1", "Z1", "I 1", "i1", "I-1",
        std::string("I1\0x", 4), std::string("I\0" "1", 3), "ABCDEFGHIJKLMNOPQRST", "I1234567890123456789",
        "I4096", "I40960", "I409600", "I65535", "I65536"};
    for (std::string& key : k) key = Table::padded(key);
    return k;
  }();
  return keys;
}

TEST(LabelMap, EdgeKeysAreFoundAsFiledInAnyOrder) {
  for (unsigned order = 0; order < 20; ++order) {
    std::vector<std::string> keys = edgeKeys();
    std::mt19937 random(order);
    if (order > 0) std::shuffle(keys.begin(), keys.end(), random);
    Table table;
    for (const std::string& key : keys) EXPECT_EQ(table.file(key), -1) << Table::printable(key);
    table.expectFoundAsFiled({Table::padded("I3"), Table::padded("F2"), Table::padded("Q1"),
                              Table::padded("I10"), Table::padded("I0001")});
  }
}

TEST(LabelMap, AKeyMetAgainGivesItsFirstRecordWhereverItWasFiled) {
  Table table;
  table.map().expect(4);
  // Small numbers by number, a large one hashed (beyond what four keys allow), a fifth
  // prefix hashed once four prefixes have tables, and keys that are never numbered.
  const std::vector<std::string> keys = {"I1", "I7", "I900000", "F1", "S2", "U3", "X4", "I01", "N@1"};
  for (const std::string& key : keys) ASSERT_EQ(table.file(Table::padded(key)), -1) << key;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.file(Table::padded(keys[i])), static_cast<std::int64_t>(i)) << keys[i];
  }
  table.expectFoundAsFiled({});
}

TEST(LabelMap, ManyRandomKeysOfFewPrefixesAreFoundAsFiled) {
  std::mt19937 random(99);
  const char* prefixes[] = {"I", "F", "S", "NOTE", "R", "SUBM"};
  Table table;
  std::vector<std::string> probes;
  for (int i = 0; i < 30000; ++i) {
    // Mostly dense numbers, some far apart, some with zeros in front.
    const unsigned number = random() % 4 == 0 ? static_cast<unsigned>(random()) : static_cast<unsigned>(random() % 20000);
    std::string key = prefixes[random() % 6] + std::string(random() % 16 == 0 ? "0" : "") + std::to_string(number);
    key = Table::padded(key);
    if (i % 3 == 0) {
      probes.push_back(key);
    } else {
      table.file(key);
    }
  }
  table.expectFoundAsFiled(probes);
}

TEST(LabelMap, EveryByteOfAKeyMakesItAnotherKey) {
  Table table;
  std::vector<std::string> probes;
  for (const std::string prefix : {"I", "AB", "NOTE", "ABCDEFG"}) {
    for (const std::string digits : {"7", "123456789"}) {
      const std::string base = Table::padded(prefix + digits);
      ASSERT_EQ(table.file(base), -1) << Table::printable(base);
      // A byte behind the digits, or behind the terminator, wherever it stands.
      for (std::size_t at = prefix.size() + digits.size(); at < kKeySize; ++at) {
        std::string key = base;
        key[at] = 'x';
        ASSERT_EQ(table.file(key), -1) << Table::printable(key);
      }
      // Prefixes apart in their last byte alone, and numbers apart in their last digit.
      std::string otherPrefix = prefix;
      otherPrefix.back() = static_cast<char>(otherPrefix.back() + 1);
      ASSERT_EQ(table.file(Table::padded(otherPrefix + digits)), -1) << otherPrefix;
      std::string otherDigits = digits;
      otherDigits.back() = static_cast<char>(otherDigits.back() - 1);
      ASSERT_EQ(table.file(Table::padded(prefix + otherDigits)), -1) << prefix + otherDigits;
      probes.push_back(Table::padded(prefix + digits + "0"));
    }
  }
  table.expectFoundAsFiled(probes);
}

TEST(LabelMap, ReleasedTableHoldsNothing) {
  Table table;
  table.file(Table::padded("I1"));
  table.file(Table::padded("X@1"));
  table.map().release();
  EXPECT_EQ(table.map().count(), 0u);
  hashTagRecord none{};
  EXPECT_EQ(table.map().find(Table::keyOf(Table::padded("I1")), &none), -1);
  EXPECT_EQ(table.map().find(Table::keyOf(Table::padded("X@1")), &none), -1);
}

}  // namespace
}  // namespace pd::gedhash::testing
