// The tests' own calls on the system: scratch directories and child processes.
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace pd::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The scratch directories of the tests go under /tmp, whatever TMP and TMPDIR say
  // (tests set those variables to exercise the sort's choice of directory).
  std::string base = "/tmp/placedate-test-XXXXXX";
  // mkdtemp replaces the six X's in place with a unique suffix, so it needs this writable,
  // null-terminated copy; the new directory is open to its owner alone.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // A test may have taken the owner's rights from the directory, and without them its entries
  // could not be deleted, so they are added back first. The error_code overloads keep a failed
  // cleanup from throwing out of the destructor.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

FileTime mtimeOf(const std::string& path) {
  struct stat st {};
  // ADD_FAILURE marks the test failed but does not return, so a missing file yields the zeroed st,
  // time 0.
  if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "no status for " << path;
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

void setMtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                              {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
}

void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << path;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int outPipe[2], errPipe[2];
  // The close-on-exec flag makes the pipe ends themselves vanish at exec, while the copies dup2
  // puts on 1 and 2 lack it and survive. A write end left open elsewhere would keep the reader
  // from seeing the end.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A terminal for standard error: the child writes to the pseudo-terminal's far side,
  // the test reads its near side instead of the pipe.
  std::string terminalName;
  if (options.stderrTerminal) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
    terminalName = ::ptsname(master);
    ::close(errPipe[0]);
    errPipe[0] = master;
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Setup failures leave through _exit, which skips the exit handlers and unflushed buffers that
    // fork copied from the parent; the caller sees status 127.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    // Removal comes second, so a name in both lists ends up unset.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unsetEnv) ::unsetenv(k.c_str());
    int in = ::open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
    if (in < 0) _exit(127);
    ::dup2(in, 0);
    if (!options.stdoutPath.empty()) {
      int fd = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(127);
      ::dup2(fd, 1);
    } else {
      ::dup2(outPipe[1], 1);
    }
    if (options.stderrTerminal) {
      int slave = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY);
      if (slave < 0) _exit(127);
      // Raw mode stops the terminal from turning \n into \r\n, so the test reads the exact bytes
      // written.
      struct termios raw;
      if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
      }
      ::dup2(slave, 2);
    } else {
      ::dup2(errPipe[1], 2);
    }
    // Closing waits until every redirection is done: a number freed earlier would be handed to the
    // next open.
    if (options.closeStdout) ::close(1);
    if (options.closeStderr) ::close(2);
    if (options.addressSpaceLimit != 0) {
      struct rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // Counts the streams not yet at their end; a finished one has its fd set to -1, which poll
  // ignores.
  int open = 2;
  char buf[65536];
  bool exited = false;
  int status = 0;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // The near side of a terminal reports no end while its far side could still be
    // opened: once the child is gone and nothing is left to read, it is over.
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 100)));
    if (ready < 0) break;
    if (ready == 0) {
      // Reaping the child here sets exited, so that the waitpid after the loop is skipped; a
      // second one would find no child.
      if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
      if (exited && options.stderrTerminal && fds[0].fd < 0) break;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // A pipe ends with a read of 0, while a Linux terminal whose far side is closed fails with
      // EIO; both count as the end.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (!exited) ::waitpid(pid, &status, 0);
  // An exit with 255 gives 255; a child killed at the deadline by SIGKILL, signal 9, gives 128 + 9
  // = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The caller has to reap the returned pid with waitpid, or the ended child stays a zombie.
int startProgram(const std::string& dir, const std::string& gedcomFile, int stdoutFd) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::setenv("TMP", dir.c_str(), 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(stdoutFd >= 0 ? stdoutFd : devnull, 1);
    ::dup2(devnull, 2);
    std::string bin = placedateBinary();
    std::string file = gedcomFile;
    char* argv[] = {bin.data(), file.data(), nullptr};
    ::execv(argv[0], argv);
    _exit(127);
  }
  return pid;
}

// Both paths come from macros that the build has to define.
std::string placedateBinary() { return PLACEDATE_BINARY; }
std::string sourceDir() { return PLACEDATE_SOURCE_DIR; }

}  // namespace pd::test
