// The platform layer: everything the program takes from the operating system goes
// through here, so that tests can replace the clock, capture the standard streams and
// make any single call fail. One header per room; this one includes them all.
//
// Nothing in this layer ends the run except exitProcess itself: every other call tells
// its failure by its result (null, -1 or false, with errno), and its callers decide.
// A std::bad_alloc may pass through calls that build strings, vectors or streams; the
// program's entry turns one into "Unable to allocate memory. Aborting".
//
//   process.h           ending the process (ExitRequest), environment, clock
//   faults.h            fault injection and its count
//   file.h              buffered streams: descriptors, the cached stream, memory streams
//   standard_streams.h  standard output and error, error texts, closed descriptors
//   file_system.h       status, removal, renaming, directories, held private directories
//   path_names.h        where the directories of a path end, and what separates them
//   threads.h           the thread count of a stage
//   memory.h            blocks, allocation limits, the heap report
//   module_state.h      module-wide state, and its reset for tests
//   cleanup.h           what a signal removes
#pragma once

#include "platform/cleanup.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/module_state.h"
#include "platform/path_names.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "platform/threads.h"
