#include "platform/file_system.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/faults.h"
#include "platform/file_system_internal.h"
#include "platform/win/wide.h"

namespace pd::platform {

namespace {

// Windows file times count 100 ns steps from 1601; the program counts from 1970.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

std::int64_t fileTimeValue(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

// Opens a directory itself (not a link to one) as a handle.
HANDLE openDirectory(const std::string& path, DWORD access, DWORD share) {
  return ::CreateFileW(win::widen(path.c_str()).c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The entries of a directory, as FindFirstFileW/FindNextFileW give them; false with
// errno when it cannot be read.
template <typename Each>
bool forEachEntry(const std::string& dir, Each each) {
  std::string pattern = dir.empty() ? std::string(".") : dir;
  if (pattern.back() != '/' && pattern.back() != '\\' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(win::widen(pattern.c_str()).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // not even "." (a drive's root)
    errno = win::errnoOf(error);
    return false;
  }
  bool complete = true;
  do {
    each(data);
  } while (::FindNextFileW(find, &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) {
    complete = false;
    errno = EIO;
  }
  ::FindClose(find);
  return complete;
}

// FileDispositionInfoEx, which the MinGW-w64 headers do not name.
constexpr int kFileDispositionInfoEx = 21;

bool isDots(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

int statPath(const char* path, FileStatus* status) {
  if (faultHits(Op::Stat, path)) return -1;
  win::Handle h(::CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES, win::kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win::failWithLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) return win::failWithLastError();
  const std::int64_t since1970 = fileTimeValue(info.ftLastWriteTime) - kUnixEpochInFileTime;
  std::int64_t seconds = since1970 / 10000000;
  std::int64_t steps = since1970 % 10000000;
  if (steps < 0) {
    steps += 10000000;
    --seconds;
  }
  status->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                           info.nFileSizeLow);
  status->mtimeSeconds = seconds;
  status->mtimeNanoseconds = steps * 100;
  status->isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status->isRegular = !status->isDirectory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status->device = info.dwVolumeSerialNumber;
  status->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status->links = info.nNumberOfLinks;
  return 0;
}

int removeFile(const char* path) {
  if (faultHits(Op::Remove, path)) return -1;
  const std::wstring name = win::widen(path);
  // The name goes at once, as on POSIX systems, even while a stream still has the file
  // open (Windows 10 on NTFS); elsewhere the file goes when its last handle closes,
  // and keeps its directory from being removed until then.
  win::Handle h(::CreateFileW(name.c_str(), DELETE, win::kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (h.valid()) {
    FILE_DISPOSITION_INFO_EX disposition = {FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (::SetFileInformationByHandle(h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                                     &disposition, sizeof disposition)) {
      return 0;
    }
  }
  return ::DeleteFileW(name.c_str()) ? 0 : win::failWithLastError();
}

int renameFile(const char* from, const char* to) {
  if (faultHits(Op::Rename, from)) return -1;
  const std::wstring target = win::widen(to);
  if (::MoveFileExW(win::widen(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD error = ::GetLastError();
  // A file does not replace a directory; Windows only says access is denied.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  errno = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
              ? EISDIR
              : win::errnoOf(error);
  return -1;
}

int makeTempDirectory(std::string* pathTemplate) {
  if (faultHits(Op::MakeTempDir, pathTemplate->c_str())) return -1;
  const std::size_t n = pathTemplate->size();
  if (n < 6 || pathTemplate->compare(n - 6, 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<std::uint64_t> counter{0};
  std::string candidate = *pathTemplate;
  for (int attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER tick;
    ::QueryPerformanceCounter(&tick);
    std::uint64_t seed = static_cast<std::uint64_t>(tick.QuadPart) * 6364136223846793005ULL ^
                         (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 20) ^
                         (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    for (std::size_t i = n - 6; i < n; ++i) {
      candidate[i] = kLetters[seed % 62];
      seed /= 62;
    }
    if (::CreateDirectoryW(win::widen(candidate.c_str()).c_str(), nullptr)) {
      *pathTemplate = candidate;
      return 0;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return win::failWithLastError();
  }
  errno = EEXIST;
  return -1;
}

int removeDirectory(const char* path) {
  if (faultHits(Op::RemoveDir, path)) return -1;
  return ::RemoveDirectoryW(win::widen(path).c_str()) ? 0 : win::failWithLastError();
}

int listDirectory(const char* path, std::vector<DirEntry>* entries) {
  entries->clear();
  if (faultHits(Op::ListDir, path)) return -1;
  const bool complete = forEachEntry(path, [&](const WIN32_FIND_DATAW& data) {
    DirEntry entry;
    entry.name = win::narrow(data.cFileName);
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.isRegular = !entry.isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    entries->push_back(std::move(entry));
  });
  return complete ? 0 : -1;
}

// A run's hold on its private directory is a handle on the directory that reads it;
// a sweep opens a directory only sharing nothing but deletion, which no hold allows,
// and a hold cannot be taken while a sweep has it open. Either way the one who comes
// second is told ERROR_SHARING_VIOLATION.
namespace {

constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY;
constexpr DWORD kSweepAccess = FILE_LIST_DIRECTORY | DELETE;

}  // namespace

namespace detail {

Holding holdDirectory(const std::string& path, int* fd) {
  if (faultHits(Op::Lock, path.c_str())) return errno == EWOULDBLOCK ? Holding::Lost : Holding::Unheld;
  win::Handle dir(openDirectory(path, kHoldAccess, win::kShareAll));
  if (!dir.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      // Another run's sweep has it (it found it empty): it goes, whoever removes it.
      ::RemoveDirectoryW(win::widen(path.c_str()).c_str());
      return Holding::Lost;
    }
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Holding::Lost
                                                                          : Holding::Unheld;
  }
  const int got = ::_open_osfhandle(reinterpret_cast<intptr_t>(dir.get()), _O_RDONLY);
  if (got < 0) return Holding::Unheld;
  dir.take();
  *fd = got;
  return Holding::Held;
}

void removeMadeDirectory(const char* path) { ::RemoveDirectoryW(win::widen(path).c_str()); }

}  // namespace detail

namespace {

// The plain files of the directory open as `dir` into `names`; false when it holds
// anything else (a directory, a link, a name `belongs` refuses) or cannot be read.
bool namesThrough(HANDLE dir, bool (*belongs)(const char* name), std::vector<std::string>* names) {
  std::vector<unsigned char> buf(64 * 1024);
  auto infoClass = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(dir, infoClass, buf.data(), static_cast<DWORD>(buf.size()))) {
      return ::GetLastError() == ERROR_NO_MORE_FILES;
    }
    infoClass = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
      const std::wstring wide(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (!isDots(wide.c_str())) {
        std::string name = win::narrow(wide.c_str());
        if ((e->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
            !belongs(name.c_str())) {
          return false;
        }
        names->push_back(std::move(name));
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

void removeIfStale(const std::string& path, bool (*belongs)(const char* name)) {
  if (faultHits(Op::Lock, path.c_str())) return;
  // Held by a run that is alive: the open fails.
  win::Handle dir(openDirectory(path, kSweepAccess, FILE_SHARE_DELETE));
  if (!dir.valid()) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(dir.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return;
  }
  // Listed through the handle that holds it: no other open of it is let in now.
  std::vector<std::string> files;
  if (!namesThrough(dir.get(), belongs, &files)) return;
  for (const auto& f : files) {
    const std::string filePath = path + "/" + f;
    if (faultHits(Op::Remove, filePath.c_str()) ||
        !::DeleteFileW(win::widen(filePath.c_str()).c_str())) {
      return;
    }
  }
  if (faultHits(Op::RemoveDir, path.c_str())) return;
  // Removed through the handle that was checked, when it closes.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  ::SetFileInformationByHandle(dir.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

namespace detail {

void removeStaleIn(const std::string& where, const char* prefix,
                   bool (*belongs)(const char* name)) {
  const char last = where.back();
  const std::string joint = last == '/' || last == '\\' || last == ':' ? where : where + "/";
  std::vector<std::string> names;
  forEachEntry(where, [&](const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return;
    }
    std::string name = win::narrow(data.cFileName);
    if (madeFromTemplate(name.c_str(), prefix)) names.push_back(std::move(name));
  });
  for (const auto& name : names) removeIfStale(joint + name, belongs);
}

}  // namespace detail

}  // namespace pd::platform
