// The whole job on files of every character set: each prints its letters as UTF-8 with
// the columns aligned in display columns, and a UTF-16 file prints what the same text
// in UTF-8 prints, reusing its index on the next run.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gedcom/utf16_text.h"
#include "platform/platform.h"
#include "report/run_helpers.h"

namespace pd::test {
namespace {

// An event line of the report with each column's text and the display columns the test
// says it takes (every letter below takes one), padded to the column.
std::string reportLine(const std::string& place, std::size_t placeColumns, const std::string& date,
                       std::size_t dateColumns, char letter, const std::string& name, std::size_t nameColumns,
                       int rin) {
  return place + std::string(34 - placeColumns, ' ') + ' ' + date + std::string(12 - dateColumns, ' ') + ' ' +
         letter + ' ' + name + std::string(24 - nameColumns, ' ') + ' ' + std::to_string(rin) + '\n';
}

std::string report(const std::string& lines) { return reportHeading() + columnHeader() + lines + "\f"; }

// The births of a file of one or more individuals.
RunResult births(const std::string& gedcom, int walkThreads = -1) {
  TempDir dir;
  writeFile(dir.file("x.ged"), gedcom);
  return runInProcess(dir.path(), {"-MD", "x.ged"}, {.walkThreads = walkThreads});
}

std::string oneBirth(const std::string& charLine, const std::string& name, const std::string& date,
                     const std::string& place) {
  return "0 HEAD\n" + charLine + "0 @I1@ INDI\n1 NAME " + name + "\n1 BIRT\n2 DATE " + date + "\n2 PLAC " + place +
         "\n0 TRLR\n";
}

struct CharsetCase {
  const char* name;
  std::string gedcom;
  std::string line;
};
void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetFiles : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetFiles, PrintTheirLettersAsUtf8InAlignedColumns) {
  const CharsetCase& c = GetParam();
  RunResult r = births(c.gedcom);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, report(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, CharsetFiles,
    ::testing::Values(
        // Code page 1252: ð F0, Þ DE, ó F3, É C9, ø F8, € 80, and 81, which the set
        // leaves undefined (U+FFFD).
        CharsetCase{"code_page_1252",
                    oneBirth("1 CHAR ANSI\n", "Aurbo\xF0" "a /\xDE\xF3rsd\xF3ttir/", "3 F\xC9V 1900",
                             "K\xF8" "benhavn \x80 \x81"),
                    reportLine("K\xC3\xB8" "benhavn \xE2\x82\xAC \xEF\xBF\xBD", 13, "1900 F\xC3\x89V 3", 10, 'B',
                               "\xC3\x9E\xC3\xB3rsd\xC3\xB3ttir Aurbo\xC3\xB0" "a", 18, 1)},
        // Code page 437: ü 81, ß E1.
        CharsetCase{"code_page_437", oneBirth("1 CHAR IBMPC\n", "J\x81rgen /M\x81ller/", "1 MAI 1890", "Stra\xE1" "burg"),
                    reportLine("Stra\xC3\x9F" "burg", 9, "1890 MAI 1", 10, 'B', "M\xC3\xBCller J\xC3\xBCrgen", 13, 1)},
        // Mac OS Roman: ç 8D, è 8F, ñ 96.
        CharsetCase{"mac_roman", oneBirth("1 CHAR MACINTOSH\n", "Fran\x8Dois /Ch\x8Fre/", "1700", "Espa\x96" "a"),
                    reportLine("Espa\xC3\xB1" "a", 6, "1700", 4, 'B', "Ch\xC3\xA8re Fran\xC3\xA7ois", 14, 1)},
        // ANSEL: the acute E2, the cedilla F0 and the circumflex E3 come before their
        // letters; each 'e' with its acute is the one letter é (René), and so on.
        CharsetCase{"ansel", oneBirth("1 CHAR ANSEL\n", "Ren\xE2" "e /Fran\xF0" "cois/", "12 AO\xE3" "UT 1850",
                                      "Orl\xE2" "eans"),
                    reportLine("Orl\xC3\xA9" "ans", 7, "1850 AO\xC3\x9BT 12", 12, 'B', "Fran\xC3\xA7ois Ren\xC3\xA9", 13,
                               1)},
        // UTF-8 with a few Latin-1 bytes (é E9, ö F6) beside well-formed letters (ë).
        CharsetCase{"utf8_with_latin1_bytes", oneBirth("1 CHAR UTF-8\n", "Zo\xC3\xAB /Caf\xE9/", "1900", "Malm\xF6"),
                    reportLine("Malm\xC3\xB6", 5, "1900", 4, 'B', "Caf\xC3\xA9 Zo\xC3\xAB", 8, 1)},
        // A file declared ANSI whose values are in fact UTF-8 (ë, è) keeps them.
        CharsetCase{"utf8_declared_ansi",
                    oneBirth("1 CHAR ANSI\n", "Ro\xC3\xABt /Lef\xC3\xA8vre/", "1900", "Li\xC3\xA8ge"),
                    reportLine("Li\xC3\xA8ge", 5, "1900", 4, 'B', "Lef\xC3\xA8vre Ro\xC3\xABt", 12, 1)},
        // ASCII declared ANSEL is its bytes.
        CharsetCase{"ascii_declared_ansel", oneBirth("1 CHAR ANSEL\n", "John /Smith/", "1900", "Boston"),
                    reportLine("Boston", 6, "1900", 4, 'B', "Smith John", 10, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A message that quotes a whole GEDCOM line quotes its bytes as read, undecoded: here
// the 'é' of code page 1252 (E9) in the label of a family that is not in the file.
TEST(CharsetMessages, QuoteTheLineAsRead) {
  TempDir dir;
  writeFile(dir.file("x.ged"), "0 HEAD\n1 CHAR ANSI\n0 @I1@ INDI\n1 NAME Ren\xE9 /Roy/\n1 FAMS @F\xE9@\n0 TRLR\n");
  RunResult r = runInProcess(dir.path(), {"-BD", "x.ged"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Unable to find family record 1 FAMS @F\xE9@\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, report(reportLine("", 0, "", 0, 'M', "Roy Ren\xC3\xA9", 8, 1)));
}

// ------------------------------------------------------------------ UTF-16

// A few individuals and families whose text holds Latin, Cyrillic and Japanese letters
// and a letter beyond U+FFFF; the loaders seek to every record.
const std::string kUnicodeText =
    "0 HEAD\n1 CHAR UNICODE\n"
    "0 @I1@ INDI\n1 NAME Guérech /de BRETAGNE/\n1 BIRT\n2 DATE 12 AOÛT 1850\n2 PLAC Nantes, Bretagne\n"
    "1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Анна /Иванова/\n1 BIRT\n2 DATE 1851\n2 PLAC Москва\n1 FAMS @F1@\n"
    "0 @I3@ INDI\n1 NAME 太郎 /山田/\n1 BIRT\n2 DATE 1880\n2 PLAC 東京\n1 FAMC @F1@\n"
    "0 @I4@ INDI\n1 NAME 𐍈ulfila /Gothic/\n1 BIRT\n2 PLAC 𐍈\n"
    "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n1 MARR\n2 DATE 1875\n2 PLAC Saint-Malo\n"
    "0 TRLR\n";

struct Utf16Form {
  const char* name;
  bool bigEndian;
  bool mark;
  const char* end;
};
void PrintTo(const Utf16Form& f, std::ostream* os) { *os << f.name; }

class Utf16Files : public ::testing::TestWithParam<Utf16Form> {};

TEST_P(Utf16Files, PrintTheSameReportAsUtf8AndReuseTheirIndex) {
  const Utf16Form& f = GetParam();
  const std::string text = withLineEnds(kUnicodeText, f.end);
  TempDir utf8Dir, utf16Dir;
  writeFile(utf8Dir.file("x.ged"), text);
  writeFile(utf16Dir.file("x.ged"), utf16Bytes(text, f.bigEndian, f.mark));

  const RunResult utf8 = runInProcess(utf8Dir.path(), {"x.ged"});
  ASSERT_EQ(utf8.status, 0) << utf8.err;
  // The births with their places, the marriage on the lines of both spouses.
  EXPECT_NE(utf8.out.find(reportLine(" Bretagne,Nantes", 16, "1850 AO\xC3\x9BT 12", 12, 'B',
                                     "de BRETAGNE Gu\xC3\xA9rech", 19, 1)),
            std::string::npos)
      << utf8.out;
  EXPECT_NE(utf8.out.find(reportLine("\xE6\x9D\xB1\xE4\xBA\xAC", 4, "1880", 4, 'B',
                                     "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E", 9, 3)),
            std::string::npos)
      << utf8.out;
  EXPECT_NE(utf8.out.find(reportLine("Saint-Malo", 10, "1875", 4, 'M',
                                     "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0 "
                                     "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0",
                                     12, 2)),
            std::string::npos)
      << utf8.out;
  EXPECT_NE(utf8.out.find(reportLine("\xF0\x90\x8D\x88", 1, "", 0, 'B', "Gothic \xF0\x90\x8D\x88ulfila", 14, 4)),
            std::string::npos)
      << utf8.out;

  for (int walkThreads : {0, 3}) {
    SCOPED_TRACE(walkThreads);
    const RunResult first = runInProcess(utf16Dir.path(), {"x.ged"}, {.walkThreads = walkThreads});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, utf8.out);
    EXPECT_EQ(first.err, utf8.err);
  }

  // The index built on the first run is fresh and matches the file: the next run
  // neither rebuilds nor rewrites it.
  platform::FileStatus before, after;
  ASSERT_EQ(platform::statPath(utf16Dir.file("x.gdi").c_str(), &before), 0);
  const RunResult warm = runInProcess(utf16Dir.path(), {"x.ged"});
  ASSERT_EQ(warm.status, 0) << warm.err;
  EXPECT_EQ(warm.out, utf8.out);
  ASSERT_EQ(platform::statPath(utf16Dir.file("x.gdi").c_str(), &after), 0);
  EXPECT_EQ(before.mtimeSeconds, after.mtimeSeconds);
  EXPECT_EQ(before.mtimeNanoseconds, after.mtimeNanoseconds);
}

INSTANTIATE_TEST_SUITE_P(Forms, Utf16Files,
                         ::testing::Values(Utf16Form{"little_endian_mark", false, true, "\n"},
                                           Utf16Form{"big_endian_mark", true, true, "\n"},
                                           Utf16Form{"little_endian_no_mark_crlf", false, false, "\r\n"},
                                           Utf16Form{"big_endian_no_mark_crlf", true, false, "\r\n"},
                                           Utf16Form{"little_endian_cr", false, true, "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file large enough for the walk's threads, in UTF-16: the same report on one thread
// and on several.
TEST(Utf16FilesOnThreads, LargeFilePrintsWhatItsUtf8TextPrints) {
  const std::string text = coupleGedcom(600);
  TempDir utf8Dir, utf16Dir;
  writeFile(utf8Dir.file("x.ged"), text);
  writeFile(utf16Dir.file("x.ged"), utf16Bytes(text, false, true));
  const RunResult utf8 = runInProcess(utf8Dir.path(), {"x.ged"}, {.walkThreads = 0});
  ASSERT_EQ(utf8.status, 0) << utf8.err;
  const RunResult utf16 = runInProcess(utf16Dir.path(), {"x.ged"}, {.walkThreads = 4});
  ASSERT_EQ(utf16.status, 0) << utf16.err;
  EXPECT_EQ(utf16.out, utf8.out);
}

}  // namespace
}  // namespace pd::test
