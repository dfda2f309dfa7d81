// The bench's GEDCOM generator promises the same bytes for the same arguments on every
// machine and with every compiler: the sizes and 64-bit FNV-1a hashes below are those
// of its output, and any change to what it draws, or to the order in which it draws,
// shows here. (A change made on purpose states the new bytes here as well.)
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "gedcom_generator.h"

namespace pd::bench {
namespace {

std::uint64_t fnv1a64(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Sample {
  const char* name;
  std::int64_t individuals;
  std::uint64_t seed;
  std::size_t size;
  std::uint64_t hash;
};
void PrintTo(const Sample& s, std::ostream* os) { *os << s.name; }

class GeneratorBytes : public ::testing::TestWithParam<Sample> {};

TEST_P(GeneratorBytes, AreTheSameOnEveryMachine) {
  const Sample& s = GetParam();
  const std::string text = generateGedcomText(s.individuals, s.seed);
  EXPECT_EQ(text.size(), s.size);
  EXPECT_EQ(fnv1a64(text), s.hash) << std::hex << "0x" << fnv1a64(text);
  EXPECT_EQ(text.rfind("0 HEAD\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 7), "0 TRLR\n");
  EXPECT_EQ(count(text, "@ INDI\n"), static_cast<std::size_t>(s.individuals));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, GeneratorBytes,
    ::testing::Values(Sample{"no_individuals", 0, kDefaultSeed, 2002, 0xf8fac96df84c03beULL},
                      Sample{"one_individual", 1, kDefaultSeed, 2255, 0xa82b43c7a151bb12ULL},
                      Sample{"three_hundred", 300, kDefaultSeed, 91868, 0x6add164220513c1fULL},
                      Sample{"three_hundred_other_seed", 300, 1, 88343, 0x7b2bd1088c6bdb4bULL}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of more than one chunk: the chunks joined are the whole text, and a sink that
// refuses one stops the output there.
TEST(GeneratorChunks, JoinToTheWholeTextAndStopWhenRefused) {
  const std::int64_t people = 5000;
  const std::string whole = generateGedcomText(people);
  EXPECT_EQ(whole.size(), 1422230u);
  EXPECT_EQ(fnv1a64(whole), 0x155d963c8ca17779ULL);

  std::string joined;
  int chunks = 0;
  EXPECT_TRUE(generateGedcom(people, kDefaultSeed, [&](const std::string& chunk) {
    ++chunks;
    joined += chunk;
    return true;
  }));
  EXPECT_GE(chunks, 2);
  EXPECT_TRUE(joined == whole) << "the chunks differ from the whole text";

  int offered = 0;
  EXPECT_FALSE(generateGedcom(people, kDefaultSeed, [&](const std::string&) {
    ++offered;
    return false;
  }));
  EXPECT_EQ(offered, 1);
}

}  // namespace
}  // namespace pd::bench
