// sort_phase walk GEDCOM WORKFILE [-a]   writes the event lines of GEDCOM to WORKFILE
// sort_phase print [-a]                  sorts index.$$$ of the current directory and
//                                        prints its report on standard output
//
// The two halves of a run, so that the sort and the report can be timed and profiled
// (perf stat, callgrind) without the index and the walk: `walk` once, then copy the
// lines to index.$$$ before each `print`. `print` does exactly what a run does from
// "Sorting index file" to its exit.
#include <cstdio>
#include <cstring>
#include <string>

#include "gedhash/gedhash.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: sort_phase walk GEDCOM WORKFILE [-a] | sort_phase print [-a]\n");
  return 2;
}

bool alternate(int argc, char** argv, int from) {
  for (int i = from; i < argc; ++i) {
    if (std::strcmp(argv[i], "-a") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pd;
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  int status = 0;
  try {
    if (mode == "walk" && argc >= 4) {
      report::options().alternateSort = alternate(argc, argv, 4) ? 1 : 0;
      auto work = platform::File::open(argv[3], "w");
      if (!work) {
        std::perror(argv[3]);
        return 1;
      }
      gedhash::allocateHashPointers();
      gedhash::buildIndexIfNeeded(argv[2]);
      gedhash::openIndex(argv[2]);
      report::writeEventLines(*work);
      gedhash::closeIndex(argv[2], false);
      gedhash::freeHashPointers();
      if (work->close() != 0) return 1;
    } else if (mode == "print") {
      report::options().alternateSort = alternate(argc, argv, 2) ? 1 : 0;
      report::printReport();
    } else {
      return usage();
    }
  } catch (const platform::ExitRequest& e) {
    status = e.status;
  }
  platform::stdOut().flush();
  return status & 0xFF;
}
