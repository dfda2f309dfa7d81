// tagCodeOf answers from a table of the tag texts; its answers must be those of
// searching the tag table text for the tag's first occurrence, for every tag that can
// occur in the table and for others around them.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "gedcom/gedcom_line.h"

namespace pd::gedcom {
namespace {

const char* const kTable =
    "NAME SEX BIRT DATE PLAC DEAT MARR HUSB WIFE CHIL FAMC FAMS BAPL ENDL TEMP REFN BURI CHR";

// The tag (its leading letters and digits) searched for in the table text; the word
// that its first occurrence starts decides.
TagCode bySearch(const std::string& text) {
  std::string tag;
  for (char c : text) {
    if (!isAlnum(static_cast<unsigned char>(c))) break;
    tag += c;
  }
  if (tag.empty() || tag.size() > 25) return kTagNone;
  const char* found = std::strstr(kTable, tag.c_str());
  if (found == nullptr) return kTagNone;
  const std::string table = kTable;
  const std::string words[] = {"NAME", "SEX",  "BIRT", "DATE", "PLAC", "DEAT", "MARR", "HUSB", "WIFE",
                               "CHIL", "FAMC", "FAMS", "BAPL", "ENDL", "TEMP", "REFN", "BURI", "CHR"};
  const TagCode codes[] = {kTagName, kTagSex,  kTagBirt, kTagDate, kTagPlac, kTagDeat,
                           kTagMarr, kTagHusb, kTagWife, kTagChil, kTagFamc, kTagFams,
                           kTagNone, kTagNone, kTagNone, kTagNone, kTagBuri, kTagChr};
  for (std::size_t i = 0; i < 18; ++i) {
    if (found - kTable == static_cast<std::ptrdiff_t>(table.find(words[i]))) return codes[i];
  }
  return kTagNone;
}

TEST(TagCodeTable, EveryShortTagOfTheTableLettersAgreesWithTheSearch) {
  // The letters of the table, one more capital, a small letter and a digit.
  const std::string letters = "ABCDEFHILMNPRSTUWXZa1";
  std::string tag;
  for (std::size_t len = 1; len <= 4; ++len) {
    std::size_t combos = 1;
    for (std::size_t i = 0; i < len; ++i) combos *= letters.size();
    for (std::size_t k = 0; k < combos; ++k) {
      tag.clear();
      for (std::size_t i = 0, v = k; i < len; ++i, v /= letters.size()) tag += letters[v % letters.size()];
      ASSERT_EQ(tagCodeOf(tag.c_str()), bySearch(tag)) << tag;
    }
  }
}

struct Case {
  const char* name;
  const char* text;
  TagCode expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TagCodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(TagCodeCases, AgreesWithTheSearch) {
  const Case& c = GetParam();
  EXPECT_EQ(tagCodeOf(c.text), c.expected);
  EXPECT_EQ(bySearch(c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TagCodeCases,
    ::testing::Values(Case{"WordFollowedByValue", "DATE 12 JAN 1900", kTagDate},
                      Case{"PrefixOfAWordIsThatWord", "BI", kTagBirt},
                      Case{"LetterFirstFoundInsideAnotherWord", "M", kTagNone},
                      Case{"WordsWithoutCode", "BAPL", kTagNone},
                      Case{"TextAcrossTwoWordsIsNotFound", "NAMES", kTagNone},
                      Case{"LongTag", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", kTagNone},
                      Case{"SmallLetters", "name", kTagNone},
                      Case{"NoTag", " NAME", kTagNone},
                      Case{"EmptyText", "", kTagNone},
                      Case{"HighByteEndsTheTag", "SEX\xC3\xA9", kTagSex},
                      Case{"ThreeLetterWordAtTheEnd", "CHR", kTagChr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::gedcom
