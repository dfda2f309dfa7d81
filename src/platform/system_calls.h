// The system calls that the portable parts of the layer (the buffered streams, the
// cached stream, memory, the standard streams, the cleanup and the private directories)
// need, each with one file per system (system_calls.cpp, and win/system_calls.cpp in its
// place on Windows). None of them ends the run, and none injects faults: the portable
// callers check theirs before they call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace pd::platform::detail {

// ---------------------------------------------------------------- descriptors

// How a buffered stream opens its file.
struct OpenMode {
  bool readable = false;
  bool writable = false;
  bool create = false;    // made when missing, and never opened through a symbolic link
  bool truncate = false;  // emptied once open
  bool append = false;    // every write goes to the end of the file
};
// Opens `path` as `mode` says, without waiting for a writer or reader at the other end
// of a FIFO; a directory is refused (EISDIR). The descriptor, or -1 with errno.
int openDescriptor(const char* path, const OpenMode& mode);
// Opens `path` for writing, for a holder to lock: never through a symbolic link, never
// anything but a regular file with a single link (EPERM otherwise, so that no other
// name of the file is written), created when missing and otherwise left as it is.
// The descriptor, or -1 with errno.
int openToHold(const char* path);
// Empties the file under fd: 0, or -1 with errno.
int truncateDescriptor(int fd);
// Whether the file under fd can be sought (a disk file, not a pipe or a terminal).
bool isSeekable(int fd);
// Whether fd is a terminal.
bool isTerminal(int fd);
// A new descriptor for the same open file (not inherited by child processes), or -1
// with errno.
int duplicateDescriptor(int fd);
// Closes fd: 0, or -1 with errno.
int closeDescriptor(int fd);
// Takes the advisory exclusive lock of the file under fd without waiting: 0, or -1
// with errno (EWOULDBLOCK when another holder has it).
int lockDescriptor(int fd);
// The size of the file under fd, or -1 with errno.
std::int64_t fileSize(int fd);
// When fd is a pipe whose buffer holds fewer than `bytes`, asks the system for a buffer
// of `bytes` (a hint: where the system refuses or has no such setting, nothing).
void widenPipe(int fd, std::size_t bytes);

// Reads at most n bytes at `offset` of the file under descriptor fd, without moving
// its position. Bytes read (0 at the end of the file), or -1 with errno.
std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset);
// Reads at most n bytes at the descriptor's position, moving it. Bytes read (0 at the
// end of the file, or of a pipe whose writer is gone), or -1 with errno.
std::int64_t readNext(int fd, void* p, std::size_t n);
// Writes at most n bytes at `offset`, or at the descriptor's position (moving it; the
// end of the file in append mode). Bytes written, or -1 with errno.
std::int64_t writeAt(int fd, const void* p, std::size_t n, std::int64_t offset);
std::int64_t writeNext(int fd, const void* p, std::size_t n);

// ---------------------------------------------------------------- memory and streams

// Bytes the C library's heap could still hand out from memory it already holds.
std::size_t heapFreeBytes();
// Blocks of `bytes` or more are mapped apart from the heap from here on, and the
// limit stays where it is set (see platform::giveBackLargeBlocks).
void fixOwnMappingLimit(std::size_t bytes);
// When standard descriptor fd (0, 1 or 2) is closed, opens the null device in its
// place and returns true; false when it is open.
bool nullDeviceIfClosed(int fd);

// The local calendar time of t into *out; false when the system cannot convert t.
bool localTime(std::time_t t, struct tm* out);

}  // namespace pd::platform::detail
