// The sort driver: the parameter record, the sequence of one sort, the default line
// callbacks, and the common handling of a failing step.
#include "fsort/fsort.h"

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "fsort/fsort_internal.h"

namespace pd::fsort {

State& state() { return platform::moduleState<State>(); }

Switches& switches() { return platform::moduleState<Switches>(); }

void resetState() {
  state() = State{};
  switches() = Switches{};
}

void initSortParams(SortParams* params) { *params = SortParams{}; }

int sortFile(SortParams* params) {
  auto& s = state();
  setTmpPrefix(params);
  if (int err = allocSortBuffers(params); err != 0) return err;
  if (int err = makeRuns(params); err != 0) return err;
  if (s.strPtrs != s.strPtrsCheck) platform::stdErr().print("strPtrs modified 1\n");
  if (reinterpret_cast<unsigned char*>(s.strPtrsCheck)[s.strPtrsSize - 1] != kGuard) {
    platform::stdErr().print("failed sanity test 1\n");
  }
  if (s.runHeld) {
    // Nothing was written to the private directory: it goes before the lines do.
    if (switches().deleteTmpFiles) removePrivateDir();
    emitHeldRun(params);
  } else if (int err = mergeRuns(params); err != 0) {
    return err;
  }
  freeSortBuffers(params);
  return 0;
}

int defaultCompare(const void* a, const void* b) {
  const char* x = *static_cast<char* const*>(a);
  const char* y = *static_cast<char* const*>(b);
  int r = std::strcmp(x, y);  // compares as unsigned bytes
  return (r > 0) - (r < 0);
}

bool packDigit(const unsigned char* text, unsigned count, std::uint64_t* digit) {
  std::uint64_t value = 0;
  unsigned i = 0;
  for (; i < count && i < kDigitBytes && text[i] != 0; ++i) value |= std::uint64_t{text[i]} << (8 * (7 - i));
  *digit = value;
  return i == count;
}

bool defaultDigit(const char* line, unsigned depth, std::uint64_t /*first*/, std::uint64_t* digit) {
  // Every earlier digit said its bytes were all there: the line reaches this one.
  const auto* text = reinterpret_cast<const unsigned char*>(line) + std::size_t{depth} * kDigitBytes;
  return packDigit(text, kDigitBytes, digit);
}

int defaultReadLine(platform::File& in, char* slot, unsigned lineLen) {
  // A slot of one byte holds no character at all: nothing can be read into it.
  if (lineLen < 2) return 0;
  std::size_t n = 0;
  if (in.getLine(slot, static_cast<int>(lineLen), platform::LineEnds::Text, &n) == nullptr) return 0;
  if (n == 0) {
    // The line began with a NUL byte: keep it as an empty line rather than take it
    // for the end of the input.
    return 1;
  }
  // Only a newline is removed; a piece of a long line and a last line without newline
  // keep every character.
  if (slot[n - 1] == '\n') {
    slot[n - 1] = '\0';
    return static_cast<int>(n);
  }
  // A piece of a long line is given back its last character, so that it holds at most
  // lineLen - 2 characters: written out with its newline, it reads back whole from a
  // temporary file. (A stream that cannot seek keeps the longer piece.)
  if (n == lineLen - 1 && n > 1 && in.seek(-1, SEEK_CUR) == 0) {
    slot[--n] = '\0';
  }
  return static_cast<int>(n);
}

int defaultWriteLine(platform::File& out, const char* line) {
  if (!out.putText(line)) return 0;
  return out.putByte('\n') ? 1 : 0;
}

int writeOwnLine(const SortParams* params, platform::File& out, char* line, std::size_t length) {
  if (params->writeLine != defaultWriteLine) return params->writeLine(out, line);
  line[length] = '\n';
  const bool written = out.write(line, length + 1) == length + 1;
  line[length] = '\0';
  return written ? 1 : 0;
}

int writeOwnLine(const SortParams* params, platform::File& out, char* line) {
  if (params->writeLine != defaultWriteLine) return params->writeLine(out, line);
  return writeOwnLine(params, out, line, std::strlen(line));
}

void sinkOwnLine(const SortParams* params, char* line, std::size_t length) {
  line[length] = '\n';
  params->sink->line(line, length);
  line[length] = '\0';
}

void abandonSort(bool quiet) {
  auto& s = state();
  if (!s.privateDir.empty() && switches().deleteTmpFiles) {
    std::vector<platform::DirEntry> entries;
    if (platform::listDirectory(s.privateDir.c_str(), &entries) == 0) {
      for (const auto& e : entries) {
        if (e.name == "." || e.name == "..") continue;
        std::string path = s.privateDir + "/" + e.name;
        if (quiet) {
          platform::removeFile(path.c_str());
        } else {
          removeTmpFile(path);
        }
      }
    }
    if (quiet) {
      platform::removeDirectory(s.privateDir.c_str());
      forgetPrivateDir();
    } else {
      removePrivateDir();
    }
  }
  releaseBuffers();
}

void abandonUnfinishedSort() {
  // Memory may have run out: nothing here allocates.
  auto& s = state();
  if (!s.privateDir.empty() && switches().deleteTmpFiles) {
    platform::emptyAndRemoveDirectory(s.privateDir.c_str());
    forgetPrivateDir();
  }
  releaseBuffers();
}

void releaseBuffers() {
  auto& s = state();
  s.strPtrsBlock.reset();
  s.strPtrs = nullptr;
  s.strPtrsCheck = nullptr;
  s.ties = nullptr;
  s.readBuf1Block.reset();
  s.readBuf2Block.reset();
  s.readBuf1 = nullptr;
  s.readBuf2 = nullptr;
  for (auto& b : s.strBufs) b.reset();
  s.strBufCount = 0;
  s.runRecords = 0;
  s.runHeld = false;
  s.lastRunHeld = false;
  s.curStrBuf = 0;
  s.curStrBufUsed = 0;
}

namespace {
int streamError(platform::File& file) {
  if (file.errorNumber() != 0) return file.errorNumber();
  return errno != 0 ? errno : EIO;
}
}  // namespace

int writeFailed(const SortParams* params, platform::File& file, const std::string& name) {
  return failStep(params, streamError(file), "Unable to write %s\n", name.c_str());
}

int readFailed(const SortParams* params, platform::File& file, const std::string& name) {
  return failStep(params, streamError(file), "Unable to read %s\n", name.c_str());
}

int failStep(const SortParams* params, int err, const char* format, ...) {
  if (err == 0) err = EIO;
  if (params->quiet) {
    abandonSort(true);
    return err;
  }
  va_list ap;
  va_start(ap, format);
  platform::stdErr().vprint(format, ap);
  va_end(ap);
  platform::printErrorNumber(err);
  abandonSort(false);
  platform::exitProcess(-1);
}

}  // namespace pd::fsort
