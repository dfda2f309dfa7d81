#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "fields/fields.h"
#include "fields/utf8.h"
#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "report/report.h"

namespace pd::report {

namespace {

constexpr int kColumnSize = 256;
constexpr char kWorking[] = "\rWorking on ";

}  // namespace

char* fitColumn(char* out, const char* text, std::size_t width, bool rightJustify) {
  std::size_t length = strnlen(text, width + 4);
  std::size_t n = fields::utf8SafeCut(text, length, width);
  std::size_t pad = width - n;
  if (rightJustify) {
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, n);
  } else {
    std::memcpy(out, text, n);
    std::memset(out + n, ' ', pad);
  }
  out[width] = '\0';
  return out;
}

namespace {

[[noreturn]] void workFileWriteFailed(platform::File& workFile) {
  int err = workFile.errorNumber() ? workFile.errorNumber() : errno;
  platform::stdErr().print("Unable to write temporary index file %s\n", kWorkFileName);
  platform::printErrorNumber(err);
  platform::exitProcess(-1);
}

// The line "%-34.34s %-12.12s %c %-24.24s %d\n", put together in place: the three
// columns at their fixed positions, the rin in decimal behind them.
constexpr std::size_t kNameAt = 50;
constexpr std::size_t kRinAt = 75;

void emitEvent(platform::File& workFile, const gedcom::EventFields& event, char letter,
               const char* nameField, std::int32_t rin) {
  char date[kColumnSize];
  char place[kColumnSize];
  fields::formatDateColumn(date, event);
  fields::formatPlaceColumn(place, event, 35);
  fields::trimTrailingBlanks(place);
  fields::trimTrailingBlanks(date);
  const ReportOptions& opt = options();
  if (opt.showLinesWithoutPlace == 0 && place[0] == '\0') return;
  if (opt.showLinesWithoutDate == 0 && date[0] == '\0') return;
  char line[kRinAt + 16];
  fitColumn(line, place, 34, false);
  line[34] = ' ';
  fitColumn(line + 35, date, 12, false);
  line[47] = ' ';
  line[48] = letter;
  line[49] = ' ';
  std::memcpy(line + kNameAt, nameField, 24);
  line[74] = ' ';
  char* end = std::to_chars(line + kRinAt, line + sizeof line - 1, rin).ptr;
  *end++ = '\n';
  const auto length = static_cast<std::size_t>(end - line);
  if (workFile.write(line, length) != length) workFileWriteFailed(workFile);
}

// The progress text of every individual goes to standard error through its buffer,
// which is written out at least every tenth of a second (and whenever it fills), so
// that a terminal still shows the walk while a million individuals cost no million
// system calls. Standard error keeps its order: every other message goes through the
// same buffer.
class ProgressBuffering {
 public:
  ProgressBuffering() { platform::stdErr().setUnbuffered(false); }
  ~ProgressBuffering() {
    platform::stdErr().flush();
    platform::stdErr().setUnbuffered(true);
  }
  void tick() {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(100)) {
      platform::stdErr().flush();
      last_ = now;
    }
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

std::int32_t writeEventLines(platform::File& workFile) {
  gedcom::IndividualRecord individual;
  gedcom::FamilyRecord family;
  char name[kColumnSize];
  const ReportOptions& opt = options();
  ProgressBuffering progress;

  std::int32_t rin = 0;
  while (rin < gedhash::state().rin_max) {
    ++rin;
    gedcom::loadIndividual(rin, &individual);
    fields::formatNameColumn(name, individual, 24);
    char nameField[25];
    fitColumn(nameField, name, 24, false);
    if (opt.showBirths) emitEvent(workFile, individual.birth, 'B', nameField, rin);
    if (opt.showDeaths) emitEvent(workFile, individual.death, 'D', nameField, rin);
    if (opt.showMarriages) {
      gedcom::loadFamily(individual.spouseFamily, &family);
      emitEvent(workFile, family.marriage, 'M', nameField, rin);
    }
    // "\rWorking on %32.32s" with the name column.
    char shown[sizeof kWorking - 1 + 33];
    std::memcpy(shown, kWorking, sizeof kWorking - 1);
    fitColumn(shown + sizeof kWorking - 1, name, 32, true);
    platform::stdErr().write(shown, sizeof shown - 1);
    progress.tick();
  }
  return rin;
}

}  // namespace pd::report
