// Every way building or opening an index can fail: the message and its stream, the
// exit status, and what is left in the directory. Where a whole run meets the very same
// failure, its message is checked once, in the whole-run table
// (tests/report/failure_table_index_test.cpp); the cases here then check what only a
// call of the module shows, and those with nothing else to show live in that table.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gedhash_fixture.h"

namespace pd::gedhash::testing {
namespace {

using platform::Op;

const std::vector<std::string> kAllFiles = {"family.gdi", "family.gdm", "family.gdr", "family.ged"};
const std::vector<std::string> kGedcomOnly = {"family.ged"};
const std::string kEio = "Error = 5  Input/output error\n";

// The message of a failure that the whole-run table checks: here only its presence.
const std::optional<std::string> kWholeRunMessage = std::nullopt;

struct BuildFailure {
  const char* name;
  std::function<void()> arrange;     // faults to inject, files to change
  std::optional<std::string> out;    // every message of the module (standard error)
  std::vector<std::string> left;     // the directory afterwards
};
void PrintTo(const BuildFailure& c, std::ostream* os) { *os << c.name; }

class BuildFailureTest : public IndexTest, public ::testing::WithParamInterface<BuildFailure> {};

TEST_P(BuildFailureTest, EndsTheRunAndLeavesNoIndexTheNextRunWouldUse) {
  const BuildFailure& c = GetParam();
  write("family.ged", kFixture);
  c.arrange();
  Outcome o = capture([] { buildIndexIfNeeded("family.ged"); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  if (c.out) {
    EXPECT_EQ(o.err, *c.out);
  } else {
    EXPECT_NE(o.err, "");
  }
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(names(), c.left);
  platform::clearFaults();
  EXPECT_EQ(read("family.ged"), kFixture);
  // What is left is not fresh: the next run indexes the file again.
  Outcome next = capture([] { buildIndexIfNeeded("family.ged"); });
  EXPECT_FALSE(next.exited);
  EXPECT_EQ(next.err, kFixtureDuplicateMessages);
  expectFixtureFiles();
}

std::function<void()> fault(Op op, const char* path, int skip = 0, int count = 1) {
  return [=] { platform::injectFault(op, EIO, path, skip, count); };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BuildFailureTest,
    ::testing::Values(
        BuildFailure{"gedcom_open", fault(Op::Open, "family.ged"), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"gedcom_read", fault(Op::Read, "family.ged"), kWholeRunMessage, kGedcomOnly},
        // The tell at the start of the pass fails: no line's position is known.
        BuildFailure{"gedcom_tell", fault(Op::Tell, "family.ged"),
                     "Error reading family.ged\n" + kEio, kGedcomOnly},
        BuildFailure{"private_directory", fault(Op::MakeTempDir, ""), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"open_index", fault(Op::Open, "family.gdi"), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"open_rin", fault(Op::Open, "family.gdr"), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"open_mrin", fault(Op::Open, "family.gdm"), kWholeRunMessage, kGedcomOnly},
        // The zero table is written before the pass: no duplicate is met yet.
        BuildFailure{"write_zero_table", fault(Op::Write, "family.gdi"), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"write_records", fault(Op::Write, "family.gdi", 1),
                     kFixtureDuplicateMessages + "Unable to write to index file family.gdi\n",
                     kGedcomOnly},
        BuildFailure{"write_table", fault(Op::Write, "family.gdi", 2),
                     kFixtureDuplicateMessages + "Unable to write to index file family.gdi\n",
                     kGedcomOnly},
        BuildFailure{"write_first_rin_entry", fault(Op::Write, "family.gdr"),
                     "Unable to write to rin file family.gdr\n", kGedcomOnly},
        // The third entry is the second I1's: the pass ends before its duplicate messages.
        BuildFailure{"write_third_rin_entry", fault(Op::Write, "family.gdr", 2),
                     "Unable to write to rin file family.gdr\n", kGedcomOnly},
        BuildFailure{"write_last_rin_entry", fault(Op::Write, "family.gdr", 3),
                     kFixtureDuplicateMessages + "Unable to write to rin file family.gdr\n",
                     kGedcomOnly},
        BuildFailure{"write_mrin_entry", fault(Op::Write, "family.gdm"), kWholeRunMessage, kGedcomOnly},
        BuildFailure{"close_rin", fault(Op::Close, "family.gdr"),
                     kFixtureDuplicateMessages + "Unable to write to rin file family.gdr\n",
                     kGedcomOnly},
        BuildFailure{"close_mrin", fault(Op::Close, "family.gdm"),
                     kFixtureDuplicateMessages + "Unable to write to rin file family.gdm\n",
                     kGedcomOnly},
        BuildFailure{"close_index", fault(Op::Close, "family.gdi"),
                     kFixtureDuplicateMessages + "Unable to write to index file family.gdi\n",
                     kGedcomOnly},
        BuildFailure{"seek_to_the_table", fault(Op::Seek, "family.gdi"),
                     kFixtureDuplicateMessages + "Error seeking to 0\n" + kEio, kGedcomOnly},
        BuildFailure{"rename_rin", fault(Op::Rename, "family.gdr"),
                     kFixtureDuplicateMessages + "Unable to write to rin file family.gdr\n" + kEio,
                     kGedcomOnly},
        BuildFailure{"rename_mrin", fault(Op::Rename, "family.gdm"),
                     kFixtureDuplicateMessages + "Unable to write to rin file family.gdm\n" + kEio,
                     {"family.gdr", "family.ged"}},
        BuildFailure{"rename_index", fault(Op::Rename, "family.gdi"),
                     kFixtureDuplicateMessages + "Unable to write to index file family.gdi\n" + kEio,
                     {"family.gdm", "family.gdr", "family.ged"}},
        BuildFailure{"memory", [] { platform::setAllocationLimit(40000); },
                     "Unable to allocate memory to index family.ged\n", kGedcomOnly}),
    [](const auto& info) { return std::string(info.param.name); });

// A GEDCOM file with an index file's extension would be replaced by its own index.
TEST_F(IndexTest, AGedcomFileNamedLikeItsIndexIsNotOverwritten) {
  for (const char* name : {"tree.gdi", "tree.gdr", "tree.gdm"}) {
    SCOPED_TRACE(name);
    write(name, kFixture);
    Outcome o = capture([&] {
      buildIndexIfNeeded(name);
      openIndex(name);
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, std::string("Unable to index ") + name + ", its index file has its name\n");
    EXPECT_EQ(read(name), kFixture);
    EXPECT_EQ(names(), std::vector<std::string>{name});
    std::filesystem::remove(name);
  }
}

TEST_F(IndexTest, AFailedRebuildDoesNotLeaveTheOldIndexBesideNewFiles) {
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  // The GEDCOM file changes; its next build fails at the very end.
  write("family.ged", "0 @I0@ INDI\n" + kFixture);
  setMtime("family.gdi", 1000000000, 0);
  setMtime("family.gdr", 1000000000, 0);
  setMtime("family.gdm", 1000000000, 0);
  platform::injectFault(Op::Rename, EIO, "family.gdi");
  Outcome o = capture([] { buildIndexIfNeeded("family.ged"); });
  EXPECT_TRUE(o.exited);
  // The old index file went first: the new rin and mrin files stand alone.
  EXPECT_EQ(names(), (std::vector<std::string>{"family.gdm", "family.gdr", "family.ged"}));
}

// ---------------------------------------------------------------- opening

struct OpenFailure {
  const char* name;
  std::function<void()> arrange;
  std::string out;
  std::vector<std::string> left;
};
void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class OpenFailureTest : public IndexTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, EndsTheRun) {
  const OpenFailure& c = GetParam();
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  c.arrange();
  Outcome o = capture([] { openIndex("family.ged"); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, c.out);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(names(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"gedcom_missing", [] { std::filesystem::remove("family.ged"); },
                    "Unable to open family.ged to read\n",
                    {"family.gdi", "family.gdm", "family.gdr"}},
        // The GEDCOM file cannot be read to check the index against: the rebuild reports it.
        OpenFailure{"gedcom_read", fault(Op::Read, "family.ged", 0, -1),
                    "Error reading family.ged\n" + kEio, kAllFiles}),
    [](const auto& info) { return std::string(info.param.name); });

// A part of the index that cannot be read is reported by the lookup that needs it.
TEST_F(IndexTest, UnreadableRecordsEndTheRunAtTheFirstLookupThatNeedsThem) {
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  platform::injectFault(Op::Read, EIO, "family.gdi", 1);
  Outcome opened = capture([] { openIndex("family.ged"); });
  EXPECT_FALSE(opened.exited);
  EXPECT_EQ(opened.err + opened.out, "");
  Outcome empty = capture([] {
    std::int32_t position;
    EXPECT_FALSE(findLabel("I3", &position));
    EXPECT_EQ(labelToRecordNumber("I3"), 0);
  });
  EXPECT_FALSE(empty.exited);
  EXPECT_EQ(empty.err, "");
  Outcome o = capture([] { labelToRecordNumber("I1"); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_NE(o.err, "");  // the message: the whole-run table, records_cannot_be_read
  EXPECT_EQ(o.out, "");
  // A lookup given a message stream of its own reports the same there alone (the stream
  // is flushed as the run's end unwinds past it).
  std::string messages;
  Outcome own = capture([&] {
    auto stream = platform::File::memoryWriter(&messages, "messages");
    labelToRecordNumber("I1", *stream);
  });
  EXPECT_TRUE(own.exited);
  EXPECT_EQ(messages, o.err);
  EXPECT_EQ(own.err + own.out, "");
}

// The messages: the whole-run table, rin_position_cannot_be_read and
// mrin_position_cannot_be_read.
struct PositionReadCase {
  const char* name;
  const char* file;
  bool rin;
};
void PrintTo(const PositionReadCase& c, std::ostream* os) { *os << c.name; }

class PositionReadTest : public IndexTest, public ::testing::WithParamInterface<PositionReadCase> {};

TEST_P(PositionReadTest, AnUnreadablePositionIsReportedAndNotFound) {
  const PositionReadCase& c = GetParam();
  write("family.ged", kFixture);
  capture([] { buildIndexIfNeeded("family.ged"); });
  platform::injectFault(Op::Read, EIO, c.file);
  Outcome opened = capture([] { openIndex("family.ged"); });
  EXPECT_FALSE(opened.exited);
  EXPECT_EQ(opened.err, "");
  std::int32_t position = -1;
  Outcome o = capture([&] {
    EXPECT_FALSE(c.rin ? rinPosition(1, &position) : mrinPosition(1, &position));
    // The other kind is unharmed.
    EXPECT_TRUE(c.rin ? mrinPosition(1, &position) : rinPosition(1, &position));
  });
  EXPECT_FALSE(o.exited);
  EXPECT_NE(o.err, "");
  EXPECT_EQ(o.out, "");
  // A lookup given a message stream of its own reports the same there alone.
  std::string messages;
  Outcome own = capture([&] {
    auto stream = platform::File::memoryWriter(&messages, "messages");
    EXPECT_FALSE(c.rin ? rinPosition(1, &position, *stream) : mrinPosition(1, &position, *stream));
    stream->flush();
  });
  EXPECT_EQ(messages, o.err);
  EXPECT_EQ(own.err + own.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, PositionReadTest,
    ::testing::Values(PositionReadCase{"rin", "family.gdr", true},
                      PositionReadCase{"mrin", "family.gdm", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions are 32-bit in the files: a record line further into the file cannot be
// indexed. The file is sparse: the hole costs no disk space.
TEST_F(IndexTest, ARecordBeyondTwoGigabytesEndsTheRun) {
  {
    std::ofstream f("huge.ged", std::ios::binary);
    f << "0 HEAD\n0 @I1@ INDI\n";
    f.seekp(std::streamoff{1} << 31);
    f << "\n0 @I2@ INDI\n0 TRLR\n";
  }
  Outcome o = capture([] { buildIndexIfNeeded("huge.ged"); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.err, "Unable to index huge.ged, it is too large for the index files\n");
  EXPECT_EQ(names(), std::vector<std::string>{"huge.ged"});
}

// ---------------------------------------------------------------- the whole program

// The program is built with this test target (it depends on it); a program that is
// missing all the same is a failure.
#define REQUIRE_PROGRAM() \
  ASSERT_TRUE(test::fileExists(test::placedateBinary())) << test::placedateBinary() << " is missing"

TEST(IndexProgram, AMissingGedcomFileEndsTheRunWithStatus255) {
  REQUIRE_PROGRAM();
  test::TempDir dir;
  test::ProcessOptions options;
  options.cwd = dir.path();
  test::ProcessResult r = test::runProcess({test::placedateBinary(), "missing.ged"}, options);
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err, "");  // the message: the whole-run table, gedcom_file_missing
  EXPECT_EQ(r.out, "");
  for (const char* f : {"missing.gdi", "missing.gdr", "missing.gdm"}) {
    EXPECT_FALSE(test::fileExists(dir.file(f))) << f;
  }
}

TEST(IndexProgram, IndexFilesStayBetweenRunsUnlessRemoved) {
  REQUIRE_PROGRAM();
  test::TempDir dir;
  test::writeFile(dir.file("family.ged"), kFixture);
  test::ProcessOptions options;
  options.cwd = dir.path();
  test::ProcessResult first = test::runProcess({test::placedateBinary(), "family.ged"}, options);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.err.find(kFixtureDuplicateMessages), std::string::npos) << first.err;
  EXPECT_TRUE(sameBytes(test::readFile(dir.file("family.gdi")), fixtureIndex().gdi));
  setMtime(dir.file("family.gdi"), 2000000000, 0);
  test::ProcessResult second = test::runProcess({test::placedateBinary(), "family.ged"}, options);
  EXPECT_EQ(second.status, 0) << second.out;
  // The fresh index was reused: no duplicate messages, the same time.
  EXPECT_EQ(second.err.find("found twice"), std::string::npos);
  EXPECT_TRUE(sameTime(mtimeOf(dir.file("family.gdi")), {2000000000, 0}));
  test::ProcessResult removed = test::runProcess({test::placedateBinary(), "-r", "family.ged"}, options);
  EXPECT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(test::listNames(dir.path()), std::vector<std::string>{"family.ged"});
}

}  // namespace
}  // namespace pd::gedhash::testing
