#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

#include "fields/fields.h"
#include "fields/letters.h"
#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "report/parallel_walk.h"
#include "report/report.h"

namespace pd::report {

namespace {

// The carriage return puts each text over the last one, and the fixed column width blanks what a
// longer name left.
constexpr char kWorking[] = "\rWorking on ";
constexpr std::size_t kProgressColumns = 32;

}  // namespace

// fit.width counts display columns and fit.length bytes, so out may need more than columns + 1
// bytes. "Ann" in 5 columns, right-justified, has pad 2 and becomes "  Ann".
char* fitColumn(char* out, const char* text, std::size_t columns, bool rightJustify) {
  const std::string_view t(text);
  const fields::Fit fit = fields::fitColumns(t, columns);
  const std::size_t pad = columns - fit.width;
  if (rightJustify) {
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, t.data(), fit.length);
  } else {
    std::memcpy(out, t.data(), fit.length);
    std::memset(out + fit.length, ' ', pad);
  }
  out[pad + fit.length] = '\0';
  return out;
}

namespace {

[[noreturn]] void workFileWriteFailed(platform::File& workFile) {
  // Taken before anything is printed, since printing can change errno.
  int err = workFile.errorNumber() ? workFile.errorNumber() : errno;
  platform::stdErr().print("Unable to write temporary index file %s\n", kWorkFileName);
  platform::printErrorNumber(err);
  platform::exitProcess(-1);
}

}  // namespace

void WorkFileSink::line(const char* text, std::size_t length) {
  // A short write counts as a failure and ends the run.
  if (workFile_.write(text, length) != length) workFileWriteFailed(workFile_);
}

namespace {

// The columns an individual puts in each of its lines: the name column, cut once, and
// the record number.
struct IndividualColumns {
  fields::FittedColumn name;
  fields::RecordNumberText rin;
};

// The trimmed date and place columns of an event line and their cuts. The place column
// may be one that `places` keeps: the columns are used before the next event's.
struct EventColumns {
  char date[sizeof(gedcom::EventFields::date)];
  fields::FittedColumn dateCut;
  char placeScratch[kColumnSize];
  const char* place;
  fields::FittedColumn placeCut;

  EventColumns(const gedcom::EventFields& event, PlaceColumns& places, const PlaceColumns::Probe& probe) {
    std::size_t n = 0;
    fields::formatDateColumn(date, event, &n);
    // The trim of fields::trimTrailingBlanks, its length kept for the cut.
    while (n > 1 && date[n - 1] == ' ') date[--n] = '\0';
    dateCut = fields::fitEventColumn(date, n, fields::kDateColumns);
    place = places.column(event, probe, placeScratch, &placeCut);
  }
};

// The event line of those columns, laid out in display columns by the fields module.
void emitColumns(LineSink& sink, const char* place, const fields::FittedColumn& placeCut, const char* date,
                 const fields::FittedColumn& dateCut, char letter, const IndividualColumns& individual) {
  const ReportOptions& opt = options();
  if (opt.showLinesWithoutPlace == 0 && place[0] == '\0') return;
  if (opt.showLinesWithoutDate == 0 && date[0] == '\0') return;
  char line[fields::kEventLineMax + 1];
  const std::size_t length =
      fields::formatFittedEventLine(line, placeCut, dateCut, letter, individual.name, individual.rin);
  sink.line(line, length);
}

void emitEvent(LineSink& sink, const gedcom::EventFields& event, char letter,
               const IndividualColumns& individual, PlaceColumns& places, const PlaceColumns::Probe& probe) {
  const EventColumns columns(event, places, probe);
  emitColumns(sink, columns.place, columns.placeCut, columns.date, columns.dateCut, letter, individual);
}

// The table's slot of a place of n bytes (n > 0): a hash of its bytes, eight at a time.
std::size_t placeSlot(const char* place, std::size_t n) {
  std::uint64_t h = n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, place + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  if (i < n) {
    std::uint64_t w = 0;
    std::memcpy(&w, place + i, n - i);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  }
  h ^= h >> 32;
  return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 40) % PlaceColumns::kSlots;
}

}  // namespace

PlaceColumns::Probe PlaceColumns::probe(const gedcom::EventFields& event) {
  // formatPlaceColumn reads no more of the field than this: its bytes are the whole key.
  const std::size_t n = strnlen(event.place, std::min<std::size_t>(sizeof event.place, 256) - 1);
  if (n == 0 || n >= kTextBytes || off_) return {n, nullptr};
  if (!slots_) {
    try {
      slots_ = std::make_unique<Slot[]>(kSlots);  // every slot empty
    } catch (const std::bad_alloc&) {
      off_ = true;  // without the memory every place is formatted as it comes
      return {n, nullptr};
    }
  }
  Slot* slot = &slots_[placeSlot(event.place, n)];
  __builtin_prefetch(slot);
  return {n, slot};
}

const char* PlaceColumns::column(const gedcom::EventFields& event, const Probe& probe, char* scratch,
                                 fields::FittedColumn* cut) {
  const std::size_t n = probe.length;
  if (n == 0) {
    // An empty place has the empty column.
    scratch[0] = '\0';
    *cut = {scratch, 0, 0};
    return scratch;
  }
  Slot* slot = probe.slot;
  if (slot != nullptr && slot->placeLength == n && std::memcmp(slot->texts, event.place, n) == 0) {
    *cut = {slot->texts + n, slot->cutLength, slot->cutWidth};
    return slot->texts + n;
  }
  fields::formatPlaceColumn(scratch, event, 35);
  fields::trimTrailingBlanks(scratch);
  *cut = fields::fitEventColumn(scratch, fields::kPlaceColumns);
  if (slot == nullptr) return scratch;
  const std::size_t columnBytes = std::strlen(scratch) + 1;
  if (n + columnBytes > kTextBytes) return scratch;
  slot->placeLength = static_cast<std::uint8_t>(n);
  std::memcpy(slot->texts, event.place, n);
  std::memcpy(slot->texts + n, scratch, columnBytes);
  slot->cutLength = static_cast<std::uint8_t>(cut->length);
  slot->cutWidth = static_cast<std::uint8_t>(cut->width);
  return scratch;
}

bool MarriageColumns::find(std::int32_t mrin, const char** place, const char** date) const {
  if (!slots_ || mrin <= 0) return false;
  const Slot& slot = slots_[static_cast<std::size_t>(mrin) % kSlots];
  if (slot.mrin != mrin) return false;
  *place = slot.texts;
  *date = slot.texts + std::strlen(slot.texts) + 1;
  return true;
}

void MarriageColumns::keep(std::int32_t mrin, std::int32_t maxMrin, const char* place,
                           const char* date) {
  if (off_ || mrin <= 0 || mrin > maxMrin) return;
  const std::size_t placeBytes = std::strlen(place) + 1;
  const std::size_t dateBytes = std::strlen(date) + 1;
  if (placeBytes + dateBytes > kTextBytes) return;
  if (!slots_) {
    try {
      slots_ = std::make_unique<Slot[]>(kSlots);  // every slot empty
    } catch (const std::bad_alloc&) {
      off_ = true;  // without the memory every family is read as it comes
      return;
    }
  }
  Slot& slot = slots_[static_cast<std::size_t>(mrin) % kSlots];
  slot.mrin = mrin;
  std::memcpy(slot.texts, place, placeBytes);
  std::memcpy(slot.texts + placeBytes, date, dateBytes);
}

void walkIndividual(gedcom::RecordSource& source, std::int32_t rin, LineSink& sink,
                    WalkBuffers& buffers) {
  const ReportOptions& opt = options();
  gedcom::loadIndividual(source, rin, &buffers.individual, &buffers.spouseFamilies,
                         gedcom::IndividualParts::withoutChristeningAndBurial);
  // The places are probed first, so that their slots may come into the cache while the
  // name column is made.
  PlaceColumns::Probe birthPlace{};
  PlaceColumns::Probe deathPlace{};
  if (opt.showBirths) birthPlace = buffers.places.probe(buffers.individual.birth);
  if (opt.showDeaths) deathPlace = buffers.places.probe(buffers.individual.death);
  const IndividualColumns individual{
      fields::formatNameColumn(buffers.name, buffers.individual, 24, fields::kNameColumns),
      fields::recordNumberText(rin)};
  if (opt.showBirths) emitEvent(sink, buffers.individual.birth, 'B', individual, buffers.places, birthPlace);
  if (opt.showDeaths) emitEvent(sink, buffers.individual.death, 'D', individual, buffers.places, deathPlace);
  if (opt.showMarriages) {
    // One M line per FAMS line, in their order, so that a marriage is on the lines of
    // both spouses whatever families either of them had later; without FAMS lines the
    // empty family (mrin 0) gives one empty M line. A family that printed no message
    // is read once: the other spouse's line takes its kept columns.
    auto marriage = [&](std::int32_t mrin) {
      const char* place = nullptr;
      const char* date = nullptr;
      if (buffers.marriages.find(mrin, &place, &date)) {
        emitColumns(sink, place, fields::fitEventColumn(place, fields::kPlaceColumns), date,
                    fields::fitEventColumn(date, fields::kDateColumns), 'M', individual);
        return;
      }
      if (mrin <= 0 || mrin > gedhash::maxMrin()) {
        // The empty family: loading it reads nothing and prints nothing, and its columns
        // are empty.
        const fields::FittedColumn empty{"", 0, 0};
        emitColumns(sink, "", empty, "", empty, 'M', individual);
        return;
      }
      int unfound = 0;
      gedcom::loadFamily(source, mrin, &buffers.family, &unfound);
      const EventColumns columns(buffers.family.marriage, buffers.places,
                                 buffers.places.probe(buffers.family.marriage));
      if (unfound == 0) buffers.marriages.keep(mrin, gedhash::maxMrin(), columns.place, columns.date);
      emitColumns(sink, columns.place, columns.placeCut, columns.date, columns.dateCut, 'M', individual);
    };
    if (buffers.spouseFamilies.empty()) marriage(0);
    for (std::int32_t mrin : buffers.spouseFamilies) marriage(mrin);
  }
}

void ProgressText::offer(const char* name) {
  if (!wanted_) return;
  auto now = std::chrono::steady_clock::now();
  // At most one text per 100 ms, apart from the first, which is shown at once.
  if (shownOnce_ && now - last_ < std::chrono::milliseconds(100)) return;
  shownOnce_ = true;
  last_ = now;
  // The name column of the walk, at most kColumnSize - 1 bytes, and its padding.
  char shown[sizeof kWorking - 1 + kProgressColumns + kColumnSize];
  std::memcpy(shown, kWorking, sizeof kWorking - 1);
  const char* text = fitColumn(shown + sizeof kWorking - 1, name, kProgressColumns, true);
  platform::stdErr().writeProgress(shown, sizeof kWorking - 1 + std::strlen(text));
}

// Both ends are included; the threaded walk also calls this for a batch its workers could not
// finish.
void walkRins(std::int32_t first, std::int32_t last, platform::File& workFile,
              ProgressText& progress) {
  gedcom::RecordSource source{.gedcom = gedhash::gedcomStream(), .messages = platform::stdErr()};
  WalkBuffers buffers;
  WorkFileSink sink(workFile);
  for (std::int32_t rin = first; rin <= last; ++rin) {
    walkIndividual(source, rin, sink, buffers);
    progress.offer(buffers.name);
  }
}

std::int32_t writeEventLines(platform::File& workFile) {
  ProgressText progress;
  const std::int32_t rinMax = gedhash::rinMax();
  if (unsigned walkers = walkersFor(rinMax); walkers > 0 && gedhash::indexWhollyLoaded()) {
    // False means that no worker started and nothing was written, so the walk below can begin at
    // rin 1 without repeating lines.
    if (walkOnThreads(rinMax, walkers, workFile, progress)) return rinMax;
  }

  walkRins(1, rinMax, workFile, progress);
  return rinMax < 0 ? 0 : rinMax;
}

}  // namespace pd::report
