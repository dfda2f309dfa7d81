// Runs ended by a signal. SIGINT, SIGTERM or SIGHUP in any phase of a run (the index
// build, the walk, the sort, the printing) and SIGPIPE from a standard output closed
// by its reader: the process ends by that signal, and it leaves nothing it made
// (the work file, the index build's private directory, the sort's private directory)
// in the current directory or in TMP; the next run prints the clean report. After a
// SIGKILL, which no handler sees, the next run removes what the killed one left.
//
// Each run is caught in its phase by watching what it makes, stopped there (SIGSTOP),
// checked again while it stands still, and only then sent the signal: the phase of
// every row is certain, however loaded the machine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace pd::test {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough that each phase lasts a good many milliseconds, and that the report is
// far beyond what a pipe holds.
const std::string& bigGedcom() {
  static const std::string gedcom = coupleGedcom(30000);
  return gedcom;
}

// The directories of one run: the current directory with the GEDCOM file, TMP, and a
// third one for its standard error (kept out of both).
struct Scene {
  TempDir cwd, tmp, side;
  Scene() { writeFile(cwd.file("big.ged"), bigGedcom()); }
  std::string errFile() const { return side.file("err.txt"); }
  ProcessOptions options() const {
    ProcessOptions po;
    po.cwd = cwd.path();
    po.env["TMP"] = tmp.path();
    return po;
  }
};

// What a clean run prints.
const std::string& cleanReport() {
  static const std::string report = [] {
    Scene s;
    ProcessResult r = runProcess({placedateBinary(), "big.ged"}, s.options());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }();
  return report;
}

// The program running in a scene; standard output is the pipe `out`, which the test
// reads or leaves unread (the run then waits in its first write beyond the pipe's
// room), standard error a file. A run still going at the end of the scope is killed.
struct Running {
  pid_t pid = -1;
  int out = -1;
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
    if (out >= 0) ::close(out);
  }
  // Waits for the end of the run; its wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Starts the program with the four handled signals at their default action and none
// blocked, whatever the test process inherited (ctest may ignore SIGPIPE), so that the
// program installs its handlers.
void start(const Scene& s, Running* run) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string bin = placedateBinary();
  std::string file = "big.ged";
  std::vector<std::string> env = {"TMP=" + s.tmp.path()};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (var.rfind("TMP=", 0) == 0 || var.rfind("tmp=", 0) == 0 || var.rfind("TEMP=", 0) == 0 ||
        var.rfind("temp=", 0) == 0) {
      continue;
    }
    env.push_back(var);
  }
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  char* argv[] = {bin.data(), file.data(), nullptr};
  const std::string cwd = s.cwd.path();
  const std::string err = s.errFile();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || errFd < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(fds[1], 1);
    ::dup2(errFd, 2);
    ::execve(argv[0], argv, envp.data());
    _exit(127);
  }
  ::close(fds[1]);
  run->pid = pid;
  run->out = fds[0];
}

bool anyStartingWith(const std::string& dir, const std::string& prefix) {
  for (const auto& n : listNames(dir)) {
    if (n.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Whether the file ends with `text`.
bool endsWith(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string tail(text.size(), '\0');
  struct stat st;
  bool match = ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(text.size()) &&
               ::pread(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(text.size())) ==
                   static_cast<ssize_t>(text.size()) &&
               tail == text;
  ::close(fd);
  return match;
}

enum class Phase { Build, Walk, Sort, Print };

const char* phaseName(Phase p) {
  switch (p) {
    case Phase::Build: return "build";
    case Phase::Walk: return "walk";
    case Phase::Sort: return "sort";
    case Phase::Print: return "print";
  }
  return "?";
}

// What shows that a run is in the phase.
bool inPhase(Phase p, const Scene& s, const Running& run) {
  switch (p) {
    case Phase::Build:
      // The private directory is there and no index file has been moved into place.
      return anyStartingWith(s.cwd.path(), ".gedhash-") && !fileExists(s.cwd.file("big.gdr"));
    case Phase::Walk:
      // The work file grows; the sort has not been announced.
      return sizeOf(s.cwd.file("index.$$$")) > 0 && listNames(s.tmp.path()).empty() &&
             !endsWith(s.errFile(), "Sorting index file\n");
    case Phase::Sort:
      return anyStartingWith(s.tmp.path(), "fsort");
    case Phase::Print: {
      struct pollfd ready = {run.out, POLLIN, 0};
      return ::poll(&ready, 1, 0) == 1;
    }
  }
  return false;
}

// Watches the run until it is in the phase and stops it there. True when it stands
// stopped in the phase; false when it got past the phase first, or ended (it then
// goes on, or is gone).
bool stopIn(Phase p, const Scene& s, Running& run) {
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    int status;
    if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
      run.pid = -1;
      return false;
    }
    if (inPhase(p, s, run)) {
      ::kill(run.pid, SIGSTOP);
      if (::waitpid(run.pid, &status, WUNTRACED) != run.pid) return false;
      if (!WIFSTOPPED(status)) {
        run.pid = -1;
        return false;
      }
      if (inPhase(p, s, run)) return true;
      ::kill(run.pid, SIGCONT);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Starts a run in a fresh scene and stops it in the phase, a few fresh runs at most
// (a run that got past the phase is dropped with its scene).
bool stoppedRun(Phase p, std::unique_ptr<Scene>* scene, std::unique_ptr<Running>* run) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    run->reset();
    *scene = std::make_unique<Scene>();
    *run = std::make_unique<Running>();
    start(**scene, run->get());
    if ((*run)->pid < 0) return false;
    if (stopIn(p, **scene, **run)) return true;
  }
  return false;
}

// Names the run leaves in its directory once the index build is over.
const std::vector<std::string> kWithIndex = {"big.gdi", "big.gdm", "big.gdr", "big.ged"};

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGKILL: return "SIGKILL";
  }
  return std::to_string(sig);
}

::testing::AssertionResult endedBy(int status, int sig) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == sig) return ::testing::AssertionSuccess();
  if (WIFSIGNALED(status)) {
    return ::testing::AssertionFailure() << "ended by " << signalName(WTERMSIG(status));
  }
  return ::testing::AssertionFailure() << "exited with status " << WEXITSTATUS(status);
}

// The next run in the scene prints the clean report, and leaves the GEDCOM file, its
// index and an empty TMP.
void expectCleanNextRun(const Scene& s) {
  ProcessResult next = runProcess({placedateBinary(), "big.ged"}, s.options());
  EXPECT_EQ(next.status, 0) << next.err.substr(0, 2000);
  EXPECT_TRUE(next.out == cleanReport()) << "the next run's report is not the clean run's";
  EXPECT_EQ(listNames(s.cwd.path()), kWithIndex);
  EXPECT_EQ(listNames(s.tmp.path()), std::vector<std::string>{});
}

// ---------------------------------------------------------------- handled signals

struct SignalCase {
  int sig;
  Phase phase;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << signalName(c.sig) << " in the " << phaseName(c.phase);
}

class SignalInPhase : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalInPhase, EndsByTheSignalLeavesNothingAndTheNextRunIsClean) {
  const SignalCase c = GetParam();
  ASSERT_FALSE(cleanReport().empty());
  std::unique_ptr<Scene> scene;
  std::unique_ptr<Running> run;
  ASSERT_TRUE(stoppedRun(c.phase, &scene, &run)) << "no run could be stopped in the " << phaseName(c.phase);
  ::kill(run->pid, c.sig);
  ::kill(run->pid, SIGCONT);
  EXPECT_TRUE(endedBy(run->wait(), c.sig));

  // Before the build is over only the GEDCOM file stands in the directory; after it,
  // its index too. TMP holds nothing either way.
  const std::vector<std::string> left =
      c.phase == Phase::Build ? std::vector<std::string>{"big.ged"} : kWithIndex;
  EXPECT_EQ(listNames(scene->cwd.path()), left);
  EXPECT_EQ(listNames(scene->tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(readFile(scene->cwd.file("big.ged")), bigGedcom());
  expectCleanNextRun(*scene);
}

std::vector<SignalCase> signalCases() {
  std::vector<SignalCase> cases;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (Phase p : {Phase::Build, Phase::Walk, Phase::Sort, Phase::Print}) cases.push_back({sig, p});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SignalInPhase, ::testing::ValuesIn(signalCases()),
                         [](const auto& info) {
                           return signalName(info.param.sig) + "_in_" + phaseName(info.param.phase);
                         });

// `placedate big.ged | head -1`: the reader goes after the first bytes, and the next
// write of the report raises SIGPIPE.
TEST(SignalPipe, AReaderThatGoesEndsTheRunBySigpipeAndNothingIsLeft) {
  Scene s;
  Running run;
  start(s, &run);
  ASSERT_GT(run.pid, 0);
  char first[80];
  struct pollfd ready = {run.out, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 120000), 1);
  ASSERT_GT(::read(run.out, first, sizeof first), 0);
  ::close(run.out);
  run.out = -1;
  EXPECT_TRUE(endedBy(run.wait(), SIGPIPE));
  EXPECT_EQ(listNames(s.cwd.path()), kWithIndex);
  EXPECT_EQ(listNames(s.tmp.path()), std::vector<std::string>{});
  expectCleanNextRun(s);
}

// ---------------------------------------------------------------- SIGKILL

// A killed run leaves what it made; the next run removes it (nobody holds it, and it
// holds nothing but the program's own files).
struct KillCase {
  Phase phase;
  const char* where;   // "cwd" or "tmp": where the private directory stays
  const char* prefix;  // its name's start
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << "SIGKILL in the " << phaseName(c.phase); }

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, TheNextRunRemovesThePrivateDirectoryItLeft) {
  const KillCase c = GetParam();
  ASSERT_FALSE(cleanReport().empty());
  std::unique_ptr<Scene> scene;
  std::unique_ptr<Running> run;
  ASSERT_TRUE(stoppedRun(c.phase, &scene, &run)) << "no run could be stopped in the " << phaseName(c.phase);
  ::kill(run->pid, SIGKILL);
  EXPECT_TRUE(endedBy(run->wait(), SIGKILL));
  const std::string& dir = std::string(c.where) == "cwd" ? scene->cwd.path() : scene->tmp.path();
  ASSERT_TRUE(anyStartingWith(dir, c.prefix)) << "the killed run left no private directory";
  expectCleanNextRun(*scene);
}

INSTANTIATE_TEST_SUITE_P(Table, KilledRun,
                         ::testing::Values(KillCase{Phase::Build, "cwd", ".gedhash-"},
                                           KillCase{Phase::Sort, "tmp", "fsort"}),
                         [](const auto& info) { return std::string("in_") + phaseName(info.param.phase); });

}  // namespace
}  // namespace pd::test
