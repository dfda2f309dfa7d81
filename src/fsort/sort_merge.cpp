// The sort's second phase: the runs are merged two at a time, lowest numbers first,
// each merge into the next free number, until one file is left; that file is copied
// to the output, dropping duplicates on request. With a caller's sink the merging stops
// at two files, and their merge goes to the sink instead.
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "fsort/fsort_internal.h"

namespace pd::fsort {

namespace {

// Temporary files are read back byte for byte, as they were written: writing never
// translates newlines, so a text-mode read would take a CR that ends a line's own text
// for part of its newline and lose it.
constexpr const char* kTmpReadMode = "rb";
// The piece of a run file copied at a time.
constexpr std::size_t kCopyBlock = 64 * 1024;

// Reads the next line into buf; false at the end of the input.
bool nextLine(SortParams* params, platform::File& in, char* buf) {
  return params->readLine(in, buf, params->lineLen) > 0;
}

}  // namespace

std::string fieldText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

namespace {

// The merge of the sorted files first and second (second empty: first alone), each
// line in turn handed to emit, which returns 0 or the error number of a failing step.
// A line of second goes first only when compare puts it strictly before, so that equal
// lines keep their order. opened runs once both inputs are open, before the first line;
// it too returns 0 or an error number.
template <typename Opened, typename Emit>
int mergeInto(SortParams* params, const std::string& first, const std::string& second, Opened&& opened,
              Emit&& emit) {
  auto& s = state();
  auto a = platform::File::open(first.c_str(), kTmpReadMode);
  if (!a) return failStep(params, errno, "Unable to open %s\n", first.c_str());
  std::unique_ptr<platform::File> b;
  if (!second.empty()) {
    b = platform::File::open(second.c_str(), kTmpReadMode);
    if (!b) return failStep(params, errno, "Unable to open %s\n", second.c_str());
  }
  if (int err = opened(); err != 0) return err;

  char* slot1 = s.readBuf1;
  char* slot2 = s.readBuf2;
  // Lines whose first digits differ are in the comparator's order of their digits, so
  // most steps are one integer compare; ties go to the comparator, and on a full tie
  // the first file's line goes first, as its lines came first.
  std::uint64_t digitA = 0;
  std::uint64_t digitB = 0;
  const DigitFn digit = params->digit;
  bool haveA = nextLine(params, *a, s.readBuf1);
  bool haveB = b && nextLine(params, *b, s.readBuf2);
  if (digit != nullptr && haveA) digit(s.readBuf1, 0, &digitA);
  if (digit != nullptr && haveB) digit(s.readBuf2, 0, &digitB);
  while (haveA && haveB) {
    const bool bFirst = digit != nullptr && digitA != digitB ? digitB < digitA
                                                              : params->compare(&slot1, &slot2) > 0;
    if (bFirst) {
      if (int err = emit(s.readBuf2); err != 0) return err;
      haveB = nextLine(params, *b, s.readBuf2);
      if (digit != nullptr && haveB) digit(s.readBuf2, 0, &digitB);
    } else {
      if (int err = emit(s.readBuf1); err != 0) return err;
      haveA = nextLine(params, *a, s.readBuf1);
      if (digit != nullptr && haveA) digit(s.readBuf1, 0, &digitA);
    }
  }
  while (haveA) {
    if (int err = emit(s.readBuf1); err != 0) return err;
    haveA = nextLine(params, *a, s.readBuf1);
  }
  while (haveB) {
    if (int err = emit(s.readBuf2); err != 0) return err;
    haveB = nextLine(params, *b, s.readBuf2);
  }
  if (a->error()) return readFailed(params, *a, first);
  if (b && b->error()) return readFailed(params, *b, second);
  a->close();
  if (b) b->close();
  return 0;
}

// The last merge: its lines go to params->sink, duplicates dropped as the copy to the
// output drops them, and no file is written. A sink that ends the run takes the
// temporary files and the private directory with it.
int mergeToSink(SortParams* params, const std::string& first, const std::string& second) {
  struct Abandon {
    ~Abandon() {
      if (std::uncaught_exceptions() > 0) abandonUnfinishedSort();
    }
  } abandon;
  // The line before, for dropping duplicates: the merge reuses its buffer by then.
  std::string before;
  bool firstLine = true;
  auto opened = [params] {
    params->sink->begin();
    return 0;
  };
  auto emit = [params, &before, &firstLine](char* line) {
    const std::size_t n = std::strlen(line);
    if (params->unique) {
      if (!firstLine) {
        char* slot1 = line;
        char* slot2 = before.data();
        if (params->dupCompare(&slot1, &slot2) == 0) {
          before.assign(line, n);
          return 0;
        }
      }
      before.assign(line, n);
      firstLine = false;
    }
    sinkOwnLine(params, line);
    return 0;
  };
  return mergeInto(params, first, second, opened, emit);
}

}  // namespace

int mergeFiles(SortParams* params, const std::string& first, const std::string& second,
               const std::string& output) {
  auto& s = state();
  std::unique_ptr<platform::File> out;
  auto opened = [&] {
    out = platform::File::open(output.c_str(), s.writeMode);
    if (!out) return failStep(params, errno, "Unable to open %s\n", output.c_str());
    return 0;
  };
  auto emit = [&](char* line) {
    if (writeOwnLine(params, *out, line) == 0) return writeFailed(params, *out, output);
    return 0;
  };
  if (int err = mergeInto(params, first, second, opened, emit); err != 0) return err;
  if (out->close() != 0) return writeFailed(params, *out, output);
  return 0;
}

int mergeRuns(SortParams* params) {
  auto& s = state();
  const bool remove = switches().deleteTmpFiles != 0;
  ++s.tmpFileNumber;
  std::uint32_t j = 0;
  std::uint32_t merged = 0;
  // With a sink the last two files are merged straight into it: no last file is
  // written, copied to the output and read back.
  const std::uint32_t kept = params->sink != nullptr ? 2 : 1;
  while (j + kept < s.tmpFileNumber) {
    ++merged;
    std::string first = tmpFileName(j);
    std::string second = tmpFileName(j + 1);
    if (int err = mergeFiles(params, first, second, tmpFileName(s.tmpFileNumber)); err != 0) {
      return err;
    }
    if (remove) {
      removeTmpFile(first);
      removeTmpFile(second);
    }
    j += 2;
    ++s.tmpFileNumber;
  }

  if (params->sink != nullptr) {
    const std::string first = tmpFileName(j);
    const std::string second = j + 1 < s.tmpFileNumber ? tmpFileName(j + 1) : std::string();
    if (int err = mergeToSink(params, first, second); err != 0) return err;
    if (remove) {
      removeTmpFile(first);
      if (!second.empty()) removeTmpFile(second);
      removePrivateDir();
    }
    return 0;
  }

  const std::string last = tmpFileName(j);
  auto in = platform::File::open(last.c_str(), kTmpReadMode);
  if (!in) return failStep(params, errno, "Unable to open %s\n", last.c_str());
  const std::string outName = fieldText(params->outFile, sizeof params->outFile);
  std::unique_ptr<platform::File> outFile;
  platform::File* out = &platform::stdOut();
  if (!outName.empty()) {
    outFile = platform::File::open(outName.c_str(), s.writeMode);
    if (!outFile) return failStep(params, errno, "Unable to open %s\n", outName.c_str());
    out = outFile.get();
  }
  const bool outFailedBefore = out->error();
  // A run file read back by the default reader gives the lines the default writer
  // wrote; duplicates are dropped when the run is written, and with byte-wise
  // equality for duplicates none can be left between neighbours of the file.
  const bool copyWhole = merged == 0 && params->readLine == defaultReadLine &&
                         params->writeLine == defaultWriteLine &&
                         (!params->unique || params->dupCompare == defaultCompare);

  if (copyWhole) {
    // The one run file already holds the sorted lines, duplicates dropped, exactly as
    // they would be written again: its bytes go across as they are.
    std::array<char, kCopyBlock> block;
    for (;;) {
      const std::size_t got = in->read(block.data(), block.size());
      if (got > 0 && out->write(block.data(), got) != got) return writeFailed(params, *out, out->name());
      if (got < block.size()) break;
    }
  }
  // With unique set, lines are read into the two buffers by turns, so that the line
  // before is still at hand.
  char* current = s.readBuf1;
  char* other = s.readBuf2;
  bool firstLine = true;
  while (!copyWhole && nextLine(params, *in, current)) {
    bool keep = true;
    if (params->unique && !firstLine) {
      char* slot1 = s.readBuf1;
      char* slot2 = s.readBuf2;
      keep = params->dupCompare(&slot1, &slot2) != 0;
    }
    if (keep && writeOwnLine(params, *out, current) == 0) {
      return writeFailed(params, *out, out->name());
    }
    firstLine = false;
    std::swap(current, other);
  }
  if (in->error()) return readFailed(params, *in, last);
  in->close();
  if (outFile) {
    if (outFile->close() != 0) return writeFailed(params, *outFile, outName);
  } else if (out->flush() != 0 || (!outFailedBefore && out->error())) {
    return writeFailed(params, *out, out->name());
  }
  if (remove) {
    removeTmpFile(last);
    removePrivateDir();
  }
  return 0;
}

}  // namespace pd::fsort
