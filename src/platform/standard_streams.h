// The standard streams, and the messages of system errors. State: the two real
// streams over descriptors 1 and 2 (made on first use, kept until the process ends)
// and the replacements a test put in their place. None of these ends the run.
#pragma once

#include "platform/file.h"

namespace pd::platform {

// The standard streams. Standard error is unbuffered; standard output is buffered and
// flushed at exit. Tests swap them for memory writers with redirectStandardStreams.
// They never fail to be had; a failed write shows in the stream's error().
File& stdOut();
File& stdErr();
// Replaces the standard streams (null restores the real ones). Returns nothing; the
// caller keeps ownership of the replacements and must restore before they die.
void redirectStandardStreams(File* out, File* err);
// Opens the null device on each of the descriptors 0, 1 and 2 that is closed, so that no
// file the program opens takes a standard stream's number. Returns a bit mask of the
// descriptors that were closed (bit d for descriptor d), whether or not the null device
// could take their place.
int guardStandardDescriptors();
// When the stream writes to a pipe whose buffer holds fewer than `bytes`, asks the system
// for a buffer of `bytes`, so that a writer far ahead of its reader waits less often (a
// hint: nothing is reported, and nothing changes for any other stream).
void widenPipe(const File& stream, std::size_t bytes);
// "Error = %d  %s\n" with the number and its system text, on standard error. Returns
// nothing: a failed write is not reported.
void printErrorNumber(int err);
// The system's message text for an error number (never null).
const char* errorText(int err);

}  // namespace pd::platform
