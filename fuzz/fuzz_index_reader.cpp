// Arbitrary bytes as the three index files of a small, valid GEDCOM file: opening
// the index, every lookup and the walk must end cleanly (a report, or a message and
// status 255), never hang or crash.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"

namespace {
const char kGedcom[] =
    "0 HEAD\n0 @I1@ INDI\n1 NAME John /Smith/\n1 BIRT\n2 DATE 1900\n2 PLAC Boston\n1 FAMS @F1@\n"
    "0 @I2@ INDI\n1 NAME Mary /Jones/\n1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n"
    "1 MARR\n2 DATE 1920\n0 @S1@ SOUR\n0 TRLR\n";

void makeOlder(const char* name) {
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimes(name, times);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::enterScratchDirectory();
  // The input starts with the sizes of the .gdi and .gdr parts (32-bit little-endian
  // each); the rest after them is the .gdm file.
  std::uint32_t lengths[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) {
      std::size_t at = static_cast<std::size_t>(i * 4 + k);
      if (at < size) lengths[i] |= static_cast<std::uint32_t>(data[at]) << (8 * k);
    }
  }
  std::size_t offset = size < 8 ? size : 8;
  const std::uint8_t* parts[3];
  std::size_t sizes[3];
  for (int i = 0; i < 2; ++i) {
    std::size_t n = lengths[i];
    if (n > size - offset) n = size - offset;
    parts[i] = data + offset;
    sizes[i] = n;
    offset += n;
  }
  parts[2] = data + offset;
  sizes[2] = size - offset;
  fuzzsupport::writeBytes("idx.ged", reinterpret_cast<const std::uint8_t*>(kGedcom),
                          sizeof kGedcom - 1);
  makeOlder("idx.ged");  // the index files below count as fresh
  fuzzsupport::writeBytes("idx.gdi", parts[0], sizes[0]);
  fuzzsupport::writeBytes("idx.gdr", parts[1], sizes[1]);
  fuzzsupport::writeBytes("idx.gdm", parts[2], sizes[2]);
  fuzzsupport::runProgram({"idx.ged"});
  return 0;
}
