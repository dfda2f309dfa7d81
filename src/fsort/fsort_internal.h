// The inner steps of the external sort and the module state they share. sortFile runs
// them in order; tests call them one by one and look at the state between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fsort/fsort.h"
#include "platform/platform.h"

namespace pd::fsort {

// Memory plan. The pointer block starts at kStartLines line addresses and shrinks one
// line at a time while it is above kMinLines - 1; a string buffer starts at
// kStringBufTop - 2 x lineLen usable bytes and shrinks by lineLen while it is above
// kStringBufFloor. At most kMaxStrBufs string buffers are taken.
constexpr std::size_t kStartLines = std::size_t{16} << 20;
constexpr std::size_t kMinLines = 201;
constexpr std::size_t kStringBufTop = std::size_t{64} << 20;
constexpr std::size_t kStringBufFloor = 32000;
constexpr int kMaxStrBufs = 10;
// Most run files merged with a last run held in memory: one line buffer each.
constexpr std::uint32_t kMostHeldMergeFiles = 2;
constexpr unsigned kDefaultLineLen = 134;
constexpr unsigned kMinLineLen = 3;
constexpr unsigned char kGuard = 'U';
// Line number reported by the heap report when no pointer block can be had.
constexpr int kHeapDumpLine = 973;

struct State {
  // Pointer block: maxLines line addresses; entry runRecords is the slot into which the
  // next line is read. strPtrsSize is the usable size in bytes (the addresses and 2
  // spare bytes); the block is one byte larger and holds the guard at strPtrsSize - 1.
  platform::Block strPtrsBlock;
  char** strPtrs = nullptr;
  std::size_t maxLines = 0;
  std::size_t strPtrsSize = 0;
  char** strPtrsCheck = nullptr;
  // With the run in memory sorted by digits: ties[i] is 0 where line i of the sorted
  // run is known to differ from line i - 1 (see digitSortLines); null otherwise. It
  // lies in the unused part of the pointer block, behind the marks of markKeptLines.
  const std::uint8_t* ties = nullptr;

  // The merge's two line buffers, lineLen + 1 bytes each.
  platform::Block readBuf1Block;
  platform::Block readBuf2Block;
  char* readBuf1 = nullptr;
  char* readBuf2 = nullptr;

  // String buffers: strBufSize usable bytes each, guard byte at offset strBufSize,
  // block of strBufSize + 2 + lineLen bytes.
  std::array<platform::Block, kMaxStrBufs> strBufs;
  std::array<std::size_t, kMaxStrBufs> strBufSize{};
  int strBufCount = 0;
  int maxStrBufs = kMaxStrBufs;  // most string buffers tried (tests may lower it)
  // Where the memory plan starts (tests and fuzzers may lower them, so that a sort of a
  // small input under a sanitizer does not pay for the shadow of the whole plan).
  std::size_t startLines = kStartLines;
  std::size_t stringBufTop = kStringBufTop;
  int curStrBuf = 0;
  std::size_t curStrBufUsed = 0;
  std::size_t runRecords = 0;
  // The whole input is the one run in memory, sorted, for params->sink (makeRuns wrote
  // no file).
  bool runHeld = false;
  // The last run of several is in memory, sorted, for params->sink: run files 0 to
  // tmpFileNumber - 1 hold the runs before it (makeRuns wrote no file for it).
  bool lastRunHeld = false;
  unsigned lineLen = kDefaultLineLen;  // the record's lineLen, for storeLine

  const char* readMode = "r";
  const char* writeMode = "w";

  // Temporary files: tmpDir is the chosen directory with its '/' (empty: the current
  // directory); the files live in the private directory privateDir made inside it, and
  // their names start with tmpPrefix.
  std::string tmpDir;
  std::string tmpPrefix;
  std::string privateDir;  // empty until made, and again once removed
  bool tmpDirWarnings = true;  // whether falling back to the current directory is told
  // While privateDir is set: the lock that tells other runs it is in use, and its
  // registration for removal by a signal (none when deleteTmpFiles is off).
  platform::DirectoryHold privateDirHold;
  platform::CleanupRegistration privateDirCleanup;
  std::uint32_t tmpFileNumber = 0;
};

// The one State (platform::moduleState). Never ends the run.
State& state();

// The steps below return 0, or the error number of a failing step, which they hand to
// failStep: with quiet clear they end the run instead of returning it.

// Memory set-up: fills in the defaults of params (lineLen, the callbacks), then takes
// the largest pointer block the memory plan allows, the merge's two line buffers and
// up to maxStrBufs string buffers, each with its guard byte. A pointer block that
// cannot be had even at its smallest ends the run with "Unable to allocate pointer buf
// ..." and the heap report (unless quiet); later buffers fail as a step.
int allocSortBuffers(SortParams* params);
// Checks the guard bytes and releases every buffer; returns 0. A broken string buffer
// guard ends the run ("failed sanity test 4 in buf %d\n"), quiet or not; a moved
// pointer block or its broken guard is only reported.
int freeSortBuffers(SortParams* params);

// First phase: reads the input and writes sorted runs 0 to tmpFileNumber into the
// private directory (made here), one run per full memory load; an empty input gives
// one empty run. With params->sink set, an input that fits in one run is sorted and
// kept in memory instead (runHeld), and no file is written; so is the last run of two
// or three (lastRunHeld), whose run file is then never written.
int makeRuns(SortParams* params);
// The held run's lines, in order, to params->sink (dropping lines equal to the one
// before under dupCompare when unique is set). Returns nothing; the sink may end the
// run, and the buffers are then released.
void emitHeldRun(SortParams* params);
// The mark of a line that is passed over as a duplicate (see markKeptLines); every
// other mark is the line's length, which is below it (a line fills at most lineLen - 1
// bytes of its slot).
constexpr std::uint16_t kDropped = 0xFFFF;
// On several threads, finds for each line of the sorted run whether it is passed over
// as equal to the one before (dupCompare, when unique is set) and otherwise its length,
// and stores that as its mark in the unused part of the pointer block, behind the
// run's addresses and the next slot's. Null when the run would sort on one thread (the
// lines are then looked at as they are handed on) or when the unused part is too
// small; it takes no memory of its own, so it cannot fail.
std::uint16_t* markKeptLines(const SortParams* params);
// Whether line i of the sorted run is passed over as equal to the one before: by its
// mark when the run was marked (marks from markKeptLines), otherwise by dupCompare.
// Lines equal byte for byte are tied in the sort's digits: under the byte-wise
// dupCompare only a line tied to the one before can be equal to it.
inline bool keptLineDropped(const SortParams* params, const std::uint16_t* marks, std::size_t i) {
  if (marks != nullptr) return marks[i] == kDropped;
  if (!params->unique || i == 0) return false;
  const State& s = state();
  if (s.ties != nullptr && s.ties[i] == 0 && params->dupCompare == defaultCompare) return false;
  return params->dupCompare(&s.strPtrs[i], &s.strPtrs[i - 1]) == 0;
}
// Records the line of `length` bytes just read into slot `index`: the next slot starts
// behind it, in the next string buffer when this one is full (null after the last).
// Never ends the run.
void storeLine(std::size_t index, int length);
// Writes the run held in memory, in its sorted order, to the file `name`, dropping
// lines equal to the one before under dupCompare when unique is set.
int writeRun(SortParams* params, const std::string& name);

// Second phase: two-way merges, lowest numbers first, then the copy of the last file to
// the output (dropping duplicates when unique is set), or with params->sink the merge
// of the last two files into the sink (the same duplicates dropped); then the removal of the temporary
// files and the private directory (unless deleteTmpFiles is off). With the last run
// held (lastRunHeld), the one or two run files and the held run are merged into the
// sink in one pass instead, in the order the merges of their files would give: equal
// lines of different runs come in the order of runs 2 (the held one), 0, 1 with three
// runs, and 0, 1 (the held one) with two.
int mergeRuns(SortParams* params);
// Merges the sorted files first and second into output; a line of second goes first
// only when compare puts it strictly before, so that equal lines keep their order.
int mergeFiles(SortParams* params, const std::string& first, const std::string& second,
               const std::string& output);

// Writes a line of the sort's own memory through params->writeLine: 1, or 0 when the
// write failed. The default writer's line and newline go in one write, the byte of the
// line's terminator holding the newline meanwhile. Never ends the run.
int writeOwnLine(const SortParams* params, platform::File& out, char* line);
// The same for a line whose length is known (strlen(line)).
int writeOwnLine(const SortParams* params, platform::File& out, char* line, std::size_t length);

// Hands a line of the sort's own memory, `length` bytes (strlen(line)), to params->sink
// with its newline, the byte of the line's terminator holding the newline meanwhile.
// Ends the run when the sink does.
void sinkOwnLine(const SortParams* params, char* line, std::size_t length);

// The text of a name field of the record (it may fill its array without a NUL).
// Never ends the run.
std::string fieldText(const char* field, std::size_t size);

// Temporary files. None of these ends the run.
// Chooses the temporary directory (findTmpDir, warning unless quiet), points tmpPrefix
// into it and forgets any private directory.
void setTmpPrefix(const SortParams* params);
// Sets tmpDir from the first of TMP, tmp, TEMP and temp that is set (else /tmp), with
// its '/'; when that is no directory, says so on standard error (with warnings) and
// leaves tmpDir empty: the current directory.
void findTmpDir(bool warnings);
// The name of run file `number`: tmpPrefix, the number in lower-case hexadecimal,
// ".TMP".
std::string tmpFileName(std::uint32_t number);
// Removes a temporary file; a failure is printed ("Unable to delete %s\n" and the
// error number) and the sort goes on. 0, or -1 with errno.
int removeTmpFile(const std::string& name);
// Makes the private directory inside tmpDir, holds it (see platform::makeHeldDirectory)
// and registers it for removal by a signal, and points tmpPrefix into it. When tmpDir
// cannot take it, says so (as findTmpDir does for a missing one) and makes it in the
// current directory instead. First it removes, silently, the private directories there
// that sorts of ended runs left behind: unheld ones holding nothing but run files
// (S<hex>.TMP). 0, or the error number when neither works (tmpPrefix then stays tmpDir
// followed by "S"). Never ends the run.
int makePrivateDir();
// Removes the private directory (it must be empty by then); a failure prints like a
// failed file removal and the sort goes on. Either way the sort is done with it.
// Returns nothing; never ends the run.
void removePrivateDir();
// Forgets the private directory without touching it: privateDir cleared, its hold and
// its registration released. Never ends the run.
void forgetPrivateDir();
// Whether a name is one of a run file: "S", lower-case hexadecimal digits, ".TMP".
bool isRunFileName(const char* name);

// A failing step. With quiet set: releases everything the sort holds (buffers,
// temporary files and their directory) and returns err. With quiet clear: prints the
// message and "Error = %d  %s\n", releases what it can (reporting what it cannot
// remove), and ends the run. An err of 0 counts as EIO.
int failStep(const SortParams* params, int err, const char* format, ...)
    PD_PRINTF_FORMAT(3, 4);
// Reports a failed write on a stream (or a failed close that flushed it) as a failing
// step: "Unable to write %s\n" with the name.
int writeFailed(const SortParams* params, platform::File& file, const std::string& name);
// Reports a failed read on an input stream: "Unable to read %s\n" with the name.
int readFailed(const SortParams* params, platform::File& file, const std::string& name);
// Releases the buffers and, unless deleteTmpFiles is off, removes every temporary file
// of this sort and the private directory (quietly when quiet is set; otherwise a
// failed removal is printed). No integrity checks. Never ends the run.
void abandonSort(bool quiet);
// Releases every buffer of the sort and forgets the run in progress. Never ends the run.
void releaseBuffers();

}  // namespace pd::fsort
