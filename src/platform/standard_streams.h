// The standard streams, and the messages of system errors.
#pragma once

#include "platform/file.h"

namespace pd::platform {

// The standard streams. Standard error is unbuffered; standard output is buffered and
// flushed at exit. Tests swap them for memory writers with redirectStandardStreams.
File& stdOut();
File& stdErr();
// Replaces the standard streams (null restores the real ones). Returns nothing; the
// caller keeps ownership of the replacements and must restore before they die.
void redirectStandardStreams(File* out, File* err);
// Opens the null device on each of the descriptors 0, 1 and 2 that is closed, so that no
// file the program opens takes a standard stream's number. Returns a bit mask of the
// descriptors that were closed (bit d for descriptor d).
int guardStandardDescriptors();
// "Error = %d  %s\n" with the number and its system text, on standard error.
void printErrorNumber(int err);
// The system's message text for an error number.
const char* errorText(int err);

}  // namespace pd::platform
