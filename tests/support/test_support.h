// Helpers shared by the tests: scratch directories, captured standard streams, small
// files, event lines, and running the real program as a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pd::test {

// A fresh directory under the system's temporary directory, removed with everything
// in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the current directory for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string previous_;
};

// Sends the program's standard output and standard error to strings for the scope.
// `reserve` bytes are set aside for each stream first, so that output up to that size
// allocates nothing while it is captured.
class CaptureStd {
 public:
  explicit CaptureStd(std::size_t reserve = 0);
  ~CaptureStd();
  std::string out();
  std::string err();
  // Makes the captured standard error count as a terminal (progress text is written
  // only to one).
  void errIsTerminal() { errFile_->setTerminal(true); }

 private:
  std::string out_, err_;
  std::unique_ptr<platform::File> outFile_, errFile_;
};

// Clears injected faults and the fixed clock when the scope ends.
struct FaultScope {
  ~FaultScope() {
    platform::clearFaults();
    platform::clearClock();
  }
};

// Makes a directory unless there is one of that name already (a test fails when it
// cannot).
void makeDirectory(const std::string& path);
// Sets a variable of this process's environment (empty is a value), or removes it.
void setEnvironment(const std::string& name, const std::string& value);
void unsetEnvironment(const std::string& name);
// A file's modification time, and setting it (as precisely as the system keeps it).
struct FileTime {
  std::int64_t seconds = 0;
  long nanoseconds = 0;
};
FileTime mtimeOf(const std::string& path);
void setMtime(const std::string& path, std::int64_t seconds, long nanoseconds);
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// The text with every LF made `end` ("\r\n", "\r"...).
std::string withLineEnds(const std::string& text, const std::string& end);
bool fileExists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listNames(const std::string& dir);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  // What the child wrote to standard output and error (on Windows, whose standard
  // streams end lines with CR LF, each CR LF is given back as LF).
  std::string out;
  std::string err;
};
struct ProcessOptions {
  std::string cwd;                          // empty: current directory
  std::string stdoutPath;                   // non-empty: standard output goes to this file
  std::map<std::string, std::string> env;   // set in the child
  std::vector<std::string> unsetEnv;        // removed in the child
  int timeoutSeconds = 120;
  std::string stdinPath;                    // non-empty: standard input reads this file
  bool closeStdout = false;                 // the child starts with descriptor 1 closed
  bool closeStderr = false;                 // ... with descriptor 2 closed
  bool stderrTerminal = false;              // standard error is a terminal (a pseudo-terminal)
  std::size_t addressSpaceLimit = 0;        // non-zero: the child's address space is capped
};
// Runs a program (argv[0] is the path) and collects its output.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Starts the placedate binary in `dir` on `gedcomFile` without waiting for it: TMP is
// `dir` (so that the sort's directory of a killed run stays there), standard output goes
// to `stdoutFd` (or /dev/null when it is -1), standard error to /dev/null. Returns the
// child's pid.
int startProgram(const std::string& dir, const std::string& gedcomFile, int stdoutFd = -1);
// A GEDCOM file of `people` individuals in couples, each with a name, a birth and a
// family, the couples with a marriage: large enough that a run takes a while.
std::string coupleGedcom(int people);

// An event line as the walk writes it to the work file (and the report prints it),
// built from its fields: the place padded to 34 columns, the date to 12, the event
// letter, the name padded to 24, then the rin; a blank between each two, no newline.
// Every event line a test expects or feeds in is built here, so that the layout is
// written down once. A field wider than its column fails the calling test.
std::string eventLine(const std::string& place, const std::string& date, char letter,
                      const std::string& name, int rin = 1);

// The usage text the program prints, for a program name and the current lines per page.
std::string usageText(const std::string& programName, int linesPerPage = 55);
// The placedate binary built beside the tests.
std::string placedateBinary();
std::string sourceDir();

}  // namespace pd::test
