// What the Windows console's control events remove: the work file the run holds and
// its private directories, with the files in them (some still open), and how the
// process then ends.
//
// The handler ends the process, so every case runs in a child process: this test
// program again, running only ConsoleEvent.DISABLED_ChildProcess, which registers what
// a run registers and then meets the event. It reports only through what it leaves and
// its exit status. Ctrl-C is a real event: the child has a console of its own, and a
// third process (this program again) attaches to that console and sends it. The other
// events cannot be sent on demand (the console's closing, logoff, shutdown; Wine sends
// no Ctrl-Break either), so the child hands them to the installed handler itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win/wide.h"
#include "support/test_support.h"

namespace pd::platform {
namespace {

using test::fileExists;
using test::listNames;
using test::TempDir;
using test::writeFile;

// What the child is to do, and where; read from its environment.
constexpr char kRoleVariable[] = "PD_TEST_CONSOLE_ROLE";
constexpr char kDirVariable[] = "PD_TEST_CONSOLE_DIR";
// The roles: wait for a real Ctrl-C; hand event N to the handler ("event 2"); send
// Ctrl-C to the console of process P ("send 1234").
constexpr char kWaitRole[] = "wait";
constexpr char kEventRole[] = "event ";
constexpr char kSendRole[] = "send ";

// The child's own exit statuses, for what went wrong in it.
constexpr DWORD kSetupFailed = 3;
constexpr DWORD kEventDeclined = 4;
constexpr DWORD kNoEventCame = 5;
constexpr DWORD kCannotAttach = 10;
constexpr DWORD kCannotSend = 11;
// How the handler ends the process.
constexpr DWORD kInterrupted = 0xC000013A;

// What the child makes in the scratch directory, beside two files that must stay.
constexpr char kWorkFile[] = "index.$$$";
constexpr char kReady[] = "ready";
constexpr char kKept[] = "kept.txt";
constexpr char kUnregistered[] = "unregistered.txt";

std::wstring thisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// This program started in `role` (its environment otherwise this one's), running the
// child test; flags are CreateProcessW's. A child that cannot be started fails the test.
struct Child {
  win::Handle process;
  DWORD pid = 0;

  Child(const std::string& role, const std::string& dir, DWORD flags) {
    test::setEnvironment(kRoleVariable, role);
    test::setEnvironment(kDirVariable, dir);
    std::wstring line = L"\"" + thisProgram() +
                        L"\" --gtest_filter=ConsoleEvent.DISABLED_ChildProcess"
                        L" --gtest_also_run_disabled_tests";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    // A console of its own stays out of sight.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi = {};
    const BOOL made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags,
                                       nullptr, nullptr, &si, &pi);
    test::unsetEnvironment(kRoleVariable);
    test::unsetEnvironment(kDirVariable);
    if (!made) {
      ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
      return;
    }
    ::CloseHandle(pi.hThread);
    process.reset(pi.hProcess);
    pid = pi.dwProcessId;
  }
};

// The exit status of the child once it ends; a child still running after a minute is
// ended and fails the test.
DWORD exitStatusOf(const Child& child) {
  if (!child.process.valid()) return kSetupFailed;
  if (::WaitForSingleObject(child.process.get(), 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.process.get(), 99);
    ADD_FAILURE() << "the child did not end";
  }
  DWORD status = 0;
  ::GetExitCodeProcess(child.process.get(), &status);
  return status;
}

bool waitForFile(const std::string& path, const Child& child) {
  for (int waited = 0; waited < 600; ++waited) {
    if (fileExists(path)) return true;
    if (::WaitForSingleObject(child.process.get(), 100) == WAIT_OBJECT_0) return false;
  }
  return false;
}

// ---------------------------------------------------------------- the child's side

// Registers what a run holds, as the run holds it: the work file open, locked and
// written; a private directory held, with a closed file and an open one in it; a
// second private directory, empty. Then a file registered and taken off again, and
// the handler installed. Ends the process when any of it fails.
struct RunHoldings {
  std::unique_ptr<File> work;
  CleanupRegistration workRegistration;
  DirectoryHold sortHold, buildHold;
  CleanupRegistration sortRegistration, buildRegistration;
  std::unique_ptr<File> openRun;

  explicit RunHoldings(const std::string& dir) {
    const std::string workPath = dir + "/" + kWorkFile;
    bool busy = false;
    work = File::openLockedForWriting(workPath.c_str(), &busy);
    if (!work || !work->putText("event lines\n") || work->flush() != 0) ::ExitProcess(kSetupFailed);
    workRegistration = CleanupRegistration(workPath, CleanupKind::File);
    std::string sortDir = dir + "/fsortXXXXXX";
    std::string buildDir = dir + "/.gedhash-XXXXXX";
    if (makeHeldDirectory(&sortDir, &sortHold, &sortRegistration) != 0 ||
        makeHeldDirectory(&buildDir, &buildHold, &buildRegistration) != 0) {
      ::ExitProcess(kSetupFailed);
    }
    writeFile(sortDir + "/S0.TMP", "a sorted run");
    openRun = File::open((sortDir + "/S1.TMP").c_str(), "wb");
    if (!openRun || !openRun->putText("a run being written") || openRun->flush() != 0) {
      ::ExitProcess(kSetupFailed);
    }
    const std::string unregistered = dir + "/" + kUnregistered;
    writeFile(unregistered, "kept");
    registerForCleanup(unregistered.c_str(), CleanupKind::File);
    unregisterForCleanup(unregistered.c_str(), CleanupKind::File);
    if (installSignalCleanup() != 0) ::ExitProcess(kSetupFailed);
  }
};

[[noreturn]] void sendCtrlC(DWORD pid) {
  ::FreeConsole();
  if (!::AttachConsole(pid)) ::ExitProcess(kCannotAttach);
  // The event goes to every process of the console: this one lets it pass.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) ::ExitProcess(kCannotSend);
  ::ExitProcess(0);
}

// Not a test of its own: the child processes of the tests below run it, and only it.
TEST(ConsoleEvent, DISABLED_ChildProcess) {
  const char* roleText = std::getenv(kRoleVariable);
  const char* dirText = std::getenv(kDirVariable);
  if (roleText == nullptr || dirText == nullptr) GTEST_SKIP() << "run by the tests below";
  const std::string role = roleText;
  const std::string dir = dirText;
  if (role.rfind(kSendRole, 0) == 0) sendCtrlC(std::stoul(role.substr(sizeof kSendRole - 1)));
  RunHoldings holdings(dir);
  if (role.rfind(kEventRole, 0) == 0) {
    detail::handleConsoleEvent(std::stoul(role.substr(sizeof kEventRole - 1)));
    ::ExitProcess(kEventDeclined);
  }
  writeFile(dir + "/" + kReady, "");
  // The run goes on meanwhile, as far as this thread knows.
  for (int waited = 0; waited < 600; ++waited) ::Sleep(100);
  ::ExitProcess(kNoEventCame);
}

// ---------------------------------------------------------------- the tests

// What the child leaves when the handler did its work: the two files that were never
// registered (and the ready mark), nothing of what was.
void expectCleanedUp(const TempDir& dir, std::vector<std::string> alsoLeft = {}) {
  std::vector<std::string> left = {kKept, kUnregistered};
  left.insert(left.end(), alsoLeft.begin(), alsoLeft.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(listNames(dir.path()), left);
}

TEST(ConsoleEvent, CtrlCFromAnotherProcessRemovesWhatTheRunHoldsAndEndsIt) {
  TempDir dir;
  writeFile(dir.file(kKept), "kept");
  // A console of its own: the event reaches the child and no process of this test run.
  const Child child(kWaitRole, dir.path(), CREATE_NEW_CONSOLE);
  ASSERT_TRUE(waitForFile(dir.file(kReady), child)) << "status " << exitStatusOf(child);
  const Child sender(kSendRole + std::to_string(child.pid), dir.path(), DETACHED_PROCESS);
  EXPECT_EQ(exitStatusOf(sender), 0u) << "Ctrl-C could not be sent to the child's console";
  EXPECT_EQ(exitStatusOf(child), kInterrupted);
  expectCleanedUp(dir, {kReady});
}

struct EventCase {
  const char* name;
  DWORD event;
  bool handled;
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ConsoleEventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(ConsoleEventTable, HandledEventsRemoveWhatTheRunHoldsAndEndTheProcess) {
  const EventCase& c = GetParam();
  TempDir dir;
  writeFile(dir.file(kKept), "kept");
  const Child child(kEventRole + std::to_string(c.event), dir.path(), 0);
  const DWORD status = exitStatusOf(child);
  if (c.handled) {
    EXPECT_EQ(status, kInterrupted);
    expectCleanedUp(dir);
    return;
  }
  // Left to the next handler: nothing is removed, and the child goes on.
  EXPECT_EQ(status, kEventDeclined);
  EXPECT_TRUE(fileExists(dir.file(kWorkFile)));
  int privateDirectories = 0;
  for (const auto& name : listNames(dir.path())) {
    if (name.rfind("fsort", 0) == 0 || name.rfind(".gedhash-", 0) == 0) ++privateDirectories;
  }
  EXPECT_EQ(privateDirectories, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleEventTable,
    ::testing::Values(EventCase{"CtrlBreak", CTRL_BREAK_EVENT, true},
                      EventCase{"ConsoleClosed", CTRL_CLOSE_EVENT, true},
                      EventCase{"Logoff", CTRL_LOGOFF_EVENT, true},
                      EventCase{"Shutdown", CTRL_SHUTDOWN_EVENT, true},
                      EventCase{"UnknownEvent", 3, false}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::platform
