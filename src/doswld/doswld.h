// Wildcard expansion of the command line: every argument holding '*' or '?' is
// replaced, at its place, by the sorted names of the matching directory entries.
#pragma once

namespace pd::doswld {

// Rewrites the argument count and vector in place (unchanged when no argument holds a
// wildcard). The new vector lives until the process ends.
void dosWld(int* argc, char*** argv);
void resetState();

}  // namespace pd::doswld
