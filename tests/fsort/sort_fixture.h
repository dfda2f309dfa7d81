// Shared set-up of the sort tests: a scratch directory for inputs and outputs, a
// separate directory named by TMP for the temporary files, the four environment
// variables saved and restored, and the module state reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fsort/fsort.h"
#include "fsort/fsort_internal.h"
#include "support/test_support.h"

namespace pd::fsort::test {

using pd::test::setEnvironment;
using pd::test::unsetEnvironment;

// Saves TMP, tmp, TEMP and temp, unsets them, and puts them back at the end.
class TmpEnvironment {
 public:
  TmpEnvironment() {
    for (const char* name : kNames) {
      const char* v = platform::getEnvironment(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetEnvironment(name);
    }
  }
  ~TmpEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setEnvironment(kNames[i], saved_[i]->c_str());
      } else {
        unsetEnvironment(kNames[i]);
      }
    }
  }
  TmpEnvironment(const TmpEnvironment&) = delete;
  TmpEnvironment& operator=(const TmpEnvironment&) = delete;

  static constexpr const char* kNames[4] = {"TMP", "tmp", "TEMP", "temp"};

 private:
  std::vector<std::optional<std::string>> saved_;
};

class SortFixture : public ::testing::Test {
 protected:
  SortFixture() : tmpRoot_(dir_.file("tmp")) {
    std::filesystem::create_directory(tmpRoot_);
    setEnvironment("TMP", tmpRoot_.c_str());
    resetState();
    platform::clearFaults();
  }
  ~SortFixture() override {
    platform::clearFaults();
    resetState();
  }

  // A record for sorting `in` into `out` (empty: standard output), quiet as given.
  static SortParams paramsFor(const std::string& in, const std::string& out, bool quiet = false) {
    SortParams p;
    initSortParams(&p);
    copyName(p.inFile, in);
    copyName(p.outFile, out);
    p.quiet = quiet ? 1 : 0;
    return p;
  }
  static void copyName(char (&field)[128], const std::string& name) {
    EXPECT_LT(name.size(), sizeof field) << name;
    name.copy(field, sizeof field - 1);
    field[std::min(name.size(), sizeof field - 1)] = '\0';
  }

  // Everything left in the temporary directory (files and directories).
  std::vector<std::string> leftovers() const { return pd::test::listNames(tmpRoot_); }

  // The pointer block is granted only at `lines` line addresses, so that every run
  // holds lines - 1 lines.
  static void limitPointerBlock(std::size_t lines) {
    platform::setAllocationLimit(sizeof(char*) * lines + 3, "sort pointer block");
  }

  // Number of runs of the last sort, from the number of files it made (2R - 1).
  static std::uint32_t runsOfLastSort() { return (state().tmpFileNumber + 1) / 2; }

  pd::test::TempDir dir_;
  TmpEnvironment env_;
  std::string tmpRoot_;
};

}  // namespace pd::fsort::test
