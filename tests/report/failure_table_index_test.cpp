// The index files and the record loaders, seen from the whole run: every way building,
// opening or reading an index can fail, the loaders' complaints, and indexes that are
// damaged, foreign or in the way. Each row also checks that what is left is never
// trusted wrongly: the next run prints the clean report.
//
// The messages of these failures are checked here, once. The module's own tables
// (tests/gedhash/failure_test.cpp, lookup_test.cpp, hash_test.cpp) check on the
// module's functions what a whole run does not show: what a failed build leaves for the
// next one, and lookups that go on after a part of the index could not be read; they
// hold the messages only of failures that no whole run meets in the same way. Not
// reachable from a whole run, and covered there only: the
// guard bytes of the hash table ("hashPointers1 corrupted\n", "hashPointers2
// corrupted\n", hash_test.cpp GuardTest). A build keeps the chains in memory and
// writes each of them once, so it never reads or seeks a chain on disk: "Error reading
// index file %s\n" comes only from opening an index (table_read_fails), and no chain's
// last record is ever rewritten.
#include <cerrno>
#include <filesystem>

#include "report/failure_table.h"

namespace pd::test::failures {
namespace {

using platform::Op;

const std::string kEio = "Error = 5  Input/output error\n";
const std::vector<std::string> kWork = {"index.$$$"};
const std::vector<std::string> kIndexFiles = {"family.gdi", "family.gdm", "family.gdr"};
const std::vector<std::string> kIndexAndWork = {"family.gdi", "family.gdm", "family.gdr", "index.$$$"};

// The GEDCOM file with one more line after its first record line.
std::string withLine(const std::string& afterLine, const std::string& extra) {
  std::string g = kFamily;
  g.insert(g.find(afterLine) + afterLine.size(), extra);
  return g;
}

const std::string kFamilyLinks =
    "Unable to find husband 1 HUSB @I8@\nUnable to find wife 1 WIFE @I9@\nUnable to find child 1 CHIL @I10@\n";

class IndexFailures : public ::testing::TestWithParam<Row> {};

TEST_P(IndexFailures, MessageStatusAndWhatIsLeft) { checkRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Build, IndexFailures,
    ::testing::Values(
        Row{.name = "gedcom_file_missing",
            .arrange = [](const Scratch& s) { std::filesystem::remove(s.file("family.ged")); },
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.ged\n"),
            .left = {"index.$$$"},
            .gedcomGone = true,
            .repair = [](const Scratch& s) { writeFile(s.file("family.ged"), kFamily); }},
        Row{.name = "gedcom_file_cannot_be_opened",
            .arrange = fault(Op::Open, EACCES, "family.ged"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.ged\n"),
            .left = kWork},
        Row{.name = "gedcom_file_is_a_directory",
            .arrange =
                [](const Scratch& s) {
                  std::filesystem::remove(s.file("family.ged"));
                  std::filesystem::create_directory(s.file("family.ged"));
                },
            .out = exact(""),
            .err = exact("Unable to index family.ged, it is not a regular file\n"),
            .repair =
                [](const Scratch& s) {
                  std::filesystem::remove(s.file("family.ged"));
                  writeFile(s.file("family.ged"), kFamily);
                }},
        Row{.name = "gedcom_read_fails",
            .arrange = fault(Op::Read, EIO, "family.ged"),
            .out = exact(""),
            .err = exact(kIndexing + "Error reading family.ged\n" + kEio),
            .left = kWork},
        Row{.name = "private_directory_refused",
            .arrange = fault(Op::MakeTempDir, EACCES, ""),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdi for writting\n"),
            .left = kWork},
        Row{.name = "index_file_cannot_be_created",
            .arrange = fault(Op::Open, EACCES, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdi for writting\n"),
            .left = kWork},
        Row{.name = "rin_file_cannot_be_created",
            .arrange = fault(Op::Open, EACCES, "family.gdr"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdr for writting\n"),
            .left = kWork},
        Row{.name = "mrin_file_cannot_be_created",
            .arrange = fault(Op::Open, EACCES, "family.gdm"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdm for writting\n"),
            .left = kWork},
        Row{.name = "zero_table_write_fails",
            .arrange = fault(Op::Write, ENOSPC, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\n"),
            .left = kWork},
        Row{.name = "record_append_fails",
            .arrange = fault(Op::Write, ENOSPC, "family.gdi", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\n"),
            .left = kWork},
        Row{.name = "final_table_write_fails",
            .arrange = fault(Op::Write, ENOSPC, "family.gdi", 2),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\n"),
            .left = kWork},
        Row{.name = "rin_entry_write_fails",
            .arrange = fault(Op::Write, ENOSPC, "family.gdr", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to rin file family.gdr\n"),
            .left = kWork},
        // The mrin file's failure names it with the rin file's words.
        Row{.name = "mrin_entry_write_fails",
            .arrange = fault(Op::Write, ENOSPC, "family.gdm"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to rin file family.gdm\n"),
            .left = kWork},
        Row{.name = "seek_to_the_table_fails",
            .arrange = fault(Op::Seek, EIO, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Error seeking to 0\n" + kEio),
            .left = kWork},
        Row{.name = "index_file_close_fails",
            .arrange = fault(Op::Close, EIO, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\n"),
            .left = kWork},
        // Renamed into place rin, mrin, then index file: a set without its index file is
        // never fresh.
        Row{.name = "rename_of_the_index_file_fails",
            .arrange = fault(Op::Rename, EIO, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\n" + kEio),
            .left = {"family.gdm", "family.gdr", "index.$$$"}},
        Row{.name = "index_file_name_taken_by_a_directory",
            .arrange = [](const Scratch& s) { std::filesystem::create_directory(s.file("family.gdi")); },
            .out = exact(""),
            .err = exact(kIndexing + "Unable to write to index file family.gdi\nError = 21  Is a directory\n"),
            .left = {"family.gdi", "family.gdm", "family.gdr", "index.$$$"},
            .repair = [](const Scratch& s) { std::filesystem::remove(s.file("family.gdi")); }},
        Row{.name = "hash_table_refused",
            .arrange = fault(Op::Alloc, ENOMEM, ""),
            .out = exact(""),
            .err = like(lit("Unable to allocate hashPointers\n;Heap dump from gedhash line 249\n") +
                        "Near heap [0-9]+\n" + lit("OK - empty heap\n")),
            .left = kWork}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Open, IndexFailures,
    ::testing::Values(
        Row{.name = "index_file_cannot_be_opened",
            .arrange = fault(Op::Open, EACCES, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdi\n to read"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "index_file_status_refused",
            .arrange = fault(Op::Stat, EIO, "family.gdi", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to stat family.gdi\n to read"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "rin_file_cannot_be_opened",
            .arrange = fault(Op::Open, EACCES, "family.gdr"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdr to read\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "rin_file_status_refused",
            .arrange = fault(Op::Stat, EIO, "family.gdr", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to stat family.gdr\n to read"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "mrin_file_cannot_be_opened",
            .arrange = fault(Op::Open, EACCES, "family.gdm"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.gdm to read\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "mrin_file_status_refused",
            .arrange = fault(Op::Stat, EIO, "family.gdm", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to stat family.gdm\n to read"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "gedcom_file_cannot_be_opened_to_read",
            .arrange = fault(Op::Open, EACCES, "family.ged"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to open family.ged to read\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "table_read_fails",
            .arrange = fault(Op::Read, EIO, "family.gdi"),
            .out = exact(""),
            .err = exact(kIndexing + "Error reading index file family.gdi\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        // A fresh index file cut short inside its table is damage like any other: it is
        // rebuilt, and the run goes on.
        Row{.name = "index_file_shorter_than_its_table",
            .arrange = [](const Scratch& s) { std::filesystem::resize_file(s.file("family.gdi"), 65535); },
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = kIndexFiles,
            .prebuilt = true},
        Row{.name = "records_cannot_be_read",
            .arrange = fault(Op::Read, EIO, "family.gdi", 1),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to read hashTagRecord record from family.gdi\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "rin_position_cannot_be_read",
            .arrange = fault(Op::Read, EIO, "family.gdr"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to read to rin file family.gdr\n"
                         "Error searching for rin 1\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        // The GEDCOM file cannot be read to check the index, nor after the rebuild.
        Row{.name = "index_cannot_be_checked_even_after_a_rebuild",
            .arrange =
                [](const Scratch&) {
                  platform::injectFault(Op::Read, EIO, "family.ged", 0, 1);
                  platform::injectFault(Op::Read, EIO, "family.ged", 1, -1);
                },
            .out = exact(""),
            .err = exact(kIndexing + "The index files of family.ged do not match it\n"),
            .left = kIndexAndWork,
            .prebuilt = true},
        Row{.name = "mrin_position_cannot_be_read",
            .arrange = fault(Op::Read, EIO, "family.gdm"),
            .out = exact(""),
            .err = exact(kIndexing + "Unable to read to mrin file family.gdm\n"
                         "Error searching for mrin 1\n"),
            .left = kIndexAndWork,
            .prebuilt = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Index files that are damaged or belong to another GEDCOM file are rebuilt; the run
// goes on and prints the clean report.
void keepFresh(const Scratch& s) {
  for (const char* ext : {".gdi", ".gdr", ".gdm"}) {
    std::filesystem::last_write_time(s.file(std::string("family") + ext),
                                     std::filesystem::last_write_time(s.file("family.ged")) +
                                         std::chrono::hours(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilt, IndexFailures,
    ::testing::Values(
        Row{.name = "index_of_another_file_of_the_same_base_name",
            .arrange =
                [](const Scratch& s) {
                  Scratch other;
                  writeFile(other.file("family.ged"), "0 HEAD\n0 @I7@ INDI\n1 NAME Other /Person/\n0 TRLR\n");
                  makeDirectory(other.tmp());
                  runInProcess(other.path(), {"family.ged"}, {.tmp = other.tmp()});
                  for (const char* ext : {".gdi", ".gdr", ".gdm"}) {
                    std::string name = std::string("family") + ext;
                    writeFile(s.file(name), readFile(other.file(name)));
                  }
                  keepFresh(s);
                },
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = kIndexFiles,
            .prebuilt = true},
        Row{.name = "record_of_the_index_file_overwritten",
            .arrange =
                [](const Scratch& s) {
                  std::string gdi = readFile(s.file("family.gdi"));
                  gdi[65536 + 32 + 20] ^= 0x10;  // the second record's position
                  writeFile(s.file("family.gdi"), gdi);
                  keepFresh(s);
                },
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = kIndexFiles,
            .prebuilt = true},
        Row{.name = "rin_file_cut_short",
            .arrange =
                [](const Scratch& s) {
                  std::filesystem::resize_file(s.file("family.gdr"), 24 * 2 + 5);
                  keepFresh(s);
                },
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = kIndexFiles,
            .prebuilt = true},
        Row{.name = "mrin_file_emptied",
            .arrange =
                [](const Scratch& s) {
                  std::filesystem::resize_file(s.file("family.gdm"), 0);
                  keepFresh(s);
                },
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = kIndexFiles,
            .prebuilt = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The record loaders' complaints: the link stays empty and the run goes on.
INSTANTIATE_TEST_SUITE_P(
    Records, IndexFailures,
    ::testing::Values(
        Row{.name = "spouse_family_not_in_the_index",
            .out = cleanReport(),
            // Reported while the individual is loaded, before the walk shows the name.
            .err = exact(kIndexing + "Unable to find family record 1 FAMS @F9@\n" +
                         "processed 3 rins\nSorting index file\n"),
            .status = 0,
            .left = kIndexFiles,
            .gedcom = withLine("1 NAME John Paul /Smith/\n", "1 FAMS @F9@\n")},
        Row{.name = "child_family_names_a_source",
            .out = cleanReport(),
            .err = exact(kIndexing + "Unable to find family record 1 FAMC @S1@\n" +
                         "processed 3 rins\nSorting index file\n"),
            .status = 0,
            .left = kIndexFiles,
            .gedcom = withLine("1 NAME Ann /Smith/\n", "1 FAMC @S1@\n") + "0 @S1@ SOUR\n"},
        Row{.name = "husband_wife_and_child_not_found",
            .out = cleanReport(),
            // Each marriage loads the family again: once for each spouse.
            .err = exact(kIndexing + kFamilyLinks + kFamilyLinks + "processed 3 rins\nSorting index file\n"),
            .status = 0,
            .left = kIndexFiles,
            .gedcom = withLine("0 @F1@ FAM\n", "1 HUSB @I8@\n1 WIFE @I9@\n1 CHIL @I10@\n")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test::failures
