// The tests' own calls on Windows: scratch directories under the user's temporary
// directory, and child processes started by CreateProcessW with pipes for their
// standard streams.
#include "support/test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/win/wide.h"

namespace pd::test {

namespace fs = std::filesystem;
using platform::win::Handle;
using platform::win::narrow;
using platform::win::widen;

namespace {

// A path the build wrote in its POSIX form (the sources, the program) as Wine's
// Windows name for it: its drive Z: is the root of the host's file system.
std::string hostPath(std::string path) {
  // "/src/a" becomes "Z:/src/a"; a relative path, a path with a drive and an empty string pass
  // unchanged.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  return path;
}

// The command line of argv, quoted as the runtime's parser reads it back.
std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    const std::wstring w = widen(a.c_str());
    // An empty argument must be quoted, or it would vanish from the command line. Backslashes
    // alone need no quotes, since the parser takes them literally unless a quote follows.
    if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) {
      line += w;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : w) {
      if (c == L'\\') {
        ++backslashes;
      } else if (c == L'"') {
        line.append(2 * backslashes + 1, L'\\');
        backslashes = 0;
      } else {
        backslashes = 0;
      }
      line += c;
    }
    line.append(backslashes, L'\\');
    line += L'"';
  }
  return line;
}

// The environment block of the child: this process's, with the options' changes.
// Windows compares names without case.
std::wstring environmentBlock(const ProcessOptions& options) {
  struct NoCase {
    // Makes "Path" and "PATH" one key, so an option replaces the inherited variable instead of
    // adding a second one.
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::_wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a row of NUL-terminated strings, and an empty string ends it.
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
    const std::wstring entry = p;
    // The search starts at 1 because Windows keeps entries whose names begin with an equals sign:
    // "=C:=C:\dir" has the name "=C:".
    const std::size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : options.env) vars[widen(k.c_str())] = widen(hostPath(v).c_str());
  // Removal comes after the settings, so a name given in both ends up unset.
  for (const auto& k : options.unsetEnv) vars.erase(widen(k.c_str()));
  std::wstring out;
  for (const auto& [k, v] : vars) out += k + L'=' + v + L'\0';
  out += L'\0';
  return out;
}

// The standard streams of a Windows program end their lines with CR LF; the tests
// compare the lines themselves, as on other systems.
std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a CR only directly before LF: "a\r\r\n" becomes "a\r\n", and a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

HANDLE inheritable(HANDLE h) {
  ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

// The security attributes make the handle inheritable, which the child needs to use it as a
// standard stream. Writing empties an existing file; reading requires that the file exists.
HANDLE openForChild(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return ::CreateFileW(widen(path.c_str()).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

TempDir::TempDir() {
  // The scratch directories of the tests go under the user's temporary directory as
  // the system names it, whatever TMP says (tests set it for the sort).
  std::wstring base(MAX_PATH + 1, L'\0');
  // GetTempPathW returns the length without the terminating NUL, so this cuts the buffer to the
  // text. The path ends in a backslash, so the name can follow directly.
  base.resize(::GetTempPathW(static_cast<DWORD>(base.size()), base.data()));
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring candidate = base + L"placedate-test-" + std::to_wstring(::GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(++counter);
    // Creation fails if the name is taken, for instance by a leftover of an earlier process with
    // the same id; the next attempt then uses the next number.
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = narrow(candidate.c_str());
      for (char& c : path_) {
        if (c == '\\') c = '/';
      }
      return;
    }
  }
  throw std::runtime_error("no scratch directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // With the error code, a file system error such as a file still open leaves the directory behind
  // instead of throwing from the destructor.
  fs::remove_all(fs::path(widen(path_.c_str())), ec);
}

// The process's own environment block, which the platform layer reads.
void setEnvironment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(widen(name.c_str()).c_str(), widen(value.c_str()).c_str());
}

void unsetEnvironment(const std::string& name) {
  ::SetEnvironmentVariableW(widen(name.c_str()).c_str(), nullptr);
}

namespace {
// Windows file times count 100 ns steps from 1601.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open directories as well as files. The result may be
// invalid, so the callers check it.
Handle openAttributes(const std::string& path, DWORD access) {
  return Handle(::CreateFileW(widen(path.c_str()).c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}
}  // namespace

FileTime mtimeOf(const std::string& path) {
  Handle h = openAttributes(path, FILE_READ_ATTRIBUTES);
  FILETIME t = {};
  if (!h.valid() || !::GetFileTime(h.get(), nullptr, nullptr, &t)) ADD_FAILURE() << "no status for " << path;
  const std::int64_t steps =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
      kUnixEpochInFileTime;
  // 15000000 steps after the Unix epoch give 1 second and 500000000 nanoseconds.
  return FileTime{steps / 10000000, static_cast<long>(steps % 10000000) * 100};
}

void setMtime(const std::string& path, std::int64_t seconds, long nanoseconds) {
  Handle h = openAttributes(path, FILE_WRITE_ATTRIBUTES);
  // Anything finer than 100 ns is lost: 1 s and 250 ns make 10000002 steps, which mtimeOf reads
  // back as 200 ns.
  const auto steps = static_cast<std::uint64_t>(seconds * 10000000 + nanoseconds / 100 + kUnixEpochInFileTime);
  FILETIME t = {static_cast<DWORD>(steps & 0xFFFFFFFFu), static_cast<DWORD>(steps >> 32)};
  if (!h.valid() || !::SetFileTime(h.get(), nullptr, &t, &t)) ADD_FAILURE() << "SetFileTime " << path;
}

// Creates one level only, so a missing parent is a failure, while a name that already exists is
// accepted.
void makeDirectory(const std::string& path) {
  if (!::CreateDirectoryW(widen(path.c_str()).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    ADD_FAILURE() << "CreateDirectoryW " << path;
  }
}

// Runs the child to its end or its timeout and collects both streams. Failure to create the pipes
// or start the process throws; a failing child shows only in the result's status.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &sa, 0) || !::CreatePipe(&errRead, &errWrite, &sa, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  Handle outR(outRead), outW(outWrite), errR(errRead), errW(errWrite);
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // Without a stdinPath the child reads from NUL and meets end of file at once, so it cannot wait
  // on the console.
  Handle in(options.stdinPath.empty() ? openForChild("NUL", false) : openForChild(options.stdinPath, false));
  Handle outFile;
  if (!options.stdoutPath.empty()) outFile.reset(openForChild(options.stdoutPath, true));

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(in.get());
  // closeStdout wins over stdoutPath. With a file as standard output nothing is sent through the
  // pipe, and result.out stays empty.
  si.hStdOutput = options.closeStdout ? nullptr : options.stdoutPath.empty() ? outW.get() : outFile.get();
  si.hStdError = options.closeStderr ? nullptr : errW.get();
  PROCESS_INFORMATION pi = {};
  std::wstring line = commandLine(argv);
  std::wstring env = environmentBlock(options);
  const std::wstring program = widen(hostPath(argv[0]).c_str());
  const std::wstring cwd = widen(options.cwd.c_str());
  // Handles must be inherited for the standard streams to reach the child, and the flag is needed
  // because the block holds wide characters. CreateProcessW may write into the command line, hence
  // the mutable buffer. An empty cwd leaves the child in this process's directory.
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    throw std::runtime_error("CreateProcessW failed for " + argv[0]);
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // The child has its own copies of the write ends: the pipes end when it does.
  outW.reset();
  errW.reset();
  outFile.reset();
  in.reset();

  ProcessResult result;
  // ReadFile fails once the last write end is closed, which ends the loop.
  auto drain = [](HANDLE h, std::string* into) {
    char buf[65536];
    DWORD n;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
  };
  // Each pipe has its own thread: a child blocked on one full pipe while this process read the
  // other would never finish. Each thread appends to its own string, so no lock is needed, but the
  // strings may be read only after the joins.
  std::thread outReader(drain, outR.get(), &result.out);
  std::thread errReader(drain, errR.get(), &result.err);
  if (::WaitForSingleObject(process.get(), static_cast<DWORD>(options.timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 137);
    ::WaitForSingleObject(process.get(), INFINITE);
  }
  outReader.join();
  errReader.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  // Keeps the low byte, as a POSIX exit status does: 0xC0000005 gives 5, and the 137 of a timeout
  // stays 137.
  result.status = static_cast<int>(code & 0xFF);
  result.out = withoutCarriageReturns(result.out);
  result.err = withoutCarriageReturns(result.err);
  return result;
}

// Starts the program and returns its process id without waiting for it. No handles are inherited,
// and closing the two returned ones does not stop the child; the id is sure to name it only while
// it runs.
int startProgram(const std::string& dir, const std::string& gedcomFile, int /*stdoutFd*/) {
  ProcessOptions po;
  po.cwd = dir;
  po.env["TMP"] = dir;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::wstring line = commandLine({placedateBinary(), gedcomFile});
  std::wstring env = environmentBlock(po);
  const std::wstring program = widen(placedateBinary().c_str());
  const std::wstring cwd = widen(dir.c_str());
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        env.data(), cwd.c_str(), &si, &pi)) {
    throw std::runtime_error("CreateProcessW failed");
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(pi.dwProcessId);
}

std::string placedateBinary() { return hostPath(PLACEDATE_BINARY); }
std::string sourceDir() { return hostPath(PLACEDATE_SOURCE_DIR); }

}  // namespace pd::test
