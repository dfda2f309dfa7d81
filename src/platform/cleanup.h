// What a run removes when a signal ends it.
//
// The run registers what it makes while that exists: the work file once it holds its
// lock on it, the sort's private directory, the index build's private directory.
// SIGINT, SIGTERM, SIGHUP and SIGPIPE, once the program's entry has installed the
// handler (installSignalCleanup), remove everything registered and then end the
// process by the same signal, with its default action, so that the parent sees the
// process killed by that signal. On Windows the console's control events (Ctrl-C,
// Ctrl-Break, the console's closing, logoff and shutdown) take the signals' place: the
// handler removes the same, and the process ends with status 0xC000013A, as a console
// ends a program it interrupts.
//
// The handler runs on whichever thread the signal lands on (the walk and the sort have
// worker threads): it allocates nothing, takes no lock and writes nothing, and uses
// only async-signal-safe system calls. Registered paths are published to it as
// complete C strings through atomics. The cleanup runs once: a second handled signal
// that comes while it runs (on another thread) waits there until the first one ends
// the process.
//
// Registering is harmless without the handler: in-process runs (tests, fuzzers) call
// the program's main function without it, and nothing ever reads the registry then.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

namespace pd::platform {

enum class CleanupKind {
  File,       // unlinked
  Directory,  // its entries (plain files) unlinked, then the directory removed
};

// At most this many paths are registered at a time (a run registers three at most).
inline constexpr int kMaxCleanupPaths = 16;

// Registers `path` for removal when a handled signal ends the run. A relative path is
// taken from the current directory at the moment of the signal (the program never
// changes its directory). Registering a path of the same kind again changes nothing.
// Returns false when the path is not registered (every place taken, or memory short):
// it is then not removed on a signal. Registered after a handler has read the registry
// (outside a CleanupCreationScope), a path is not removed either. Never ends the run.
bool registerForCleanup(const char* path, CleanupKind kind);
// Takes `path` of that kind off the registry; nothing when it is not there. The copy
// of the path is freed unless the cleanup has begun (a handler may be reading it then;
// the process is ending anyway). Returns nothing; never ends the run.
void unregisterForCleanup(const char* path, CleanupKind kind);

// One registration for the life of the object (movable, not copyable); release() ends
// it earlier. The constructor registers as registerForCleanup does: when that fails the
// object holds nothing and the path is not removed on a signal. Never ends the run.
class CleanupRegistration {
 public:
  CleanupRegistration() = default;
  CleanupRegistration(std::string path, CleanupKind kind);
  ~CleanupRegistration() { release(); }
  CleanupRegistration(CleanupRegistration&& other) noexcept;
  CleanupRegistration& operator=(CleanupRegistration&& other) noexcept;
  CleanupRegistration(const CleanupRegistration&) = delete;
  CleanupRegistration& operator=(const CleanupRegistration&) = delete;
  void release();

 private:
  std::string path_;
  CleanupKind kind_ = CleanupKind::File;
  bool registered_ = false;
};

// A short stretch of code on one thread that makes something and registers it: while
// it lasts the handled signals wait on the calling thread, and a handler running on
// another thread waits for its end (two seconds at most) before it reads the registry.
// So nothing made and registered in it can be left behind by a signal that comes in
// between. Once a handler has begun, a new stretch does not start: the calling thread
// waits there for the process to end. Not nested; never ends the run.
class CleanupCreationScope {
 public:
  CleanupCreationScope();
  ~CleanupCreationScope();
  CleanupCreationScope(const CleanupCreationScope&) = delete;
  CleanupCreationScope& operator=(const CleanupCreationScope&) = delete;

 private:
#ifndef _WIN32
  sigset_t savedMask_;  // the thread's signal mask before the stretch
#endif
};

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows, the
// console control handler, for the console's events). A signal that the
// process inherited as ignored stays ignored (a run started under nohup, or in the
// background of a shell that ignores SIGINT there, goes on as before). Called once, by
// the program's entry; in-process runs never install it. Returns 0, or -1 with errno
// when the system refuses a handler (the run goes on without it). Never ends the run.
int installSignalCleanup();

namespace detail {
// Unlinks the entries of a directory (not following a link to it) and removes it; async-
// signal-safe and allocation-free, so the signal handler and a run out of memory can
// both use it. 0, or -1 with errno. No fault injection: platform::emptyAndRemoveDirectory
// is the checked entry for ordinary code.
int emptyAndRemoveDirectoryNow(const char* path);
#ifdef _WIN32
// Hands `event` (a CTRL_..._EVENT code) to the console control handler that
// installSignalCleanup installs, on the calling thread, as the console does on a thread
// of its own: for Ctrl-C, Ctrl-Break, the console's closing, logoff and shutdown it
// removes what is registered and ends the process with status 0xC000013A
// (STATUS_CONTROL_C_EXIT), never returning; any other event it leaves to the next
// handler (it returns false and does nothing). For the events that no process can send
// to another on demand (the console's closing, logoff, shutdown).
bool handleConsoleEvent(unsigned long event);
#endif
}  // namespace detail

}  // namespace pd::platform
