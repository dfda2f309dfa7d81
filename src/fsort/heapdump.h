// The heap report printed when a large allocation has failed, just before the program
// ends: a heading, the free room of the allocator, one line per block held, and a
// closing line. Everything goes to standard error, like every other message, so that a
// report redirected to a file holds nothing but the report.
#pragma once

namespace pd::fsort {

void heapDump(const char* moduleName, int lineNumber);

}  // namespace pd::fsort
