// The report driver: the command line, the run sequence, the event lines of the work
// file and the sorted, paginated "Place Date Report".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "doswld/doswld.h"
#include "platform/platform.h"

namespace pd::report {

struct ReportOptions {
  std::int16_t showMarriages = 1;          // -M sets 0
  std::int16_t showBirths = 1;             // -B sets 0
  std::int16_t showDeaths = 1;             // -D sets 0
  std::int16_t showLinesWithoutPlace = 1;  // -p sets 0
  std::int16_t showLinesWithoutDate = 1;   // -d sets 0
  std::int16_t linesPerPage = 55;          // -l val
  std::int16_t alternateSort = 0;          // -a sets 1
  std::int16_t removeIndexFiles = 0;       // -r sets 1
};

// The work file that collects the event lines of a run. Its name is kept beside the
// wildcard expansion, which passes over it.
using doswld::kWorkFileName;

struct State {
  ReportOptions options;
  char titleDate[32] = {};
  // Open and locked from the start of a run until its report is printed.
  std::unique_ptr<platform::File> workFile;
  std::int16_t pageLineCount = 4;
  // Threads that load individuals for writeEventLines besides the main thread: -1
  // lets the walk choose (none for small files or while faults are injected), 0 keeps
  // the whole walk on the main thread.
  int walkThreads = -1;
};
State& state();
ReportOptions& options();

// Resets every module's state (each state object made through platform::moduleState),
// so that a whole run can be repeated in-process. Never ends the run.
void resetAllState();

// The program: runs the whole job and returns the exit status (0, or 255 on failure).
int placedateMain(int argc, char** argv);

void printUsage(const char* programName);
// The decimal value of an -l argument: blanks and tabs skipped, optional sign, digits
// up to the first non-digit, kept in 16 bits.
std::int16_t decimalValue(const char* text);

// A column of exactly `width` bytes (out has width + 1): the text cut to width, never
// inside a UTF-8 letter (the bytes freed by such a cut become blanks), and padded with
// blanks on the right, or on the left when right-justified. For text without UTF-8
// letters across the cut this is "%-W.Ws" and "%W.Ws".
char* fitColumn(char* out, const char* text, std::size_t width, bool rightJustify);

// Walks every individual of the open index and appends its event lines to the work
// file. Returns the number of individuals walked.
std::int32_t writeEventLines(platform::File& workFile);

// Sorts the work file in place, prints the report on standard output, deletes the
// work file.
void printReport();
int compareEventLines(const void* a, const void* b);
int firstWordLength(const char* a, const char* b);
void writePageBreak(platform::File& report);

}  // namespace pd::report
