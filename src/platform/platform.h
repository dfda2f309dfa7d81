// The platform layer: everything the program takes from the operating system goes
// through here, so that tests can replace the clock, capture the standard streams and
// make any single call fail (open, read, write, seek, tell, close, stat, remove,
// rename, directory listing, temporary directory, allocation).
//
// Files are buffered streams of our own over POSIX descriptors. Text mode differs from
// binary mode only when reading: a CR LF pair is delivered as one '\n' (and, for the
// GEDCOM reader, a lone CR too). Positions (tell/seek) are always byte offsets in the
// file. Writing never translates: everything the program writes uses LF.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The registry of what a signal removes is part of the layer too.
#include "platform/cleanup.h"

namespace pd::platform {

// ---------------------------------------------------------------- ending the process
// A fatal condition ends the run at once with an exit status. The program does this by
// throwing ExitRequest, which the entry point catches (so that a whole run can also be
// driven in-process by tests and fuzzers).
struct ExitRequest {
  int status;
};
[[noreturn]] void exitProcess(int status);

// ---------------------------------------------------------------- fault injection
enum class Op {
  Open,
  Read,
  Write,
  Seek,
  Tell,
  Flush,
  Close,
  Stat,
  Remove,
  Rename,
  ListDir,
  MakeTempDir,
  RemoveDir,
  Lock,
  Alloc,
};

// Makes calls of `op` fail with errno `err`. Only calls whose path contains
// `pathContains` count (an empty text matches every path; calls without a path, such
// as an allocation without a name, match only an empty text). The first `skip` matching calls succeed,
// then `count` calls fail (count < 0: every later call fails).
void injectFault(Op op, int err, std::string pathContains = "", int skip = 0, int count = 1);
// Allocation requests above `maxBytes` are refused (0 lifts the limit).
void setAllocationLimit(std::size_t maxBytes);
// Requests above `maxBytes` for allocations whose name holds `whatContains` are refused
// (the limits add up; clearFaults lifts them).
void setAllocationLimit(std::size_t maxBytes, std::string whatContains);
// Removes every injected fault and the allocation limit.
void clearFaults();
// How many calls the injected faults and limits made fail since they were last cleared.
int faultsHit();
// True when an injected fault applies to this call; sets errno then.
bool faultHits(Op op, const char* path);
// Whether any fault or an allocation limit is set up (work that would spread over
// several threads stays on one while faults are being injected).
bool faultsArmed();

// ---------------------------------------------------------------- files
enum class LineEnds {
  Text,    // LF and CR LF end a line; a lone CR is an ordinary character
  Gedcom,  // LF, CR LF and a lone CR end a line
};

class File {
 public:
  // Modes as the C library's: "r", "rb", "w", "wb", "wb+", "a"... Returns null on
  // failure with errno set. A stream opened for writing is never opened through a
  // symbolic link (ELOOP), and no open waits for a writer or reader at the other end
  // of a FIFO. A read mode with 'm' ("rm") is for streams that are sought
  // all over: it keeps the last few stretches of the file it read in memory (eight of
  // 256 KiB), so that seeks into any of them cost no system call, and reads a missing
  // stretch whole.
  static std::unique_ptr<File> open(const char* path, const char* mode);
  // A stream over an existing descriptor (not closed at the end when `own` is false).
  static std::unique_ptr<File> fromDescriptor(int fd, const char* name, bool writable, bool own,
                                              bool unbuffered);
  // Opens `path` for writing as the one holder of it: never through a symbolic link,
  // never anything but a regular file with a single link (so no other name of the file
  // is written), created when missing, locked (advisory, exclusive, without waiting) and
  // only then emptied. Null on failure with errno set; *busy is then true when the
  // file is locked by another holder. The lock lasts while the stream is open.
  static std::unique_ptr<File> openLockedForWriting(const char* path, bool* busy);
  // A write-only stream that collects its bytes in memory (tests capture output with it).
  static std::unique_ptr<File> memoryWriter(std::string* sink, const char* name);
  // A read-only stream over bytes in memory.
  static std::unique_ptr<File> memoryReader(std::string bytes, const char* name);
  // A second, independent read stream over the file this read stream has open (a
  // duplicate descriptor, so the very file even if its name now means another), with
  // the same mode, at offset 0. Null with errno set when it cannot be had (an
  // injected open fault counts; so does a stream with no descriptor).
  std::unique_ptr<File> openAnotherReader() const;

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // One byte, or -1 at end of file or on error (no text translation).
  int getByte();
  // Line read: at most size-1 characters, ending after a newline if one comes first;
  // the terminator is delivered as one '\n' (see LineEnds; in binary streams only LF
  // ends a line and a CR is data). Returns buf, or null when nothing could be read.
  // With `length`, stores there what strlen(buf) gives: the line's length as
  // delivered, or where its first NUL byte stands.
  char* getLine(char* buf, int size, LineEnds ends = LineEnds::Text,
                std::size_t* length = nullptr);
  // Whether the last getLine stopped because the buffer was full, before a line end.
  bool lineWasCut() const { return lineCut_; }
  // Reads and drops everything up to and including the next line end (as getLine
  // sees line ends).
  void skipLine(LineEnds ends = LineEnds::Text);
  // Raw reads and writes; they return the number of bytes moved.
  std::size_t read(void* p, std::size_t n);
  std::size_t write(const void* p, std::size_t n);
  bool putText(const char* s);
  bool putByte(int c);
  // Formatted print; returns the number of bytes written or -1 on failure.
  int print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int vprint(const char* fmt, va_list ap);
  // 0 on success, -1 on failure (errno set).
  int seek(std::int64_t offset, int whence);
  std::int64_t tell();
  int flush();
  // Flushes and closes; 0 on success, -1 when a write or the close failed.
  int close();

  bool eof() const { return eof_; }
  // True once any read or write has failed.
  bool error() const { return error_; }
  // The errno of the first failure (0 when none).
  int errorNumber() const { return errorNumber_; }
  const std::string& name() const { return name_; }
  int descriptor() const { return fd_; }
  // Progress text: text that the next progress text overwrites ("\r..."). It is written
  // at once; the next other text written to the stream begins on a new line (a '\n' is
  // written before it).
  bool writeProgress(const char* text, std::size_t n);
  // Whether the stream is a terminal (a memory writer is not, unless a test says so).
  bool isTerminal() const { return terminal_; }
  void setTerminal(bool terminal) { terminal_ = terminal; }
  // Switches between writing every call through at once and buffering.
  void setUnbuffered(bool unbuffered);
  // Advisory exclusive lock on the whole file without waiting; 0 when taken.
  int tryLock();

 private:
  File() = default;
  bool fill();
  bool fillWindow();
  void stashWindow();
  bool flushBuffer();
  void fail(int err);

  std::string name_;
  int fd_ = -1;
  bool own_ = true;
  bool readable_ = false;
  bool writable_ = false;
  bool append_ = false;
  bool unbuffered_ = false;
  bool closed_ = false;
  bool eof_ = false;
  bool error_ = false;
  int errorNumber_ = 0;
  std::string* sink_ = nullptr;  // memory writer
  bool memoryReader_ = false;
  bool binary_ = false;          // no CR translation when reading
  bool seekable_ = true;
  bool terminal_ = false;
  bool lineCut_ = false;
  bool progressOpen_ = false;    // the last text written was progress text
  // 'm' mode: buf_ holds the current stretch; the ones read before wait here.
  struct Window {
    std::vector<char> bytes;
    std::int64_t start = 0;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
  };
  bool windowed_ = false;
  std::vector<Window> windows_;
  std::uint64_t windowUses_ = 0;
  std::vector<char> buf_;
  std::size_t bufPos_ = 0;       // next byte to read in buf_
  std::size_t bufLen_ = 0;       // valid bytes in buf_ (reading)
  std::int64_t bufStart_ = 0;    // file offset of buf_[0]
  bool dirty_ = false;           // buf_ holds bytes not yet written
};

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

// ---------------------------------------------------------------- file system
struct FileStatus {
  std::int64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  bool isDirectory = false;
  bool isRegular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};
// 0 on success, -1 with errno.
int statPath(const char* path, FileStatus* status);
int removeFile(const char* path);
int renameFile(const char* from, const char* to);
// Creates a private directory from a template ending in "XXXXXX" (changed in place).
int makeTempDirectory(std::string* pathTemplate);
int removeDirectory(const char* path);
// Removes the files in a directory and then the directory (not following a link to
// it). It allocates nothing, so that it works when memory has run out. 0 or -1.
int emptyAndRemoveDirectory(const char* path);

struct DirEntry {
  std::string name;
  bool isDirectory = false;
  bool isRegular = false;
};
// Lists the entries of a directory ("." and ".." included, as stored). 0 or -1.
int listDirectory(const char* path, std::vector<DirEntry>* entries);

// ---------------------------------------------------------------- private directories
// A run marks each private directory it makes as its own with an advisory lock (flock)
// on the directory's own descriptor, which it keeps until it has removed the directory;
// however the process ends, the system drops the lock with it. A later run removes a
// directory that an ended run left behind once it can tell that no run holds it.

// The hold on one directory (movable, not copyable). Releasing it, or destroying it,
// drops the lock and leaves the directory as it is.
class DirectoryHold {
 public:
  DirectoryHold() = default;
  ~DirectoryHold() { release(); }
  DirectoryHold(DirectoryHold&& other) noexcept;
  DirectoryHold& operator=(DirectoryHold&& other) noexcept;
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;
  // Whether a lock is held (a directory on a file system without locks is used unheld).
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  friend int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold,
                               CleanupRegistration* cleanup);
  int fd_ = -1;
};

// Makes a private directory from a template ending in "XXXXXX" (changed in place, as
// by makeTempDirectory, whose faults apply) and takes the lock on it into `hold`. A
// directory that another run's sweep removed, or held, between its making and the
// lock is given up (removed, when it is still there and empty) and another one made,
// four times at most; then -1 with errno EAGAIN. When no lock can be had for another
// reason (a file system without locks; an injected Lock fault on the path other than
// EWOULDBLOCK), the directory is used unheld: no sweep can lock it either, so none
// removes it. With `cleanup`, the directory is also registered there for removal by a
// signal, inside one CleanupCreationScope with its making: no signal can leave it
// behind unregistered. Returns 0, or -1 with errno. Never ends the run.
int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold,
                      CleanupRegistration* cleanup = nullptr);

// Removes, in `parent` (empty: the current directory), each directory left by a run
// that ended without removing it: one whose name is `prefix` followed by six letters
// or digits (the random part of the template), that is a directory (not a link to
// one) of the effective user, that no run holds, and whose every entry is a plain file
// whose name `belongs` accepts. Every other directory is left as it is, and so is one
// that cannot be opened, locked or emptied (with the files it still holds). Silent:
// returns nothing, never ends the run. Faults: ListDir on `parent` ("." for the
// current directory), Lock and RemoveDir on a directory's path (`parent` joined with
// its name), Remove on the path of each of its files.
void removeStaleDirectories(const std::string& parent, const char* prefix,
                            bool (*belongs)(const char* name));

// ---------------------------------------------------------------- environment, clock
// Null when the variable is not set.
const char* getEnvironment(const char* name);
// Current time; a test may fix it (setClock) so that title dates are known.
std::time_t now();
void setClock(std::time_t fixed);
void clearClock();
// Local calendar date of a time.
struct CalendarDate {
  int day;    // 1..31
  int month;  // 1..12
  int year;   // four digits
};
CalendarDate localDate(std::time_t t);

// ---------------------------------------------------------------- threads
// Most threads any stage of a run uses.
constexpr unsigned kMaxStageThreads = 8;

// A stage of a run that may be spread over threads: the sort of a run, the walk.
struct Stage {
  std::size_t items = 0;        // what the stage works on: lines, individuals
  std::size_t parallelMin = 0;  // a stage of fewer items stays on the calling thread
  // Whether the stage's threads call this layer (open, read, seek, allocate). Injected
  // faults hit calls by their count, which threads would make depend on timing: such a
  // stage stays on the calling thread while faults are armed.
  bool threadsCallPlatform = false;
};

// The threads `stage` may use, the calling thread counted (1: the calling thread
// alone). 1 for a stage of fewer than parallelMin items, for a stage whose threads call
// this layer while faults are armed, and when processorCount() is 0 (unknown) or 1;
// otherwise processorCount(), at most kMaxStageThreads. Never ends the run.
unsigned threadsFor(const Stage& stage);
// The processors the process may run on: the hardware's thread count (0 when it is
// unknown), unless a test fixed the count. Every stage's thread count comes from here.
unsigned processorCount();
// Fixes processorCount() at `count`, so that tests can state the threads of any
// machine; clearProcessorCount gives the machine's count again.
void setProcessorCount(unsigned count);
void clearProcessorCount();

// ---------------------------------------------------------------- memory
struct BlockRelease {
  void operator()(unsigned char* p) const;
};
using Block = std::unique_ptr<unsigned char[], BlockRelease>;
// A block of n bytes (not cleared), or null when refused (errno ENOMEM). `what` names
// the block for fault injection (allocation faults match it as file faults match paths).
Block allocate(std::size_t n, const char* what = nullptr);

struct HeapBlockInfo {
  const void* address;
  std::size_t size;
  bool inUse;
};
// The blocks handed out by allocate() that are still held, in address order.
std::vector<HeapBlockInfo> heapBlocks();
// Bytes the allocator could still hand out from memory it already holds.
std::size_t heapFreeBytes();

}  // namespace pd::platform
