#pragma once

// The program's start, shared by the main functions of both systems: the cleanup on
// signals or console events, the guard of the standard descriptors, then the run.
// Tests and fuzzers call placedateMain in-process instead, without these.

namespace pd::report {

// Installs the cleanup handlers, puts the null device on closed standard descriptors
// and runs placedateMain. A closed standard output ends the start at once with
// "Unable to write the report to standard output" and "Error = 9  Bad file
// descriptor" on standard error: 255, nothing written. Otherwise placedateMain's
// status.
int programMain(int argc, char** argv);

}  // namespace pd::report
