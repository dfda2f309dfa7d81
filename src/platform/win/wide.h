// What the Windows implementation of the platform layer shares: names carried as
// UTF-8 inside the program meet the system's UTF-16 calls here, and the system's
// error codes become the errno values the rest of the program knows.
#pragma once

#include <windows.h>

#include <string>

namespace pd::platform::win {

// UTF-16 of UTF-8 text (invalid sequences become U+FFFD). Throws std::bad_alloc only.
std::wstring widen(const char* utf8);
// UTF-8 of UTF-16 text (unpaired surrogates become U+FFFD).
std::string narrow(const wchar_t* utf16);

// The errno value for a Win32 error code (EIO for codes without a closer one).
int errnoOf(DWORD error);
// Sets errno from GetLastError() and returns -1, for the callers' `return` statements.
int failWithLastError();

// A Win32 handle closed at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE take() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Every file is opened sharing reading, writing and deletion with other handles, as
// POSIX descriptors do: the program renames, truncates and removes files that another
// of its streams still has open.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace pd::platform::win
