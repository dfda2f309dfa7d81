// The option scanner: walks the leading option arguments one letter per call, in the
// classic getopt manner (never reorders the vector, stops at the first argument that
// is not an option, prints its own diagnostics on standard error). State: where the
// scan stands (GetoptState). Nothing here ends the run.
#pragma once

namespace pd::report {

struct GetoptState {
  int optind = 1;           // argument being scanned; afterwards the first non-option
  int optionCharIndex = 1;  // position of the next letter inside argument optind
  char* optarg = nullptr;   // argument of the last option that takes one
  int optopt = 0;           // last option character examined (sign-extended byte)
  int opterr = 1;           // diagnostics are written while non-zero
};
// The one GetoptState (platform::moduleState); resetGetopt starts the scan again.
GetoptState& getoptState();
void resetGetopt();

// The option letter, '?' for an unknown letter, ':' or a missing argument, -1 when the
// options are over (at "--", which it passes, or at the first argument that does not
// start with '-' or is "-" alone). A letter followed by ':' in optionString takes an
// argument (the rest of its word, or the next word) into optarg. Unknown letters and
// missing arguments are reported on standard error ("%s: illegal option -- %c",
// "%s: option requires an argument -- %c") while opterr is set.
int getopt(int argc, char* const* argv, const char* optionString);

}  // namespace pd::report
