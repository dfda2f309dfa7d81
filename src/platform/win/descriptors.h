// The streams' calls on Windows: C runtime descriptors over Win32 handles. Files are
// opened by CreateFileW, with their UTF-8 names turned into UTF-16, so that any name
// opens whatever the ANSI code page; the descriptor the runtime makes of the handle
// keeps the stream's interface the same as on POSIX systems. Positioned reads and
// writes go to the handle with an offset; sequential ones go through the runtime,
// whose text mode on the standard descriptors ends lines with CR LF.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/win/wide.h"

namespace pd::platform::win {

// CreateFileW on a UTF-8 name, sharing everything. A final reparse point (a link) is
// followed when `followLinks` is set, as a POSIX open for reading does; otherwise it is
// opened as itself, so that the caller can refuse it. Returns the handle, or
// INVALID_HANDLE_VALUE with errno set (EISDIR for a directory).
HANDLE openHandle(const char* path, DWORD access, DWORD disposition, bool followLinks);
// A binary runtime descriptor that owns the handle (taken from *h), or -1 with errno.
int descriptorOf(Handle* h, bool append);
// The handle under a descriptor (INVALID_HANDLE_VALUE when it has none).
HANDLE handleOf(int fd);
// Whether the descriptor is a console.
bool isConsole(int fd);
// A new descriptor for the same open file, with its own handle; -1 with errno.
int duplicate(int fd);
// Bytes read at `offset` (0 at the end of the file), or -1 with errno.
std::int64_t readAt(int fd, void* p, std::size_t n, std::int64_t offset);
// Bytes written at `offset`, or -1 with errno.
std::int64_t writeAt(int fd, const void* p, std::size_t n, std::int64_t offset);
// Sequential read and write through the runtime (text mode translates there).
std::int64_t readNext(int fd, void* p, std::size_t n);
std::int64_t writeNext(int fd, const void* p, std::size_t n);
// The size of the open file, or -1 with errno.
std::int64_t fileSize(int fd);
// Takes the exclusive lock of a run on the file without waiting: 0, or -1 with errno
// EWOULDBLOCK when another handle holds it. Windows locks forbid reading and writing
// the bytes they cover through any other handle, so the lock covers one byte far
// past any real file's end: the program's other streams read and write the file freely.
int lockHandle(HANDLE h);

}  // namespace pd::platform::win
