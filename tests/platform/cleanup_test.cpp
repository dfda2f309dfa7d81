// What a signal removes (the registry and its handler), the private directories a run
// holds, and the sweep that removes the ones ended runs left behind.
//
// The handler ends the process, so every case with a signal runs in a child process
// of its own (forked; it reports only through what it leaves and how it ends).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

using test::fileExists;
using test::listNames;
using test::TempDir;
using test::writeFile;

// Starts `body` in a child process with the handled signals at their default action
// and none blocked; the child ends with status 0 if `body` returns.
pid_t startChild(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    body();
    ::_exit(0);
  }
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int inChild(const std::function<void()>& body) { return waitChild(startChild(body)); }

::testing::AssertionResult endedBy(int status, int sig) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == sig) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
  return ::testing::AssertionFailure() << "exited with status " << WEXITSTATUS(status);
}

// ---------------------------------------------------------------- the handler

// What the child registers: a work file, a directory of many files (more than one
// buffer of directory entries), a registration moved to another object, one released,
// a file taken off the registry.
struct Registered {
  TempDir dir;
  std::string work = dir.file("index.$$$");
  std::string sortDir = dir.file("fsortAbCd12");
  std::string moved = dir.file(".gedhash-Moved1");
  std::string released = dir.file("released");
  std::string unregistered = dir.file("unregistered");
  Registered() {
    writeFile(work, "lines");
    std::filesystem::create_directory(sortDir);
    for (int i = 0; i < 300; ++i) {
      writeFile(sortDir + "/S" + std::to_string(i) + std::string(40, 'x') + ".TMP", "run");
    }
    std::filesystem::create_directory(moved);
    writeFile(moved + "/big.gdi", "index");
    std::filesystem::create_directory(released);
    writeFile(unregistered, "kept");
  }
  // In the child: registers everything, then installs the handler.
  void registerAll() const {
    registerForCleanup(work.c_str(), CleanupKind::File);
    registerForCleanup(work.c_str(), CleanupKind::File);  // twice: still one entry
    static CleanupRegistration sort(sortDir, CleanupKind::Directory);
    static CleanupRegistration target;
    {
      CleanupRegistration first(moved, CleanupKind::Directory);
      target = std::move(first);
    }
    static CleanupRegistration gone(released, CleanupKind::Directory);
    gone.release();
    registerForCleanup(unregistered.c_str(), CleanupKind::File);
    unregisterForCleanup(unregistered.c_str(), CleanupKind::File);
    if (installSignalCleanup() != 0) ::_exit(3);
  }
  void expectCleanedUp() const {
    EXPECT_FALSE(fileExists(work));
    EXPECT_FALSE(fileExists(sortDir));
    EXPECT_FALSE(fileExists(moved));
    EXPECT_TRUE(fileExists(released));
    EXPECT_TRUE(fileExists(unregistered));
  }
};

enum class Where { MainThread, WorkerThread, ProcessToWorker };

struct HandlerCase {
  int sig;
  Where where;
};
std::string caseName(const HandlerCase& c) {
  std::string name = c.sig == SIGINT    ? "SIGINT"
                     : c.sig == SIGTERM ? "SIGTERM"
                     : c.sig == SIGHUP  ? "SIGHUP"
                                        : "SIGPIPE";
  switch (c.where) {
    case Where::MainThread: return name + "_on_the_main_thread";
    case Where::WorkerThread: return name + "_on_a_worker_thread";
    case Where::ProcessToWorker: return name + "_to_the_process_taken_by_a_worker";
  }
  return name;
}
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << caseName(c); }

class SignalHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(SignalHandler, RemovesWhatIsRegisteredAndEndsByTheSignal) {
  const HandlerCase c = GetParam();
  Registered r;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = startChild([&] {
    r.registerAll();
    switch (c.where) {
      case Where::MainThread:
        ::raise(c.sig);
        break;
      case Where::WorkerThread:
        std::thread([&] { ::raise(c.sig); }).join();
        break;
      case Where::ProcessToWorker: {
        // Only the worker can take the signal that the parent sends to the process.
        sigset_t handled;
        sigemptyset(&handled);
        sigaddset(&handled, c.sig);
        ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
        std::thread([&] {
          ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
          const char byte = 1;
          if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
          // Sleeps rather than pause(): a sanitizer that defers signals hands them
          // over only when the thread next calls into the library.
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }).join();
        break;
      }
    }
    ::_exit(5);  // the signal did not end the process
  });
  ASSERT_GT(pid, 0);
  ::close(ready[1]);
  if (c.where == Where::ProcessToWorker) {
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(pid, c.sig);
  }
  ::close(ready[0]);
  EXPECT_TRUE(endedBy(waitChild(pid), c.sig));
  r.expectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Table, SignalHandler,
                         ::testing::Values(HandlerCase{SIGINT, Where::MainThread},
                                           HandlerCase{SIGTERM, Where::MainThread},
                                           HandlerCase{SIGHUP, Where::MainThread},
                                           HandlerCase{SIGPIPE, Where::MainThread},
                                           HandlerCase{SIGTERM, Where::WorkerThread},
                                           HandlerCase{SIGPIPE, Where::WorkerThread},
                                           HandlerCase{SIGINT, Where::ProcessToWorker},
                                           HandlerCase{SIGHUP, Where::ProcessToWorker}),
                         [](const auto& info) { return caseName(info.param); });

// A signal inherited as ignored stays ignored: the run goes on and nothing is removed.
TEST(SignalHandler, ASignalInheritedAsIgnoredStaysIgnored) {
  Registered r;
  const int status = inChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    r.registerAll();
    ::raise(SIGHUP);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fileExists(r.work));
  EXPECT_TRUE(fileExists(r.sortDir));
}

// A signal that comes while something is being made and registered waits for the end
// of the stretch: what was made in it is removed.
TEST(SignalHandler, ASignalDuringAMakingWaitsUntilWhatIsMadeIsRegistered) {
  TempDir dir;
  const std::string made = dir.file("fsortXXXXXX");
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const int status = inChild([&] {
    if (installSignalCleanup() != 0) ::_exit(3);
    {
      CleanupCreationScope creation;
      ::raise(SIGTERM);  // waits: blocked on this thread for the stretch
      std::string path = made;
      if (makeTempDirectory(&path) != 0) ::_exit(4);
      writeFile(path + "/S0.TMP", "run");
      if (!registerForCleanup(path.c_str(), CleanupKind::Directory)) ::_exit(4);
      if (::write(result[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(4);
    }
    ::_exit(5);
  });
  ::close(result[1]);
  std::string path(made.size(), '\0');
  ASSERT_EQ(::read(result[0], path.data(), path.size()), static_cast<ssize_t>(path.size()));
  ::close(result[0]);
  EXPECT_TRUE(endedBy(status, SIGTERM));
  EXPECT_FALSE(fileExists(path)) << path;
  EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{});
}

// A signal handled on one thread while another thread is making and registering
// something: the handler waits for the end of that stretch before it reads the
// registry (the maker dawdles in it, so that the handler certainly comes first).
TEST(SignalHandler, AHandlerOnAnotherThreadWaitsForAMakingToEnd) {
  TempDir dir;
  const std::string made = dir.file("fsortAbCd12");
  const int status = inChild([&] {
    if (installSignalCleanup() != 0) ::_exit(3);
    std::atomic<bool> inside{false};
    std::thread maker([&] {
      CleanupCreationScope creation;
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::filesystem::create_directory(made);
      writeFile(made + "/S0.TMP", "run");
      registerForCleanup(made.c_str(), CleanupKind::Directory);
      writeFile(dir.file("made"), "");  // the stretch got to its end
    });
    while (!inside) std::this_thread::yield();
    ::raise(SIGTERM);  // handled on this thread while the maker is inside
    maker.join();
    ::_exit(5);
  });
  EXPECT_TRUE(endedBy(status, SIGTERM));
  EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{"made"});
}

// The registry is a set of at most kMaxCleanupPaths paths of a kind; a place freed is
// taken again.
TEST(CleanupRegistry, HoldsAFixedNumberOfPathsAndTakesFreedPlacesAgain) {
  std::vector<std::string> paths;
  for (int i = 0; i < kMaxCleanupPaths; ++i) paths.push_back("/nowhere/file" + std::to_string(i));
  for (const auto& p : paths) EXPECT_TRUE(registerForCleanup(p.c_str(), CleanupKind::File)) << p;
  EXPECT_TRUE(registerForCleanup(paths[0].c_str(), CleanupKind::File)) << "already there";
  EXPECT_FALSE(registerForCleanup("/nowhere/one-more", CleanupKind::File));
  // The same path as a directory is another entry: no place for it either.
  EXPECT_FALSE(registerForCleanup(paths[0].c_str(), CleanupKind::Directory));
  unregisterForCleanup(paths[3].c_str(), CleanupKind::Directory);  // not there: nothing
  EXPECT_FALSE(registerForCleanup("/nowhere/one-more", CleanupKind::File));
  unregisterForCleanup(paths[3].c_str(), CleanupKind::File);
  {
    CleanupRegistration taken("/nowhere/one-more", CleanupKind::File);
    EXPECT_FALSE(registerForCleanup("/nowhere/another", CleanupKind::File));
  }
  EXPECT_TRUE(registerForCleanup("/nowhere/another", CleanupKind::File));
  unregisterForCleanup("/nowhere/another", CleanupKind::File);
  for (const auto& p : paths) unregisterForCleanup(p.c_str(), CleanupKind::File);
  EXPECT_FALSE(registerForCleanup("", CleanupKind::File));
}

// ---------------------------------------------------------------- held directories

bool lockedByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

struct HoldCase {
  const char* name;
  std::optional<Op> faultOp = std::nullopt;
  int err = 0;
  int count = 1;
  int result = 0;           // of makeHeldDirectory
  int resultErrno = 0;      // when it fails
  bool held = true;
  std::size_t directoriesLeft = 1;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldDirectory : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldDirectory, IsMadeHeldOrGivenUpAsTheLockAllows) {
  const HoldCase c = GetParam();
  TempDir dir;
  test::FaultScope faults;
  if (c.faultOp) injectFault(*c.faultOp, c.err, "sortAB", 0, c.count);
  std::string path = dir.file("sortABXXXXXX");
  DirectoryHold hold;
  CleanupRegistration cleanup;
  errno = 0;
  const int r = makeHeldDirectory(&path, &hold, &cleanup);
  ASSERT_EQ(r, c.result);
  EXPECT_EQ(listNames(dir.path()).size(), c.directoriesLeft);
  if (r != 0) {
    EXPECT_EQ(errno, c.resultErrno);
    return;
  }
  EXPECT_EQ(path.rfind(dir.file("sortAB"), 0), 0u);
  EXPECT_EQ(path.size(), dir.file("sortABXXXXXX").size());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(hold.held(), c.held);
  EXPECT_EQ(lockedByAnother(path), c.held);
  // A move keeps the lock; a release drops it and leaves the directory.
  DirectoryHold moved = std::move(hold);
  EXPECT_FALSE(hold.held());
  EXPECT_EQ(lockedByAnother(path), c.held);
  moved.release();
  EXPECT_FALSE(lockedByAnother(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeldDirectory,
    ::testing::Values(HoldCase{.name = "held"},
                      // Another run's sweep holds it: given up, another one made.
                      HoldCase{.name = "swept_once", .faultOp = Op::Lock, .err = EWOULDBLOCK},
                      HoldCase{.name = "swept_every_time",
                               .faultOp = Op::Lock,
                               .err = EWOULDBLOCK,
                               .count = 4,
                               .result = -1,
                               .resultErrno = EAGAIN,
                               .directoriesLeft = 0},
                      // No locks on this file system: used unheld.
                      HoldCase{.name = "no_locks", .faultOp = Op::Lock, .err = ENOLCK, .held = false},
                      HoldCase{.name = "not_made", .faultOp = Op::MakeTempDir, .err = EACCES, .result = -1,
                               .resultErrno = EACCES, .directoriesLeft = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the sweep

bool isRunFile(const char* name) {
  const std::string n = name;
  return n.size() > 5 && n[0] == 'S' && n.substr(n.size() - 4) == ".TMP";
}

// The parent directory of a sweep, and another one that links point at.
struct Sweep {
  TempDir parent;
  TempDir outside;
  Sweep() {
    writeFile(outside.file("S0.TMP"), "x");
    std::filesystem::create_directory(outside.file("inside"));
    writeFile(outside.file("inside/S0.TMP"), "x");
  }
  std::string dir(const std::string& name = "fsortAbc123") const { return parent.file(name); }
  void make(const std::string& name, const std::vector<std::string>& files) const {
    std::filesystem::create_directory(dir(name));
    for (const auto& f : files) writeFile(dir(name) + "/" + f, "x");
  }
};

struct SweepCase {
  const char* name;
  std::function<void(const Sweep&)> arrange;
  // Names left in the parent directory, and in fsortAbc123 when it stays.
  std::vector<std::string> parentAfter = {};
  std::vector<std::string> dirAfter = {};
  bool held = false;  // a live run holds fsortAbc123
  std::function<void()> fault = nullptr;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class StaleDirectories : public ::testing::TestWithParam<SweepCase> {};

TEST_P(StaleDirectories, OnlyUnheldDirectoriesOfTheProgramsOwnFilesGo) {
  const SweepCase& c = GetParam();
  Sweep s;
  c.arrange(s);
  // The lock of this test stands for the live run's.
  int holder = -1;
  if (c.held) {
    holder = ::open(s.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  }
  {
    test::FaultScope faults;
    if (c.fault) c.fault();
    removeStaleDirectories(s.parent.path() + "/", "fsort", isRunFile);
  }
  if (holder >= 0) ::close(holder);
  EXPECT_EQ(listNames(s.parent.path()), c.parentAfter);
  if (std::filesystem::is_directory(std::filesystem::symlink_status(s.dir()))) {
    EXPECT_EQ(listNames(s.dir()), c.dirAfter);
  }
  // Nothing is followed out of the parent directory.
  EXPECT_EQ(listNames(s.outside.path()), (std::vector<std::string>{"S0.TMP", "inside"}));
  EXPECT_EQ(listNames(s.outside.file("inside")), std::vector<std::string>{"S0.TMP"});
}

const std::vector<std::string> kKept = {"fsortAbc123"};

INSTANTIATE_TEST_SUITE_P(
    Table, StaleDirectories,
    ::testing::Values(
        SweepCase{.name = "left_by_an_ended_run",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP", "S1f.TMP"}); }},
        SweepCase{.name = "empty", .arrange = [](const Sweep& s) { s.make("fsortAbc123", {}); }},
        SweepCase{.name = "several_at_once",
                  .arrange =
                      [](const Sweep& s) {
                        s.make("fsortAbc123", {"S0.TMP"});
                        s.make("fsortXYZ789", {"S2.TMP"});
                        s.make("fsortQ1w2E3", {});
                      }},
        SweepCase{.name = "held_by_a_live_run",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP"}); },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP"},
                  .held = true},
        SweepCase{.name = "holding_a_file_of_another_kind",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP", "notes.txt"}); },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP", "notes.txt"}},
        SweepCase{.name = "holding_a_directory",
                  .arrange =
                      [](const Sweep& s) {
                        s.make("fsortAbc123", {"S0.TMP"});
                        std::filesystem::create_directory(s.dir() + "/S1.TMP");
                      },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP", "S1.TMP"}},
        SweepCase{.name = "holding_a_link_to_a_file",
                  .arrange =
                      [](const Sweep& s) {
                        s.make("fsortAbc123", {});
                        std::filesystem::create_symlink(s.outside.file("S0.TMP"), s.dir() + "/S0.TMP");
                      },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP"}},
        SweepCase{.name = "a_link_to_a_directory",
                  .arrange =
                      [](const Sweep& s) {
                        std::filesystem::create_directory_symlink(s.outside.file("inside"), s.dir());
                      },
                  .parentAfter = kKept},
        SweepCase{.name = "a_plain_file_of_that_name",
                  .arrange = [](const Sweep& s) { writeFile(s.dir(), ""); },
                  .parentAfter = kKept},
        SweepCase{.name = "names_not_made_from_the_template",
                  .arrange =
                      [](const Sweep& s) {
                        for (const char* n : {"fsortAbc12", "fsortAbc1234", "fsort-bc123", "Fsortabc123"}) {
                          s.make(n, {"S0.TMP"});
                        }
                      },
                  .parentAfter = {"Fsortabc123", "fsort-bc123", "fsortAbc12", "fsortAbc1234"}},
        // A sweep that fails stops there, silently.
        SweepCase{.name = "parent_cannot_be_listed",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP"}); },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP"},
                  .fault = [] { injectFault(Op::ListDir, EIO, "", 0, -1); }},
        SweepCase{.name = "cannot_be_locked",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP"}); },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP"},
                  .fault = [] { injectFault(Op::Lock, ENOLCK, "fsortAbc123"); }},
        SweepCase{.name = "a_file_cannot_be_removed",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP"}); },
                  .parentAfter = kKept,
                  .dirAfter = {"S0.TMP"},
                  .fault = [] { injectFault(Op::Remove, EACCES, "fsortAbc123/S0.TMP"); }},
        SweepCase{.name = "cannot_be_removed",
                  .arrange = [](const Sweep& s) { s.make("fsortAbc123", {"S0.TMP"}); },
                  .parentAfter = kKept,
                  .fault = [] { injectFault(Op::RemoveDir, EACCES, "fsortAbc123"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty parent name is the current directory (where index builds keep theirs).
TEST(StaleDirectories, AnEmptyParentIsTheCurrentDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.file(".gedhash-Abc123"));
  writeFile(dir.file(".gedhash-Abc123/big.gdi"), "x");
  test::ScopedCwd cwd(dir.path());
  removeStaleDirectories("", ".gedhash-", [](const char* n) { return std::string(n) == "big.gdi"; });
  EXPECT_EQ(listNames(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace pd::platform
