// Wildcard expansion of the command line: every argument holding '*' or '?' is
// replaced, at its place, by the sorted names of the matching directory entries.
//
// The expansion runs in two passes over the arguments. The count pass only measures
// how many names there will be and how many bytes they need; the store pass writes
// them into two areas allocated once with exactly those sizes (the new argument vector
// and the strings it points to). Each area ends with the guard byte 'U', tested after
// the store pass. The areas stay allocated until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace pd::doswld {

// Each argument is looked at through a buffer of 80 characters and a terminator; a
// longer argument is treated (and, when kept, stored) as its first 80 characters.
constexpr std::size_t kArgumentChars = 80;
// The pattern buffer holds an argument and the text appended to it ("/" and "*.*").
constexpr std::size_t kPatternBufferSize = kArgumentChars + 4 + 1;
// The string space of the expanded names is capped at this many bytes.
constexpr std::uint32_t kMaxStringBytes = 64000;
// Guard byte written just past the used part of both areas.
constexpr unsigned char kGuardByte = 'U';
// Pointer slots of the new vector beyond one per name (the slot after the last name
// and spare ones).
constexpr std::size_t kSparePointerSlots = 6;

struct State {
  std::uint32_t stringBytes = 0;   // bytes measured in the count pass
  std::uint16_t fileCount = 0;     // names counted in the count pass
  std::uint16_t storedCount = 0;   // names stored in the store pass
  char directoryPrefix[kPatternBufferSize] = {};  // directory part of the current pattern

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
State& state();
// Releases both areas and clears the counters (for tests; the program never calls it
// after the expansion).
void resetState();

// Rewrites the argument count and vector in place (unchanged when no argument holds a
// wildcard). The new vector lives until the process ends; its element *argc is null.
// Fatal conditions end the process with status -1.
void dosWld(int* argc, char*** argv);

// Does the text hold '*' or '?'.
bool hasWildcard(const char* text);
// Does a directory entry name match a pattern without directory part: '*' stands for
// any run of characters, '?' for exactly one, letters match regardless of case, and a
// final ".*" also matches a name that lacks that part (so "*.*" matches every name,
// with or without a dot).
bool matchesPattern(const char* name, const char* pattern);

}  // namespace pd::doswld
