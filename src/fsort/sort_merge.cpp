// The sort's second phase: the runs are merged two at a time, lowest numbers first,
// each merge into the next free number, until one file is left; that file is copied
// to the output, dropping duplicates on request.
#include <array>
#include <cerrno>
#include <cstring>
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

int mergeFiles(SortParams* params, const std::string& first, const std::string& second,
               const std::string& output) {
  auto& s = state();
  auto a = platform::File::open(first.c_str(), kTmpReadMode);
  if (!a) return failStep(params, errno, "Unable to open %s\n", first.c_str());
  auto b = platform::File::open(second.c_str(), kTmpReadMode);
  if (!b) return failStep(params, errno, "Unable to open %s\n", second.c_str());
  auto out = platform::File::open(output.c_str(), s.writeMode);
  if (!out) return failStep(params, errno, "Unable to open %s\n", output.c_str());

  char* slot1 = s.readBuf1;
  char* slot2 = s.readBuf2;
  // Lines whose first digits differ are in the comparator's order of their digits, so
  // most steps are one integer compare; ties go to the comparator, and on a full tie
  // the first file's line goes first, as its lines came first.
  std::uint64_t digitA = 0;
  std::uint64_t digitB = 0;
  const DigitFn digit = params->digit;
  bool haveA = nextLine(params, *a, s.readBuf1);
  bool haveB = nextLine(params, *b, s.readBuf2);
  if (digit != nullptr && haveA) digit(s.readBuf1, 0, &digitA);
  if (digit != nullptr && haveB) digit(s.readBuf2, 0, &digitB);
  while (haveA && haveB) {
    const bool bFirst = digit != nullptr && digitA != digitB ? digitB < digitA
                                                              : params->compare(&slot1, &slot2) > 0;
    if (bFirst) {
      if (writeOwnLine(params, *out, s.readBuf2) == 0) return writeFailed(params, *out, output);
      haveB = nextLine(params, *b, s.readBuf2);
      if (digit != nullptr && haveB) digit(s.readBuf2, 0, &digitB);
    } else {
      if (writeOwnLine(params, *out, s.readBuf1) == 0) return writeFailed(params, *out, output);
      haveA = nextLine(params, *a, s.readBuf1);
      if (digit != nullptr && haveA) digit(s.readBuf1, 0, &digitA);
    }
  }
  while (haveA) {
    if (writeOwnLine(params, *out, s.readBuf1) == 0) return writeFailed(params, *out, output);
    haveA = nextLine(params, *a, s.readBuf1);
  }
  while (haveB) {
    if (writeOwnLine(params, *out, s.readBuf2) == 0) return writeFailed(params, *out, output);
    haveB = nextLine(params, *b, s.readBuf2);
  }
  if (a->error()) return readFailed(params, *a, first);
  if (b->error()) return readFailed(params, *b, second);
  a->close();
  b->close();
  if (out->close() != 0) return writeFailed(params, *out, output);
  return 0;
}

int mergeRuns(SortParams* params) {
  auto& s = state();
  const bool remove = switches().deleteTmpFiles != 0;
  ++s.tmpFileNumber;
  std::uint32_t j = 0;
  std::uint32_t merged = 0;
  while (j + 1 < s.tmpFileNumber) {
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
