// The whole pipeline (index build, record loading, event lines, sort, report) over an
// arbitrary GEDCOM file. The first byte picks the options.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::enterScratchDirectory();
  std::vector<std::string> args;
  if (size > 0) {
    std::uint8_t o = data[0];
    if (o & 1) args.push_back("-a");
    if (o & 2) args.push_back("-p");
    if (o & 4) args.push_back("-d");
    if (o & 8) args.push_back("-M");
    if (o & 16) args.push_back("-l3");
    ++data;
    --size;
  }
  args.push_back("-r");
  args.push_back("fuzz.ged");
  fuzzsupport::writeBytes("fuzz.ged", data, size);
  fuzzsupport::runProgram(args);
  return 0;
}
