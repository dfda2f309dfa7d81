// Names of the index files: the GEDCOM file's base name in the current directory.
#include <cstring>

#include "gedhash/gedhash_internal.h"

namespace pd::gedhash {

namespace {

// Copies at most outSize-1 characters of [text, text+n) into out, terminated.
void copyCut(const char* text, std::size_t n, char* out, std::size_t outSize) {
  if (outSize == 0) return;
  if (n > outSize - 1) n = outSize - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The base name of a path as a range: behind its directories (and drive), before the
// last '.' when the extension is dropped.
void baseRange(const char* path, bool dropExtension, const char** start, std::size_t* length) {
  const char* base = path + platform::fileNameOffset(path);
  std::size_t n = std::strlen(base);
  if (dropExtension) {
    if (const char* dot = std::strrchr(base, '.')) n = static_cast<std::size_t>(dot - base);
  }
  *start = base;
  *length = n;
}

}  // namespace

void baseFileName(const char* path, char* out, std::size_t outSize, bool dropExtension) {
  const char* start;
  std::size_t n;
  baseRange(path, dropExtension, &start, &n);
  copyCut(start, n, out, outSize);
}

void makeIndexFileName(const char* gedcomName, char* out, std::size_t outSize,
                       const char* extension) {
  if (outSize == 0) return;
  const char* start;
  std::size_t n;
  baseRange(gedcomName, true, &start, &n);
  std::size_t ext = std::strlen(extension);
  if (ext > outSize - 1) ext = outSize - 1;
  // A base name too long for the buffer is cut so that the extension still fits.
  if (n > outSize - 1 - ext) n = outSize - 1 - ext;
  std::memcpy(out, start, n);
  std::memcpy(out + n, extension, ext);
  out[n + ext] = '\0';
}

}  // namespace pd::gedhash
