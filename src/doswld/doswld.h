// Wildcard expansion of the command line: every argument holding '*' or '?' is
// replaced, at its place, by the sorted names of the matching regular files. Matched
// directories, names beginning with '.' and the program's own files (index files and
// the work file) are passed over, so that only names the run can take as GEDCOM files
// come back.
//
// The expansion runs in two passes over the arguments. The count pass only measures
// how many names there will be and how many bytes they need; the store pass writes
// them into two areas allocated once with exactly those sizes (the new argument vector
// and the strings it points to). Each area ends with the guard byte 'U', tested after
// the store pass. The areas stay allocated until the process ends. Arguments, patterns
// and names are taken whole, whatever their length, and the number of names is bound
// only by the memory for the two areas. State: the counts of the two passes and the
// two areas, which the expanded vector points into.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace pd::doswld {

// The work file every run writes its event lines into, in the current directory. The
// report module names the file by this constant, so that expansion passes over exactly
// the file the run writes.
inline constexpr const char* kWorkFileName = "index.$$$";
// Extensions of the index files a run writes beside the work file (without the dot).
inline constexpr const char* kIndexExtensions[] = {"gdi", "gdr", "gdm"};
// Guard byte written just past the used part of both areas.
constexpr unsigned char kGuardByte = 'U';
// Pointer slots of the new vector beyond one per name (the slot after the last name
// and spare ones).
constexpr std::size_t kSparePointerSlots = 6;

struct State {
  std::size_t stringBytes = 0;   // bytes measured in the count pass
  std::size_t fileCount = 0;     // names counted in the count pass
  std::size_t storedCount = 0;   // names stored in the store pass
  std::string directoryPrefix;   // directory part of the current pattern

  // The new argument vector: fileCount + kSparePointerSlots pointers, then the guard.
  platform::Block namePointersArea;
  std::size_t namePointersBytes = 0;
  char** namePointers = nullptr;
  // The names, one after another, each with its terminator and a spare byte; then the guard.
  platform::Block nameStringsArea;
  std::size_t nameStringsBytes = 0;
  char* nameStrings = nullptr;

  // Set when the store pass met a name for which its area had no room; the name is
  // then not written, and the check of that area fails.
  bool pointersOverrun = false;
  bool stringsOverrun = false;
};
// The one State (platform::moduleState). Never ends the run.
State& state();
// Releases both areas and clears the counters (for tests; the program never calls it
// after the expansion). Never ends the run.
void resetState();

// Rewrites the argument count and vector in place (unchanged when no argument holds a
// wildcard). The new vector lives until the process ends; its element *argc is null.
// A pattern that leaves no name writes "Can't find a file or directory named ..." to
// standard error (once in each pass) and the run goes on without it. Returns nothing.
// Ends the run with "Unable to allocate wild card buf ..." when an area cannot be
// allocated (also when there are more names than an argument count can hold), and with
// "dosWld failed sanity check N" when the store pass does not find what the count pass
// measured (the directory changed between them).
void dosWld(int* argc, char*** argv);

// The three tests below never end the run.
// Does the text hold '*' or '?'.
bool hasWildcard(const char* text);
// Does a directory entry name match a pattern without directory part: '*' stands for
// any run of characters, '?' for exactly one, letters match regardless of case, and a
// final ".*" also matches a name that lacks that part (so "*.*" matches every name,
// with or without a dot).
bool matchesPattern(const char* name, const char* pattern);
// Is the entry name one of the program's own files: the work file, or a name whose
// extension (after its last '.') is that of an index file. Letters compare regardless
// of case, as in matching.
bool isProgramFile(const char* name);

}  // namespace pd::doswld
