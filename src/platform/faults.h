// Fault injection: tests make any single call of the layer fail (open, read, write,
// seek, tell, flush, close, stat, remove, rename, directory listing, temporary
// directory, lock, allocation) and count the calls they made fail.
//
// State: the list of injected faults, the allocation limits and the count of hits,
// process-wide and never destroyed (static destructors may still call the layer). It
// is set up by a test on one thread while nothing else runs; stages whose threads call
// the layer stay on one thread while faults are armed (threads.h), so the list is
// never changed by two threads at once. Nothing here ends the run.
#pragma once

#include <cstddef>
#include <string>

namespace pd::platform {

enum class Op {
  Open,
  Read,
  Write,
  Seek,
  Tell,
  Flush,
  Close,
  Stat,
  Remove,
  Rename,
  ListDir,
  MakeTempDir,
  RemoveDir,
  Lock,
  Alloc,
};

// Makes calls of `op` fail with errno `err`. Only calls whose path contains
// `pathContains` count (an empty text matches every path; calls without a path, such
// as an allocation without a name, match only an empty text). The first `skip` matching calls succeed,
// then `count` calls fail (count < 0: every later call fails).
void injectFault(Op op, int err, std::string pathContains = "", int skip = 0, int count = 1);
// Allocation requests above `maxBytes` are refused (0 lifts the limit).
void setAllocationLimit(std::size_t maxBytes);
// Requests above `maxBytes` for allocations whose name holds `whatContains` are refused
// (the limits add up; clearFaults lifts them).
void setAllocationLimit(std::size_t maxBytes, std::string whatContains);
// Removes every injected fault and the allocation limit.
void clearFaults();
// How many calls the injected faults and limits made fail since they were last cleared.
int faultsHit();
// True when an injected fault applies to this call of `op` on `path` (may be null); it
// then counts as a hit and sets errno to the fault's error. False, errno untouched,
// otherwise. Every checked call of the layer asks this first.
bool faultHits(Op op, const char* path);
// Whether any fault or an allocation limit is set up (work that would spread over
// several threads stays on one while faults are being injected).
bool faultsArmed();
// Whether an allocation of n bytes named `what` (may be null) is refused by the
// allocation limits or an injected Alloc fault; a refusal counts as a fault hit. An
// Alloc fault sets errno to its error; allocate() then sets ENOMEM all the same.
bool allocationRefused(std::size_t n, const char* what);

}  // namespace pd::platform
