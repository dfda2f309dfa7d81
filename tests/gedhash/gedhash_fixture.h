// Shared pieces of the index tests: a scratch current directory with a fresh module
// state, a runner that captures the standard streams and the exit status, and the
// expected bytes of the three index files spelt out from their layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gedcom/gedcom_line.h"
#include "gedhash/gedhash_internal.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::gedhash::testing {

using pd::test::FileTime;
using pd::test::mtimeOf;
using pd::test::setMtime;
using pd::test::withLineEnds;

// What a call did: its captured output and whether it ended the run.
struct Outcome {
  bool exited = false;
  int status = 0;
  std::string out;
  std::string err;
};

inline Outcome capture(const std::function<void()>& call) {
  Outcome o;
  {
    test::CaptureStd cap;
    try {
      call();
    } catch (const platform::ExitRequest& e) {
      o.exited = true;
      o.status = e.status;
    }
    o.out = cap.out();
    o.err = cap.err();
  }
  return o;
}

// ---------------------------------------------------------------- expected bytes

inline void put32(std::string* s, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// A 20-byte name field: the label's first 20 characters, NUL-padded.
inline std::string nameField(const std::string& label) {
  std::string f = label.substr(0, 20);
  f.resize(20, '\0');
  return f;
}

struct ExpectedRecord {
  std::string label;
  std::int32_t position;
  std::int32_t next;
  std::int32_t recordNumber;
};

// The index file: the table (slot -> first record number, every other slot 0), then
// the records in order.
inline std::string indexBytes(const std::map<int, std::int32_t>& table,
                              const std::vector<ExpectedRecord>& records) {
  std::string s;
  for (int slot = 0; slot < 16384; ++slot) {
    auto it = table.find(slot);
    put32(&s, it == table.end() ? 0 : it->second);
  }
  for (const auto& r : records) {
    s += nameField(r.label);
    put32(&s, r.position);
    put32(&s, r.next);
    put32(&s, r.recordNumber);
  }
  return s;
}

struct ExpectedEntry {
  std::string label;
  std::int32_t position;
};

inline std::string entryBytes(const std::vector<ExpectedEntry>& entries) {
  std::string s;
  for (const auto& e : entries) {
    s += nameField(e.label);
    put32(&s, e.position);
  }
  return s;
}

// Compares file contents without printing kilobytes of table: the sizes and the first
// byte that differs.
inline ::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  auto byteAt = [](const std::string& s, std::size_t at) {
    return at < s.size() ? std::to_string(static_cast<unsigned char>(s[at])) : std::string("end");
  };
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at byte " << i << ": "
                                       << byteAt(actual, i) << " instead of " << byteAt(expected, i);
}

// Byte offset of the n-th occurrence (from 1) of a text in a file's content.
inline std::int32_t offsetOf(const std::string& content, const std::string& text, int n = 1) {
  std::size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = content.find(text, at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) ADD_FAILURE() << "no occurrence " << n << " of " << text;
  }
  return static_cast<std::int32_t>(at);
}

// ---------------------------------------------------------------- the small fixture

// Individuals I1, I505, a second I1 and X1 (both kinds); families F10 and X1; source
// S28. F10, S28 and I505 share slot 9507 (a chain of three); I1 is in slot 2545 and
// X1 in 14069. One line ends in CR LF; a record after the trailer is never read.
inline const std::string kFixture =
    "0 HEAD\n"
    "1 CHAR ASCII\n"
    "0 @I1@ INDI\n"
    "1 NAME John /Smith/\n"
    "0 @F10@ FAM\r\n"
    "1 HUSB @I1@\n"
    "0 @S28@ SOUR\n"
    "1 TITL Parish register\n"
    "0 @I505@ INDI\n"
    "1 NAME Mary /Jones/\n"
    "0 @I1@ INDI\n"
    "1 NAME Second /Smith/\n"
    "0 @X1@ INDIFAM\n"
    "0 TRLR\n"
    "0 @I2@ INDI\n";

struct ExpectedIndex {
  std::string gdi, gdr, gdm;
};

// The three files of kFixture, spelt out from the layout.
inline ExpectedIndex fixtureIndex(const std::string& g = kFixture) {
  const std::int32_t i1 = offsetOf(g, "0 @I1@"), f10 = offsetOf(g, "0 @F10@"),
                     s28 = offsetOf(g, "0 @S28@"), i505 = offsetOf(g, "0 @I505@"),
                     i1b = offsetOf(g, "0 @I1@", 2), x1 = offsetOf(g, "0 @X1@");
  ExpectedIndex e;
  e.gdi = indexBytes({{2545, 1}, {9507, 2}, {14069, 5}},
                     {{"I1", i1, 0, 1},
                      {"F10", f10, 65536 + 32 * 2, 1},
                      {"S28", s28, 65536 + 32 * 3, 0},
                      {"I505", i505, 0, 2},
                      {"X1", x1, 0, 2}});
  e.gdr = entryBytes({{"I1", i1}, {"I505", i505}, {"I1", i1b}, {"X1", x1}});
  e.gdm = entryBytes({{"F10", f10}, {"X1", x1}});
  return e;
}

// What building the fixture prints, under the GEDCOM file name as given.
inline std::string duplicateMessages(const std::string& gedcomName) {
  return "Error, " + gedcomName + " has two tags of the same name.\n" +
         "I1 found twice.  Ignoring second one.\n";
}
inline const std::string kFixtureDuplicateMessages = duplicateMessages("family.ged");

// ---------------------------------------------------------------- file times

inline bool sameTime(const FileTime& a, const FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// ---------------------------------------------------------------- the test fixture

// Each test runs in its own scratch directory with a fresh index state and the hash
// table allocated, as the run sequence has it.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    allocateHashPointers();
  }
  void TearDown() override {
    platform::clearFaults();
    resetState();
  }

  std::string read(const std::string& name) const { return test::readFile(dir_.file(name)); }
  void write(const std::string& name, const std::string& bytes) const {
    test::writeFile(dir_.file(name), bytes);
  }
  // Writes a GEDCOM file again and removes its index files, so that the next build reads
  // it: an index as new as the file counts as up to date, and a file system whose clock
  // ticks coarsely gives the rewritten file the old index's time.
  void writeAnew(const std::string& name, const std::string& bytes) const {
    write(name, bytes);
    const std::string stem = name.substr(0, name.rfind('.'));
    for (const char* ext : {".gdi", ".gdr", ".gdm"}) std::remove(dir_.file(stem + ext).c_str());
  }
  std::vector<std::string> names() const { return test::listNames(dir_.path()); }
  // Builds and opens the index of a GEDCOM file, failing the test on any exit.
  Outcome buildAndOpen(const std::string& gedcom) {
    Outcome o = capture([&] {
      buildIndexIfNeeded(gedcom.c_str());
      openIndex(gedcom.c_str());
    });
    EXPECT_FALSE(o.exited) << o.out << o.err;
    return o;
  }
  void expectFixtureFiles(const std::string& base = "family") const {
    ExpectedIndex e = fixtureIndex();
    EXPECT_TRUE(sameBytes(read(base + ".gdi"), e.gdi));
    EXPECT_TRUE(sameBytes(read(base + ".gdr"), e.gdr));
    EXPECT_TRUE(sameBytes(read(base + ".gdm"), e.gdm));
  }

  test::TempDir dir_;
  test::ScopedCwd cwd_{dir_.path()};
  test::FaultScope faults_;
};

}  // namespace pd::gedhash::testing
