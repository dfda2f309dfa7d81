#include <cerrno>

#include "platform/platform.h"
#include "report/report.h"

// The signal handlers belong to the program alone: tests and fuzzers run placedateMain
// in-process without them.
int main(int argc, char** argv) {
  pd::platform::installSignalCleanup();
  // A closed standard descriptor would be taken by the next file opened, and the report
  // or the messages would be written into it. The null device takes their places; a
  // report that has nowhere to go ends the run before anything is written.
  const int closed = pd::platform::guardStandardDescriptors();
  if ((closed & 2) != 0) {
    pd::platform::stdErr().print("Unable to write the report to standard output\n");
    pd::platform::printErrorNumber(EBADF);
    return 255;
  }
  return pd::report::placedateMain(argc, argv);
}
