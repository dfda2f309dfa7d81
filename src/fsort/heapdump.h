// The heap report printed when a large allocation has failed, just before the program
// ends: a heading, the free room of the allocator, one line per block held, and a
// closing line. Everything goes to standard error, like every other message, so that a
// report redirected to a file holds nothing but the report.
#pragma once

namespace pd::fsort {

// Prints the heap report, headed "Heap dump from <moduleName> line <lineNumber>".
// Returns nothing and never ends the run (its callers end it after); may throw
// std::bad_alloc when even the list of blocks cannot be made.
void heapDump(const char* moduleName, int lineNumber);

}  // namespace pd::fsort
