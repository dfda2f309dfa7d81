// GEDCOM line reading and line parsing over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "gedcom/gedcom_line.h"
#include "platform/platform.h"

using namespace pd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // No size here may exceed the 256 bytes of line. The sizes 9 and 2 make even ordinary lines
  // longer than the limit, and each size reads the bytes again from a new reader.
  for (int lineSize : {255, 256, 9, 2}) {
    auto f = platform::File::memoryReader(bytes, "fuzz.ged");
    char line[256];
    // Starts below zero so that a first line at position 0 passes the check.
    std::int64_t last = -1;
    gedcom::LineState lines;
    while (gedcom::readGedcomLine(*f, line, lineSize, lines)) {
      std::int64_t pos = lines.lastLinePosition;
      if (pos <= last) __builtin_trap();  // positions always move forward
      last = pos;
      const char* cursor = line;
      int level = gedcom::parseLevel(&cursor, true);
      // The cursor is checked only when a level was parsed, and may stand at most at line +
      // lineSize.
      if (level != -1 && (cursor < line || cursor > line + lineSize)) __builtin_trap();
      (void)gedcom::tagCodeOf(cursor);
      const char* value = gedcom::valueAfterTag(line);
      if (value < line) __builtin_trap();
      char label[21];
      gedcom::extractLabel(line, label, sizeof label);
      char big[256];
      gedcom::extractLabel(line, big, sizeof big);
    }
    // findLabelledRecord over the same bytes stops too.
    auto g = platform::File::memoryReader(bytes, "fuzz.ged");
    char buf[256];
    // The body is empty because only a false return ends the loop: a search that stopped advancing
    // would show up as a hang.
    while (gedcom::findLabelledRecord(*g, buf)) {
    }
  }
  return 0;
}
