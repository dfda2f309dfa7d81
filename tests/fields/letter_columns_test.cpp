// The columns of an event line measured in letters and display columns: text in any
// script keeps as many letters as the same text in Latin letters, wide letters take two
// columns, and every column of the event line starts at its display column.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "fields/fields.h"
#include "fields/letters.h"

namespace pd::fields {
namespace {

template <std::size_t N>
void setField(char (&field)[N], const std::string& text) {
  ASSERT_LT(text.size(), N) << "fixture text too long for its field";
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

std::string placeColumn(const std::string& place) {
  gedcom::EventFields e;
  setField(e.place, place);
  setField(e.date, "");
  char out[256];
  std::memset(out, 'U', sizeof out);
  formatPlaceColumn(out, e, 35);
  return out;
}

std::string nameColumn(const std::string& surname, const std::string& first, const std::string& other) {
  gedcom::IndividualRecord p;
  std::memset(&p, 0, sizeof p);
  setField(p.surname, surname);
  setField(p.firstGivenName, first);
  setField(p.otherGivenNames, other);
  char out[256];
  std::memset(out, 'U', sizeof out);
  formatNameColumn(out, p, 24);
  return out;
}

// The items fitDelimitedItems keeps of source at `width`, in their order (the last
// item's terminator unit not counted as a byte).
std::vector<std::string> fitted(const std::string& source, int width) {
  char work[256];
  std::int16_t starts[10];
  std::int16_t counts[10];
  int n = fitDelimitedItems(work, source.c_str(), width, starts, counts, 10, ',', ",");
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) {
    std::size_t length = std::strlen(work + starts[i]);
    std::size_t kept = static_cast<std::size_t>(counts[i]);
    std::string_view item(work + starts[i], kept < length ? kept : length);
    items.emplace_back(item.substr(0, item.find(',')));
  }
  return items;
}

// Every ASCII letter written as a letter of another script (a to z and A to Z onto
// Cyrillic letters of two bytes, or onto wide letters of three bytes and two columns),
// everything else as it is: the same text with other letters.
std::string cyrillic(std::string_view latin) {
  std::string out;
  for (char c : latin) {
    if (c >= 'a' && c <= 'z') {
      out += "\xD0";
      out += static_cast<char>(0xB0 + (c - 'a') % 16);  // а..п
    } else if (c >= 'A' && c <= 'Z') {
      out += "\xD0";
      out += static_cast<char>(0x90 + (c - 'A'));  // А..Щ
    } else {
      out += c;
    }
  }
  return out;
}

// ------------------------------------------------------------------ same letters

struct SameCase {
  std::string name;
  std::string surname, first, other;  // for the name column
  std::string place;                  // for the place column
};
void PrintTo(const SameCase& c, std::ostream* os) { *os << c.name; }

class OtherScripts : public ::testing::TestWithParam<SameCase> {};

TEST_P(OtherScripts, KeepAsManyLettersAsLatinText) {
  const SameCase& c = GetParam();
  std::vector<std::string> latinItems = fitted(c.place, 35);
  std::vector<std::string> cyrillicItems = fitted(cyrillic(c.place), 35);
  ASSERT_EQ(cyrillicItems.size(), latinItems.size());
  for (std::size_t i = 0; i < latinItems.size(); ++i) EXPECT_EQ(cyrillicItems[i], cyrillic(latinItems[i])) << i;
  std::string latinName = nameColumn(c.surname, c.first, c.other);
  EXPECT_EQ(nameColumn(cyrillic(c.surname), cyrillic(c.first), cyrillic(c.other)), cyrillic(latinName))
      << latinName;
}

// The name fields hold 49 bytes: 24 Cyrillic letters each.
INSTANTIATE_TEST_SUITE_P(
    Fields, OtherScripts,
    ::testing::Values(
        SameCase{"short", "Ivanov", "Pyotr", "", "Moskva, Rossiya"},
        SameCase{"middle_items_cut", "Dostoevskaya", "Anna", "Grigorievna",
                 "Staraya Russa, Novgorodskaya guberniya, Rossiyskaya imperiya, Evropa"},
        SameCase{"every_part_cut", "Rimsky-Korsakov-Bogdanov", "Nikolai", "Andreyevich Petrovich",
                 "Tikhvin, Tikhvinsky uyezd, Novgorod Governorate, Russian Empire"},
        SameCase{"down_to_first_letters", "Konstantinopolskaya-Trub", "Yekaterina", "Aleksandrovna",
                 "A, Bbbbbbbbbb, Ccccccccccccc, Dddddddddddddd, Eeeeeeeeeeeee, Ffffffffff, Gggggg"}));

// ------------------------------------------------------------------ place column

struct ColumnCase {
  std::string name;
  std::string text;
  std::string column;
};
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class LetterPlaceColumn : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(LetterPlaceColumn, CountsDisplayColumns) {
  const ColumnCase& c = GetParam();
  std::string column = placeColumn(c.text);
  EXPECT_EQ(column, c.column);
  EXPECT_LE(displayWidth(column), 35u);
}

const std::string kE = "\xC3\xA9";         // é
const std::string kYama = "\xE5\xB1\xB1";  // 山, two columns
const std::string kAcute = "\xCC\x81";     // combining acute

std::string x(std::size_t n) { return std::string(n, 'x'); }
std::string times(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The place field holds 49 bytes.
INSTANTIATE_TEST_SUITE_P(
    Fields, LetterPlaceColumn,
    ::testing::Values(
        ColumnCase{"accented_letters_are_one_column", "Saint-" + kE + "tienne, Loire, France",
                   " France, Loire,Saint-" + kE + "tienne"},
        ColumnCase{"wide_letters", times(kYama, 16), times(kYama, 16)},
        ColumnCase{"middle_item_cut_letter_by_letter",
                   "Springfield, Sangamon, Illino" + kE + ", USA", " USA, Illino, Sangamon,Springfield"},
        ColumnCase{"middle_item_down_to_its_first_letter",
                   "Salt Lake Citys," + kE + "cosse, Utah, United States",
                   " United States, ," + kE + ",Salt Lake Citys"},
        ColumnCase{"latin1_bytes_are_letters", x(34) + "\xE9" "abc", x(34) + "\xE9"},
        ColumnCase{"broken_sequence_bytes_are_letters", x(33) + "\xE2\x82" "abc", x(33) + "\xE2\x82"}));

struct ItemsCase {
  std::string name;
  std::string source;
  std::vector<std::string> items;
};
void PrintTo(const ItemsCase& c, std::ostream* os) { *os << c.name; }

class LetterItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(LetterItems, ShortenOneLetterAtATime) {
  const ItemsCase& c = GetParam();
  EXPECT_EQ(fitted(c.source, 35), c.items);
}

// One item of 35 columns and the terminator's unit fits the width of 35.
INSTANTIATE_TEST_SUITE_P(
    Fields, LetterItems,
    ::testing::Values(
        ItemsCase{"ascii", x(40), {x(35)}},
        ItemsCase{"accented_letters", times(kE, 40), {times(kE, 35)}},
        ItemsCase{"marks_stay_with_their_letter", times("e" + kAcute, 40), {times("e" + kAcute, 35)}},
        // 17 wide letters are 34 columns and the unit 35: they fit.
        ItemsCase{"wide_letters_to_the_width", times(kYama, 17), {times(kYama, 17)}},
        // 18: the first step takes the unit (36 columns), the second a letter (34).
        ItemsCase{"wide_letters_cut", times(kYama, 18), {times(kYama, 17)}},
        ItemsCase{"middle_items_first", times(kE, 10) + "," + times(kYama, 10) + "," + times(kE, 10),
                  {times(kE, 10), times(kYama, 6), times(kE, 10)}}));

TEST(FitDelimitedItems, CountsGiveTheBytesOfTheLettersKept) {
  char work[256];
  std::int16_t starts[10];
  std::int16_t counts[10];
  // Two items of Cyrillic letters: 'Москва' (6 letters, 12 bytes), ' Россия' (7, 13).
  const std::string source = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, "
                             "\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F";
  ASSERT_EQ(fitDelimitedItems(work, source.c_str(), 35, starts, counts, 10, ',', ","), 2);
  EXPECT_EQ(counts[0], 12);
  EXPECT_EQ(counts[1], 14);  // 13 bytes and the terminator's unit
  // Width 10: 6 + 1 + 7 + 1 = 15 columns; the rotation takes the unit of the last item,
  // then one letter from each in turn.
  ASSERT_EQ(fitDelimitedItems(work, source.c_str(), 10, starts, counts, 10, ',', ","), 2);
  EXPECT_EQ(std::string(work + starts[0], static_cast<std::size_t>(counts[0])), "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA");
  EXPECT_EQ(std::string(work + starts[1], static_cast<std::size_t>(counts[1])), " \xD0\xA0\xD0\xBE\xD1\x81\xD1\x81");
}

// ------------------------------------------------------------------ name column

struct NameCase {
  std::string name;
  std::string surname, first, other;
  std::string column;
  std::size_t width;  // display columns of the column
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class LetterNameColumn : public ::testing::TestWithParam<NameCase> {};

TEST_P(LetterNameColumn, CountsDisplayColumns) {
  const NameCase& c = GetParam();
  std::string column = nameColumn(c.surname, c.first, c.other);
  EXPECT_EQ(column, c.column);
  EXPECT_EQ(displayWidth(column), c.width);
}

const std::string kYamada = "\xE5\xB1\xB1\xE7\x94\xB0";  // 山田
const std::string kTaro = "\xE5\xA4\xAA\xE9\x83\x8E";    // 太郎
const std::string kHana = "\xE8\x8A\xB1\xE5\xAD\x90";    // 花子

INSTANTIATE_TEST_SUITE_P(
    Fields, LetterNameColumn,
    ::testing::Values(
        NameCase{"accented_surname", "de BRETAGNE", "Gu" + kE + "rech", "", "de BRETAGNE Gu" + kE + "rech", 19},
        NameCase{"accented_letters_count_once", times(kE, 24), "Alexander", "Maximilian", times(kE, 19) + " A M",
                 23},
        NameCase{"japanese_short", kYamada, kTaro, "", kYamada + " " + kTaro, 9},
        // 12 wide letters and a given name of 2: the given name goes down to one letter,
        // then the surname until the 23 columns hold it: 10 letters, a blank and one.
        NameCase{"japanese_cut_to_its_columns", times(kYamada, 6), kTaro, "",
                 times(kYamada, 5) + " \xE5\xA4\xAA", 23},
        // A measure that steps from 25 to 23 leaves the column one short of 23.
        NameCase{"japanese_odd_columns", times(kYamada, 5) + "\xE5\xB1\xB1", kTaro, kHana,
                 times(kYamada, 4) + " \xE5\xA4\xAA \xE8\x8A\xB1", 22},
        NameCase{"initials_kept_whole", "Vanderbilt-Worthington", kE + "lodie", "\xE2\x82\xAC" "uro",
                 "Vanderbilt-Worthing " + kE + " \xE2\x82\xAC", 23},
        NameCase{"initial_with_its_mark", "Vanderbilt-Worthington", "E" + kAcute + "lodie", "",
                 "Vanderbilt-Worthingto E" + kAcute, 23},
        NameCase{"latin1_bytes_are_letters", x(18) + "\xE9" "abc", "Alexander", "Maximilian",
                 x(18) + "\xE9" " A M", 23}));

// ------------------------------------------------------------------ date and field cut

TEST(LetterDateColumn, ReversesWordsOfAnyLetters) {
  gedcom::EventFields e;
  setField(e.place, "");
  setField(e.date, "12 AO\xC3\x9BT 1850");
  char out[sizeof e.date];
  EXPECT_EQ(std::string(formatDateColumn(out, e)), "1850 AO\xC3\x9BT 12");
}

TEST(CopyLetters, TakesWholeLettersUpToTheCountAndTheRoom) {
  struct Row {
    std::string src;
    std::size_t size;
    std::size_t letters;
    std::string kept;
  };
  const Row rows[] = {
      {"12 JAN 1900 and more", 20, 19, "12 JAN 1900 and mor"},
      {x(60), 50, 49, x(49)},
      {times(kE, 30), 256, 19, times(kE, 19)},  // 19 letters, 38 bytes
      {times(kE, 30), 20, 19, times(kE, 9)},    // the room holds 9 whole letters
      {"ab" + kYama, 5, 19, "ab"},              // a letter cut by the room is left out
      {"e" + kAcute + "f", 256, 1, "e" + kAcute},
      {"e" + kAcute + "f", 3, 1, ""},           // 'é' decomposed needs 3 bytes
      {"", 20, 19, ""},
  };
  for (const Row& r : rows) {
    std::string field(r.size + 8, 'U');
    EXPECT_EQ(copyLetters(field.data(), r.size, r.src.c_str(), r.letters), r.kept.size()) << r.kept;
    EXPECT_EQ(std::string(field.data()), r.kept);
    EXPECT_EQ(field.substr(r.kept.size(), r.size - r.kept.size()), std::string(r.size - r.kept.size(), '\0'));
    EXPECT_EQ(field.substr(r.size), std::string(8, 'U'));
  }
}

// ------------------------------------------------------------------ event line

struct LineCase {
  std::string name;
  std::string place, date;
  char letter;
  std::string nameColumn;
  std::int32_t rin;
  std::string expected;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class EventLine : public ::testing::TestWithParam<LineCase> {};

// The byte at which display column `column` of the line begins.
std::size_t byteAtColumn(std::string_view line, std::size_t column) {
  Fit fit = fitColumns(line, column);
  EXPECT_EQ(fit.width, column) << "no letter begins at column " << column;
  return fit.length;
}

TEST_P(EventLine, PutsEveryColumnAtItsDisplayColumn) {
  const LineCase& c = GetParam();
  char out[kEventLineMax + 1];
  std::size_t n = formatEventLine(out, c.place.c_str(), c.date.c_str(), c.letter, c.nameColumn.c_str(), c.rin);
  std::string line(out, n);
  if (!c.expected.empty()) {
    EXPECT_EQ(line, c.expected);
  }
  ASSERT_EQ(line.back(), '\n');
  std::string_view body(line.data(), line.size() - 1);
  // Date, letter, name and record number begin at 35, 48, 50 and 75, each after a blank.
  std::size_t date = byteAtColumn(body, kDateAt);
  std::size_t letter = byteAtColumn(body, kLetterAt);
  std::size_t name = byteAtColumn(body, kNameAt);
  std::size_t rin = byteAtColumn(body, kRinAt);
  EXPECT_EQ(body[date - 1], ' ');
  EXPECT_EQ(body[letter], c.letter);
  EXPECT_EQ(body.substr(letter - 1, 3), std::string(" ") + c.letter + " ");
  EXPECT_EQ(body[rin - 1], ' ');
  EXPECT_EQ(body.substr(rin), std::to_string(c.rin));
  // The columns hold the front of their texts: what the comparator's alternate style
  // compares (the bytes of the first 34 columns, the bytes from column 50 on).
  EXPECT_EQ(fittingLength(body, kPlaceColumns) + 1, date);
  EXPECT_EQ(body.substr(0, fittingLength(c.place, kPlaceColumns)), c.place.substr(0, fittingLength(c.place, kPlaceColumns)));
  EXPECT_EQ(body.substr(name, fittingLength(c.nameColumn, kNameColumns)),
            c.nameColumn.substr(0, fittingLength(c.nameColumn, kNameColumns)));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EventLine,
    ::testing::Values(
        LineCase{"ascii_is_printfs_line", "USA, Illinois, Springfield", "1900 JAN 12", 'B', "Smith John", 42,
                 "USA, Illinois, Springfield         1900 JAN 12  B Smith John               42\n"},
        LineCase{"ascii_long_texts_cut", x(40), "1900 JAN 12 ABT", 'D', std::string(30, 'n'), 7,
                 x(34) + " 1900 JAN 12  D " + std::string(24, 'n') + " 7\n"},
        LineCase{"empty_texts", "", "", 'M', "", 0, std::string(34, ' ') + " " + std::string(12, ' ') + " M " +
                                                      std::string(24, ' ') + " 0\n"},
        LineCase{"accented", "France, Bretagne", "1850 AO\xC3\x9BT 12", 'B', "de BRETAGNE Gu" + kE + "rech", 269,
                 "France, Bretagne                   1850 AO\xC3\x9BT 12 B de BRETAGNE Gu" + kE + "rech      269\n"},
        LineCase{"cyrillic", cyrillic("Rossiya, Moskva"), "1799", 'B', cyrillic("Pushkin Aleksandr S"), 1, ""},
        LineCase{"japanese", "\xE6\x97\xA5\xE6\x9C\xAC, \xE6\x9D\xB1\xE4\xBA\xAC", "1900", 'D',
                 kYamada + " " + kTaro, 12, ""},
        // 17 wide letters fill the place's 34 columns; 18 leave one out.
        LineCase{"wide_place_to_the_edge", times(kYama, 17), "1900", 'B', "x", 3, ""},
        LineCase{"wide_letter_across_the_place_edge", "a" + times(kYama, 17), "1900", 'B', "x", 3,
                 "a" + times(kYama, 16) + "  1900         B x                        3\n"},
        LineCase{"wide_letter_across_the_name_edge", "p", "1900", 'B', "a" + times(kYama, 12), 3,
                 "p" + std::string(33, ' ') + " 1900         B a" + times(kYama, 11) + "  3\n"},
        LineCase{"marks_take_no_column", "Re" + kAcute + "union", "1900", 'B', "Ame" + kAcute + "lie", 5, ""},
        LineCase{"bytes_outside_utf8", "Montr\xE9" "al", "1900", 'M', "Ren\xE9" "e", 2147483647, ""},
        LineCase{"negative_record_number", "p", "d", 'B', "n", -2147483647 - 1, ""}));

TEST(EventLine, LongestTextsStayWithinTheLine) {
  // Texts of nothing but marks take no columns at all, so every byte read is written.
  std::string marks = times(kAcute, 200);
  char out[kEventLineMax + 1];
  std::size_t n = formatEventLine(out, marks.c_str(), marks.c_str(), 'B', marks.c_str(), -2147483647 - 1);
  EXPECT_LE(n, kEventLineMax);
  EXPECT_EQ(std::strlen(out), n);
}

}  // namespace
}  // namespace pd::fields
