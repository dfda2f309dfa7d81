// Character sets: telling which one a GEDCOM file is written in, and decoding its
// values to UTF-8.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "fields/charset.h"

namespace pd::fields {
namespace {

using Row = std::array<const char*, 128>;

// What each byte 80-FF reads as, one byte alone in a value.
const Row kCodePage1252Row = {
    "€", "\uFFFD", "‚", "ƒ", "„", "…", "†", "‡",  // 80-87
    "ˆ", "‰", "Š", "‹", "Œ", "\uFFFD", "Ž", "\uFFFD",  // 88-8F
    "\uFFFD", "‘", "’", "“", "”", "•", "–", "—",  // 90-97
    "˜", "™", "š", "›", "œ", "\uFFFD", "ž", "Ÿ",  // 98-9F
    "\u00A0", "¡", "¢", "£", "¤", "¥", "¦", "§",  // A0-A7
    "¨", "©", "ª", "«", "¬", "\u00AD", "®", "¯",  // A8-AF
    "°", "±", "²", "³", "´", "µ", "¶", "·",  // B0-B7
    "¸", "¹", "º", "»", "¼", "½", "¾", "¿",  // B8-BF
    "À", "Á", "Â", "Ã", "Ä", "Å", "Æ", "Ç",  // C0-C7
    "È", "É", "Ê", "Ë", "Ì", "Í", "Î", "Ï",  // C8-CF
    "Ð", "Ñ", "Ò", "Ó", "Ô", "Õ", "Ö", "×",  // D0-D7
    "Ø", "Ù", "Ú", "Û", "Ü", "Ý", "Þ", "ß",  // D8-DF
    "à", "á", "â", "ã", "ä", "å", "æ", "ç",  // E0-E7
    "è", "é", "ê", "ë", "ì", "í", "î", "ï",  // E8-EF
    "ð", "ñ", "ò", "ó", "ô", "õ", "ö", "÷",  // F0-F7
    "ø", "ù", "ú", "û", "ü", "ý", "þ", "ÿ",  // F8-FF
};
const Row kCodePage437Row = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç",  // 80-87
    "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",  // 88-8F
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù",  // 90-97
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",  // 98-9F
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",  // A0-A7
    "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",  // A8-AF
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖",  // B0-B7
    "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",  // B8-BF
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟",  // C0-C7
    "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",  // C8-CF
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",  // D0-D7
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",  // D8-DF
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ",  // E0-E7
    "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",  // E8-EF
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈",  // F0-F7
    "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",  // F8-FF
};
const Row kMacRomanRow = {
    "Ä", "Å", "Ç", "É", "Ñ", "Ö", "Ü", "á",  // 80-87
    "à", "â", "ä", "ã", "å", "ç", "é", "è",  // 88-8F
    "ê", "ë", "í", "ì", "î", "ï", "ñ", "ó",  // 90-97
    "ò", "ô", "ö", "õ", "ú", "ù", "û", "ü",  // 98-9F
    "†", "°", "¢", "£", "§", "•", "¶", "ß",  // A0-A7
    "®", "©", "™", "´", "¨", "≠", "Æ", "Ø",  // A8-AF
    "∞", "±", "≤", "≥", "¥", "µ", "∂", "∑",  // B0-B7
    "∏", "π", "∫", "ª", "º", "Ω", "æ", "ø",  // B8-BF
    "¿", "¡", "¬", "√", "ƒ", "≈", "∆", "«",  // C0-C7
    "»", "…", "\u00A0", "À", "Ã", "Õ", "Œ", "œ",  // C8-CF
    "–", "—", "“", "”", "‘", "’", "÷", "◊",  // D0-D7
    "ÿ", "Ÿ", "⁄", "€", "‹", "›", "ﬁ", "ﬂ",  // D8-DF
    "‡", "·", "‚", "„", "‰", "Â", "Ê", "Á",  // E0-E7
    "Ë", "È", "Í", "Î", "Ï", "Ì", "Ó", "Ô",  // E8-EF
    "\uF8FF", "Ò", "Ú", "Û", "Ù", "ı", "ˆ", "˜",  // F0-F7
    "¯", "˘", "˙", "˚", "¸", "˝", "˛", "ˇ",  // F8-FF
};
// ANSEL, each byte followed by '1': a spacing letter stays before the '1', an accent
// goes after it.
const Row kAnselRow = {
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // 80-87
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // 88-8F
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // 90-97
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // 98-9F
    "\uFFFD1", "Ł1", "Ø1", "Đ1", "Þ1", "Æ1", "Œ1", "ʹ1",  // A0-A7
    "·1", "♭1", "®1", "±1", "Ơ1", "Ư1", "ʼ1", "\uFFFD1",  // A8-AF
    "ʻ1", "ł1", "ø1", "đ1", "þ1", "æ1", "œ1", "ʺ1",  // B0-B7
    "ı1", "£1", "ð1", "\uFFFD1", "ơ1", "ư1", "□1", "■1",  // B8-BF
    "°1", "ℓ1", "℗1", "©1", "♯1", "¿1", "¡1", "ß1",  // C0-C7
    "€1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "e1", "o1", "ß1",  // C8-CF
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // D0-D7
    "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1", "\uFFFD1",  // D8-DF
    "1\u0309", "1\u0300", "1\u0301", "1\u0302", "1\u0303", "1\u0304", "1\u0306", "1\u0307",  // E0-E7
    "1\u0308", "1\u030C", "1\u030A", "1\uFE20", "1\uFE21", "1\u0315", "1\u030B", "1\u0310",  // E8-EF
    "1\u0327", "1\u0328", "1\u0323", "1\u0324", "1\u0325", "1\u0333", "1\u0332", "1\u0326",  // F0-F7
    "1\u031C", "1\u032E", "1\uFE22", "1\uFE23", "1\u0338", "\uFFFD1", "1\u0313", "\uFFFD1",  // F8-FF
};

struct SetRow {
  std::string name;
  Charset charset;
  // Points at one of the tables above and does not own it. The tables have static storage, so the
  // pointer stays valid while the parameterized tests run; the address of a temporary row would
  // dangle.
  const Row* row;
  std::string after;  // what follows the byte in the value
};
// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// its type. Without it a failing case would be shown as a dump of the parameter's bytes instead of
// its name.
void PrintTo(const SetRow& c, std::ostream* os) { *os << c.name; }

class EveryByte : public ::testing::TestWithParam<SetRow> {};

TEST_P(EveryByte, DecodesEachHighByteThroughItsSet) {
  const SetRow& c = GetParam();
  // The counter is an int so that it can step past FF and end the loop; an unsigned char would
  // wrap from FF to 0 and run forever.
  for (int b = 0x80; b <= 0xFF; ++b) {
    // None of these values is well-formed UTF-8, because a high byte alone or before '1' is a
    // stray or unfinished sequence. The rule that keeps a mislabelled UTF-8 value therefore cannot
    // step in, and the byte has to go through the set under test.
    std::string value = std::string(1, static_cast<char>(b)) + c.after;
    // The row begins at byte 80, so E9 is looked up at index 69 hex, which is 105 and holds é in
    // the code page 1252 row. The std::hex makes a failure name the byte as e9 and not 233.
    EXPECT_EQ(decodeToUtf8(value, c.charset), (*c.row)[b - 0x80]) << "byte " << std::hex << b;
  }
}

TEST_P(EveryByte, LeavesEveryByteBelow80AsItIs) {
  const SetRow& c = GetParam();
  std::string ascii;
  // Starts at 1 and stops at 7F, which gives 127 characters. The zero byte is left to the check
  // with "a\0b" below.
  for (int b = 1; b < 0x80; ++b) ascii.push_back(static_cast<char>(b));
  EXPECT_EQ(decodeToUtf8(ascii, c.charset), ascii);
  // The length 3 is given on both sides because a std::string built from the bare literal would
  // end at the zero byte and the comparison would cover just "a".
  EXPECT_EQ(decodeToUtf8(std::string("a\0b", 3), c.charset), std::string("a\0b", 3));
}

// Both tests run once for each row, ten runs in all. There is no name generator, so GoogleTest
// numbers the runs 0 to 4 in the order below, and a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Fields, EveryByte,
                         ::testing::Values(SetRow{"cp1252", Charset::codePage1252, &kCodePage1252Row, ""},
                                           SetRow{"cp437", Charset::codePage437, &kCodePage437Row, ""},
                                           SetRow{"mac_roman", Charset::macRoman, &kMacRomanRow, ""},
                                           SetRow{"ansel", Charset::ansel, &kAnselRow, "1"},
                                           // Stray bytes of a UTF-8 file are code page 1252.
                                           SetRow{"utf8_stray", Charset::utf8, &kCodePage1252Row, ""}));

// ------------------------------------------------------------------ values

struct DecodeCase {
  std::string name;
  Charset charset;
  // The bytes as a file would hold them. A hex escape swallows every hex digit after it, so a
  // literal is split where the next letter is one: "Ren\xE9" "e" holds E9 and then e, while
  // "\xE9e" would be a single escape too large for a char.
  std::string value;
  std::string decoded;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheLettersOfTheValue) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decodeToUtf8(c.value, c.charset), c.decoded);
  // The prefix shows that appendDecoded adds to the text already in the string and does not clear
  // it. The part after the prefix must equal what decodeToUtf8 returned for the same value.
  std::string appended = "kept:";
  appendDecoded(appended, c.value, c.charset);
  EXPECT_EQ(appended, "kept:" + c.decoded);
}

// The UTF-8 set decides sequence by sequence, the other sets for the whole value. "Ro\xC3\xABt
// \xE9t\xE9" as UTF-8 keeps ë and reads only the two E9 bytes as é; in code page 1252 one stray E9
// makes the whole value fail as UTF-8, so C3 AB becomes Ã«. ANSEL accents keep their written order
// after the letter: E3 E2 o becomes o, circumflex, acute and composes to U+1ED1, while E2 E3 o
// composes only o with the acute and leaves the circumflex as U+0302.
INSTANTIATE_TEST_SUITE_P(
    Fields, Decode,
    ::testing::Values(
        // UTF-8: well-formed sequences kept, other high bytes read as code page 1252.
        DecodeCase{"utf8_kept", Charset::utf8, "Gu\xC3\xA9rech", "Guérech"},
        DecodeCase{"utf8_four_byte_kept", Charset::utf8, "\xF0\x9D\x84\x9E", "𝄞"},
        DecodeCase{"utf8_latin1_bytes", Charset::utf8, "Ren\xE9" "e M\xFCller", "Renée Müller"},
        DecodeCase{"utf8_mixed", Charset::utf8, "Ro\xC3\xABt \xE9t\xE9", "Roët été"},
        DecodeCase{"utf8_truncated_sequence", Charset::utf8, "a\xE2\x82", "aâ‚"},
        DecodeCase{"utf8_overlong", Charset::utf8, "\xC0\xAF", "À¯"},
        DecodeCase{"utf8_surrogate", Charset::utf8, "\xED\xA0\x80", "í\u00A0€"},
        DecodeCase{"utf8_undefined_1252_byte", Charset::utf8, "\x81x", "\uFFFDx"},
        // Single-byte sets: a value that is UTF-8 is a mislabelled export, kept.
        DecodeCase{"cp1252_name", Charset::codePage1252, "Aurbo\xF0" "a", "Aurboða"},
        DecodeCase{"cp1252_mislabelled_utf8", Charset::codePage1252, "Ro\xC3\xABt", "Roët"},
        DecodeCase{"cp1252_utf8_and_a_stray_byte", Charset::codePage1252, "Ro\xC3\xABt \xE9",
                   "RoÃ«t é"},
        DecodeCase{"cp1252_bytes_that_look_like_a_lead", Charset::codePage1252, "\xC3" "a", "Ãa"},
        DecodeCase{"cp1252_undefined", Charset::codePage1252, "\x81\x8D\x8F\x90\x9D",
                   "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"cp437_name", Charset::codePage437, "J\x94rgen M\x81ller", "Jörgen Müller"},
        DecodeCase{"cp437_mislabelled_utf8", Charset::codePage437, "J\xC3\xB6rgen", "Jörgen"},
        DecodeCase{"mac_roman_name", Charset::macRoman, "Fran\x8D" "ois", "François"},
        DecodeCase{"mac_roman_mislabelled_utf8", Charset::macRoman, "Fran\xC3\xA7ois", "François"},
        // ANSEL: an accent is written before its letter and read after it, composed.
        DecodeCase{"ansel_one_accent", Charset::ansel, "Ren\xE2" "e", "Ren\u00E9"},
        DecodeCase{"ansel_accent_on_a_capital", Charset::ansel, "\xE2" "Eloi", "\u00C9loi"},
        DecodeCase{"ansel_two_accents_in_order", Charset::ansel, "\xE3\xE2o", "\u1ED1"},
        DecodeCase{"ansel_two_accents_other_order", Charset::ansel, "\xE2\xE3o", "\u00F3\u0302"},
        DecodeCase{"ansel_accents_of_two_letters", Charset::ansel, "\xE8" "a\xF0" "c", "\u00E4\u00E7"},
        DecodeCase{"ansel_accent_without_a_composed_form", Charset::ansel, "\xE8x", "\u1E8D"},
        DecodeCase{"ansel_accent_on_a_spacing_letter", Charset::ansel, "\xE2\xB2", "\u01FF"},
        DecodeCase{"ansel_accent_at_the_end_dropped", Charset::ansel, "Jos\xE2", "Jos"},
        DecodeCase{"ansel_two_accents_at_the_end_dropped", Charset::ansel, "a\xE2\xE3", "a"},
        DecodeCase{"ansel_accent_before_a_blank", Charset::ansel, "a\xE2 b", "a \u0301b"},
        DecodeCase{"ansel_letters", Charset::ansel, "\xA1\xB2" "d\xBA", "Łødð"},
        DecodeCase{"ansel_unlisted_bytes", Charset::ansel, "a\x80\xAF\xFF", "a\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"ansel_accent_on_an_unlisted_byte", Charset::ansel, "\xE2\xAF", "\uFFFD\u0301"},
        DecodeCase{"ansel_mislabelled_utf8", Charset::ansel, "Ro\xC3\xABt", "Roët"},
        DecodeCase{"ansel_ascii", Charset::ansel, "12 JAN 1900", "12 JAN 1900"}));

// A plain test that shares only the suite name with the fixture above; the parameterized runs are
// listed under the prefix "Fields/", so the two do not mix.
TEST(Decode, CodePointsOutsideUnicodeBecomeTheReplacement) {
  std::string out;
  appendUtf8CodePoint(out, 0xD800);
  appendUtf8CodePoint(out, 0x110000);
  appendUtf8CodePoint(out, 0x10FFFF);
  appendUtf8CodePoint(out, 0x7F);
  EXPECT_EQ(out, "\uFFFD\uFFFD\U0010FFFF\x7F");
}

// ------------------------------------------------------------------ detection

struct FirstBytesCase {
  std::string name;
  std::string bytes;
  // False when the first bytes settle nothing. The test then returns early, so the charset and
  // markLength of such a row are fillers that are not compared.
  bool decided;
  Charset charset;
  // How many leading bytes belong to the mark and not to the text. It is 0 when UTF-16 is
  // recognised from a zero byte, because those bytes are already the first characters.
  std::size_t markLength;
};
void PrintTo(const FirstBytesCase& c, std::ostream* os) { *os << c.name; }

class FirstBytes : public ::testing::TestWithParam<FirstBytesCase> {};

TEST_P(FirstBytes, DecideByMarkOrByTheZeroByte) {
  const FirstBytesCase& c = GetParam();
  std::optional<DetectedCharset> d = charsetFromFirstBytes(c.bytes);
  // Has to be an ASSERT: if a result were expected but absent, going on to d->charset would
  // dereference an empty optional.
  ASSERT_EQ(d.has_value(), c.decided);
  if (!d) return;
  EXPECT_EQ(d->charset, c.charset);
  EXPECT_EQ(d->markLength, c.markLength);
}

using namespace std::string_literals;

// Values with zero bytes carry the s suffix, which keeps the full length, and the suffix covers
// adjacent literals too. In "\0" "0\0 "s the split stops the escape from taking the following 0 as
// an octal digit. Where the zero byte falls gives the byte order: '0' then zero is little endian,
// zero then '0' is big endian. Two of the three UTF-8 mark bytes decide nothing.
INSTANTIATE_TEST_SUITE_P(
    Fields, FirstBytes,
    ::testing::Values(
        FirstBytesCase{"utf8_mark", "\xEF\xBB\xBF" "0 HEAD", true, Charset::utf8, 3},
        FirstBytesCase{"utf16le_mark", "\xFF\xFE" "0\0"s, true, Charset::utf16LittleEndian, 2},
        FirstBytesCase{"utf16be_mark", "\xFE\xFF\0"s "0", true, Charset::utf16BigEndian, 2},
        FirstBytesCase{"utf16le_zero_byte", "0\0 \0"s, true, Charset::utf16LittleEndian, 0},
        FirstBytesCase{"utf16be_zero_byte", "\0" "0\0 "s, true, Charset::utf16BigEndian, 0},
        FirstBytesCase{"bytes", "0 HEAD", false, Charset::utf8, 0},
        FirstBytesCase{"half_a_utf8_mark", "\xEF\xBB" "0", false, Charset::utf8, 0},
        FirstBytesCase{"empty", "", false, Charset::utf8, 0},
        FirstBytesCase{"one_byte", "0", false, Charset::utf8, 0}));

TEST(CharValue, NamesEachSetWithoutRegardToCaseOrBlanks) {
  struct Name {
    const char* value;
    Charset charset;
  };
  // Blanks and a carriage return around a value are ignored, but blanks inside it count: "IBM PC"
  // is known and "IBM  PC" is not. Unknown names, the empty value, ASCII and LATIN1 all give utf8,
  // whose decoding still reads stray high bytes as code page 1252.
  const Name names[] = {
      {"UTF-8", Charset::utf8},           {"utf8", Charset::utf8},
      {"UNICODE", Charset::utf8},         {"ANSEL", Charset::ansel},
      {"  ansel \r", Charset::ansel},     {"ANSI", Charset::codePage1252},
      {"Windows", Charset::codePage1252}, {"IBM WINDOWS", Charset::codePage1252},
      {"CP1252", Charset::codePage1252},  {"windows-1252", Charset::codePage1252},
      {"IBMPC", Charset::codePage437},    {"IBM PC", Charset::codePage437},
      {"IBM DOS", Charset::codePage437},  {"cp437", Charset::codePage437},
      {"MSDOS", Charset::codePage437},    {"MACINTOSH", Charset::macRoman},
      {"ASCII", Charset::utf8},           {"LATIN1", Charset::utf8},
      {"", Charset::utf8},                {"IBMPC2", Charset::utf8},
      {"IBM  PC", Charset::utf8},
  };
  for (const Name& n : names) EXPECT_EQ(charsetFromCharValue(n.value), n.charset) << '"' << n.value << '"';
}

struct HeaderCase {
  std::string name;
  std::vector<std::string> lines;
  Charset charset;
  std::size_t linesRead;  // how many lines the scan asks for
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, TakesTheFirstLevelOneCharLineOfTheHeader) {
  const HeaderCase& c = GetParam();
  std::size_t next = 0;
  // The first line is passed as the opening bytes and is then handed out again by the callback, so
  // looking at the opening bytes uses up no line. The callback returns false at the end of the
  // lines without moving next, so next counts only lines really delivered.
  DetectedCharset d = detectCharset(c.lines.empty() ? "" : c.lines[0], [&](std::string& line) {
    if (next == c.lines.size()) return false;
    line = c.lines[next++];
    return true;
  });
  EXPECT_EQ(d.charset, c.charset);
  EXPECT_EQ(d.markLength, 0u);
  // Reading too far fails as well as stopping too early, since a caller's reader would have moved
  // past lines it still needs.
  EXPECT_EQ(next, c.linesRead);
}

// The scan ends at the first level 1 CHAR line, at the next level 0 line or when the lines run
// out. In "ansel" the third line answers, so the fourth is never asked for. In
// "char_after_the_header_is_not_read" the third line is also the last read, because "0 @I1@ INDI"
// closes the header before the CHAR line is reached.
INSTANTIATE_TEST_SUITE_P(
    Fields, Header,
    ::testing::Values(
        HeaderCase{"ansel", {"0 HEAD", "1 SOUR X", "1 CHAR ANSEL", "0 @I1@ INDI"}, Charset::ansel, 3},
        HeaderCase{"with_line_ends", {"0 HEAD\r\n", "1 CHAR ANSI\r\n", "0 TRLR\r\n"},
                   Charset::codePage1252, 2},
        HeaderCase{"first_char_line_wins", {"0 HEAD", "1 CHAR IBMPC", "1 CHAR ANSEL"}, Charset::codePage437, 2},
        HeaderCase{"level_two_char_is_not_the_set",
                   {"0 HEAD", "1 SOUR X", "2 CHAR ANSEL", "1 CHAR MACINTOSH", "0 TRLR"}, Charset::macRoman, 4},
        HeaderCase{"char_after_the_header_is_not_read",
                   {"0 HEAD", "1 SOUR X", "0 @I1@ INDI", "1 CHAR ANSEL"}, Charset::utf8, 3},
        HeaderCase{"no_char_line", {"0 HEAD", "1 GEDC", "2 VERS 5.5"}, Charset::utf8, 3},
        HeaderCase{"empty_file", {}, Charset::utf8, 0},
        HeaderCase{"unknown_value", {"0 HEAD", "1 CHAR EBCDIC"}, Charset::utf8, 2},
        HeaderCase{"blanks_before_the_level", {"0 HEAD", "  1 CHAR ANSEL"}, Charset::ansel, 2}));

TEST(Header, AByteOrderMarkDecidesWithoutReadingLines) {
  bool called = false;
  // The callback records that it was called and returns false, so a scan that did start would end
  // at once and fail on the last check instead of looping.
  DetectedCharset d = detectCharset("\xEF\xBB\xBF" "0 HEAD", [&](std::string&) {
    called = true;
    return false;
  });
  EXPECT_EQ(d.charset, Charset::utf8);
  EXPECT_EQ(d.markLength, 3u);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pd::fields
