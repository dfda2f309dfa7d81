// Wildcard expansion of the command line.
//
// A wildcard argument is matched against the entries of its directory (the pattern up
// to and including its last directory separator or drive prefix, as the platform
// layer reads paths; the current directory when it has none). Letters
// match regardless of case, but the typed text itself is kept as it is, and names come
// back as they are stored on disk. Only regular files are returned: entries whose
// names begin with '.', directories and the program's own files never are, wherever
// they are matched. The first search decides how the pattern is read: when it finds no
// such file, or the pattern names only a directory (it ends with a separator, or is a
// drive prefix alone), the pattern is taken as a directory and
// every such file in it is wanted. The second search collects the names.
#include "doswld/doswld.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace pd::doswld {

// The expanded vector points into the areas held here; they are released only when
// the process ends, after the program is done with its arguments.
State& state() { return platform::moduleState<State>(); }

void resetState() { state() = State{}; }

namespace {

enum class Mode { Count, Store };

unsigned char foldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool sameWithoutCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (foldCase(static_cast<unsigned char>(*a)) != foldCase(static_cast<unsigned char>(*b))) {
      return false;
    }
  }
  return *a == *b;
}

// Plain matching: '*' any run of characters, '?' exactly one, letters without case.
bool globMatch(const char* name, const char* pattern, std::size_t patternLength) {
  std::size_t n = 0, p = 0;
  std::size_t starAt = std::string::npos, nameAtStar = 0;
  const std::size_t nameLength = std::strlen(name);
  while (n < nameLength) {
    if (p < patternLength && pattern[p] == '*') {
      starAt = p++;
      nameAtStar = n;
    } else if (p < patternLength &&
               (pattern[p] == '?' || foldCase(static_cast<unsigned char>(pattern[p])) ==
                                         foldCase(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      n = ++nameAtStar;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '*') ++p;
  return p == patternLength;
}

// The offset of the part of a pattern behind its directory part.
std::size_t namePartAt(const std::string& pattern) { return platform::fileNameOffset(pattern); }

// Searches the directory of `pattern` for the regular files its name part matches,
// passing over hidden names, directories and the program's own files. Returns false
// when the directory cannot be listed or nothing is left; `names` (when given)
// receives the names found.
bool findEntries(const std::string& pattern, std::vector<std::string>* names) {
  const std::size_t at = namePartAt(pattern);
  const std::string directory = pattern.substr(0, at);
  const char* wanted = pattern.c_str() + at;
  std::vector<platform::DirEntry> entries;
  if (platform::listDirectory(directory.c_str(), &entries) != 0) return false;
  bool found = false;
  for (const auto& entry : entries) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    if (!entry.isRegular || isProgramFile(entry.name.c_str())) continue;
    if (!matchesPattern(entry.name.c_str(), wanted)) continue;
    found = true;
    if (names == nullptr) break;
    names->push_back(entry.name);
  }
  return found;
}

// The directory part of the pattern: up to and including its last separator.
void setDirectoryPrefix(const std::string& pattern) {
  state().directoryPrefix = pattern.substr(0, namePartAt(pattern));
}

void countName(const char* name, bool withPrefix) {
  auto& s = state();
  const std::size_t length = std::strlen(name) + (withPrefix ? s.directoryPrefix.size() : 0);
  s.stringBytes += length + 4;
  ++s.fileCount;
}

// Writes the name (behind the prefix) where element storedCount points, and lets the
// next element point just behind it and one spare byte. A name for which the areas
// measured in the count pass have no room (the directory changed between the passes)
// is not written; the area is marked, and its check fails after the pass.
void storeName(const char* name, bool withPrefix) {
  auto& s = state();
  if (s.pointersOverrun || s.stringsOverrun) {
    ++s.storedCount;
    return;
  }
  const std::size_t slots = (s.namePointersBytes - 1) / sizeof(char*);
  if (s.storedCount + 1 >= slots) {
    s.pointersOverrun = true;
    ++s.storedCount;
    return;
  }
  const std::size_t prefixLength = withPrefix ? s.directoryPrefix.size() : 0;
  const std::size_t nameLength = std::strlen(name);
  char* at = s.namePointers[s.storedCount];
  const auto offset = static_cast<std::size_t>(at - s.nameStrings);
  if (offset + prefixLength + nameLength + 2 > s.nameStringsBytes - 1) {
    s.stringsOverrun = true;
    ++s.storedCount;
    return;
  }
  std::memcpy(at, s.directoryPrefix.data(), prefixLength);
  std::memcpy(at + prefixLength, name, nameLength);
  at[prefixLength + nameLength] = '\0';
  ++s.storedCount;
  s.namePointers[s.storedCount] = at + prefixLength + nameLength + 2;
}

// Orders the names stored from element `mark` on ascending by their bytes.
void sortNames(std::size_t mark) {
  auto& s = state();
  std::sort(s.namePointers + mark, s.namePointers + s.storedCount,
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void expandPattern(const char* pattern, Mode mode) {
  auto& s = state();
  const std::size_t mark = s.storedCount;

  std::string buffer = pattern;
  setDirectoryPrefix(buffer);
  std::size_t len = buffer.size();

  const bool namesDirectory = len > 0 && namePartAt(buffer) == len;
  if (namesDirectory || !findEntries(buffer, nullptr)) {
    if (!namesDirectory) {
      buffer += platform::directorySeparator();
      ++len;
      setDirectoryPrefix(buffer);
    }
    buffer += "*.*";
  }

  std::vector<std::string> names;
  if (!findEntries(buffer, &names)) {
    // Show the pattern as typed: without the separator appended above or its own
    // final one.
    buffer.resize(len);
    if (len > 0 && platform::isDirectorySeparator(buffer[len - 1])) buffer.pop_back();
    platform::stdErr().print("Can't find a file or directory named \"%s\"\n", buffer.c_str());
    return;
  }
  for (const auto& name : names) {
    if (mode == Mode::Count) {
      countName(name.c_str(), true);
    } else {
      storeName(name.c_str(), true);
    }
  }
  if (mode == Mode::Store && !s.pointersOverrun && !s.stringsOverrun) sortNames(mark);
}

void expandArguments(int argc, char** argv, Mode mode) {
  auto& s = state();
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i] ? argv[i] : "";
    s.directoryPrefix.clear();
    if (hasWildcard(argument)) {
      expandPattern(argument, mode);
    } else if (mode == Mode::Count) {
      countName(argument, false);
    } else {
      storeName(argument, false);
    }
  }
}

}  // namespace

bool hasWildcard(const char* text) {
  return std::strchr(text, '*') != nullptr || std::strchr(text, '?') != nullptr;
}

bool matchesPattern(const char* name, const char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (globMatch(name, pattern, length)) return true;
  // "NAME.*" also matches a NAME that has no extension at all.
  return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
         globMatch(name, pattern, length - 2);
}

bool isProgramFile(const char* name) {
  if (sameWithoutCase(name, kWorkFileName)) return true;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  return std::any_of(std::begin(kIndexExtensions), std::end(kIndexExtensions),
                     [dot](const char* extension) { return sameWithoutCase(dot + 1, extension); });
}

void dosWld(int* argc, char*** argv) {
  auto& s = state();
  s.stringBytes = 0;
  s.fileCount = 0;
  s.storedCount = 0;
  s.directoryPrefix.clear();
  s.pointersOverrun = false;
  s.stringsOverrun = false;

  bool any = false;
  for (int i = 0; i < *argc && !any; ++i) any = (*argv)[i] != nullptr && hasWildcard((*argv)[i]);
  if (!any) return;

  expandArguments(*argc, *argv, Mode::Count);

  // The new count is handed back as an int: a vector of more names cannot be handed on
  // (this also keeps the size below from overflowing).
  if (s.fileCount >= static_cast<std::size_t>(INT_MAX)) {
    platform::stdErr().print("Unable to allocate wild card buf for %zu files", s.fileCount);
    platform::exitProcess(-1);
  }
  s.namePointersBytes = sizeof(char*) * (s.fileCount + kSparePointerSlots) + 1;
  s.namePointersArea = platform::allocate(s.namePointersBytes);
  if (!s.namePointersArea) {
    platform::stdErr().print("Unable to allocate wild card buf for %zu files", s.fileCount);
    platform::exitProcess(-1);
  }
  s.nameStringsBytes = s.stringBytes + 5;
  s.nameStringsArea = platform::allocate(s.nameStringsBytes);
  if (!s.nameStringsArea) {
    platform::stdErr().print("Unable to allocate wild card buf of %zu bytes", s.stringBytes);
    platform::exitProcess(-1);
  }
  s.namePointersArea[s.namePointersBytes - 1] = kGuardByte;
  s.nameStringsArea[s.nameStringsBytes - 1] = kGuardByte;
  s.namePointers = reinterpret_cast<char**>(s.namePointersArea.get());
  s.nameStrings = reinterpret_cast<char*>(s.nameStringsArea.get());
  s.namePointers[0] = s.nameStrings;

  expandArguments(*argc, *argv, Mode::Store);

  if (s.nameStringsArea[s.nameStringsBytes - 1] != kGuardByte || s.stringsOverrun) {
    platform::stdErr().print("dosWld failed sanity check 1\n");
    platform::exitProcess(-1);
  }
  if (s.namePointersArea[s.namePointersBytes - 1] != kGuardByte || s.pointersOverrun) {
    platform::stdErr().print("dosWld failed sanity check 2\n");
    platform::exitProcess(-1);
  }
  if (s.storedCount != s.fileCount) {
    platform::stdErr().print("DosWld failed sanity check 3\n");
    platform::exitProcess(-1);
  }

  // The vector ends with a null element, as the one the program received.
  s.namePointers[s.fileCount] = nullptr;
  *argc = static_cast<int>(s.fileCount);
  *argv = s.namePointers;
}

}  // namespace pd::doswld
