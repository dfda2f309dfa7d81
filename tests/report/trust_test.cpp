// The real program in hostile surroundings: files planted where it writes, standard
// streams closed or sent elsewhere, GEDCOM "files" that are no files, index files cut
// short, a temporary directory that cannot be used. Each row states the status, both
// streams and what the directory holds afterwards (and that no file of the user's was
// touched); then, once the row's surroundings are mended, the next run prints exactly
// the clean report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "report/failure_table.h"
#include "support/test_support.h"

namespace pd::test {
namespace {

namespace fs = std::filesystem;
using failures::kFamily;
using failures::kFamilyRun;
using failures::kIndexing;

const std::vector<std::string> kIndexFiles = {"family.gdi", "family.gdm", "family.gdr"};
const std::string kPrecious = "my own notes\n";
const std::string kNoWorkFile = "Unable to open temporary index file. Aborting\n";

using Step = std::function<void(const std::string& dir)>;

struct TrustRow {
  const char* name;
  Step arrange = nullptr;
  std::vector<std::string> args = {"family.ged"};
  std::function<void(ProcessOptions&, const std::string& dir)> options = nullptr;
  int status = 255;
  bool cleanReport = false;        // standard output is the clean run's report
  std::string out = "";            // otherwise exactly this
  std::string err = "";
  std::vector<std::string> left = {};  // names besides family.ged
  Step check = nullptr;            // what else must hold after the run
  Step repair = nullptr;           // what the user mends before the next run
};
void PrintTo(const TrustRow& r, std::ostream* os) { *os << r.name; }

ProcessResult run(const std::string& dir, const std::vector<std::string>& args,
                  const std::function<void(ProcessOptions&, const std::string&)>& tweak = nullptr) {
  ProcessOptions po;
  po.cwd = dir;
  po.env["TMP"] = dir + "/tmp";
  if (tweak) tweak(po, dir);
  std::vector<std::string> argv = {placedateBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, po);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The names in the directory, the scratch "tmp" aside (which must be empty).
std::vector<std::string> leftIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& n : listNames(dir)) {
    if (n != "tmp") names.push_back(n);
  }
  EXPECT_EQ(listNames(dir + "/tmp"), std::vector<std::string>{}) << "left in the temporary directory";
  return names;
}

std::string cleanReportOf(const std::string& gedcom) {
  TempDir dir;
  writeFile(dir.file("family.ged"), gedcom);
  fs::create_directory(dir.file("tmp"));
  ProcessResult r = run(dir.path(), {"family.ged"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

class Trust : public ::testing::TestWithParam<TrustRow> {};

TEST_P(Trust, StatusStreamsAndWhatIsLeft) {
  const TrustRow& row = GetParam();
  const std::string clean = cleanReportOf(kFamily);
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamily);
  fs::create_directory(dir.file("tmp"));
  if (row.arrange) row.arrange(dir.path());

  ProcessResult r = run(dir.path(), row.args, row.options);
  EXPECT_EQ(r.status, row.status);
  if (row.cleanReport) {
    EXPECT_EQ(r.out, clean) << "the report is not the clean run's";
  } else {
    EXPECT_EQ(r.out, row.out);
  }
  EXPECT_EQ(r.err, row.err);
  std::vector<std::string> left = row.left;
  left.push_back("family.ged");
  EXPECT_EQ(leftIn(dir.path()), sorted(left)) << "left in the directory";
  EXPECT_EQ(readFile(dir.file("family.ged")), kFamily) << "the GEDCOM file was changed";
  if (row.check) row.check(dir.path());

  if (row.repair) row.repair(dir.path());
  ProcessResult next = run(dir.path(), {"family.ged"});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, clean) << "the next run's report";
  EXPECT_EQ(next.err.find("Unable"), std::string::npos) << next.err;
}

void writePrecious(const std::string& dir) { writeFile(dir + "/precious.txt", kPrecious); }
void preciousUntouched(const std::string& dir) {
  EXPECT_EQ(readFile(dir + "/precious.txt"), kPrecious) << "a file of the user's was written";
}
void removeWorkFile(const std::string& dir) { fs::remove(dir + "/index.$$$"); }

// A family whose child link names nobody: the message comes once per spouse walked.
const std::string kFamilyWithLostChild = [] {
  std::string g = kFamily;
  g.replace(g.find("1 CHIL @I3@"), 11, "1 CHIL @I7@");
  return g;
}();

INSTANTIATE_TEST_SUITE_P(
    Files, Trust,
    ::testing::Values(
        // A planted link is never followed: the file it names keeps its bytes.
        TrustRow{.name = "work_file_is_a_link_to_a_file",
                 .arrange =
                     [](const std::string& d) {
                       writePrecious(d);
                       fs::create_symlink("precious.txt", d + "/index.$$$");
                     },
                 .err = kNoWorkFile,
                 .left = {"index.$$$", "precious.txt"},
                 .check =
                     [](const std::string& d) {
                       preciousUntouched(d);
                       EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d + "/index.$$$")));
                     },
                 .repair = removeWorkFile},
        TrustRow{.name = "work_file_is_a_link_to_nothing_yet",
                 .arrange = [](const std::string& d) { fs::create_symlink("made.txt", d + "/index.$$$"); },
                 .err = kNoWorkFile,
                 .left = {"index.$$$"},
                 .repair = removeWorkFile},
        TrustRow{.name = "work_file_is_a_hard_link",
                 .arrange =
                     [](const std::string& d) {
                       writePrecious(d);
                       fs::create_hard_link(d + "/precious.txt", d + "/index.$$$");
                     },
                 .err = kNoWorkFile,
                 .left = {"index.$$$", "precious.txt"},
                 .check = preciousUntouched,
                 .repair = removeWorkFile},
        // A FIFO of that name would hold the run forever.
        TrustRow{.name = "work_file_is_a_fifo",
                 .arrange = [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/index.$$$").c_str(), 0644), 0); },
                 .err = kNoWorkFile,
                 .left = {"index.$$$"},
                 .repair = removeWorkFile},
        TrustRow{.name = "gedcom_file_is_the_work_file",
                 .arrange = [](const std::string& d) { writeFile(d + "/index.$$$", kFamily); },
                 .args = {"index.$$$"},
                 .err = "Unable to index index.$$$, it is the temporary index file\n",
                 .left = {"index.$$$"},
                 .check = [](const std::string& d) { EXPECT_EQ(readFile(d + "/index.$$$"), kFamily); },
                 .repair = removeWorkFile},
        TrustRow{.name = "gedcom_file_is_a_fifo",
                 .arrange = [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/pipe.ged").c_str(), 0644), 0); },
                 .args = {"pipe.ged"},
                 .err = "Unable to index pipe.ged, it is not a regular file\n",
                 .left = {"pipe.ged"}},
        // Refused before anything is written, also when it follows a good file.
        TrustRow{.name = "gedcom_file_is_a_device",
                 .args = {"family.ged", "/dev/zero"},
                 .err = "Unable to index /dev/zero, it is not a regular file\n"},
        TrustRow{.name = "gedcom_file_is_standard_input",
                 .args = {"/dev/stdin"},
                 .err = "Unable to index /dev/stdin, it is not a regular file\n"},
        // The report redirected to a file holds nothing but the report.
        TrustRow{.name = "missing_gedcom_file_with_the_report_in_a_file",
                 .args = {"family.ged", "nosuch.ged"},
                 .options = [](ProcessOptions& po, const std::string& d) { po.stdoutPath = d + "/report.txt"; },
                 .err = kIndexing + "processed 3 rins\nIndexing nosuch.ged file\nUnable to open nosuch.ged\n",
                 .left = {"family.gdi", "family.gdm", "family.gdr", "index.$$$", "report.txt"},
                 .check = [](const std::string& d) { EXPECT_EQ(readFile(d + "/report.txt"), ""); }},
        // An index whose table was cut short is rebuilt like any damaged one.
        TrustRow{.name = "index_table_cut_short",
                 .arrange =
                     [](const std::string& d) {
                       ASSERT_EQ(run(d, {"family.ged"}).status, 0);
                       fs::resize_file(d + "/family.gdi", 1000);
                       fs::last_write_time(d + "/family.gdi", fs::last_write_time(d + "/family.ged") +
                                                                   std::chrono::hours(1));
                     },
                 .status = 0,
                 .cleanReport = true,
                 .err = kFamilyRun,
                 .left = kIndexFiles}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Streams, Trust,
    ::testing::Values(
        // With standard output closed the work file would take its number and the
        // report would be appended to the file being read.
        TrustRow{.name = "standard_output_closed",
                 .options = [](ProcessOptions& po, const std::string&) { po.closeStdout = true; },
                 .err = "Unable to write the report to standard output\nError = 9  Bad file descriptor\n"},
        // With standard error closed no message may land in the report.
        TrustRow{.name = "standard_error_closed",
                 .options = [](ProcessOptions& po, const std::string&) { po.closeStderr = true; },
                 .status = 0,
                 .cleanReport = true,
                 .left = kIndexFiles},
        // A log file gets the messages, and no progress text.
        TrustRow{.name = "standard_error_to_a_log",
                 .status = 0,
                 .cleanReport = true,
                 .err = kFamilyRun,
                 .left = kIndexFiles}),
    [](const auto& info) { return std::string(info.param.name); });

// A temporary directory that is no directory is passed over, and named.
TEST(TrustTmp, AnUnusableTemporaryDirectoryIsNamedAndPassedOver) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamily);
  fs::create_directory(dir.file("tmp"));
  writeFile(dir.file("notadir"), "x");
  ProcessResult r = run(dir.path(), {"family.ged"},
                        [](ProcessOptions& po, const std::string& d) { po.env["TMP"] = d + "/notadir"; });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cleanReportOf(kFamily));
  EXPECT_EQ(r.err, kFamilyRun + "Can't access tmp directory \"" + dir.file("notadir") +
                       "\"\nTmp files normally go in /tmp\n"
                       "or as specified by TMP or TEMP environmental variables\n"
                       "Defaulting to current directory\n");
}

// On a terminal the walk shows whom it works on, and a message after that text starts
// on a line of its own, as does "processed".
TEST(TrustProgress, OnATerminalProgressTextNeverGluesToAMessage) {
  TempDir dir;
  writeFile(dir.file("family.ged"), kFamilyWithLostChild);
  fs::create_directory(dir.file("tmp"));
  ProcessResult r = run(dir.path(), {"family.ged"},
                        [](ProcessOptions& po, const std::string&) { po.stderrTerminal = true; });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string lost = "Unable to find child 1 CHIL @I7@\n";
  const std::string first = kIndexing + lost + "\rWorking on                  Smith John Paul\n" + lost;
  EXPECT_EQ(r.err.substr(0, first.size()), first) << r.err;
  const std::string end = "\nprocessed 3 rins\nSorting index file\n";
  ASSERT_GE(r.err.size(), end.size());
  EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
}

}  // namespace
}  // namespace pd::test

namespace pd::test {
namespace {

// A NOTE of 300 characters inside a record, with a record line standing at the index
// build's cut (254) and at the loaders' (255), and a NAME of 300: each is one line, so
// no false record is indexed and none of the person's events is lost.
TEST(TrustLongLines, EveryEventOfARecordWithLongLinesIsReported) {
  std::string note = "1 NOTE " + std::string(254 - 7, 'n') + "0 @X1@ INDI " + std::string(30, 'n');
  std::string shifted = "1 NOTE " + std::string(255 - 7, 'm') + "0 @X2@ INDI " + std::string(30, 'm');
  std::string name = "1 NAME Anna /Smith/ " + std::string(280, 'a');
  ASSERT_GE(note.size(), 290u);
  const std::string gedcom = "0 HEAD\n0 @I1@ INDI\n" + name + "\n" + note + "\n" + shifted +
                             "\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC Boston, Suffolk, Massachusetts\n"
                             "1 DEAT\n2 DATE 1950\n2 PLAC Salem\n1 FAMS @F1@\n"
                             "0 @I2@ INDI\n1 NAME Bob /Jones/\n1 FAMS @F1@\n"
                             "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 MARR\n2 DATE 1920\n2 PLAC Quincy\n0 TRLR\n";
  TempDir dir;
  writeFile(dir.file("long.ged"), gedcom);
  fs::create_directory(dir.file("tmp"));
  ProcessResult r = run(dir.path(), {"long.ged"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Indexing long.ged file\nprocessed 2 rins\nSorting index file\n");
  for (const std::string& line : {
           eventLine(" Massachusetts, Suffolk,Boston", "1900 JAN 1", 'B', "Smith Anna", 1),
           eventLine("Salem", "1950", 'D', "Smith Anna", 1),
           eventLine("Quincy", "1920", 'M', "Smith Anna", 1),
           eventLine("Quincy", "1920", 'M', "Jones Bob", 2)}) {
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << r.out;
  }
}

}  // namespace
}  // namespace pd::test
