#include <cerrno>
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

void emitEvent(platform::File& workFile, const gedcom::EventFields& event, char letter,
               const char* nameColumn, std::int32_t rin) {
  char date[kColumnSize];
  char place[kColumnSize];
  fields::formatDateColumn(date, event);
  fields::formatPlaceColumn(place, event, 35);
  fields::trimTrailingBlanks(place);
  fields::trimTrailingBlanks(date);
  const ReportOptions& opt = options();
  if (opt.showLinesWithoutPlace == 0 && place[0] == '\0') return;
  if (opt.showLinesWithoutDate == 0 && date[0] == '\0') return;
  // The layout of "%-34.34s %-12.12s %c %-24.24s %d\n".
  char placeField[35], dateField[13], nameField[25];
  fitColumn(placeField, place, 34, false);
  fitColumn(dateField, date, 12, false);
  fitColumn(nameField, nameColumn, 24, false);
  if (workFile.print("%s %s %c %s %d\n", placeField, dateField, letter, nameField, rin) < 0) {
    workFileWriteFailed(workFile);
  }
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
    if (opt.showBirths) emitEvent(workFile, individual.birth, 'B', name, rin);
    if (opt.showDeaths) emitEvent(workFile, individual.death, 'D', name, rin);
    if (opt.showMarriages) {
      gedcom::loadFamily(individual.spouseFamily, &family);
      emitEvent(workFile, family.marriage, 'M', name, rin);
    }
    char shown[33];
    platform::stdErr().print("\rWorking on %s", fitColumn(shown, name, 32, true));
    progress.tick();
  }
  return rin;
}

}  // namespace pd::report
