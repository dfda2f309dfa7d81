// The console control handler that removes what the cleanup registry holds, on
// Windows: Ctrl-C, Ctrl-Break, the console's closing, logoff and shutdown end the run
// as the handled signals do on POSIX systems.
#include "platform/cleanup.h"

#include <windows.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/cleanup_internal.h"
#include "platform/win/wide.h"

namespace pd::platform {

namespace {

// The process ends as a console ends a program it interrupts.
constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The console runs its control handler on a thread of its own, made for the event:
// unlike a signal handler it interrupts no code, so it may allocate and wait.
BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  detail::cleanUpRegistered();
  ::ExitProcess(kInterruptedStatus);
}

}  // namespace

namespace detail {

void removeFileNow(const char* path) {
  try {
    ::DeleteFileW(win::widen(path).c_str());
  } catch (const std::bad_alloc&) {
    // No memory for the wide name: this one stays.
  }
}

void sleepOneMillisecond() { ::Sleep(1); }

void waitForever() {
  for (;;) ::Sleep(INFINITE);
}

namespace {

// Removes one entry of a directory. A file that a stream still has open would only be
// marked for deletion by Windows before 10 (and by Wine), and would keep its directory
// from being removed until the stream closes: it is first moved beside the directory,
// under a name made from both, and goes from there when it is closed.
void removeEntry(const std::wstring& dir, const std::wstring& name) {
  const std::wstring full = dir + L"\\" + name;
  // "fsortAbc123.S1.TMP.removed", in the directory's parent.
  const std::wstring beside = dir + L"." + name + L".removed";
  if (::MoveFileExW(full.c_str(), beside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileW(beside.c_str());
  } else {
    ::DeleteFileW(full.c_str());
  }
}

int emptyAndRemove(const char* path) {
  std::wstring dir = win::widen(path);
  while (dir.size() > 1 && (dir.back() == L'/' || dir.back() == L'\\')) dir.pop_back();
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return win::failWithLastError();
  // A link to a directory is not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  // Other threads of the run may go on while this runs (on the control handler's
  // thread) and add a file: the directory is emptied again while the removal finds it
  // not empty, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const wchar_t* n = data.cFileName;
        if (n[0] == L'.' && (n[1] == L'\0' || (n[1] == L'.' && n[2] == L'\0'))) continue;
        removeEntry(dir, n);
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
    }
    if (::RemoveDirectoryW(dir.c_str())) return 0;
    if (::GetLastError() != ERROR_DIR_NOT_EMPTY) return win::failWithLastError();
  }
  errno = ENOTEMPTY;
  return -1;
}

}  // namespace

// Names are turned into UTF-16 here, which takes memory: with none left, the directory
// stays (ENOMEM), and nothing is thrown.
int emptyAndRemoveDirectoryNow(const char* path) {
  try {
    return emptyAndRemove(path);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

}  // namespace detail

// A stretch that makes and registers something only has to keep the handler's
// thread from reading the registry meanwhile: nothing on this thread is interrupted.
CleanupCreationScope::CleanupCreationScope() { detail::enterCreation(); }

CleanupCreationScope::~CleanupCreationScope() { detail::leaveCreation(); }

// ---------------------------------------------------------------- the handler

namespace detail {
bool handleConsoleEvent(unsigned long event) { return onConsoleControl(event) != FALSE; }
}  // namespace detail

int installSignalCleanup() {
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) return win::failWithLastError();
  return 0;
}

}  // namespace pd::platform
