/*
 * Converts text between UTF-8 and UTF-16 in two calls, one to measure and one to fill, and maps
 * Win32 error codes to errno values. Null, empty and refused input all give an empty string, so a
 * caller cannot tell them apart by the result. The error path reads the calling thread's
 * last-error code and writes errno.
 */
#include "platform/win/wide.h"

#include <cerrno>

namespace pd::platform::win {

std::wstring widen(const char* utf8) {
  if (utf8 == nullptr || utf8[0] == '\0') return std::wstring();
  // Length -1 means NUL-terminated input, and the count then includes the NUL: "abc" gives n = 4.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  // Drops the converted NUL, so size() is 3 for "abc", not 4.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string narrow(const wchar_t* utf16) {
  if (utf16 == nullptr || utf16[0] == L'\0') return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16, -1, out.data(), n, nullptr, nullptr);
  // As in widen, the NUL goes: U+00E9 alone measures n = 3 and leaves two bytes.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    // This code reports a pipe being closed, not an empty read.
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

// Call it before any other Win32 call, which could replace the last-error code; in a `return`
// statement it runs before local Handles close.
int failWithLastError() {
  errno = errnoOf(::GetLastError());
  return -1;
}

}  // namespace pd::platform::win
