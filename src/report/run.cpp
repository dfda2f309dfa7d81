#include <cerrno>
#include <cstring>
#include <new>

#include "doswld/doswld.h"
#include "fields/fields.h"
#include "fsort/fsort.h"
#include "gedhash/gedhash.h"
#include "platform/platform.h"
#include "report/options.h"
#include "report/report.h"

namespace pd::report {

State& state() { return platform::moduleState<State>(); }

ReportOptions& options() { return state().options; }

void resetAllState() { platform::resetModuleStates(); }

void printUsage(const char* programName) {
  auto& out = platform::stdOut();
  out.print("%s -[MBDdpal] gedcomFileName\n", programName);
  out.print("Generates a report designed to maximize vital record research\n");
  out.print("results.\n");
  out.print("Generates a one line report for each birth, death, and marriage\n");
  out.print("In State, County, City - Year Month Day order and sorts it.\n");
  out.print("This has the effect of showing you all the people you should check\n");
  out.print("when you access vital records and census records.\n");
  out.print("Options:\n");
  out.print("-a alternate sort style. Place, surname, then all else\n");
  out.print("-M Don't show marriage records\n");
  out.print("-B Don't show birth records\n");
  out.print("-D Don't show death records\n");
  out.print("-d Don't show lines with no date\n");
  out.print("-p Don't show lines with no place\n");
  out.print("-l val Lines per page.  Currently %d\n", options().linesPerPage);
  out.print("-r Remove index files created for the gedcom file\n");
}

std::int16_t decimalValue(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFFu));
}

namespace {

[[noreturn]] void usageAndFail(const char* programName) {
  printUsage(programName);
  platform::exitProcess(-1);
}

// A GEDCOM file is only read, never written; but a name that is the work file would be
// emptied by this run, and anything but a plain file (a FIFO, a terminal, a device)
// cannot be indexed by position. Such a file is refused before any file is written.
// A file that is not there is left to the index build, which reports it in its turn.
void refuseUnsafeGedcom(const char* gedcomName) {
  platform::FileStatus gedcom;
  if (platform::statPath(gedcomName, &gedcom) != 0) return;
  if (!gedcom.isRegular) {
    platform::stdErr().print("Unable to index %s, it is not a regular file\n", gedcomName);
    platform::exitProcess(-1);
  }
  platform::FileStatus work;
  if (platform::statPath(kWorkFileName, &work) == 0 && work.device == gedcom.device &&
      work.inode == gedcom.inode) {
    platform::stdErr().print("Unable to index %s, it is the temporary index file\n", gedcomName);
    platform::exitProcess(-1);
  }
}

void runSequence(int argc, char** argv) {
  doswld::dosWld(&argc, &argv);
  std::snprintf(state().titleDate, sizeof state().titleDate, "%s", fields::todayDateString());

  auto& opt = options();
  for (;;) {
    int c = getopt(argc, argv, "DBMdpl:ar");
    if (c == -1) break;
    switch (c) {
      case 'B': opt.showBirths = 0; break;
      case 'D': opt.showDeaths = 0; break;
      case 'M': opt.showMarriages = 0; break;
      case 'd': opt.showLinesWithoutDate = 0; break;
      case 'p': opt.showLinesWithoutPlace = 0; break;
      case 'a': opt.alternateSort = 1; break;
      case 'l': opt.linesPerPage = decimalValue(getoptState().optarg); break;
      case 'r': opt.removeIndexFiles = 1; break;
      default: usageAndFail(argv[0]);
    }
  }
  int first = getoptState().optind;
  if (first + 1 > argc) usageAndFail(argv[0]);

  for (int i = first; i < argc; ++i) refuseUnsafeGedcom(argv[i]);

  // The work file keeps its fixed name, so two runs in one directory would write into
  // each other's lines. The run holds an advisory lock on it from here until the report
  // is printed; a second run refuses to start while the first holds it. It is opened
  // as nothing but a plain file of its own, never through a link, so that no file of
  // the user's is ever written in its place.
  // Once it is ours, a signal that ends the run removes it; made and registered in one
  // stretch, so that no signal comes in between.
  bool busy = false;
  {
    platform::CleanupCreationScope creation;
    state().workFile = platform::File::openLockedForWriting(kWorkFileName, &busy);
    if (state().workFile) platform::registerForCleanup(kWorkFileName, platform::CleanupKind::File);
  }
  if (!state().workFile) {
    if (busy) {
      platform::stdErr().print(
          "Temporary index file %s is in use by another run in this directory. Aborting\n",
          kWorkFileName);
    } else {
      platform::stdErr().print("Unable to open temporary index file. Aborting\n");
    }
    platform::exitProcess(-1);
  }
  gedhash::allocateHashPointers();

  for (int i = first; i < argc; ++i) {
    platform::stdErr().print("Indexing %s file\n", argv[i]);
    gedhash::buildIndexIfNeeded(argv[i]);
    gedhash::openIndex(argv[i]);
    std::int32_t walked = writeEventLines(*state().workFile);
    gedhash::closeIndex(argv[i], opt.removeIndexFiles != 0);
    // A newline before this line ends the progress line; the stream writes
    // it exactly when progress text was the last thing written.
    platform::stdErr().print("processed %d rins\n", walked);
  }

  gedhash::freeHashPointers();
  // The stream stays open (and its lock held) until the report is printed; the sort
  // reads and rewrites the file by its name.
  if (state().workFile->flush() != 0 || state().workFile->error()) {
    int err = state().workFile->errorNumber() ? state().workFile->errorNumber() : errno;
    platform::stdErr().print("Unable to write temporary index file %s\n", kWorkFileName);
    platform::printErrorNumber(err);
    platform::exitProcess(-1);
  }
  platform::stdErr().print("Sorting index file\n");
  printReport();
  state().workFile.reset();
}

}  // namespace

int placedateMain(int argc, char** argv) {
  int status = 0;
  try {
    runSequence(argc, argv);
  } catch (const platform::ExitRequest& e) {
    status = e.status;
  } catch (const std::bad_alloc&) {
    // Memory ran out where no message of its own covers it: the run ends like any other
    // fatal condition, and removes what it made (as far as it can with no memory).
    try {
      fsort::abandonUnfinishedSort();
    } catch (const std::bad_alloc&) {
    }
    gedhash::closeIndex("", false);
    if (state().workFile) {
      state().workFile.reset();
      platform::removeFile(kWorkFileName);
    }
    platform::stdErr().print("Unable to allocate memory. Aborting\n");
    status = -1;
  }
  // The run is over: a signal from here on has nothing of it to remove (a work file that
  // a fatal condition left is left as it is).
  platform::unregisterForCleanup(kWorkFileName, platform::CleanupKind::File);
  // Whatever ended the run, what was printed reaches standard output.
  bool flushed = platform::stdOut().flush() == 0;
  if ((!flushed || platform::stdOut().error()) && status == 0) {
    int err = platform::stdOut().errorNumber();
    platform::stdErr().print("Unable to write the report to standard output\n");
    platform::printErrorNumber(err);
    status = -1;
  }
  return status & 0xFF;
}

}  // namespace pd::report
