// Wildcard expansion, seen from the whole run: its failures end the run before the
// work file exists; a pattern that matches nothing only complains (once in each pass);
// the index files a run leaves and the directories a pattern matches are passed over,
// so the run that follows them is as clean as the first.
//
// The module's own tables (tests/doswld/doswld_test.cpp) cover the same messages on
// dosWld directly, and also the guard bytes of both areas ("dosWld failed sanity
// check 1\n" and "... 2\n"), which need the areas damaged from inside.
#include <cerrno>

#include "report/failure_table.h"

namespace pd::test::failures {
namespace {

using platform::Op;

std::string notFound(const std::string& pattern) {
  return "Can't find a file or directory named \"" + pattern + "\"\n";
}

class WildcardFailures : public ::testing::TestWithParam<Row> {};

TEST_P(WildcardFailures, MessageStatusAndWhatIsLeft) { checkRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, WildcardFailures,
    ::testing::Values(
        Row{.name = "pattern_matching_nothing",
            .out = cleanReport(),
            .err = exact(notFound("x*.ged") + notFound("x*.ged") + kFamilyRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .args = {"x*.ged", "family.ged"}},
        Row{.name = "pattern_matching_the_file",
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .args = {"*.GED"}},
        // The run finds the index files of the run before it beside the GEDCOM file.
        Row{.name = "pattern_matching_the_file_and_its_index",
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .args = {"family*"},
            .prebuilt = true},
        // "*" also matches the directory of the sort's temporary files.
        Row{.name = "pattern_matching_a_directory",
            .out = cleanReport(),
            .err = exact(kFamilyRun),
            .status = 0,
            .left = {"family.gdi", "family.gdm", "family.gdr"},
            .args = {"*"}},
        // The program's own name counts as one of the names.
        Row{.name = "name_pointers_refused",
            .arrange = fault(Op::Alloc, ENOMEM, ""),
            .out = exact(""),
            .err = exact("Unable to allocate wild card buf for 2 files"),
            .args = {"*.ged"}},
        Row{.name = "name_strings_refused",
            .arrange = fault(Op::Alloc, ENOMEM, "", 1),
            .out = exact(""),
            .err = exact("Unable to allocate wild card buf of 27 bytes"),
            .args = {"*.ged"}},
        // The directory changes between the counting and the storing pass: more names
        // than the areas were measured for are never stored past them.
        Row{.name = "second_pass_finds_more_names",
            .arrange = fault(Op::ListDir, EIO, "", 0, 2),
            .out = exact(""),
            .err = exact(notFound("*.ged") + "dosWld failed sanity check 1\n"),
            .args = {"*.ged"}},
        Row{.name = "second_pass_finds_fewer_names",
            .arrange = fault(Op::ListDir, EIO, "", 2, -1),
            .out = exact(""),
            .err = exact(notFound("*.ged") + "DosWld failed sanity check 3\n"),
            .args = {"*.ged"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test::failures
