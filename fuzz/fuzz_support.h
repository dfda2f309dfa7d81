// Runs the whole program in-process inside one scratch directory for a fuzzer.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fsort/fsort_internal.h"
#include "platform/platform.h"
#include "report/report.h"

namespace fuzzsupport {

// The scratch directory of this process, removed with what is in it when the process ends.
inline std::string& scratchDirectory() {
  static std::string dir;
  return dir;
}

inline void enterScratchDirectory() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/placedate-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chdir(tmpl) != 0) std::abort();
  ::setenv("TMP", tmpl, 1);
  scratchDirectory() = tmpl;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratchDirectory(), ignored);
  });
}

inline void writeBytes(const char* name, const std::uint8_t* data, std::size_t size) {
  auto f = pd::platform::File::open(name, "wb");
  if (!f) std::abort();
  f->write(data, size);
  if (f->close() != 0) std::abort();
}

// The exit status; standard output and error are collected and dropped.
inline int runProgram(std::vector<std::string> args) {
  std::string out, err;
  auto o = pd::platform::File::memoryWriter(&out, "standard output");
  auto e = pd::platform::File::memoryWriter(&err, "standard error");
  pd::platform::redirectStandardStreams(o.get(), e.get());
  pd::report::resetAllState();
  // A smaller memory plan for the sort: a run costs the sanitizers far less, and inputs
  // of more than a megabyte are sorted in several runs and merged.
  pd::fsort::state().startLines = std::size_t{1} << 16;
  pd::fsort::state().stringBufTop = std::size_t{1} << 20;
  pd::fsort::state().maxStrBufs = 1;
  args.insert(args.begin(), "placedate");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status = pd::report::placedateMain(static_cast<int>(args.size()), argv.data());
  pd::report::resetAllState();
  pd::platform::redirectStandardStreams(nullptr, nullptr);
  if (status != 0 && status != 255) std::abort();
  return status;
}

}  // namespace fuzzsupport
