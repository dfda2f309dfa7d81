// The single-byte character sets as data: for every byte 80-FF (index byte - 0x80)
// the code point it stands for, U+FFFD where the set leaves the byte undefined. The
// definitions in charset_tables.cpp are generated from tests/data/charsets/*.tsv by
// scripts/gen-charset-tables.py. Internal to the fields module: other modules decode
// through charset.h. Constant data: no state, nothing that can fail.
#pragma once

#include <array>

namespace pd::fields::tables {

extern const std::array<char32_t, 128> kCodePage1252;
extern const std::array<char32_t, 128> kCodePage437;
extern const std::array<char32_t, 128> kMacRoman;
extern const std::array<char32_t, 128> kAnsel;
// True for ANSEL's combining accents, which it writes before the letter they mark.
extern const std::array<bool, 128> kAnselCombining;

}  // namespace pd::fields::tables
