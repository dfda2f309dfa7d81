// The GEDCOM index: three binary files per GEDCOM file in the current directory
// (".gdi" hash table and label records, ".gdr" individual positions, ".gdm" family
// positions), built in one pass over the GEDCOM file and reused while fresh; the
// in-memory hash table; lookups from label or record number to a GEDCOM position.
// The index in memory and the module's state are the module's own
// (gedhash_internal.h): the index file names of the last GEDCOM file named, the open
// index's streams, the hash table and the index read into memory, rin_max and max_mrin.
// One index is open at a time, between openIndex and closeIndex.
//
// File layouts (all numbers 32-bit signed little-endian):
//   .gdi  16384 table entries of 4 bytes (first record number of the slot's chain,
//         counted from 1; 0 = empty), then 32-byte hashTagRecords: name[20],
//         position, next (byte offset of the next record of the chain, 0 = last),
//         recordNumber (rin, mrin, or 0).
//   .gdr/.gdm  24-byte PositionEntries: label[20], position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fields/charset.h"
#include "platform/platform.h"

namespace pd::gedhash {

constexpr int kHashSlots = 16384;
// An index file name: a base name of up to 255 bytes (the longest entry name of the
// file systems the program runs on), its extension, and the terminator.
constexpr std::size_t kIndexNameSize = 255 + 4 + 1;
// The sizes of the open (or last built) index: rin_max individuals and max_mrin
// families (0 before any index). Never ends the run.
std::int32_t rinMax();
std::int32_t maxMrin();

// The hash of `length` bytes of text, 0..99990 (a table-driven shift-and-xor over
// the bytes, modulo 99991). Never ends the run; so do none of the name functions below.
std::int32_t labelHash(const char* text, std::size_t length);
// labelHash of the label's key (its first 20 characters) modulo 16384.
std::int32_t hashSlot(const char* label);
// The 128-entry table behind labelHash (entry i & 0x7F for any i).
std::uint32_t labelHashTableEntry(int i);
// Writes into out the base name of `path`: everything up to the last '/' dropped, and
// with dropExtension the text from the last '.' of the base name. The result is cut to
// fit outSize (nothing written when outSize is 0).
void baseFileName(const char* path, char* out, std::size_t outSize, bool dropExtension);
// Writes into out the base name of gedcomName without its extension, followed by
// `extension` (".gdi"...): the name of an index file in the current directory. A base
// name too long for outSize is cut so that the extension always fits.
void makeIndexFileName(const char* gedcomName, char* out, std::size_t outSize,
                       const char* extension);

// Rebuilds the three index files when any is missing or older than the GEDCOM file
// (modification times to the nanosecond; equal times are fresh). A build writes the
// files under temporary names and moves them into place only when all three are
// complete; any failure ends the run with its message and leaves no new index. First
// it removes, silently, the private build directories that ended runs left in the
// current directory (see platform::removeStaleDirectories). Sets rin_max and max_mrin
// to the counts of a build, or to 0 when the index is fresh (openIndex sets them).
// A label met twice is reported ("Error, %s has two tags of the same name.") and its
// second record left out. Ends the run, with its message on standard error, when the
// GEDCOM file cannot be opened or read, is too large for 32-bit positions or bears an
// index file's name; when an index file cannot be made, written or moved into place;
// and when memory is refused (the hash table as allocateHashPointers).
void buildIndexIfNeeded(const char* gedcomName);
// Opens the index files and the GEDCOM file (a stream that keeps the stretches it read,
// for the record loaders), reads the index into memory, sets rin_max and max_mrin. An
// index that is damaged or does not match the GEDCOM file (another file of the same
// base name, a file changed since) is rebuilt first; an index that is read only in
// part (a read error past the table) is kept, and its lookups report what is missing.
// Returns 1. Ends the run when an index file or the GEDCOM file cannot be opened, or
// an index file's status cannot be had ("Unable to open %s...", "Unable to stat
// %s..."), when the table cannot be read ("Error reading index file %s\n"), when
// memory for the index is refused ("Unable to allocate memory to index %s\n"), where
// a rebuild ends it (as buildIndexIfNeeded), and when the rebuilt index still does
// not match ("The index files of %s do not match it\n").
int openIndex(const char* gedcomName);
// Closes the open index: its streams and what it holds in memory (the hash table
// stays). With removeFiles, also removes the three index files of the last GEDCOM
// file named, silently (failures ignored). gedcomName is not used. Never ends the run.
void closeIndex(const char* gedcomName, bool removeFiles);
// The GEDCOM stream of the open index (between openIndex and closeIndex; outside them a
// stream that holds nothing). It is the main thread's: its reads move its position, so
// a worker thread that loads records reads through a stream of its own
// (openAnotherReader of this one). Never ends the run.
platform::File& gedcomStream();
// The character set of the open index's GEDCOM file (UTF-8 when no index is open): the
// record loaders read and decode its lines in it. Found once, when openIndex opens the
// file; only read afterwards, so threads may ask for it at once. Never ends the run.
fields::Charset gedcomCharset();
// Whether the whole open index was read into memory: every lookup is then answered
// without printing and without reading a file, and lookups may run on several threads
// at once (nothing else may change the index meanwhile). False when no index is open.
// Never ends the run.
bool indexWhollyLoaded();

// Lookups of the open index, from memory. Labels are keyed by their first 20 characters.
// labelToRecordNumber gives the rin or mrin of the label's record; rinPosition and
// mrinPosition store the GEDCOM position of the record of that number and give true.
// A part of the index that could not be read is reported on `messages` when a lookup
// needs it: a label whose slot's chain could not be read ends the run ("Unable to read
// hashTagRecord record from %s\n"); a rin or mrin past the entries that could be read
// gives false ("Unable to read to rin file %s\n", "... mrin file ..."). Nothing else
// ends the run or prints: a label not in the index gives record number 0 (as does a
// record that is neither individual nor family), and a rin or mrin outside 1..rin_max
// or 1..max_mrin gives false. With no index open a label gives 0 and a rin or mrin
// within the closed index's counts is reported as unread. With the index wholly in
// memory they print nothing and only read the index, so the record loaders of
// several threads may call them at once, each with a message stream of its own.
std::int32_t labelToRecordNumber(const char* label, platform::File& messages);
// The same for the label `label` (its characters up to a NUL byte, if one comes
// first), for a caller that found it in a line: the same answer and the same messages
// as for the label copied out and terminated.
std::int32_t labelToRecordNumber(std::string_view label, platform::File& messages);
bool rinPosition(std::int32_t rin, std::int32_t* position, platform::File& messages);
bool mrinPosition(std::int32_t mrin, std::int32_t* position, platform::File& messages);
// The same, reporting on standard error, for the main thread. findLabel gives the
// GEDCOM position of the label's record (false when not in the index, as above) and
// keeps the record in state().recordBuffer.
bool findLabel(const char* label, std::int32_t* position);
std::int32_t labelToRecordNumber(const char* label);
bool rinPosition(std::int32_t rin, std::int32_t* position);
bool mrinPosition(std::int32_t mrin, std::int32_t* position);

// Allocates the hash table's two guarded blocks (replacing any held). Returns 1. Ends
// the run with "Unable to allocate hashPointers" and the heap report when a block is
// refused.
int allocateHashPointers();
// Checks the guard bytes of the hash table's blocks and frees them (nothing when none
// is held). Ends the run with "hashPointers1 corrupted\n" or "hashPointers2
// corrupted\n" when a guard byte is broken or only one block is held.
void freeHashPointers();

}  // namespace pd::gedhash
