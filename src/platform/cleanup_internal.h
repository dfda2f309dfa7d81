// What the cleanup registry (cleanup.cpp, the same on every system) and the system's
// own handler (cleanup_handler.cpp, and win/cleanup_handler.cpp in its place on
// Windows) call of each other. Everything here may run inside the handler: on POSIX
// systems none of it allocates, takes a lock or writes anything but what it removes.
// (The Windows console runs its handler on a thread of its own, which interrupts no
// code: there it may allocate.)
#pragma once

namespace pd::platform::detail {

// Registry side (cleanup.cpp).
// The handler's work: the first call waits for the CleanupCreationScopes under way on
// other threads to end (two seconds at most), removes everything registered (files
// first) and returns, so that its caller ends the process. Every later call, from
// another event or signal on another thread, never returns: the first one is ending
// the process.
void cleanUpRegistered();
// The count of the CleanupCreationScopes under way, kept by their constructor and
// destructor. enterCreation never returns once a handler has begun.
void enterCreation();
void leaveCreation();

// System side (cleanup_handler.cpp).
// Removes one file (its directory entry), ignoring any failure.
void removeFileNow(const char* path);
// Waits about a millisecond.
void sleepOneMillisecond();
// Waits until the process ends.
[[noreturn]] void waitForever();

}  // namespace pd::platform::detail
