// Files: buffered streams of our own over descriptors, over memory, and over a file
// sought all over (the cached stream).
//
// Text mode differs from binary mode only when reading: a CR LF pair is delivered as
// one '\n' (and, for the GEDCOM reader, a lone CR too). Positions (tell/seek) are
// always byte offsets in the file. Writing never translates: everything the program
// writes uses LF.
//
// A stream keeps its own buffer, position and first error; it belongs to one thread at
// a time. No operation of a stream ends the run: each tells its failure by its result,
// and error() and errorNumber() keep the first one, for the caller that decides.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/faults.h"

// The printf-style check of the program's own print functions, for the formats they
// take: C99's, also on MinGW-w64, whose runtime printf family is the C99 one there.
#ifdef __MINGW32__
#define PD_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define PD_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace pd::platform {

enum class LineEnds {
  Text,    // LF and CR LF end a line; a lone CR is an ordinary character
  Gedcom,  // LF, CR LF and a lone CR end a line
};

class File {
 public:
  // Modes as the C library's: "r", "rb", "w", "wb", "wb+", "a"... Returns null on
  // failure with errno set (EINVAL for a bad mode, ENOENT for an empty path, EISDIR
  // for a directory). A stream opened for writing is never opened through a symbolic
  // link (ELOOP), and no open waits for a writer or reader at the other end of a FIFO.
  // (Defined in file.cpp; never ends the run.)
  static std::unique_ptr<File> open(const char* path, const char* mode);
  // A text-mode read stream for a file that is sought all over (the GEDCOM file under
  // the record loaders): it keeps the last few stretches of the file it read in memory
  // (eight of 256 KiB), so that seeks into any of them cost no system call, and reads
  // a missing stretch whole. A file that cannot be sought is read as by open(path,
  // "r"). Null on failure with errno set; never ends the run. (cached_file.cpp)
  static std::unique_ptr<File> openCached(const char* path);
  // How a stream over an existing descriptor behaves.
  struct DescriptorOptions {
    bool writable = false;    // a write stream; otherwise a read stream
    bool own = false;         // the stream closes the descriptor at its end
    bool unbuffered = false;  // every write goes through at once
  };
  // A stream over an existing descriptor, read and written sequentially (like a
  // terminal or a pipe); it cannot seek. Never fails (a bad descriptor shows at the
  // first read or write); never ends the run.
  static std::unique_ptr<File> fromDescriptor(int fd, const char* name, DescriptorOptions options);
  // Opens `path` for writing as the one holder of it: never through a symbolic link,
  // never anything but a regular file with a single link (so no other name of the file
  // is written), created when missing, locked (advisory, exclusive, without waiting) and
  // only then emptied. Null on failure with errno set; *busy is then true when the
  // file is locked by another holder. The lock lasts while the stream is open. Never
  // ends the run.
  static std::unique_ptr<File> openLockedForWriting(const char* path, bool* busy);
  // A write-only stream that collects its bytes in memory (tests capture output with
  // it). The sink must outlive the stream. Never fails. (memory_streams.cpp)
  static std::unique_ptr<File> memoryWriter(std::string* sink, const char* name);
  // A read-only stream over bytes in memory, seekable within them. Never fails.
  // (memory_streams.cpp)
  static std::unique_ptr<File> memoryReader(std::string bytes, const char* name);
  // A second, independent read stream over the file this read stream has open (a
  // duplicate descriptor, so the very file even if its name now means another), with
  // the same mode, at offset 0. Null with errno set when it cannot be had (an
  // injected open fault counts; EBADF for a stream that is closed, writable, not
  // seekable or without a descriptor). Never ends the run.
  std::unique_ptr<File> openAnotherReader() const;

  // Streams are made only by the factories above (the key is theirs alone).
  class Key {
    friend class File;
    Key() = default;
  };
  explicit File(Key) {}
  // Closes the stream when it is still open (the failure of that close is lost).
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // One byte (0..255), or -1 at end of file or on error (no text translation).
  int getByte();
  // Line read: at most size-1 characters, ending after a newline if one comes first;
  // the terminator is delivered as one '\n' (see LineEnds; in binary streams only LF
  // ends a line and a CR is data). Returns buf, or null when nothing could be read.
  // With `length`, stores there what strlen(buf) gives: the line's length as
  // delivered, or where its first NUL byte stands. A read error ends the line early
  // and shows in error().
  char* getLine(char* buf, int size, LineEnds ends = LineEnds::Text,
                std::size_t* length = nullptr);
  // Whether the last getLine stopped because the buffer was full, before a line end.
  bool lineWasCut() const { return lineCut_; }
  // The bytes read ahead into the buffer and not taken yet, from the position on (none
  // while written bytes are pending). A reader that finds a whole line among them may
  // take it with takeBufferedLine instead of getLine: no call of the layer is made
  // either way while the buffer holds the line.
  std::string_view buffered() const {
    if (dirty_ || bufPos_ >= bufLen_) return {};
    return std::string_view(buf_.data() + bufPos_, bufLen_ - bufPos_);
  }
  // Takes the first n bytes of buffered() (n at most its size) as getLine takes a line
  // that ends in them: the position moves past them and the line was not cut.
  void takeBufferedLine(std::size_t n) {
    bufPos_ += n;
    lineCut_ = false;
  }
  // Reads and drops everything up to and including the next line end (as getLine
  // sees line ends), or up to the end of the file or a read error.
  void skipLine(LineEnds ends = LineEnds::Text);
  // Raw reads and writes; they return the number of bytes moved: fewer than n at the
  // end of the file or on a failure (error() tells which; EBADF on a stream not open
  // for the direction).
  std::size_t read(void* p, std::size_t n);
  std::size_t write(const void* p, std::size_t n);
  // How many bytes writes may still add before one of them writes the buffer out: a
  // write of fewer bytes only copies them into the buffer, and one of as many or more
  // writes it out (0 for a stream that is closed, not open for writing, unbuffered, or
  // whose next write begins a new line after progress text). Injected faults aside,
  // only a write that writes the buffer out can fail.
  std::size_t writeRoom() const {
    if (closed_ || !writable_ || unbuffered_ || progressOpen_) return 0;
    return dirty_ ? buf_.size() - bufPos_ : buf_.size();
  }
  // Write the text (without its terminator) or one byte; true when all of it went.
  bool putText(const char* s);
  bool putByte(int c);
  // Formatted print; returns the number of bytes written, or -1 when not all of them
  // went (the stream's error() then set, unless the format itself failed).
  int print(const char* fmt, ...) PD_PRINTF_FORMAT(2, 3);
  int vprint(const char* fmt, va_list ap);
  // Moves the position (SEEK_SET, SEEK_CUR, SEEK_END; pending writes are flushed
  // first) and clears eof(). 0 on success, -1 with errno: EBADF when closed, ESPIPE for
  // a stream that cannot seek, EINVAL for a bad whence or a target before 0. A memory
  // reader may be sought past its end, where reads find the end of the file.
  int seek(std::int64_t offset, int whence);
  // The current position, or -1 with errno (EBADF when closed). Readers ask it at
  // every line: the open stream's answer is had here, without a call of its own.
  std::int64_t tell() {
    if (closed_) return closedTell();
    if (faultHits(Op::Tell, name_.c_str())) return -1;
    return bufStart_ + static_cast<std::int64_t>(bufPos_);
  }
  // Writes out what the buffer holds. 0, or -1 (the stream's error() then set; -1
  // without an error on a closed stream).
  int flush();
  // Flushes and closes (the descriptor only when the stream owns it); 0 on success, -1
  // with errno when a write or the close failed, or any earlier failure of the stream.
  // Closing again changes nothing and gives the same answer.
  int close();

  // Whether a read met the end of the file (a seek clears it).
  bool eof() const { return eof_; }
  // True once any read or write has failed.
  bool error() const { return error_; }
  // The errno of the first failure (0 when none).
  int errorNumber() const { return errorNumber_; }
  // The name the stream was made with (the path, or the factory's name).
  const std::string& name() const { return name_; }
  // The descriptor; -1 for a memory stream and once closed.
  int descriptor() const { return fd_; }
  // Progress text: text that the next progress text overwrites ("\r..."). It is written
  // at once; the next other text written to the stream begins on a new line (a '\n' is
  // written before it). True when the text was written and flushed.
  bool writeProgress(const char* text, std::size_t n);
  // Whether the stream is a terminal (known for descriptor streams; a memory writer is
  // not, unless a test says so).
  bool isTerminal() const { return terminal_; }
  void setTerminal(bool terminal) { terminal_ = terminal; }
  // Switches between writing every call through at once and buffering; what was
  // buffered is written out first (a failure shows in error()).
  void setUnbuffered(bool unbuffered);
  // Advisory exclusive lock on the whole file without waiting; 0 when taken, -1 with
  // errno otherwise (EWOULDBLOCK when another holder has it, EBADF without a
  // descriptor; an injected Lock fault counts).
  int tryLock();

 private:
  std::int64_t closedTell();
  bool fill();
  bool fillWindow();
  void stashWindow();
  bool flushBuffer();
  void fail(int err);

  std::string name_;
  int fd_ = -1;
  bool own_ = true;
  bool readable_ = false;
  bool writable_ = false;
  bool append_ = false;
  bool unbuffered_ = false;
  bool closed_ = false;
  bool eof_ = false;
  bool error_ = false;
  int errorNumber_ = 0;
  std::string* sink_ = nullptr;  // memory writer
  bool memoryReader_ = false;
  bool binary_ = false;          // no CR translation when reading
  bool seekable_ = true;
  bool terminal_ = false;
  bool lineCut_ = false;
  bool progressOpen_ = false;    // the last text written was progress text
  // A cached stream: buf_ holds the current stretch; the ones read before wait here.
  struct Window {
    std::vector<char> bytes;
    std::int64_t start = 0;
    std::size_t length = 0;
    std::uint64_t lastUse = 0;
  };
  bool windowed_ = false;
  std::vector<Window> windows_;
  std::uint64_t windowUses_ = 0;
  std::vector<char> buf_;
  std::size_t bufPos_ = 0;       // next byte to read in buf_
  std::size_t bufLen_ = 0;       // valid bytes in buf_ (reading)
  std::int64_t bufStart_ = 0;    // file offset of buf_[0]
  bool dirty_ = false;           // buf_ holds bytes not yet written
};

}  // namespace pd::platform
