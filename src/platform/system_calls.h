// The few system calls that the portable parts of the layer (the cached stream, memory,
// the standard streams) need, each with one file per system (system_calls.cpp, and
// win/system_calls.cpp in its place on Windows). None of them ends the run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pd::platform::detail {

// Reads at most n bytes at `offset` of the file under descriptor fd, without moving
// its position. Bytes read (0 at the end of the file), or -1 with errno.
std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset);
// Offers the system large pages for the middle of a large block it has just handed out
// (a hint; where the system has none, nothing).
void offerLargePages(unsigned char* p, std::size_t n);
// Bytes the C library's heap could still hand out from memory it already holds.
std::size_t heapFreeBytes();
// When standard descriptor fd (0, 1 or 2) is closed, opens the null device in its
// place and returns true; false when it is open.
bool nullDeviceIfClosed(int fd);

}  // namespace pd::platform::detail
