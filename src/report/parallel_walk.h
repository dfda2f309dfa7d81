// The walk over the individuals that writes the event lines of the work file: the walk
// of one individual and the walk on one thread (event_lines.cpp), and the walk on
// worker threads (parallel_walk.cpp).
//
// The walk of one individual loads it and its families through a record source and
// hands its event lines to a line sink. The walk on one thread passes the shared source
// (the open index's GEDCOM stream, standard error) and the work file.
//
// The walk on threads lets worker threads load batches of individuals ahead of the main
// thread. A worker keeps what the walk on one thread would write (work-file lines and
// message bytes in their order, and the names for the progress text); the main thread
// takes the batches in rin order and replays them as the walk on one thread writes, so
// the work file, standard error and every failure stay the same. It holds only when:
//   - the open index is wholly in memory (gedhash::indexWhollyLoaded()): lookups then
//     print nothing, read no file and may run on several threads at once;
//   - each worker gives the loaders a record source of its own (a GEDCOM stream of its
//     own, a message stream in memory), so that no worker writes a file, standard error
//     or any state another thread reads;
//   - what a worker records is replayed by the main thread alone, in rin order; a batch
//     that a worker could not finish (memory) is walked by the main thread itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fields/fields.h"
#include "gedcom/records.h"
#include "platform/platform.h"

namespace pd::report {

// Room for any column the walk puts together: the name column holds at most the bytes
// of the three name fields.
constexpr std::size_t kColumnSize = 3 * gedcom::kFieldSize;

// Where the walk of one individual puts its event lines.
class LineSink {
 public:
  // Takes one event line: `length` bytes, its newline included.
  virtual void line(const char* text, std::size_t length) = 0;

 protected:
  ~LineSink() = default;
};

// The work file as a line sink. A failed write ends the run ("Unable to write temporary
// index file index.$$$" and the error number).
class WorkFileSink final : public LineSink {
 public:
  explicit WorkFileSink(platform::File& workFile) : workFile_(workFile) {}
  void line(const char* text, std::size_t length) override;

 private:
  platform::File& workFile_;
};

// The progress text "\rWorking on %32.32s" with the name column of the individual being
// walked. It is for a person watching: written only when standard error is a terminal,
// for the first individual at once and then at most ten times a second, so that a log
// file of a large run is not flooded with it. The main thread's alone.
class ProgressText {
 public:
  ProgressText() : wanted_(platform::stdErr().isTerminal()) {}
  bool wanted() const { return wanted_; }
  // Shows the individual whose name column is `name` when it is time to. A failed
  // write is not reported; never ends the run.
  void offer(const char* name);

 private:
  const bool wanted_;
  bool shownOnce_ = false;
  std::chrono::steady_clock::time_point last_;
};

// The place and date columns of the marriages a walk has loaded lately, by mrin, so
// that a family named by the FAMS lines of both spouses is mostly read once: only
// families whose load printed no message are kept (loading them again would print none
// either). The table is direct-mapped, kSlots families, each slot the latest family of
// its mrin modulo kSlots whose columns fit kTextBytes; a family not found is read again.
// Its memory is fixed (the walk's peak memory does not grow with the file), had on the
// first keep. Kept columns are the trimmed texts emitEvent puts in the line. Never
// throws: a walk that cannot get the memory keeps nothing and reads every family.
class MarriageColumns {
 public:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kTextBytes = 92;  // place and date, each with its NUL

  // The kept columns of family `mrin`, or false.
  bool find(std::int32_t mrin, const char** place, const char** date) const;
  // Keeps the columns of family `mrin` of a walk over families 1..maxMrin.
  void keep(std::int32_t mrin, std::int32_t maxMrin, const char* place, const char* date);

 private:
  struct Slot {
    std::int32_t mrin;  // 0: empty
    char texts[kTextBytes];
  };
  std::unique_ptr<Slot[]> slots_;
  bool off_ = false;
};

// The place columns of the places a walk has met lately, by the text of the place
// field: the column emitEvent puts in the line (formatPlaceColumn at 35 display columns,
// trailing blanks trimmed) and its cut to the line's place column. Places repeat from
// one event to the next far more than names or dates do. The table is direct-mapped,
// kSlots places, the latest of its slot, each with its column in kTextBytes; a place
// not found (or too long) is formatted again. Its memory is fixed, had on first use.
// Never throws: a walk that cannot get the memory formats every place.
class PlaceColumns {
 private:
  struct Slot;

 public:
  static constexpr std::size_t kSlots = 16384;
  static constexpr std::size_t kTextBytes = 124;  // the place, then its column and NUL

  // Where the table keeps a place: the field's length as formatPlaceColumn reads it,
  // and the slot for it (null when the place is not kept there).
  struct Probe {
    std::size_t length;
    Slot* slot;
  };
  // The probe of event.place. Its slot is asked into the cache at once, so that a walk
  // that probes its places before it makes its name column may find it there.
  Probe probe(const gedcom::EventFields& event);
  // The column of event.place, NUL-terminated, and its cut (fields::fitEventColumn for
  // fields::kPlaceColumns), given the place's probe (its slot may have taken another
  // place since: the slot's place is compared all the same): from the table, or made
  // in `scratch` (room for kColumnSize bytes) and kept. Valid until the next call.
  const char* column(const gedcom::EventFields& event, const Probe& probe, char* scratch,
                     fields::FittedColumn* cut);

 private:
  struct Slot {
    std::uint8_t placeLength;  // 0: empty
    std::uint8_t cutLength;
    std::uint8_t cutWidth;
    char texts[kTextBytes];
  };
  std::unique_ptr<Slot[]> slots_;
  bool off_ = false;
};

// What walking one individual after another reuses: the records, the list of spouse
// families (it grows to the longest of the file), the name column and the marriage
// columns kept, the place columns kept. `family` holds the family loaded last; a
// marriage taken from the kept columns, and the empty family (mrin 0, or one beyond
// max_mrin), load none.
struct WalkBuffers {
  gedcom::IndividualRecord individual;
  gedcom::FamilyRecord family;
  std::vector<std::int32_t> spouseFamilies;
  char name[kColumnSize];
  MarriageColumns marriages;
  PlaceColumns places;
};

// Loads individual `rin` and its families through `source` and gives `sink` its event
// lines: birth, death, and one marriage line per FAMS line (one empty one without), as
// the options allow. buffers.name receives its name column, for the progress text.
// Ends the run where the loaders end it; growing the list of spouse families may throw
// std::bad_alloc.
void walkIndividual(gedcom::RecordSource& source, std::int32_t rin, LineSink& sink,
                    WalkBuffers& buffers);

// Individuals first..last on this thread through the shared source, their lines
// straight into the work file, with the progress text. Ends the run as walkIndividual
// and WorkFileSink do.
void walkRins(std::int32_t first, std::int32_t last, platform::File& workFile,
              ProgressText& progress);

// The worker threads for a walk over rinMax individuals (0: the walk stays on the main
// thread). report::state().walkThreads when it is set (tests choose it), otherwise
// platform::threadsFor the walk: none below 8192 individuals or while faults are armed,
// else one per processor, at most eight (the main thread mostly waits for them).
// Never ends the run.
unsigned walkersFor(std::int32_t rinMax);

// Walks individuals 1..rinMax with up to `walkers` worker threads (at most eight) and
// writes their lines to the work file and their messages and progress text to standard
// error, exactly as walkRins(1, rinMax, ...) writes them. The index must be wholly in
// memory (gedhash::indexWhollyLoaded(), asserted), so that its lookups print nothing
// and only read it. Returns false, having walked and written nothing, when no worker
// could be started (no stream, no thread); true when every individual was walked. Ends
// the run where walkRins would end it, after writing what walkRins would have written
// before.
bool walkOnThreads(std::int32_t rinMax, unsigned walkers, platform::File& workFile,
                   ProgressText& progress);

}  // namespace pd::report
