// The sort's second phase: the runs are merged two at a time, lowest numbers first,
// each merge into the next free number, until one file is left; that file is copied
// to the output, dropping duplicates on request. With a caller's sink the merging stops
// at two files, and their merge goes to the sink instead; or, when the last run is held
// in memory, its lines and those of the one or two run files go to the sink in one
// merge.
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
  if (digit != nullptr && haveA) digit(s.readBuf1, 0, 0, &digitA);
  if (digit != nullptr && haveB) digit(s.readBuf2, 0, 0, &digitB);
  while (haveA && haveB) {
    const bool bFirst = digit != nullptr && digitA != digitB ? digitB < digitA
                                                              : params->compare(&slot1, &slot2) > 0;
    if (bFirst) {
      if (int err = emit(s.readBuf2); err != 0) return err;
      haveB = nextLine(params, *b, s.readBuf2);
      if (digit != nullptr && haveB) digit(s.readBuf2, 0, 0, &digitB);
    } else {
      if (int err = emit(s.readBuf1); err != 0) return err;
      haveA = nextLine(params, *a, s.readBuf1);
      if (digit != nullptr && haveA) digit(s.readBuf1, 0, 0, &digitA);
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

// Hands the lines of the last merge to params->sink, dropping a line equal to the one
// before under dupCompare when unique is set, as the copy to the output drops them.
class SinkFeed {
 public:
  explicit SinkFeed(SortParams* params) : params_(params) {}
  // line: a NUL-terminated line of the merge, with one spare byte behind its
  // terminator. kept: the line stays where it is until the next line has been taken,
  // so that it need not be copied to be the line before. Ends the run when the sink
  // does.
  void take(char* line, bool kept) {
    const std::size_t n = std::strlen(line);
    if (params_->unique) {
      char* slot1 = line;
      char* slot2 = before_;
      const bool duplicate = before_ != nullptr && params_->dupCompare(&slot1, &slot2) == 0;
      keepAsBefore(line, n, kept);
      if (duplicate) return;
    }
    sinkOwnLine(params_, line, n);
  }

 private:
  void keepAsBefore(char* line, std::size_t n, bool kept) {
    if (kept) {
      before_ = line;
      return;
    }
    copy_.assign(line, n);
    before_ = copy_.data();
  }

  SortParams* params_;
  char* before_ = nullptr;  // the line before (null before the first)
  std::string copy_;        // the line before, where its buffer is reused by then
};

// A sink that ends the run in the last merge takes the temporary files and the private
// directory with it, and the sort's buffers.
struct AbandonOnThrow {
  AbandonOnThrow() = default;
  AbandonOnThrow(const AbandonOnThrow&) = delete;
  AbandonOnThrow& operator=(const AbandonOnThrow&) = delete;
  ~AbandonOnThrow() {
    if (std::uncaught_exceptions() > 0) abandonUnfinishedSort();
  }
};

// The last merge: its lines go to params->sink, duplicates dropped as the copy to the
// output drops them, and no file is written.
int mergeToSink(SortParams* params, const std::string& first, const std::string& second) {
  AbandonOnThrow abandon;
  SinkFeed feed(params);
  auto opened = [params] {
    params->sink->begin();
    return 0;
  };
  auto emit = [&feed](char* line) {
    feed.take(line, false);
    return 0;
  };
  return mergeInto(params, first, second, opened, emit);
}

// One input of the merge with the held run: its current line, with the line's first
// digit when the sort has digits.
struct MergeSource {
  char* line = nullptr;  // null: the input is used up
  std::uint64_t digit = 0;
};

// How many lines of the held run ahead are fetched into the cache.
constexpr std::size_t kHeldAhead = 16;

// The merge of run files 0 to tmpFileNumber - 1 (one or two) with the held last run
// into params->sink, in one pass. The merges of their files would have ordered equal
// lines of different runs by runs: with two runs 0 and then 1; with three, runs 0 and
// 1 would be merged first, and run 2 with their result, so 2, 0, 1. The inputs are
// looked at in that order, and one goes before those ahead of it only when it is
// strictly before them, so that the order is the same.
int mergeHeldRunToSink(SortParams* params) {
  auto& s = state();
  AbandonOnThrow abandon;
  const std::uint32_t files = s.tmpFileNumber;
  std::array<std::string, kMostHeldMergeFiles> names;
  std::array<std::unique_ptr<platform::File>, kMostHeldMergeFiles> in;
  // Each file reads into a buffer of its own; one file alone reads into the two by
  // turns, so that the line it handed on last is still at hand as the line before.
  std::array<char*, kMostHeldMergeFiles> buffers = {s.readBuf1, s.readBuf2};
  char* spare = s.readBuf2;
  for (std::uint32_t i = 0; i < files; ++i) {
    names[i] = tmpFileName(i);
    in[i] = platform::File::open(names[i].c_str(), kTmpReadMode);
    if (!in[i]) return failStep(params, errno, "Unable to open %s\n", names[i].c_str());
  }
  params->sink->begin();

  const DigitFn digit = params->digit;
  // The held run: its kept lines in order, passing over those equal to the one before
  // in the run, as the run's file would have held them.
  const std::uint16_t* marks = markKeptLines(params);
  char** const held = s.strPtrs;
  const std::size_t heldCount = s.runRecords;
  std::size_t next = 0;
  auto nextHeld = [&](MergeSource& source) {
    for (; next < heldCount; ++next) {
      if (next + kHeldAhead < heldCount) {
        const char* ahead = held[next + kHeldAhead];
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      if (!keptLineDropped(params, marks, next)) break;
    }
    if (next == heldCount) {
      source.line = nullptr;
      return;
    }
    source.line = held[next++];
    if (digit != nullptr) digit(source.line, 0, 0, &source.digit);
  };
  const bool turns = files == 1;
  auto nextRead = [&](std::uint32_t file, MergeSource& source) {
    if (turns) std::swap(buffers[0], spare);
    if (params->readLine(*in[file], buffers[file], params->lineLen) > 0) {
      source.line = buffers[file];
      if (digit != nullptr) digit(source.line, 0, 0, &source.digit);
    } else {
      source.line = nullptr;
    }
  };

  // sources[0 .. files - 1] are the run files, sources[files] the held run; order
  // lists them as ties are decided.
  std::array<MergeSource, kMostHeldMergeFiles + 1> sources;
  std::array<std::uint32_t, kMostHeldMergeFiles + 1> order{};
  const std::uint32_t count = files + 1;
  if (files == 1) {
    order = {0, 1, 0};
  } else {
    order = {2, 0, 1};
  }
  for (std::uint32_t i = 0; i < files; ++i) nextRead(i, sources[i]);
  nextHeld(sources[files]);

  SinkFeed feed(params);
  const CompareFn compare = params->compare;
  for (;;) {
    MergeSource* best = nullptr;
    std::uint32_t bestIndex = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      MergeSource& c = sources[order[k]];
      if (c.line == nullptr) continue;
      // best was looked at before c: c goes first only when strictly before it.
      if (best == nullptr || (digit != nullptr && c.digit != best->digit ? c.digit < best->digit
                                                                          : compare(&best->line, &c.line) > 0)) {
        best = &c;
        bestIndex = order[k];
      }
    }
    if (best == nullptr) break;
    // A held line stays in the string buffers, and a line of a file read by turns
    // in its buffer until the next line is taken.
    feed.take(best->line, bestIndex == files || turns);
    if (bestIndex == files) {
      nextHeld(*best);
    } else {
      nextRead(bestIndex, *best);
    }
  }
  for (std::uint32_t i = 0; i < files; ++i) {
    if (in[i]->error()) return readFailed(params, *in[i], names[i]);
  }
  for (std::uint32_t i = 0; i < files; ++i) in[i]->close();
  s.lastRunHeld = false;
  if (switches().deleteTmpFiles != 0) {
    for (std::uint32_t i = 0; i < files; ++i) removeTmpFile(names[i]);
    removePrivateDir();
  }
  return 0;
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
  if (s.lastRunHeld && params->sink != nullptr) return mergeHeldRunToSink(params);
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
