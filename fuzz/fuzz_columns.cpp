// The three column formatters over arbitrary field contents.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "fields/fields.h"
#include "fields/letters.h"
#include "gedcom/records.h"

using namespace pd;

namespace {
void fill(char* field, std::size_t size, const std::uint8_t*& p, const std::uint8_t* end) {
  std::size_t n = 0;
  while (p < end && n + 1 < size && *p != 0) field[n++] = static_cast<char>(*p++);
  if (p < end) ++p;
  field[n] = '\0';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  gedcom::EventFields event;
  gedcom::IndividualRecord person;
  std::memset(&event, 0, sizeof event);
  std::memset(&person, 0, sizeof person);
  fill(event.place, sizeof event.place, p, end);
  fill(event.date, sizeof event.date, p, end);
  fill(person.surname, sizeof person.surname, p, end);
  fill(person.firstGivenName, sizeof person.firstGivenName, p, end);
  fill(person.otherGivenNames, sizeof person.otherGivenNames, p, end);

  // Room for the longest column: the three name fields of a person.
  char out[3 * gedcom::kFieldSize];
  fields::formatDateColumn(out, event);
  if (std::strlen(out) != std::strlen(event.date)) __builtin_trap();
  fields::trimTrailingBlanks(out);
  // A column never takes more display columns than its width, nor more bytes than its
  // fields hold (a letter may take several bytes and one or two columns).
  const std::size_t nameBytes = std::strlen(person.surname) + std::strlen(person.firstGivenName) +
                                std::strlen(person.otherGivenNames) + 2;
  for (int width : {35, 19, 24, 50}) {
    fields::formatPlaceColumn(out, event, width);
    if (fields::displayWidth(out) > static_cast<std::size_t>(width)) __builtin_trap();
    if (std::strlen(out) > std::max<std::size_t>(width, std::strlen(event.place))) __builtin_trap();
    fields::trimTrailingBlanks(out);
  }
  for (int width : {24, 5, 30}) {
    fields::formatNameColumn(out, person, width);
    if (fields::displayWidth(out) > static_cast<std::size_t>(width)) __builtin_trap();
    if (std::strlen(out) > std::max<std::size_t>(width, nameBytes)) __builtin_trap();
  }
  return 0;
}
