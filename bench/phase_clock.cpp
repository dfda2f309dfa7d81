// phase_clock [--stdout FILE] -- COMMAND [ARG...]
//
// Runs COMMAND with its standard output on a pipe and its standard error on a
// pseudo-terminal (the program writes its progress text only to a terminal, and the
// marks below are in that text), and clocks, from outside, the moments at which the
// program's run reaches each stage:
//   "Indexing " on standard error          the first GEDCOM file is taken up
//   the first "Working on" after it        the index is built (or reused) and open
//                                          (for a file without individuals, the
//                                          next mark ends the index stage)
//   "processed "                           the walk over the individuals is done
//   the first byte on standard output      the work file is sorted; the report starts
//   after that
//   the end of both streams and the exit   the report is printed
// It prints one line: total=S index=S walk=S sort=S report=S status=N (seconds; a
// stage whose marks did not appear is -1). The marks reach the pipe as soon as the
// program flushes its progress text, so each stage is known to about a tenth of a
// second; the total is exact. Any command can be clocked (only total then counts).
// Standard output is kept in FILE with --stdout, otherwise dropped; the end of
// standard error is shown when the command fails.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Finds marks in a stream that arrives in pieces (a mark may be cut between two).
class MarkScanner {
 public:
  explicit MarkScanner(std::string_view mark) : mark_(mark) {}
  bool feed(const char* data, std::size_t n) {
    if (found_) return false;
    std::string window = tail_;
    window.append(data, n);
    if (window.find(mark_) != std::string::npos) {
      found_ = true;
      return true;
    }
    std::size_t keep = std::min(window.size(), mark_.size() - 1);
    tail_ = window.substr(window.size() - keep);
    return false;
  }
  bool found() const { return found_; }

 private:
  std::string mark_;
  std::string tail_;
  bool found_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* stdoutFile = nullptr;
  int first = 1;
  while (first < argc && std::strcmp(argv[first], "--") != 0) {
    if (std::strcmp(argv[first], "--stdout") == 0 && first + 1 < argc) {
      stdoutFile = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
    std::fprintf(stderr, "usage: %s [--stdout FILE] -- COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  char** command = argv + first + 1;

  std::FILE* keep = nullptr;
  if (stdoutFile != nullptr) {
    keep = std::fopen(stdoutFile, "wb");
    if (keep == nullptr) {
      std::fprintf(stderr, "phase_clock: cannot create %s: %s\n", stdoutFile, std::strerror(errno));
      return 2;
    }
  }

  int out[2];
  int err[2];
  if (pipe(out) != 0) {
    std::perror("phase_clock: pipe");
    return 2;
  }
  // Standard error: the slave side of a raw pseudo-terminal (no newline translation),
  // read here through its master side.
  err[0] = posix_openpt(O_RDWR | O_NOCTTY);
  if (err[0] < 0 || grantpt(err[0]) != 0 || unlockpt(err[0]) != 0) {
    std::perror("phase_clock: pseudo-terminal");
    return 2;
  }
  err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY);
  if (err[1] < 0) {
    std::perror("phase_clock: pseudo-terminal");
    return 2;
  }
  termios raw{};
  if (tcgetattr(err[1], &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(err[1], TCSANOW, &raw);
  }
  Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child < 0) {
    std::perror("phase_clock: fork");
    return 2;
  }
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    execvp(command[0], command);
    std::fprintf(stderr, "phase_clock: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  MarkScanner indexing("Indexing ");
  MarkScanner working("Working on");
  MarkScanner processed("processed ");
  Clock::time_point tIndexing{}, tWorking{}, tProcessed{}, tReport{};
  bool reportStarted = false;
  std::string errTail;
  std::vector<char> buf(1 << 20);
  bool writeFailed = false;

  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int openStreams = 2;
  while (openStreams > 0) {
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("phase_clock: poll");
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(p.fd, buf.data(), buf.size());
      Clock::time_point now = Clock::now();
      if (n <= 0) {
        // The master side of the pseudo-terminal reads EIO once every slave is closed.
        if (n < 0 && errno == EINTR) continue;
        close(p.fd);
        p.fd = -1;
        --openStreams;
        continue;
      }
      std::size_t got = static_cast<std::size_t>(n);
      if (p.fd == out[0]) {
        if (!reportStarted && processed.found()) {
          reportStarted = true;
          tReport = now;
        }
        if (keep != nullptr && std::fwrite(buf.data(), 1, got, keep) != got) writeFailed = true;
      } else {
        if (indexing.feed(buf.data(), got)) tIndexing = now;
        if (indexing.found() && working.feed(buf.data(), got)) tWorking = now;
        if (processed.feed(buf.data(), got)) tProcessed = now;
        errTail.append(buf.data(), got);
        if (errTail.size() > 8192) errTail.erase(0, errTail.size() - 4096);
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Clock::time_point end = Clock::now();
  if (keep != nullptr && std::fclose(keep) != 0) writeFailed = true;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  double index = -1, walk = -1, sort = -1, report = -1;
  if (indexing.found() && working.found()) index = seconds(tIndexing, tWorking);
  if (working.found() && processed.found()) walk = seconds(tWorking, tProcessed);
  if (indexing.found() && !working.found() && processed.found()) {
    index = seconds(tIndexing, tProcessed);  // a file without individuals: no walk
    walk = 0;
  }
  if (processed.found() && reportStarted) sort = seconds(tProcessed, tReport);
  if (reportStarted) report = seconds(tReport, end);
  std::printf("total=%.6f index=%.6f walk=%.6f sort=%.6f report=%.6f status=%d\n", seconds(start, end),
              index, walk, sort, report, code);
  if (code != 0) {
    // Progress text is noise here: show the messages.
    std::string shown;
    for (char c : errTail) shown += c == '\r' ? '\n' : c;
    std::fprintf(stderr, "phase_clock: %s ended with status %d; its last messages:\n%s\n", command[0], code,
                 shown.size() > 2000 ? shown.substr(shown.size() - 2000).c_str() : shown.c_str());
  }
  if (writeFailed) {
    std::fprintf(stderr, "phase_clock: writing %s failed\n", stdoutFile);
    return 2;
  }
  return code;
}
