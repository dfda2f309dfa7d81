/*
 * Gives tests scoped control of process-wide state, plain file access, and builders for input and
 * expected text. ScopedCwd and CaptureStd change the whole process in their constructors and undo
 * it in their destructors, so tests sharing a process must not overlap them on several threads.
 * The builders compute their strings from their arguments alone.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pd::test {

namespace fs = std::filesystem;

// The old directory is saved before the switch; if entering `dir` throws, nothing has changed.
ScopedCwd::ScopedCwd(const std::string& dir) : previous_(fs::current_path().string()) {
  fs::current_path(dir);
}
ScopedCwd::~ScopedCwd() {
  // The error_code overload keeps a failed return from throwing out of a destructor, which would
  // end the process.
  std::error_code ec;
  fs::current_path(previous_, ec);
}

CaptureStd::CaptureStd(std::size_t reserve) {
  out_.reserve(reserve);
  err_.reserve(reserve);
  outFile_ = platform::File::memoryWriter(&out_, "standard output");
  errFile_ = platform::File::memoryWriter(&err_, "standard error");
  platform::redirectStandardStreams(outFile_.get(), errFile_.get());
}
// Runs before the members are destroyed, so the redirection ends while both File objects still
// exist.
CaptureStd::~CaptureStd() { platform::redirectStandardStreams(nullptr, nullptr); }
std::string CaptureStd::out() {
  outFile_->flush();
  return out_;
}
std::string CaptureStd::err() {
  errFile_->flush();
  return err_;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to a failed stream does nothing.
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string withLineEnds(const std::string& text, const std::string& end) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string eventLine(const std::string& place, const std::string& date, char letter,
                      const std::string& name, int rin) {
  auto column = [](std::string field, std::size_t width, const char* what) {
    EXPECT_LE(field.size(), width) << what << " wider than its column: " << field;
    // The max keeps an overlong field whole instead of cutting it. Widths count bytes: the letter
    // lands at offset 48 (34+1+12+1), the name at 50.
    field.resize(std::max(field.size(), width), ' ');
    return field;
  };
  return column(place, 34, "place") + ' ' + column(date, 12, "date") + ' ' + letter + ' ' +
         column(name, 24, "name") + ' ' + std::to_string(rin);
}

std::string coupleGedcom(int people) {
  std::string s = "0 HEAD\n";
  for (int i = 1; i <= people; ++i) {
    // Persons 3 and 4 both get (i + 1) / 2 = 2, matching family 2's husband 3 and wife 4 below.
    // Pass an even count, so that each FAMS has its FAM record.
    s += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Given" + std::to_string(i % 97) + " /Surname" +
         std::to_string(i % 53) + "/\n1 BIRT\n2 DATE " + std::to_string(1 + i % 28) + " JAN " +
         std::to_string(1800 + i % 200) + "\n2 PLAC Town" + std::to_string(i % 71) + ", County" +
         std::to_string(i % 13) + ", State" + std::to_string(i % 7) + "\n1 FAMS @F" +
         std::to_string((i + 1) / 2) + "@\n";
  }
  for (int f = 1; f <= people / 2; ++f) {
    s += "0 @F" + std::to_string(f) + "@ FAM\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\n1 WIFE @I" +
         std::to_string(2 * f) + "@\n1 MARR\n2 DATE " + std::to_string(1820 + f % 150) + "\n";
  }
  return s + "0 TRLR\n";
}

std::string usageText(const std::string& programName, int linesPerPage) {
  return programName + " -[MBDdpal] gedcomFileName\n"
         "Generates a report designed to maximize vital record research\n"
         "results.\n"
         "Generates a one line report for each birth, death, and marriage\n"
         "In State, County, City - Year Month Day order and sorts it.\n"
         "This has the effect of showing you all the people you should check\n"
         "when you access vital records and census records.\n"
         "Options:\n"
         "-a alternate sort style. Place, surname, then all else\n"
         "-M Don't show marriage records\n"
         "-B Don't show birth records\n"
         "-D Don't show death records\n"
         "-d Don't show lines with no date\n"
         "-p Don't show lines with no place\n"
         "-l val Lines per page.  Currently " + std::to_string(linesPerPage) + "\n"
         "-r Remove index files created for the gedcom file\n";
}

}  // namespace pd::test
