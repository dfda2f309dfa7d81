// The quick ways through letters, decoding and columns give exactly what the long ways
// give: two-byte sequences measured from a table against utf8proc's measure, values
// used as read against decoding them, ASCII parts counted by bytes against parts that
// are measured letter by letter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fields/charset.h"
#include "fields/fields.h"
#include "fields/letters.h"

namespace pd::fields {
namespace {

// Texts where a quick path could part from the long one: every kind of lead byte at
// the end of the text or before the wrong byte, combining marks (two and three bytes)
// after ASCII, after two-byte letters and after nothing, the soft hyphen and other
// two-byte code points of odd width, overlong and surrogate forms, C1 controls.
const std::vector<std::string>& hardTexts() {
  static const std::vector<std::string> texts = {
      "",
      "Boston",
      "\xC3\xA9",              // é
      "e\xCC\x81",             // e and a combining acute
      "\xC3\xA9\xCC\x81\xCC\xA3",  // é with two marks
      "\xCC\x81",              // a mark with nothing before it
      "\xCC\x81\xCC\x81x",
      "\xC2\xAD",              // soft hyphen
      "a\xC2\xAD" "b",
      "\xC2\x80\xC2\x9F",      // C1 controls
      "\xDF\xBF\xDF\xBF",      // U+07FF
      "\xD6\x91\xD7\x90",      // a Hebrew point, then alef
      "\xD8\xA7\xD9\x8B",      // alef and a fathatan mark
      "\xD2\x83\xD2\x89",      // Cyrillic combining marks
      "\xC3",                  // a lead at the end
      "\xC3x",                 // a lead before ASCII
      "\xC3\xC3\xA9",          // a lead before a lead
      "\xC0\x80",              // overlong NUL
      "\xC1\xBF",              // overlong
      "\xE0\x80\x80",          // overlong three-byte
      "\xED\xA0\x80",          // a surrogate
      "\xE2\x82\xAC\xCC\x81",  // € with a mark
      "\xE5\xB1\xB1\xCC\x81",  // a wide letter with a mark
      "a\xE2\x83\x90",         // a three-byte combining mark after ASCII
      "\xF0\x9D\x84\x9E",      // a four-byte letter
      "\xF4\x90\x80\x80",      // beyond U+10FFFF
      "\x80\xBF",              // lone continuation bytes
      "\xFE\xFF",
      "\x01\xCC\x81",          // a control with a mark
      "Saint-Fran\xC3\xA7ois, Franche-Comt\xC3\xA9, France",
      "S\xC5\x82" "awnica, Mazowieckie, Poland",
  };
  return texts;
}

// Texts of random bytes, and texts of random pieces of the hard texts (so that the
// sequences meet each other and ASCII in every order).
std::vector<std::string> randomTexts() {
  std::mt19937 random(20261224);
  std::vector<std::string> texts;
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const int pieces = static_cast<int>(random() % 12);
    for (int p = 0; p < pieces; ++p) {
      if (t % 2 == 0) {
        text.push_back(static_cast<char>(random() % 256));
      } else {
        const auto& hard = hardTexts();
        text += hard[random() % hard.size()];
        if (random() % 3 == 0) text.push_back(static_cast<char>("a ,\x80\xC3"[random() % 5]));
      }
    }
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> allTexts() {
  std::vector<std::string> texts = hardTexts();
  for (std::string& t : randomTexts()) texts.push_back(std::move(t));
  // Every two-byte code point alone, after ASCII and before a mark.
  for (unsigned cp = 0x80; cp < 0x800; ++cp) {
    std::string letter;
    appendUtf8CodePoint(letter, cp);
    texts.push_back(letter);
    texts.push_back("a" + letter + "b");
    texts.push_back(letter + "\xCC\x81");
  }
  return texts;
}

std::string shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

TEST(FastPaths, LettersMeasureAsUtf8procMeasuresThem) {
  for (const std::string& text : allTexts()) {
    std::size_t letters = 0;
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
      const Letter quick = letterAt(text, pos);
      const Letter slow = detail::letterAtByCodePoints(text, pos);
      ASSERT_EQ(quick.length, slow.length) << shown(text) << " at " << pos;
      ASSERT_EQ(quick.width, slow.width) << shown(text) << " at " << pos;
    }
    for (std::size_t pos = 0; pos < text.size(); ++letters) {
      const Letter slow = detail::letterAtByCodePoints(text, pos);
      width += slow.width;
      pos += slow.length;
    }
    EXPECT_EQ(letterCount(text), letters) << shown(text);
    EXPECT_EQ(displayWidth(text), width) << shown(text);
  }
}

// The cut of a field (whole letters that fit in size - 1 bytes), the long way.
std::size_t cutByLetters(const std::string& text, std::size_t size, std::size_t letters) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < letters && n < text.size(); ++i) {
    const std::size_t next = n + detail::letterAtByCodePoints(text, n).length;
    if (next > size - 1) break;
    n = next;
  }
  return n;
}

TEST(FastPaths, FieldCutsKeepTheLettersThatFitWhole) {
  for (const std::string& text : allTexts()) {
    if (text.find('\0') != std::string::npos) continue;  // fields are C strings
    for (std::size_t size : {1, 2, 3, 4, 8, 64}) {
      for (std::size_t letters : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{49}, SIZE_MAX}) {
        std::vector<char> padded(size, 'x');
        std::vector<char> terminated(size, 'x');
        const std::size_t want = cutByLetters(text, size, letters);
        ASSERT_EQ(copyLetters(padded.data(), size, text.c_str(), letters), want) << shown(text);
        ASSERT_EQ(copyLettersTerminated(terminated.data(), size, text.c_str(), letters), want) << shown(text);
        std::vector<char> viewed(size, 'x');
        ASSERT_EQ(copyLettersTerminated(viewed.data(), size, std::string_view(text), letters), want) << shown(text);
        EXPECT_EQ(std::string(viewed.data()), text.substr(0, want));
        EXPECT_EQ(std::string(padded.data()), text.substr(0, want));
        EXPECT_EQ(std::string(terminated.data()), text.substr(0, want));
        for (std::size_t i = want; i < size; ++i) ASSERT_EQ(padded[i], '\0');
      }
    }
  }
}

TEST(FastPaths, ValuesUsedAsReadAreTheValuesDecoded) {
  for (const std::string& text : allTexts()) {
    for (Charset charset : {Charset::utf8, Charset::utf16LittleEndian, Charset::ansel, Charset::codePage1252,
                            Charset::codePage437, Charset::macRoman}) {
      if (decodesToItself(text, charset)) {
        EXPECT_EQ(decodeToUtf8(text, charset), text) << shown(text) << " in set " << static_cast<int>(charset);
      } else {
        // Decoding a well-formed UTF-8 value in a UTF-8 file never changes it; the
        // single-byte sets decode ASCII and UTF-8 to themselves too, so a value they
        // change must have been turned down.
        EXPECT_NE(decodeToUtf8(text, charset), text) << shown(text) << " in set " << static_cast<int>(charset);
      }
    }
  }
}

// ASCII text where every 'e' is the two-byte é: letters of one column like the bytes
// they stand for, but measured the long way. The columns of both must be the same
// letters.
std::string withAccents(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += c == 'e' ? std::string("\xC3\xA9") : std::string(1, c);
  return out;
}

std::string withoutAccents(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC3\xA9") == 0) {
      out += 'e';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> randomAsciiTexts(unsigned seed, std::size_t longest, const char* alphabet) {
  std::mt19937 random(seed);
  const std::size_t letters = std::char_traits<char>::length(alphabet);
  std::vector<std::string> texts = {"", "e", ",", ",,", "e,", ",e", " ", "e e", "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"};
  for (int t = 0; t < 4000; ++t) {
    std::string text(random() % (longest + 1), ' ');
    for (char& c : text) c = alphabet[random() % letters];
    texts.push_back(text);
  }
  return texts;
}

TEST(FastPaths, AsciiPlaceColumnsAreCutLikeTheirLettersMeasuredOneByOne) {
  for (const std::string& place : randomAsciiTexts(7, 80, "eeab ,,x")) {
    for (int width : {0, 1, 5, 12, 35}) {
      gedcom::EventFields ascii{};
      gedcom::EventFields accented{};
      const std::string long_ = withAccents(place);
      if (long_.size() >= 255) continue;  // the work copy holds 255 bytes
      std::memcpy(ascii.place, place.c_str(), place.size() + 1);
      std::memcpy(accented.place, long_.c_str(), long_.size() + 1);
      char quick[sizeof ascii.place];
      char slow[sizeof ascii.place];
      formatPlaceColumn(quick, ascii, width);
      formatPlaceColumn(slow, accented, width);
      ASSERT_EQ(std::string(quick), withoutAccents(slow)) << '"' << place << "\" in " << width;
    }
  }
}

TEST(FastPaths, AsciiNameColumnsAreCutLikeTheirLettersMeasuredOneByOne) {
  const std::vector<std::string> parts = randomAsciiTexts(11, 30, "eeabx");
  std::mt19937 random(3);
  for (int t = 0; t < 4000; ++t) {
    gedcom::IndividualRecord ascii{};
    gedcom::IndividualRecord accented{};
    const std::string* chosen[3];
    for (auto& c : chosen) c = &parts[random() % parts.size()];
    std::memcpy(ascii.surname, chosen[0]->c_str(), chosen[0]->size() + 1);
    std::memcpy(ascii.firstGivenName, chosen[1]->c_str(), chosen[1]->size() + 1);
    std::memcpy(ascii.otherGivenNames, chosen[2]->c_str(), chosen[2]->size() + 1);
    const std::string accents[3] = {withAccents(*chosen[0]), withAccents(*chosen[1]), withAccents(*chosen[2])};
    std::memcpy(accented.surname, accents[0].c_str(), accents[0].size() + 1);
    std::memcpy(accented.firstGivenName, accents[1].c_str(), accents[1].size() + 1);
    std::memcpy(accented.otherGivenNames, accents[2].c_str(), accents[2].size() + 1);
    for (int width : {0, 3, 24}) {
      char quick[3 * sizeof ascii.surname];
      char slow[3 * sizeof ascii.surname];
      formatNameColumn(quick, ascii, width);
      formatNameColumn(slow, accented, width);
      ASSERT_EQ(std::string(quick), withoutAccents(slow))
          << '"' << *chosen[0] << "\" \"" << *chosen[1] << "\" \"" << *chosen[2] << "\" in " << width;
    }
  }
}

// The place column put together the long way: the items as fitDelimitedItems keeps
// them, last first, each (and each comma) cut to the columns still free.
std::string placeColumnPieceByPiece(const std::string& place, int width) {
  char work[256];
  std::int16_t starts[10];
  std::int16_t counts[10];
  const int n = fitDelimitedItems(work, place.c_str(), width, starts, counts, 10, ',', ",");
  std::string column;
  std::size_t free = static_cast<std::size_t>(width);
  auto append = [&](std::string_view piece) {
    const Fit fit = fitColumns(piece, free);
    column.append(piece.data(), fit.length);
    free -= fit.width;
  };
  for (int i = n - 1; i >= 0; --i) {
    if (i != n - 1) append(",");
    // An item runs to the next comma; the last one's count may hold its terminator.
    const char* start = work + starts[i];
    const std::size_t length = std::strcspn(start, ",");
    append(std::string_view(start, std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int16_t>(counts[i], 0)), length)));
  }
  return column;
}

TEST(FastPaths, PlaceColumnsThatFitAreTheirItemsAsKept) {
  std::vector<std::string> places;
  for (const std::string& text : allTexts()) {
    if (text.find('\0') != std::string::npos || text.size() > 200) continue;
    places.push_back(text);
  }
  // Items of hard texts joined by commas, short and long.
  std::mt19937 random(5);
  const auto& hard = hardTexts();
  for (int t = 0; t < 3000; ++t) {
    std::string place;
    const int items = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < items; ++i) {
      if (i > 0) place += ',';
      const int pieces = static_cast<int>(random() % 4);
      for (int p = 0; p < pieces; ++p) place += hard[random() % hard.size()];
    }
    if (place.size() <= 200) places.push_back(place);
  }
  for (const std::string& place : places) {
    for (int width : {0, 1, 4, 12, 35, 60}) {
      gedcom::EventFields event{};
      std::memcpy(event.place, place.c_str(), place.size() + 1);
      char column[sizeof event.place];
      formatPlaceColumn(column, event, width);
      ASSERT_EQ(std::string(column), placeColumnPieceByPiece(place, width)) << shown(place) << " in " << width;
    }
  }
}

TEST(FastPaths, AsciiTestsFindAHighByteAnywhere) {
  for (std::size_t n = 0; n <= 70; ++n) {
    const std::string ascii(n, 'a');
    EXPECT_TRUE(allAscii(ascii)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (char high : {'\x80', '\xC3', '\xFF'}) {
        std::string text = ascii;
        text[at] = high;
        ASSERT_FALSE(allAscii(text)) << n << " at " << at;
        // The same bytes inside a longer buffer: only the text's own bytes count.
        std::string around = "\xFF" + ascii + "\xFF";
        around[1 + at] = high;
        ASSERT_FALSE(allAscii(std::string_view(around).substr(1, n))) << n << " at " << at;
      }
    }
    const std::string around = "\xFF" + ascii + "\xFF";
    EXPECT_TRUE(allAscii(std::string_view(around).substr(1, n))) << n;
  }
  for (const std::string& text : allTexts()) {
    const bool high = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    ASSERT_EQ(allAscii(text), !high) << shown(text);
  }
}

// The name column the long way: every part measured letter by letter, the other given
// names, then the first given name, then the surname losing their last letters while
// the measure is above the width, and the parts appended through fitColumns.
std::string nameColumnLongWay(const std::string& surname, const std::string& first, const std::string& other,
                              int width) {
  struct Part {
    std::vector<Letter> letters;
    std::size_t kept;
    long keptWidth() const {
      long w = 0;
      for (std::size_t i = 0; i < kept; ++i) w += static_cast<long>(letters[i].width);
      return w;
    }
    std::size_t keptBytes() const {
      std::size_t n = 0;
      for (std::size_t i = 0; i < kept; ++i) n += letters[i].length;
      return n;
    }
  };
  auto measured = [](const std::string& text) {
    Part part;
    for (std::size_t pos = 0; pos < text.size();) {
      part.letters.push_back(detail::letterAtByCodePoints(text, pos));
      pos += part.letters.back().length;
    }
    part.kept = part.letters.size();
    return part;
  };
  Part s = measured(surname);
  Part f = measured(first);
  Part o = measured(other);
  const long blanks = (other.empty() ? 0 : 1) + (surname.empty() ? 0 : 1);
  for (;;) {
    const long measure = s.keptWidth() + f.keptWidth() + o.keptWidth() + blanks + 1;
    if (measure <= std::max(width, 0)) break;
    if (o.kept > 1) {
      --o.kept;
    } else if (f.kept > 1) {
      --f.kept;
    } else if (s.kept > 0) {
      --s.kept;
    } else {
      break;
    }
  }
  std::string column;
  std::size_t free = static_cast<std::size_t>(std::max(width, 0));
  auto append = [&](std::string_view piece) {
    const Fit fit = fitColumns(piece, free);
    column.append(piece.data(), fit.length);
    free -= fit.width;
  };
  if (!surname.empty()) append(std::string_view(surname).substr(0, s.keptBytes()));
  if (!first.empty()) {
    append(" ");
    append(std::string_view(first).substr(0, f.keptBytes()));
  }
  if (!other.empty()) {
    append(" ");
    append(std::string_view(other).substr(0, o.keptBytes()));
  }
  return column;
}

TEST(FastPaths, NameColumnsAreThePartsCutTheLongWayAndGiveTheirOwnCut) {
  std::vector<std::string> parts = {"", "e", "\xCC\x81", "\xCC\x81x", "\xE5\xB1\xB1\xE5\xB1\xB1", "a b"};
  for (const std::string& text : allTexts()) {
    if (text.find('\0') == std::string::npos && text.size() < gedcom::kFieldSize) parts.push_back(text);
  }
  // Long parts: more letters than any column holds, of one, two and three bytes.
  parts.push_back(std::string(60, 'x'));
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  parts.push_back(accents);
  std::string marked;
  for (int i = 0; i < 60; ++i) marked += "a\xCC\x81\xCC\x81";
  parts.push_back(marked);
  std::mt19937 random(17);
  for (int t = 0; t < 6000; ++t) {
    gedcom::IndividualRecord person{};
    const std::string& surname = parts[random() % parts.size()];
    const std::string& first = parts[random() % parts.size()];
    const std::string& other = parts[random() % parts.size()];
    std::memcpy(person.surname, surname.c_str(), surname.size() + 1);
    std::memcpy(person.firstGivenName, first.c_str(), first.size() + 1);
    std::memcpy(person.otherGivenNames, other.c_str(), other.size() + 1);
    for (int width : {-1, 0, 1, 3, 5, 24, 40}) {
      char column[3 * gedcom::kFieldSize];
      formatNameColumn(column, person, width);
      ASSERT_EQ(std::string(column), nameColumnLongWay(surname, first, other, width))
          << shown(surname) << " | " << shown(first) << " | " << shown(other) << " in " << width;
      for (std::size_t columns : {std::size_t{24}, std::size_t{8}}) {
        char cutColumn[3 * gedcom::kFieldSize];
        const FittedColumn cut = formatNameColumn(cutColumn, person, width, columns);
        const FittedColumn measured = fitEventColumn(column, columns);
        ASSERT_STREQ(cutColumn, column);
        ASSERT_EQ(cut.text, cutColumn);
        ASSERT_EQ(cut.length, measured.length) << shown(column) << " in " << width << "/" << columns;
        ASSERT_EQ(cut.width, measured.width) << shown(column) << " in " << width << "/" << columns;
      }
    }
  }
}

// The event line the long way: each text (its first kColumnTextMax bytes) cut and
// padded to its columns by appendLeftJustified.
std::string eventLineLongWay(const std::string& place, const std::string& date, char letter,
                             const std::string& name, std::int32_t rin) {
  auto text = [](const std::string& t) { return std::string_view(t).substr(0, kColumnTextMax); };
  std::string line;
  appendLeftJustified(line, text(place), kPlaceColumns);
  line += ' ';
  appendLeftJustified(line, text(date), kDateColumns);
  line += ' ';
  line += letter;
  line += ' ';
  appendLeftJustified(line, text(name), kNameColumns);
  line += ' ';
  line += std::to_string(rin);
  line += '\n';
  return line;
}

TEST(FastPaths, EventLinesOfColumnsCutOnceAreTheLinesOfTheirTexts) {
  std::vector<std::string> texts;
  for (const std::string& text : allTexts()) {
    if (text.find('\0') == std::string::npos) texts.push_back(text);
  }
  // Texts longer than the bytes a column reads, cut inside a letter or not.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  texts.push_back(accents);
  texts.push_back("x" + accents);
  texts.push_back(std::string(300, 'y'));
  // Letters of many marks each: the columns of a line take more bytes than are read.
  std::string heavy;
  for (int i = 0; i < 40; ++i) {
    heavy += 'a';
    for (int m = 0; m < 8; ++m) heavy += "\xCC\x81";
  }
  texts.push_back(heavy);
  texts.push_back("xy" + heavy);
  std::mt19937 random(29);
  const std::int32_t rins[] = {0, 1, 42, -7, 2147483647, -2147483647 - 1};
  for (int t = 0; t < 6000; ++t) {
    const std::string& place = texts[random() % texts.size()];
    const std::string& date = texts[random() % texts.size()];
    const std::string& name = texts[random() % texts.size()];
    const std::int32_t rin = rins[random() % 6];
    const std::string want = eventLineLongWay(place, date, 'M', name, rin);
    char line[kEventLineMax + 1];
    ASSERT_EQ(std::string(line, formatEventLine(line, place.c_str(), date.c_str(), 'M', name.c_str(), rin)), want)
        << shown(place) << " | " << shown(date) << " | " << shown(name);
    // Cuts of texts whose length is known are the cuts of the same texts measured.
    for (const std::string* text : {&place, &date, &name}) {
      for (std::size_t columns : {kPlaceColumns, kDateColumns, kNameColumns}) {
        const FittedColumn measured = fitEventColumn(text->c_str(), columns);
        const FittedColumn known = fitEventColumn(text->c_str(), text->size(), columns);
        ASSERT_EQ(known.length, measured.length) << shown(*text);
        ASSERT_EQ(known.width, measured.width) << shown(*text);
      }
    }
    const RecordNumberText number = recordNumberText(rin);
    EXPECT_EQ(std::string(number.digits, number.length), std::to_string(rin));
  }
}

TEST(FastPaths, DateColumnsAreTheWordsOfTheDateLastFirst) {
  std::vector<std::string> dates = {"", " ", "  ", "1850", "12 JAN 1850", " 12 JAN", "JAN  12 ", "ABT 1 AUG\xC3\x9BT 1850",
                                    std::string(gedcom::kFieldSize - 1, 'x'), std::string(gedcom::kFieldSize - 1, ' ')};
  std::mt19937 random(31);
  const char* pieces[] = {"1", "12", "JAN", "\xC3\x9B", " ", "  ", "ABT", "\xCC\x81", "x"};
  for (int t = 0; t < 3000; ++t) {
    std::string date;
    const int n = static_cast<int>(random() % 10);
    for (int i = 0; i < n; ++i) date += pieces[random() % 9];
    dates.push_back(date);
  }
  for (const std::string& date : dates) {
    gedcom::EventFields event{};
    std::memcpy(event.date, date.c_str(), date.size() + 1);
    // The words split at every blank, last first, each followed by one blank but the first.
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= date.size(); ++i) {
      if (i == date.size() || date[i] == ' ') {
        words.push_back(date.substr(start, i - start));
        start = i + 1;
      }
    }
    std::string want;
    for (std::size_t i = words.size(); i-- > 0;) {
      want += words[i];
      if (i > 0) want += ' ';
    }
    char column[sizeof event.date];
    std::size_t length = 12345;
    ASSERT_EQ(formatDateColumn(column, event, &length), column);
    ASSERT_EQ(std::string(column), want) << '"' << shown(date) << '"';
    ASSERT_EQ(length, want.size());
  }
  // A field without its terminator is read to its last byte but one.
  gedcom::EventFields full;
  std::memset(full.date, 'z', sizeof full.date);
  char column[sizeof full.date];
  std::size_t length = 0;
  formatDateColumn(column, full, &length);
  EXPECT_EQ(std::string(column), std::string(sizeof full.date - 1, 'z'));
  EXPECT_EQ(length, sizeof full.date - 1);
}

}  // namespace
}  // namespace pd::fields
