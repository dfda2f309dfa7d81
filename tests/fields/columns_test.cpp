// The date, place and name columns of an event line.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace pd::fields {
namespace {

// N is deduced from the field itself, so this takes a real array and not a pointer. ASSERT macros
// need a function returning void, which is why the filling is done here and not inside event() or
// person(), which return records.
template <std::size_t N>
void setField(char (&field)[N], const std::string& text) {
  // Strictly less than N, so at least one zero byte remains as the terminator. On failure only
  // this function returns, with the field untouched; the calling test goes on, already marked as
  // failed.
  ASSERT_LT(text.size(), N) << "fixture text too long for its field";
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

// Place comes first and date second, so date tests pass "" for the place. Only these two fields
// are filled; a test that needs another field has to set it.
gedcom::EventFields event(const std::string& place, const std::string& date) {
  gedcom::EventFields e;
  setField(e.place, place);
  setField(e.date, date);
  return e;
}

gedcom::IndividualRecord person(const std::string& surname, const std::string& first,
                                const std::string& other) {
  gedcom::IndividualRecord p;
  // Clears the whole record, so fields other than the three names are zero and not leftover stack
  // bytes.
  std::memset(&p, 0, sizeof p);
  setField(p.surname, surname);
  setField(p.firstGivenName, first);
  setField(p.otherGivenNames, other);
  return p;
}

// Output buffers carry a fence of 'U' bytes past the room the caller promises, so a
// formatter that writes too far is caught even without the sanitizers.
struct Fenced {
  // The room counts the terminator, so callers pass the width plus 1. In the initializer of bytes,
  // room means the parameter and not the member, which is declared later and has no value yet at
  // that point.
  explicit Fenced(std::size_t room) : bytes(room + 64, 'U'), room(room) {}
  char* data() { return bytes.data(); }
  bool fenceIntact() const {
    // Starts at the first byte past the room, so the bytes the formatter may use are not judged. A
    // write of up to 64 bytes too far shows up here unless it happens to write 'U'.
    for (std::size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != 'U') return false;
    return true;
  }
  std::vector<char> bytes;
  std::size_t room;
};

// ------------------------------------------------------------------ date column

struct DateCase {
  std::string name;
  std::string date;
  std::string column;
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateColumn : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateColumn, ReversesTheWordsAtEveryBlank) {
  const DateCase& c = GetParam();
  Fenced out(c.date.size() + 1);  // the bytes of the date, rearranged, and the terminator
  gedcom::EventFields e = event("", c.date);
  // The formatter returns its own output buffer, which lets a caller wrap the call in
  // trimTrailingBlanks directly.
  EXPECT_EQ(formatDateColumn(out.data(), e), out.data());
  EXPECT_EQ(std::string(out.data()), c.column);
  // Reversing only moves words and blanks about, so the length must not change, even with doubled
  // or outer blanks.
  EXPECT_EQ(std::strlen(out.data()), c.date.size());
  EXPECT_TRUE(out.fenceIntact());
}

// Each single blank separates two words, and a word may be empty. "12  JAN 1900" splits into 12,
// an empty word, JAN and 1900, and comes back as "1900 JAN  12" with the double blank on the other
// side. The lambda turns the name field into the test name, so names must be unique within the
// list and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, DateColumn,
    ::testing::Values(
        DateCase{"day_month_year", "12 JAN 1900", "1900 JAN 12"},
        DateCase{"month_year", "JAN 1900", "1900 JAN"},
        DateCase{"year", "1900", "1900"},
        DateCase{"about", "ABT 1900", "1900 ABT"},
        DateCase{"before_full_date", "BEF 12 JAN 1900", "1900 JAN 12 BEF"},
        DateCase{"between", "BET 1890 AND 1900", "1900 AND 1890 BET"},
        DateCase{"two_blanks_give_an_empty_word", "12  JAN 1900", "1900 JAN  12"},
        DateCase{"leading_blank_becomes_trailing", " 12 JAN", "JAN 12 "},
        DateCase{"trailing_blank_becomes_leading", "12 JAN ", " JAN 12"},
        DateCase{"empty", "", ""},
        DateCase{"letter_case_kept", "Jan 1900", "1900 Jan"},
        DateCase{"tab_is_an_ordinary_character", "12\tJAN 1900", "1900 12\tJAN"},
        DateCase{"free_text", "STILLBORN", "STILLBORN"},
        DateCase{"only_blanks", "   ", "   "},
        DateCase{"nineteen_characters", "FROM 12 JAN TO 1900", "1900 TO JAN 12 FROM"},
        DateCase{"utf8_bytes_untouched", "ABT f\xC3\xA9vr 1900", "1900 f\xC3\xA9vr ABT"}),
    [](const auto& info) { return info.param.name; });

TEST(DateColumn, LeadingBlankIsRemovedByTheCallersTrim) {
  // As large as the date field, which is enough because the result is never longer than the text
  // read from it. The operand of sizeof is not evaluated, so no record is created.
  char out[sizeof gedcom::EventFields{}.date];
  gedcom::EventFields e = event("", " 12 JAN");
  // The leading blank of the date has become a trailing one, " 12 JAN" to "JAN 12 ", so trimming
  // the end after the reversal removes it.
  EXPECT_STREQ(trimTrailingBlanks(formatDateColumn(out, e)), "JAN 12");
}

TEST(DateColumn, FieldWithoutTerminatorIsReadNoFurtherThanItsLastByteButOne) {
  gedcom::EventFields e;
  std::memset(e.date, 'X', sizeof e.date);  // no terminator
  // The blank splits the field into XXXX and the rest. With the last byte not read, a field of D
  // bytes gives 4 + 1 + (D - 6) characters, and reversed the D - 6 come first. D - 1 characters
  // and a terminator fill the room exactly.
  e.date[4] = ' ';
  // A read that strayed into the place would bring P into the result, which holds only X and one
  // blank.
  std::memset(e.place, 'P', sizeof e.place);
  Fenced out(sizeof e.date);
  formatDateColumn(out.data(), e);
  EXPECT_EQ(std::string(out.data()), std::string(sizeof e.date - 6, 'X') + " XXXX");
  EXPECT_TRUE(out.fenceIntact());
}

// ------------------------------------------------------------------ place column

struct PlaceCase {
  std::string name;
  std::string place;
  std::string column;
  // The most characters the column may have, without the terminator. The default serves the rows
  // that leave it out.
  int width = 35;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class PlaceColumn : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceColumn, ReversesAndFitsTheItems) {
  const PlaceCase& c = GetParam();
  Fenced out(static_cast<std::size_t>(c.width) + 1);
  gedcom::EventFields e = event(c.place, "");
  EXPECT_EQ(formatPlaceColumn(out.data(), e, c.width), out.data());
  EXPECT_EQ(std::string(out.data()), c.column);
  EXPECT_LE(std::strlen(out.data()), static_cast<std::size_t>(c.width));
  EXPECT_TRUE(out.fenceIntact());
}

// Items are split at commas and keep the blank after the comma, hence " Suffolk". When they do not
// fit, the middle ones shrink in turn. "Springfield, Sangamon, Illinois, USA" measures 11 + 9 + 9
// + 5 + 3 commas = 37, where the 5 includes one for the terminator; taking one from each middle
// item gives 35. With middle items down to one character, or none present, the last and first are
// cut in turn. From the eleventh item on, the text is dropped.
INSTANTIATE_TEST_SUITE_P(
    Common, PlaceColumn,
    ::testing::Values(
        PlaceCase{"city_county_state", "Boston, Suffolk, Massachusetts", " Massachusetts, Suffolk,Boston"},
        PlaceCase{"city_county_country", "London, Middlesex, England", " England, Middlesex,London"},
        PlaceCase{"one_item", "Boston", "Boston"},
        PlaceCase{"trailing_comma_adds_no_item", "Boston,", "Boston"},
        PlaceCase{"leading_comma_gives_empty_first_item", ",Boston", "Boston,"},
        PlaceCase{"middle_items_cut_first", "Smithfield, Providence County, Rhode Island, USA",
                  " USA, Rhode, Providence,Smithfield"},
        PlaceCase{"middle_items_in_rotation", "Springfield, Sangamon, Illinois, USA",
                  " USA, Illinoi, Sangamo,Springfield"},
        PlaceCase{"middle_item_down_to_its_blank", "Salt Lake City, Salt Lake, Utah, United States",
                  " United States, , S,Salt Lake City"},
        PlaceCase{"two_items_cut_in_turn", "Smithfield, Commonwealth of Massachusetts USA",
                  " Commonwealth of Massachusett,Smith"},
        PlaceCase{"more_than_ten_items", "a,b,c,d,e,f,g,h,i,j,k,l", "j,i,h,g,f,e,d,c,b,a"},
        PlaceCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// Trailing blanks go before the reversal, while they are still at the end of the text; a place of
// blanks alone keeps one. Ten items cut to one character each, with nine commas, make 19, the
// narrowest width that ten items can always reach. In "exactly_fits" 16 + 17 + 1 comma + 1 for the
// terminator is 35, so nothing is cut.
INSTANTIATE_TEST_SUITE_P(
    Edges, PlaceColumn,
    ::testing::Values(
        PlaceCase{"trailing_blanks_removed", "Boston, Suffolk   ", " Suffolk,Boston"},
        PlaceCase{"blank_place_stays_one_blank", "   ", " "},
        PlaceCase{"empty_items_kept", "a,,b", "b,,a"},
        PlaceCase{"two_items_last_cut_first", "Abcdefghijklmnopqrstu, Vwxyzabcdefghijklmnop",
                  " Vwxyzabcdefghijkl,Abcdefghijklmnop"},
        PlaceCase{"width_19_ten_long_items",
                  "aaaa,bbbb,cccc,dddd,eeee,ffff,gggg,hhhh,iiii,jjjj", "j,i,h,g,f,e,d,c,b,a", 19},
        PlaceCase{"tab_is_kept", "Paris,\tFrance", "\tFrance,Paris"},
        PlaceCase{"exactly_fits", "Abcdefghijklmnop,Qrstuvwxyzabcdefg", "Qrstuvwxyzabcdefg,Abcdefghijklmnop"}),
    [](const auto& info) { return info.param.name; });

// The count of the last item holds one unit for the terminator, so a whole last item
// shows at most width - 1 characters; once it is cut, its count is its characters and
// the column can reach the full width (the event line shows the first 34 of them).
TEST(PlaceColumn, LongSingleItemIsCutToTheWidth) {
  std::string place = "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysili";  // 49 characters
  // Guards the fixture: the cases below need a text well over the width, so a changed literal
  // fails here first.
  ASSERT_EQ(place.size(), 49u);
  char out[36];
  gedcom::EventFields e = event(place, "");
  EXPECT_EQ(std::string(formatPlaceColumn(out, e, 35)), place.substr(0, 35));
  // With 34 characters the count is 35, just within the width, so the item stays whole.
  e = event(place.substr(0, 34), "");
  EXPECT_EQ(std::string(formatPlaceColumn(out, e, 35)), place.substr(0, 34));
}

// Widths below 19 cannot always be reached; the column still never outgrows the
// width, and the fitting ends.
struct NarrowCase {
  std::string name;
  std::string place;
  int width;
};
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class PlaceColumnNarrow : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(PlaceColumnNarrow, EndsAndStaysWithinTheWidth) {
  const NarrowCase& c = GetParam();
  // A negative width is raised to 0 before the cast, since as a std::size_t it would become a huge
  // number. Widths of 0 and below leave room for the terminator alone, so even then an empty
  // string has to fit.
  Fenced out(static_cast<std::size_t>(c.width < 0 ? 0 : c.width) + 1);
  gedcom::EventFields e = event(c.place, "");
  formatPlaceColumn(out.data(), e, c.width);
  EXPECT_LE(std::strlen(out.data()), static_cast<std::size_t>(c.width < 0 ? 0 : c.width));
  EXPECT_TRUE(out.fenceIntact());
}

// These widths are below what the shortened items and their commas need. Ten items of one
// character take 19 with their commas, far over 10. In "only_commas_width_3" the items are already
// empty and the commas alone exceed 3, so the fitting has to stop although no item can give up
// anything.
INSTANTIATE_TEST_SUITE_P(
    Fields, PlaceColumnNarrow,
    ::testing::Values(NarrowCase{"ten_items_width_10", "aa,bb,cc,dd,ee,ff,gg,hh,ii,jj", 10},
                      NarrowCase{"three_items_width_2", "Boston, Suffolk, Massachusetts", 2},
                      NarrowCase{"one_item_width_1", "Boston", 1},
                      NarrowCase{"width_0", "Boston, Suffolk", 0},
                      NarrowCase{"negative_width", "Boston, Suffolk", -5},
                      NarrowCase{"only_commas_width_3", ",,,,,,,,,,,,,,", 3}),
    [](const auto& info) { return info.param.name; });

TEST(PlaceColumn, FieldWithoutTerminatorIsReadNoFurtherThanItsField) {
  gedcom::EventFields e;
  std::memset(e.place, 'P', sizeof e.place);
  std::memset(e.date, 'D', sizeof e.date);
  // Ten more than the field holds, so the width is not what stops the reading; only the size of
  // the field can.
  const int width = static_cast<int>(sizeof e.place) + 10;
  Fenced out(sizeof e.place + 11);
  formatPlaceColumn(out.data(), e, width);
  const std::string column(out.data());
  EXPECT_FALSE(column.empty());
  // At most one byte less than the field, since the text has no terminator of its own. The check
  // below then finds any D that came from the date field.
  EXPECT_LT(column.size(), sizeof e.place);
  EXPECT_EQ(column.find_first_not_of('P'), std::string::npos) << column;
}

// ------------------------------------------------------------------ fitting

struct FitCase {
  std::string name;
  std::string source;
  int width;
  int maxItems;
  // Enters the fitting through its length: the split is made at the ',' given separately in the
  // call.
  std::string separator;
  // Offsets into the work copy, where each comma still takes up one position: in "a,,b" the items
  // start at 0, 2 and 3.
  std::vector<int> starts;
  std::vector<int> counts;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitItems : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitItems, SplitsAndShortens) {
  const FitCase& c = GetParam();
  char work[256];
  std::int16_t starts[16] = {};
  std::int16_t counts[16] = {};
  int n = fitDelimitedItems(work, c.source.c_str(), c.width, starts, counts, c.maxItems, ',',
                            c.separator.c_str());
  // Has to be an ASSERT because n bounds the loop that indexes the expected lists. Both lists of a
  // case must therefore have the same length.
  ASSERT_EQ(n, static_cast<int>(c.counts.size()));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(starts[i], c.starts[static_cast<std::size_t>(i)]) << "start of item " << i;
    EXPECT_EQ(counts[i], c.counts[static_cast<std::size_t>(i)]) << "count of item " << i;
  }
}

// An item that runs to the end of the text counts one extra for the terminator, one that stops at
// a comma does not: Boston counts 6 in "Boston,". In the last case 8 + 2 + 9 + 2 commas is 21 for
// a width of 12. The middle item gives 1, then the last and first give 4 each, leaving 4 + 1 + 5 +
// 2 = 12.
INSTANTIATE_TEST_SUITE_P(
    Fields, FitItems,
    ::testing::Values(
        FitCase{"fits_last_count_has_room_for_terminator", "Boston, Suffolk, Massachusetts", 35, 10, ",",
                {0, 7, 16}, {6, 8, 15}},
        FitCase{"trailing_blanks_trimmed_first", "Boston, Suffolk   ", 35, 10, ",", {0, 7}, {6, 9}},
        FitCase{"trailing_comma", "Boston,", 35, 10, ",", {0}, {6}},
        FitCase{"leading_comma", ",Boston", 35, 10, ",", {0, 1}, {0, 7}},
        FitCase{"empty_middle_item", "a,,b", 35, 10, ",", {0, 2, 3}, {1, 0, 2}},
        FitCase{"item_limit_drops_the_rest", "a,b,c,d", 35, 2, ",", {0, 2}, {1, 1}},
        FitCase{"empty_source", "", 35, 10, ",", {}, {}},
        FitCase{"no_items_allowed", "a,b", 35, 0, ",", {}, {}},
        // Two-character separator: 6 + 8 + 15 + 2 * 2 = 33 > 30, three middle steps.
        FitCase{"separator_length_enters_the_measure", "Boston, Suffolk, Massachusetts", 30, 10, ", ",
                {0, 7, 16}, {6, 5, 15}},
        FitCase{"outer_items_after_middles_are_down_to_one", "Abcdefgh,Ij,Klmnopqr", 12, 10, ",",
                {0, 9, 12}, {4, 1, 5}}),
    [](const auto& info) { return info.param.name; });

TEST(FitItems, SourceLongerThanTheWorkCopyIsCut) {
  std::string source(1000, 'x');
  // This comma lies beyond the 255 characters that are copied, so it must not produce a second
  // item. The one item then counts 255 and one for the terminator, 256.
  source[300] = ',';
  char work[256];
  std::int16_t starts[10];
  std::int16_t counts[10];
  int n = fitDelimitedItems(work, source.c_str(), 1000, starts, counts, 10, ',', ",");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(std::strlen(work), 255u);
  EXPECT_EQ(counts[0], 256);
}

// ------------------------------------------------------------------ name column

struct NameCase {
  std::string name;
  std::string surname, first, other;
  std::string column;
  // The most characters in the column, without the terminator; a column with a surname stays one
  // short of it.
  int width = 24;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameColumn : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameColumn, SurnameFirstThenGivenNames) {
  const NameCase& c = GetParam();
  Fenced out(static_cast<std::size_t>(c.width < 0 ? 0 : c.width) + 1);
  gedcom::IndividualRecord p = person(c.surname, c.first, c.other);
  EXPECT_EQ(formatNameColumn(out.data(), p, c.width), out.data());
  EXPECT_EQ(std::string(out.data()), c.column);
  EXPECT_LE(std::strlen(out.data()), static_cast<std::size_t>(c.width < 0 ? 0 : c.width));
  EXPECT_TRUE(out.fenceIntact());
}

// The other given names are shortened first, then the first name, each down to one letter, and the
// surname last. "Fotheringham-Smythe B I" has 23 characters and fits 24 with its surname whole.
// "Vanderbilt-Worthington A M" would have 26, so the surname loses three letters. Each given name
// brings its own blank, which is why a column without a surname begins with one.
INSTANTIATE_TEST_SUITE_P(
    Common, NameColumn,
    ::testing::Values(
        NameCase{"all_three", "Smith", "John", "Paul", "Smith John Paul"},
        NameCase{"no_other_names", "Smith", "John", "", "Smith John"},
        NameCase{"surname_only", "Smith", "", "", "Smith"},
        NameCase{"no_surname_begins_with_blank", "", "John", "Paul", " John Paul"},
        NameCase{"given_names_down_to_initials", "Fotheringham-Smythe", "Bartholomew", "Ignatius Aloysius",
                 "Fotheringham-Smythe B I"},
        NameCase{"surname_cut_last", "Vanderbilt-Worthington", "Alexander", "Maximilian",
                 "Vanderbilt-Worthing A M"}),
    [](const auto& info) { return info.param.name; });

// The order of cutting shows in the two long cases: other names lose their end while John stays
// whole, and Bartholomew-Jonathan is cut only once Paul is down to P. At width 5 the surname is
// used up and " J P" remains. Narrower still, the initials cannot shrink further, so the text is
// simply cut at the width, down to " J" at 2 and nothing at 0 or below.
INSTANTIATE_TEST_SUITE_P(
    Edges, NameColumn,
    ::testing::Values(
        NameCase{"nothing", "", "", "", ""},
        NameCase{"other_names_only", "", "", "Paul", " Paul"},
        NameCase{"surname_and_other_names", "Smith", "", "Paul", "Smith Paul"},
        NameCase{"first_name_only", "", "John", "", " John"},
        NameCase{"other_names_cut_before_first", "Smith", "John", "Paul Adrian Christopher",
                 "Smith John Paul Adrian "},
        NameCase{"first_name_cut_after_other", "Smith", "Bartholomew-Jonathan", "Paul", "Smith Bartholomew-Jon P"},
        // Without a surname the column may fill the whole width.
        NameCase{"no_surname_fills_width", "", "Bartholomew", "Ignatius", " Bart I", 7},
        NameCase{"width_5_surname_gone", "Smith", "John", "Paul", " J P", 5},
        NameCase{"width_4_cannot_fit", "Smith", "John", "Paul", " J P", 4},
        NameCase{"width_2_cannot_fit", "Smith", "John", "Paul", " J", 2},
        NameCase{"width_0", "Smith", "John", "Paul", "", 0},
        NameCase{"negative_width", "Smith", "John", "Paul", "", -3}),
    [](const auto& info) { return info.param.name; });

TEST(NameColumn, FieldsWithoutTerminatorAreReadNoFurtherThanTheirLastByteButOne) {
  gedcom::IndividualRecord p;
  std::memset(&p, 'N', sizeof p);
  // The surname's size stands for all three name fields, so the expected text holds only while
  // they are equally large.
  const std::string part(sizeof p.surname - 1, 'N');
  // Three parts, two blanks between them and one unit for the terminator, so nothing is shortened
  // and the result shows exactly how far each field was read.
  const int width = static_cast<int>(3 * part.size() + 3);
  Fenced out(static_cast<std::size_t>(width) + 1);
  formatNameColumn(out.data(), p, width);
  EXPECT_EQ(std::string(out.data()), part + " " + part + " " + part);
}

}  // namespace
}  // namespace pd::fields
