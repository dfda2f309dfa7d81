// The report driver: the command line, the run sequence, the event lines of the work
// file and the sorted, paginated "Place Date Report". State: the options of the run,
// the title date, the work file and the page's line count (State below). Every way a
// run ends comes back to placedateMain, which turns it into the exit status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "doswld/doswld.h"
#include "fields/fields.h"
#include "fsort/fsort.h"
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
  // The thread that writes the report's lines out while the sort hands on the next
  // ones: -1 lets the run choose (none on one processor or while faults are injected),
  // 0 writes them from the sort's thread, 1 on a thread of their own; that thread takes
  // the lines in blocks of printBlockBytes (or of the longest event line and a page
  // header, if more).
  int printThreads = -1;
  std::size_t printBlockBytes = std::size_t{1} << 20;
  // Without that thread, the lines are collected a buffer of standard output's worth
  // at a time and written in one go, unless faults are injected or this is set: then
  // every page header and every line is a write of its own (the writes that reach the
  // output are the same either way).
  bool printEachLine = false;
};
// The one State (platform::moduleState) and its options. Never end the run.
State& state();
ReportOptions& options();

// Resets every module's state (each state object made through platform::moduleState),
// so that a whole run can be repeated in-process. Never ends the run.
void resetAllState();

// The program: runs the whole job and returns the exit status (0, or 255 on failure).
// It is where the run ends: it catches the ExitRequest of every fatal condition, and a
// std::bad_alloc ("Unable to allocate memory. Aborting", after removing the sort's
// files, the open index and the work file). Whatever ended the run, it flushes
// standard output; a failure there makes a clean run fail too ("Unable to write the
// report to standard output" and the error number). Never throws.
int placedateMain(int argc, char** argv);

// The usage text on standard output, with the current lines per page. Never ends the
// run (the caller ends it).
void printUsage(const char* programName);
// The decimal value of an -l argument: blanks and tabs skipped, optional sign, digits
// up to the first non-digit, kept in 16 bits (0 without digits). Never ends the run.
std::int16_t decimalValue(const char* text);

// A column of exactly `columns` display columns (fields/letters.h), written to out and
// returned: the longest prefix of whole letters of text that fits (a letter that would
// cross the edge is left out), padded with blanks on the right, or on the left when
// right-justified. out has room for columns + strlen(text) + 1 bytes. For ASCII text
// this is "%-W.Ws" and "%W.Ws". Never ends the run.
char* fitColumn(char* out, const char* text, std::size_t columns, bool rightJustify);

// Walks every individual of the open index and appends its event lines to the work
// file, on worker threads when the walk may use them (walkersFor, walkOnThreads), on
// this thread otherwise. Returns the number of individuals walked (rin_max). Ends the
// run where walkRins ends it: a failed write of the work file, a record the loaders
// cannot find.
std::int32_t writeEventLines(platform::File& workFile);

// Sorts the work file (duplicate lines dropped), prints the report on standard output,
// deletes the work file and takes it off the signal cleanup. Lines that fit in memory
// are printed from there and the work file is never rewritten; otherwise it is sorted
// in place and read back. Ends the
// run where the sort ends it (its own message), and with "Unable to open %s to read
// the sorted lines\n", "Unable to read %s\n" or "Unable to write the report to
// standard output\n", each with the error number; a short report is never passed off
// as the whole one.
void printReport();
// The order of two event lines, given as the addresses of their addresses (the sort's
// comparator): the whole lines without regard to the case of 'A' to 'Z', or with -a
// first the place column (the bytes of the first 34 display columns), then the first
// word of the name column (from display column 50 on; a line too short to reach it
// first), then the whole lines. Negative, 0 or positive. Only reads the
// options, so the sort's threads may call it at once; never ends the run.
int compareEventLines(const void* a, const void* b);
// The digits of compareEventLines (see fsort::DigitFn), in the order the options choose.
// Only reads the options, so the sort's threads may call it at once; never ends the run.
bool eventLineDigit(const char* line, unsigned depth, std::uint64_t first, std::uint64_t* digit);
// The length of the shorter of the first words (up to a blank) of a and b, plus one.
// Never ends the run.
int firstWordLength(const char* a, const char* b);
// Writes the page break (a form feed) on `report`; a failure shows in its error().
// Never ends the run.
void writePageBreak(platform::File& report);

// The lines of the sorted work file exactly as fields::readTextLine with a buffer of
// kReportLine bytes gives them (pieces of at most kReportLine - 1 bytes, CR LF read as
// a newline, the text cut at a NUL), read a block at a time. The common line (a
// newline within reach, no CR or NUL before it) is handed out where it lies in the
// block; any other goes through the byte-by-byte reading that readTextLine does. The
// stream is read at the same points of its bytes as readTextLine would read it: a
// block that comes short (a read refused, or the end) ends the line there, as it
// ends readTextLine's. kReportLine holds the longest event line and its terminator, so
// that no event line is read in pieces.
constexpr std::size_t kReportLine = fields::kEventLineMax + 1;
class SortedLineReader {
 public:
  explicit SortedLineReader(platform::File& in) : in_(in) {}
  // The next line: its text and length, the text followed in memory by a newline and
  // valid until the next call. False where readTextLine gives null (the stream's
  // error() tells a failed read from the end). Never ends the run.
  bool next(const char** text, std::size_t* length);

 private:
  int nextByte();  // -1 where readTextLine's stream has no byte
  int peekByte();
  bool refill();
  bool slowNext(const char** text, std::size_t* length);

  platform::File& in_;
  std::array<char, 64 * 1024> block_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool shortBlock_ = false;
  std::array<char, kReportLine + 1> line_;
};

}  // namespace pd::report
