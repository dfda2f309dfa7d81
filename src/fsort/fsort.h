// A general-purpose external sort of text files: lines are read into large string
// buffers, sorted in memory by permuting their addresses under the caller's
// comparator (by integer digits of the lines where the caller gives them, the
// comparator deciding only among lines whose digits tie), written as sorted runs to
// numbered temporary files in a private directory, and merged two at a time until one
// file remains, which is copied to the output (which may be the input file itself).
// With a caller's sink the lines go there instead: from memory when the input fits in
// one run, from the merge of the run files with the last run, kept in memory, when
// there are two or three runs, else from the merge of the last two files. Duplicates
// can be dropped.
//
// State (fsort_internal.h): the buffers, the temporary files and the private directory
// of the one sort that runs at a time, and the switches. A failing step ends the run
// unless the sort is quiet (SortParams::quiet), in which case it is handed back as an
// error number; either way what the sort held is released first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace pd::fsort {

// Comparator: a and b are addresses of slots holding the addresses of two
// NUL-terminated lines (as qsort passes elements of an array of line addresses). A
// large run is sorted on several threads, which call it at the same time: it must not
// change any state. Within a run, lines it finds equal keep the order in which they
// were read.
using CompareFn = int (*)(const void* a, const void* b);
// Reader: stores the next line (without its newline, NUL-terminated) in slot, which
// it may fill up to lineLen bytes; returns its length as read (newline included), or
// 0 at end of file.
using ReadLineFn = int (*)(platform::File& in, char* slot, unsigned lineLen);
// Writer: writes one line; returns 1 (0 when the write failed).
using WriteLineFn = int (*)(platform::File& out, const char* line);

// A digit: kDigitBytes bytes of a line's sort key as one unsigned integer, the first
// byte highest.
constexpr unsigned kDigitBytes = 8;
// Digit: stores digit number `depth` of the line (NUL-terminated) in *digit, and returns
// whether lines that share this digit and every digit before it may be ordered by
// their next digit; false leaves their order to the comparator alone. It is called
// with depth d only for a line whose digits 0 to d - 1 each returned true, and for
// d > 0 with `first`, the line's digit 0 as it stored it (at depth 0 `first` means
// nothing), so that digit 0 can tell where the later ones lie. It promises, for any two
// lines whose digits 0 to d - 1 are equal: where their digits d differ, the comparator
// orders the lines as the digits are ordered; and where they are equal, both calls
// return the same. Called concurrently from several threads, it must not change any
// state.
using DigitFn = bool (*)(const char* line, unsigned depth, std::uint64_t first, std::uint64_t* digit);
// Packs up to `count` (at most kDigitBytes) bytes at text as a digit, the first byte
// highest, stopping at a NUL; the rest is zero. True when all `count` bytes are there
// (none is NUL). Never ends the run.
bool packDigit(const unsigned char* text, unsigned count, std::uint64_t* digit);

// Takes the sorted lines of a sort (see SortParams::sink). Either function may end the
// run (an exception through sortFile): the sort then removes its temporary files and
// its private directory and releases its buffers on the way out.
class SortedLineSink {
 public:
  virtual ~SortedLineSink() = default;
  // Called once, before the first line (also when there is none): when the whole input
  // is read and sorted, or with several runs once the last merge has its files open.
  virtual void begin() = 0;
  // The next line in sorted order: `length` bytes at text, followed by a newline
  // (text[length] == '\n') while the call lasts.
  virtual void line(const char* text, std::size_t length) = 0;
};

struct SortParams {
  char inFile[128];
  char outFile[128];  // empty: standard output
  CompareFn compare;
  ReadLineFn readLine;
  WriteLineFn writeLine;
  CompareFn dupCompare;
  // Null: lines are sorted by compare alone (defaultCompare gets defaultDigit).
  DigitFn digit;
  std::int16_t binary;
  std::int16_t fixedLength;
  std::uint16_t lineLen;  // 0: 134; 1 and 2 are raised to 3
  std::int16_t quiet;
  std::int16_t unique;
  // Null: the sorted lines go to outFile. Otherwise they go to the sink instead,
  // duplicates dropped as for outFile, and outFile is not opened (it keeps what it
  // held). When the whole input fits in one run no temporary file is written; with
  // two or three runs the last one stays in memory and is merged with the run files of
  // the others into the sink in one pass; with more, the last two files are merged
  // into the sink. Either way no last file is written and copied. A read of a run file
  // that fails during that merge ends the sort after the sink has had part of the
  // lines.
  SortedLineSink* sink;
};

// Clears every parameter: the defaults (byte-wise order, the default line callbacks,
// lineLen 134) are filled in by sortFile. Never ends the run.
void initSortParams(SortParams* params);
// Sorts inFile into outFile (empty: standard output), or into params->sink, removing the temporary files unless switches().deleteTmpFiles
// is off. 0 on success; with quiet set, the error number of the failing step; with
// quiet clear, a failure prints its message and "Error = %d  %s\n" and ends the run.
// A string buffer whose guard byte was overwritten ends the run even when quiet
// ("failed sanity test 4 in buf %d\n").
int sortFile(SortParams* params);

// The callbacks sortFile takes when none is given. None ends the run.
// Byte-wise order of the two lines (as unsigned bytes): -1, 0 or 1.
int defaultCompare(const void* a, const void* b);
// The digits of defaultCompare: bytes 8 d to 8 d + 7 of the line as they are. Never
// ends the run.
bool defaultDigit(const char* line, unsigned depth, std::uint64_t first, std::uint64_t* digit);
// Reads up to a newline; only the newline is removed. A line of more than lineLen - 2
// characters comes in pieces of lineLen - 2 characters (lineLen - 1 from a stream that
// cannot seek), none lost; a line that starts with a NUL byte reads as an empty line
// (result 1), not as the end of the input. Returns the length as read, 0 at the end of
// the input or on a read error (the stream's error() tells which).
int defaultReadLine(platform::File& in, char* slot, unsigned lineLen);
// Writes the line and one newline; 1, or 0 when the stream refused the bytes.
int defaultWriteLine(platform::File& out, const char* line);

// After a sort that was cut short (an exception thrown through it): removes its
// temporary files and directory and releases its buffers, without a message. It
// allocates nothing, so that it works when memory has run out. Never ends the run.
void abandonUnfinishedSort();

// Module switches and state that tests may reset.
struct Switches {
  std::int16_t deleteTmpFiles = 1;
};
// The one Switches object (platform::moduleState); resetState gives it and the sort's
// state their initial values. Never end the run.
Switches& switches();
void resetState();

}  // namespace pd::fsort
