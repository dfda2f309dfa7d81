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
  const std::string gedcom = coupleGedcom(8000);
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
    pid_t pid = startProgram(dir.path(), "big.ged");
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
