/*
 * Scans option letters, one per getopt call, keeping its place between calls in a GetoptState.
 * optind names the word and optionCharIndex the letter in it; a finished word moves optind on and
 * sets optionCharIndex back to 1. That reset matters because the tests for the end of the options
 * run only at index 1.
 */
#include "report/options.h"

#include <cstring>

#include "platform/platform.h"

namespace pd::report {

GetoptState& getoptState() { return platform::moduleState<GetoptState>(); }

void resetGetopt() { getoptState() = GetoptState{}; }

namespace {
// Program name, the text, then the letter and a newline, each written straight to the
// unbuffered standard error.
void diagnostic(const char* programName, const char* text, char letter) {
  auto& err = platform::stdErr();
  err.putText(programName);
  err.putText(text);
  char tail[2] = {letter, '\n'};
  err.write(tail, 2);
}
}  // namespace

int getopt(int argc, char* const* argv, const char* optionString) {
  auto& s = getoptState();
  if (s.optionCharIndex == 1) {
    if (s.optind >= argc || argv[s.optind][0] != '-' || argv[s.optind][1] == '\0') return -1;
    if (std::strcmp(argv[s.optind], "--") == 0) {
      ++s.optind;
      return -1;
    }
  }
  const char* arg = argv[s.optind];
  char letter = arg[s.optionCharIndex];
  s.optopt = static_cast<signed char>(letter);
  // strchr would find the terminator of optionString for a zero letter, so that case is ruled out
  // first.
  const char* inString = letter == '\0' ? nullptr : std::strchr(optionString, letter);
  if (letter == ':' || inString == nullptr) {
    if (s.opterr) diagnostic(argv[0], ": illegal option -- ", letter);
    ++s.optionCharIndex;
    if (arg[s.optionCharIndex] == '\0') {
      ++s.optind;
      s.optionCharIndex = 1;
    }
    return '?';
  }
  // With "o:", "-ofile" gives "file" and "-o file" takes the next word.
  if (inString[1] == ':') {
    if (arg[s.optionCharIndex + 1] != '\0') {
      s.optarg = const_cast<char*>(&arg[s.optionCharIndex + 1]);
      ++s.optind;
    } else {
      ++s.optind;
      if (s.optind >= argc) {
        if (s.opterr) diagnostic(argv[0], ": option requires an argument -- ", letter);
        s.optionCharIndex = 1;
        return '?';
      }
      s.optarg = argv[s.optind];
      ++s.optind;
    }
    s.optionCharIndex = 1;
    return static_cast<unsigned char>(letter);
  }
  ++s.optionCharIndex;
  // For "-ab" the first call leaves the index at 2, and the second ends the word.
  if (arg[s.optionCharIndex] == '\0') {
    s.optionCharIndex = 1;
    ++s.optind;
  }
  s.optarg = nullptr;
  return static_cast<unsigned char>(letter);
}

}  // namespace pd::report
