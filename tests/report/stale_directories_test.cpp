// Private directories that ended runs left behind (a run killed by SIGKILL, a power
// loss): the next run that indexes removes the index builds' ones in the current
// directory, the next sort the sorts' ones in TMP, once it can tell that no run holds
// them, that they are the user's own, and that they hold nothing but the program's
// files. Anything else stays as it is, and the run prints what it always prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "report/failure_table.h"
#include "support/test_support.h"

namespace pd::test {
namespace {

const std::string& smallGedcom() {
  static const std::string gedcom = coupleGedcom(40);
  return gedcom;
}

// What a run of it prints in a directory of its own.
const ProcessResult& cleanRun() {
  static const ProcessResult result = [] {
    TempDir cwd, tmp;
    writeFile(cwd.file("small.ged"), smallGedcom());
    ProcessOptions po;
    po.cwd = cwd.path();
    po.env["TMP"] = tmp.path();
    return runProcess({placedateBinary(), "small.ged"}, po);
  }();
  return result;
}

enum class Kind { IndexBuild, Sort };

struct StaleCase {
  const char* name;
  Kind kind;
  std::vector<std::string> files;  // in the directory
  bool held = false;               // a live run holds it
  bool otherUser = false;          // it belongs to another user
  bool removed = false;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleDirectory : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleDirectory, GoesOnlyWhenUnheldOwnAndHoldingOnlyTheProgramsFiles) {
  const StaleCase& c = GetParam();
  if (c.otherUser && ::geteuid() != 0) GTEST_SKIP() << "only root can make a directory of another user";
  const ProcessResult& reference = cleanRun();
  ASSERT_EQ(reference.status, 0) << reference.err;

  TempDir cwd, tmp;
  writeFile(cwd.file("small.ged"), smallGedcom());
  const bool inCwd = c.kind == Kind::IndexBuild;
  const std::string name = inCwd ? ".gedhash-Ab12Cd" : "fsortAb12Cd";
  const std::string dir = (inCwd ? cwd : tmp).file(name);
  std::filesystem::create_directory(dir);
  for (const auto& f : c.files) writeFile(dir + "/" + f, "left behind");
  if (c.otherUser) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  int holder = -1;
  if (c.held) {
    holder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }

  ProcessOptions po;
  po.cwd = cwd.path();
  po.env["TMP"] = tmp.path();
  const ProcessResult r = runProcess({placedateBinary(), "small.ged"}, po);
  if (holder >= 0) ::close(holder);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == reference.out) << "the report is not the clean run's";
  EXPECT_EQ(r.err, reference.err);

  std::vector<std::string> inDirectory = {"small.gdi", "small.gdm", "small.gdr", "small.ged"};
  std::vector<std::string> inTmp;
  if (!c.removed) {
    std::vector<std::string>& where = inCwd ? inDirectory : inTmp;
    where.insert(where.begin(), name);  // sorts first: '.' and 'f' before 's'
  }
  EXPECT_EQ(listNames(cwd.path()), inDirectory);
  EXPECT_EQ(listNames(tmp.path()), inTmp);
  if (!c.removed) {
    std::vector<std::string> files = c.files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(listNames(dir), files);
    for (const auto& f : files) EXPECT_EQ(readFile(dir + "/" + f), "left behind");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StaleDirectory,
    ::testing::Values(
        StaleCase{.name = "index_build_left_behind", .kind = Kind::IndexBuild,
                  .files = {"small.gdi", "small.gdr"}, .removed = true},
        StaleCase{.name = "index_build_left_empty", .kind = Kind::IndexBuild, .files = {}, .removed = true},
        StaleCase{.name = "index_build_held_by_a_live_run", .kind = Kind::IndexBuild,
                  .files = {"other.gdi"}, .held = true},
        StaleCase{.name = "index_build_holding_a_file_of_another_kind", .kind = Kind::IndexBuild,
                  .files = {"small.gdi", "notes.txt"}},
        StaleCase{.name = "index_build_of_another_user", .kind = Kind::IndexBuild, .files = {"small.gdi"},
                  .otherUser = true},
        StaleCase{.name = "sort_left_behind", .kind = Kind::Sort, .files = {"S0.TMP", "S1.TMP", "S2.TMP"},
                  .removed = true},
        StaleCase{.name = "sort_held_by_a_live_run", .kind = Kind::Sort, .files = {"S0.TMP"}, .held = true},
        StaleCase{.name = "sort_holding_a_file_of_another_kind", .kind = Kind::Sort,
                  .files = {"S0.TMP", "S0.TMP.bak"}},
        StaleCase{.name = "sort_of_another_user", .kind = Kind::Sort, .files = {"S0.TMP"},
                  .otherUser = true}),
    [](const auto& info) { return std::string(info.param.name); });

// A sweep that fails (cannot list, lock or remove) never ends or disturbs the run: it
// prints the clean run's report and messages, and the directory waits for a later run.
struct SweepFault {
  const char* name;
  Kind kind;
  platform::Op op;
  const char* path;  // the fault's path text ({tmp}: the run's TMP)
};
void PrintTo(const SweepFault& c, std::ostream* os) { *os << c.name; }

class FailingSweep : public ::testing::TestWithParam<SweepFault> {};

TEST_P(FailingSweep, IsSilentAndTheRunIsClean) {
  using namespace failures;
  const SweepFault& c = GetParam();
  Scratch clean;
  writeFile(clean.file("family.ged"), kFamily);
  ::mkdir(clean.tmp().c_str(), 0755);
  const RunResult reference = runInProcess(clean.path(), {"family.ged"}, {.tmp = clean.tmp()});
  ASSERT_EQ(reference.status, 0) << reference.err;

  Scratch s;
  writeFile(s.file("family.ged"), kFamily);
  ::mkdir(s.tmp().c_str(), 0755);
  const bool inCwd = c.kind == Kind::IndexBuild;
  const std::string dir = inCwd ? s.file(".gedhash-Ab12Cd") : s.tmp() + "/fsortAb12Cd";
  std::filesystem::create_directory(dir);
  writeFile(dir + (inCwd ? "/family.gdi" : "/S0.TMP"), "left behind");
  std::string path = c.path;
  if (path == "{tmp}") path = s.tmp();
  platform::injectFault(c.op, EIO, path, 0, -1);
  const RunResult r = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});  // clears the faults at its end
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, reference.out);
  EXPECT_EQ(r.err, reference.err);
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  // Without the fault, the next run removes it.
  const RunResult next = runInProcess(s.path(), {"family.ged"}, {.tmp = s.tmp()});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, reference.out);
  EXPECT_FALSE(fileExists(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailingSweep,
    ::testing::Values(SweepFault{"sort_directory_cannot_be_listed", Kind::Sort, platform::Op::ListDir,
                                 "{tmp}"},
                      SweepFault{"index_build_cannot_be_locked", Kind::IndexBuild, platform::Op::Lock,
                                 ".gedhash-Ab12Cd"},
                      SweepFault{"sort_file_cannot_be_removed", Kind::Sort, platform::Op::Remove,
                                 "fsortAb12Cd/S0.TMP"},
                      SweepFault{"index_build_cannot_be_removed", Kind::IndexBuild, platform::Op::RemoveDir,
                                 ".gedhash-Ab12Cd"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
