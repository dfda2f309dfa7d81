// The GEDCOM index: three binary files per GEDCOM file in the current directory
// (".gdi" hash table and label records, ".gdr" individual positions, ".gdm" family
// positions), built in one pass over the GEDCOM file and reused while fresh; the
// in-memory hash table; lookups from label or record number to a GEDCOM position.
// The index in memory and the module's state are the module's own
// (gedhash_internal.h).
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

std::int32_t labelHash(const char* text, std::size_t length);  // 0..99990
// labelHash of the label's key (its first 20 characters) modulo 16384.
std::int32_t hashSlot(const char* label);
// The 128-entry table behind labelHash (entry i for i in 0..127).
std::uint32_t labelHashTableEntry(int i);
// Drops everything up to the last '/', and with dropExtension the text from the last '.'.
// The result is cut to fit outSize; makeIndexFileName cuts the base name so that the
// extension always fits.
void baseFileName(const char* path, char* out, std::size_t outSize, bool dropExtension);
void makeIndexFileName(const char* gedcomName, char* out, std::size_t outSize,
                       const char* extension);

// Rebuilds the three index files when any is missing or older than the GEDCOM file
// (modification times to the nanosecond; equal times are fresh). A build writes the
// files under temporary names and moves them into place only when all three are
// complete; any failure ends the run with its message and leaves no new index. First
// it removes, silently, the private build directories that ended runs left in the
// current directory (see platform::removeStaleDirectories).
void buildIndexIfNeeded(const char* gedcomName);
// Opens the index files and the GEDCOM file (a stream that keeps the stretches it read,
// for the record loaders), reads the index into memory, sets rin_max and max_mrin. An
// index that is damaged or does not match the GEDCOM file (another file of the same
// base name, a file changed since) is rebuilt first. Returns 1.
int openIndex(const char* gedcomName);
void closeIndex(const char* gedcomName, bool removeFiles);
// The GEDCOM stream of the open index (between openIndex and closeIndex; outside them a
// stream that holds nothing). It is the main thread's: its reads move its position, so
// a worker thread that loads records reads through a stream of its own
// (openAnotherReader of this one).
platform::File& gedcomStream();
// Whether the whole open index was read into memory: every lookup is then answered
// without printing and without reading a file, and lookups may run on several threads
// at once (nothing else may change the index meanwhile).
bool indexWhollyLoaded();

// Lookups of the open index, from memory. Labels are keyed by their first 20 characters.
// A part of the index that could not be read is reported on `messages` when a lookup
// needs it: a label whose slot's chain could not be read ends the run ("Unable to read
// hashTagRecord record from %s\n"); a rin or mrin past the entries that could be read
// gives false ("Unable to read to rin file %s\n", "... mrin file ..."). With the index
// wholly in memory they print nothing and only read the index, so the record loaders of
// several threads may call them at once, each with a message stream of its own.
std::int32_t labelToRecordNumber(const char* label, platform::File& messages);
bool rinPosition(std::int32_t rin, std::int32_t* position, platform::File& messages);
bool mrinPosition(std::int32_t mrin, std::int32_t* position, platform::File& messages);
// The same, reporting on standard error. findLabel also keeps the record it found in
// state().recordBuffer.
bool findLabel(const char* label, std::int32_t* position);
std::int32_t labelToRecordNumber(const char* label);
bool rinPosition(std::int32_t rin, std::int32_t* position);
bool mrinPosition(std::int32_t mrin, std::int32_t* position);

int allocateHashPointers();
void freeHashPointers();

}  // namespace pd::gedhash
