#include <cerrno>
#include <cstring>

#include "fields/fields.h"
#include "fsort/fsort.h"
#include "report/report.h"

namespace pd::report {

namespace {

constexpr const char* kDashLine = "------------------------------------------------------";
constexpr std::size_t kPlaceWidth = 34;
constexpr std::size_t kNameStart = 50;

inline unsigned foldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32u : c; }

// Compares at most `limit` characters without regard to the case of 'A' to 'Z'; a
// text that ends first sorts first.
int compareFolded(const char* a, const char* b, std::size_t limit) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < limit; ++i) {
    unsigned cx = foldCase(x[i]);
    unsigned cy = foldCase(y[i]);
    if (cx != cy) return cx < cy ? -1 : 1;
    if (cx == 0) return 0;
  }
  return 0;
}

constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

void writeColumnHeader(platform::File& out) {
  out.print("%-34.34s %-12.12s E %-24.24s %-4.4s\n", "Place", "Date", "Name", "Rin");
  out.print("%-34.34s %-12.12s - %-24.24s %-4.4s\n", kDashLine, kDashLine, kDashLine, kDashLine);
}

[[noreturn]] void reportWriteFailed() {
  int err = platform::stdOut().errorNumber() ? platform::stdOut().errorNumber() : errno;
  platform::stdErr().print("Unable to write the report to standard output\n");
  platform::printErrorNumber(err);
  platform::exitProcess(-1);
}

}  // namespace

int firstWordLength(const char* a, const char* b) {
  std::size_t la = std::strcspn(a, " ");
  std::size_t lb = std::strcspn(b, " ");
  return static_cast<int>((la < lb ? la : lb) + 1);
}

int compareEventLines(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  if (options().alternateSort) {
    int r = compareFolded(x, y, kPlaceWidth);
    if (r != 0) return r;
    // The name columns start at position 50; a line too short to have one is
    // ordered by the whole line.
    if (strnlen(x, kNameStart) == kNameStart && strnlen(y, kNameStart) == kNameStart) {
      auto n = static_cast<std::size_t>(firstWordLength(x + kNameStart, y + kNameStart));
      r = compareFolded(x + kNameStart, y + kNameStart, n);
      if (r != 0) return r;
    }
  }
  return compareFolded(x, y, kWhole);
}

void writePageBreak(platform::File& report) { report.print("%c", 12); }

void printReport() {
  fsort::SortParams params;
  fsort::initSortParams(&params);
  std::snprintf(params.inFile, sizeof params.inFile, "%s", kWorkFileName);
  std::snprintf(params.outFile, sizeof params.outFile, "%s", kWorkFileName);
  params.unique = 1;
  params.compare = compareEventLines;
  fsort::switches().deleteTmpFiles = 1;
  int result = fsort::sortFile(&params);
  if (result != 0) {
    platform::stdErr().print("Sort failed.\n");
    platform::stdErr().print("error %d = %s\n", result, platform::errorText(result));
    platform::exitProcess(-1);
  }

  auto& out = platform::stdOut();
  state().pageLineCount = 4;
  auto sorted = platform::File::open(kWorkFileName, "r");
  if (!sorted) {
    int err = errno;
    platform::stdErr().print("Unable to open %s to read the sorted lines\n", kWorkFileName);
    platform::printErrorNumber(err);
    platform::exitProcess(-1);
  }

  char title[64];
  int len = std::snprintf(title, sizeof title, "Place Date Report %s", state().titleDate);
  for (int blanks = 39 - len / 2; blanks > 0; --blanks) out.putByte(' ');
  out.print("%s\n", title);
  out.print("The Event letter between the Date and Name field are B M or D, which stand\n");
  out.print("for Born, Married or Died.\n");
  writeColumnHeader(out);

  const std::int16_t linesPerPage = options().linesPerPage;
  char line[256];
  while (fields::readTextLine(line, sizeof line, *sorted) != nullptr) {
    ++state().pageLineCount;
    if (state().pageLineCount >= linesPerPage) {
      writePageBreak(out);
      writeColumnHeader(out);
      state().pageLineCount = 2;
    }
    out.print("%s\n", line);
    if (out.error()) reportWriteFailed();
  }
  if (sorted->error()) {
    // A short report is never passed off as the whole one.
    platform::stdErr().print("Unable to read %s\n", kWorkFileName);
    platform::printErrorNumber(sorted->errorNumber());
    platform::exitProcess(-1);
  }
  writePageBreak(out);
  if (out.flush() != 0 || out.error()) reportWriteFailed();
  sorted->close();
  fields::deleteFile(kWorkFileName);
}

}  // namespace pd::report
