// Runs killed while the index is being built: whatever moment the kill comes, the next
// run prints the report of a clean run. The kills are aimed at the index build, which
// builds its files in a private directory and renames them into place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace pd::test {
namespace {

std::string family(int n) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= n; ++i) {
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i % 31) + " /Name" +
         std::to_string(i % 43) + "/\n1 BIRT\n2 DATE " + std::to_string(1700 + i % 300) + "\n2 PLAC Place" +
         std::to_string(i % 23) + "\n1 FAMS @F" + std::to_string((i + 1) / 2) + "@\n";
  }
  for (int f = 1; f <= n / 2; ++f) {
    s += "0 @F" + std::to_string(f) + "@ FAM\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\n1 WIFE @I" +
         std::to_string(2 * f) + "@\n1 MARR\n2 DATE " + std::to_string(1720 + f % 280) + "\n";
  }
  return s + "0 TRLR\n";
}

pid_t start(const std::string& dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(127);
    ::setenv("TMP", dir.c_str(), 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string bin = placedateBinary();
    char* argv[] = {bin.data(), const_cast<char*>("big.ged"), nullptr};
    ::execv(argv[0], argv);
    _exit(127);
  }
  return pid;
}

bool exited(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The moments of a build, as seen in the directory.
enum class Moment { PrivateDirectory, RinFileInPlace, IndexFileInPlace };

bool reached(const std::string& dir, Moment m) {
  bool privateDir = false, rin = false, index = false;
  for (const auto& n : listNames(dir)) {
    if (n.rfind(".gedhash-", 0) == 0) privateDir = true;
    if (n == "big.gdr") rin = true;
    if (n == "big.gdi") index = true;
  }
  switch (m) {
    case Moment::PrivateDirectory: return privateDir;
    case Moment::RinFileInPlace: return rin;
    case Moment::IndexFileInPlace: return index;
  }
  return false;
}

struct KillCase {
  const char* name;
  Moment moment;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class KilledBuild : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledBuild, TheNextRunPrintsTheCleanReport) {
  const std::string gedcom = family(8000);
  TempDir clean;
  writeFile(clean.file("big.ged"), gedcom);
  ProcessOptions po;
  po.cwd = clean.path();
  po.env["TMP"] = clean.path();
  auto reference = runProcess({placedateBinary(), "big.ged"}, po);
  ASSERT_EQ(reference.status, 0) << reference.err;

  for (int attempt = 0; attempt < 5; ++attempt) {
    TempDir dir;
    writeFile(dir.file("big.ged"), gedcom);
    pid_t pid = start(dir.path());
    // Watch the directory and kill the run as soon as the build gets there.
    bool done = false;
    while (!(done = exited(pid)) && !reached(dir.path(), GetParam().moment)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!done) {
      ::kill(pid, SIGKILL);
      int status;
      ::waitpid(pid, &status, 0);
    }
    po.cwd = dir.path();
    po.env["TMP"] = dir.path();
    auto next = runProcess({placedateBinary(), "big.ged"}, po);
    ASSERT_EQ(next.status, 0) << "attempt " << attempt << ": " << next.err;
    EXPECT_EQ(next.out, reference.out) << "attempt " << attempt;
    EXPECT_EQ(readFile(dir.file("big.ged")), gedcom);
    // The killed run's private directory may stay (nothing reads it); the next run's
    // own build left none.
    int privateDirs = 0;
    for (const auto& n : listNames(dir.path())) privateDirs += n.rfind(".gedhash-", 0) == 0;
    EXPECT_LE(privateDirs, done ? 0 : 1) << "attempt " << attempt;
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledBuild,
                         ::testing::Values(KillCase{"private_directory_made", Moment::PrivateDirectory},
                                           KillCase{"rin_file_renamed", Moment::RinFileInPlace},
                                           KillCase{"index_file_renamed", Moment::IndexFileInPlace}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::test
