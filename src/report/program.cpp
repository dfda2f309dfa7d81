#include "report/program.h"

#include <cerrno>

#include "platform/platform.h"
#include "report/report.h"

namespace pd::report {

int programMain(int argc, char** argv) {
  platform::installSignalCleanup();
  platform::giveBackLargeBlocks();
  // A closed standard descriptor would be taken by the next file opened, and the report
  // or the messages would be written into it. The null device takes their places; a
  // report that has nowhere to go ends the run before anything is written.
  const int closed = platform::guardStandardDescriptors();
  if ((closed & 2) != 0) {
    platform::stdErr().print("Unable to write the report to standard output\n");
    platform::printErrorNumber(EBADF);
    return 255;
  }
  return placedateMain(argc, argv);
}

}  // namespace pd::report
