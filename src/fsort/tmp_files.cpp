// Temporary files of the sort: the directory that holds them, their numbered names,
// and their removal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fsort/fsort_internal.h"

namespace pd::fsort {

namespace {
// The private directory made inside the chosen one for the files of one sort.
constexpr const char* kPrivateDirPrefix = "fsort";
constexpr const char* kPrivateDirTemplate = "fsortXXXXXX";
}  // namespace

namespace {
void warnDefaulting(const std::string& tried) {
  auto& err = platform::stdErr();
  err.print("Can't access tmp directory \"%s\"\n", tried.c_str());
  err.print("Tmp files normally go in %s\n", platform::systemTempDirectory().c_str());
  err.print("or as specified by TMP or TEMP environmental variables\n");
  err.print("Defaulting to current directory\n");
}
}  // namespace

bool isRunFileName(const char* name) {
  if (name[0] != 'S') return false;
  const char* p = name + 1;
  const char* digits = p;
  while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) ++p;
  return p != digits && std::strcmp(p, ".TMP") == 0;
}

void findTmpDir(bool warnings) {
  auto& s = state();
  s.tmpDir = platform::systemTempDirectory();
  for (const char* name : {"TMP", "tmp", "TEMP", "temp"}) {
    if (const char* value = platform::getEnvironment(name)) {
      s.tmpDir = value;
      break;
    }
  }
  s.tmpDirWarnings = warnings;
  platform::FileStatus status;
  if (platform::statPath(s.tmpDir.c_str(), &status) == 0 && status.isDirectory) {
    s.tmpDir += '/';
    return;
  }
  if (warnings) warnDefaulting(s.tmpDir);
  s.tmpDir.clear();
}

void setTmpPrefix(const SortParams* params) {
  auto& s = state();
  findTmpDir(params->quiet == 0);
  s.tmpPrefix = s.tmpDir + "S";
  forgetPrivateDir();
}

int makePrivateDir() {
  auto& s = state();
  forgetPrivateDir();
  platform::removeStaleDirectories(s.tmpDir, kPrivateDirPrefix, isRunFileName);
  std::string path = s.tmpDir + kPrivateDirTemplate;
  // Files kept on purpose are kept from a signal too.
  platform::CleanupRegistration* cleanup = switches().deleteTmpFiles ? &s.privateDirCleanup : nullptr;
  int made = platform::makeHeldDirectory(&path, &s.privateDirHold, cleanup);
  if (made != 0 && !s.tmpDir.empty()) {
    // A temporary directory that is there but takes no directory of ours (no room, no
    // permission) is as good as missing: the current directory serves instead.
    std::string tried = s.tmpDir.substr(0, s.tmpDir.size() - 1);
    if (s.tmpDirWarnings) warnDefaulting(tried);
    s.tmpDir.clear();
    platform::removeStaleDirectories(s.tmpDir, kPrivateDirPrefix, isRunFileName);
    path = kPrivateDirTemplate;
    made = platform::makeHeldDirectory(&path, &s.privateDirHold, cleanup);
  }
  if (made != 0) {
    int err = errno;
    s.tmpPrefix = s.tmpDir + "S";
    return err == 0 ? EIO : err;
  }
  s.privateDir = path;
  s.tmpPrefix = path + "/S";
  return 0;
}

void removePrivateDir() {
  auto& s = state();
  if (s.privateDir.empty()) return;
  if (platform::removeDirectory(s.privateDir.c_str()) != 0) {
    int err = errno;
    platform::stdErr().print("Unable to delete %s\n", s.privateDir.c_str());
    platform::printErrorNumber(err);
  }
  forgetPrivateDir();
}

void forgetPrivateDir() {
  auto& s = state();
  s.privateDir.clear();
  s.privateDirCleanup.release();
  s.privateDirHold.release();
}

std::string tmpFileName(std::uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(number));
  return state().tmpPrefix + digits + ".TMP";
}

int removeTmpFile(const std::string& name) {
  int r = platform::removeFile(name.c_str());
  if (r != 0) {
    int err = errno;
    platform::stdErr().print("Unable to delete %s\n", name.c_str());
    platform::printErrorNumber(err);
  }
  return r;
}

}  // namespace pd::fsort
