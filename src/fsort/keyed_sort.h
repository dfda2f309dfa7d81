// Stable in-memory sort of line addresses by digits: fixed-width integer keys that the
// caller derives from each line so that most lines are ordered by integer compares
// alone, and the comparator runs only where the digits leave lines tied. The result
// is exactly the order of a stable sort under the comparator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fsort/fsort.h"

namespace pd::fsort {

// Sorts lines[0..n) stably into compare's order, with digit giving the lines' digits
// (see DigitFn for what it must promise). Takes its working space (12 bytes a line,
// and up to 768 KiB a thread) from platform::allocate; returns false, with lines untouched, when it is refused.
// Up to `threads` threads share the work (0 or 1: the calling thread alone); a thread
// that cannot be started leaves its share to the others. The result does not depend on
// the number of threads. compare and digit are called concurrently and must not change
// any state. Never ends the run.
//
// With ties (n bytes), ties[i] is set to 0 where line i of the result is known to
// differ from line i - 1 (their digits differ), and to 1 where every digit of the two
// tied: lines equal byte for byte, having the same digits, are always tied.
bool digitSortLines(char** lines, std::size_t n, CompareFn compare, DigitFn digit, unsigned threads,
                    std::uint8_t* ties = nullptr);

}  // namespace pd::fsort
