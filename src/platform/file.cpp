// The buffered stream itself, the same on every system: the system calls under it are
// those of system_calls.h.
#include "platform/file.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/faults.h"

#include "platform/file_internal.h"
#include "platform/system_calls.h"

namespace pd::platform {

// Failure comes back as nullptr with the reason in errno. The first letter of the mode picks the
// base access and a '+' anywhere in it adds the other direction, so "r+b" reads and writes without
// creating or truncating.
std::unique_ptr<File> File::open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || mode[0] == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = std::strchr(mode, '+') != nullptr;
  detail::OpenMode how;
  switch (mode[0]) {
    case 'r':
      how.readable = true;
      how.writable = plus;
      break;
    case 'w':
      how.writable = true;
      how.readable = plus;
      how.create = true;
      how.truncate = true;
      break;
    case 'a':
      how.writable = true;
      how.readable = plus;
      how.create = true;
      how.append = true;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (path[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  if (faultHits(Op::Open, path)) return nullptr;
  // Made before the file is opened (or created), so that nothing throws after.
  auto f = std::make_unique<File>(Key{});
  f->name_ = path;
  f->buf_.resize(detail::kBufferSize);
  f->closed_ = true;  // until it holds a descriptor: dropping it then closes nothing
  int fd = detail::openDescriptor(path, how);
  if (fd < 0) return nullptr;
  f->fd_ = fd;
  f->closed_ = false;
  f->readable_ = how.readable;
  f->writable_ = how.writable;
  f->append_ = how.append;
  f->binary_ = std::strchr(mode, 'b') != nullptr;
  // This decides how the stream does its I/O: a seekable one reads, and writes unless appending,
  // at explicit offsets through readAt and writeAt, while the others go through readNext and
  // writeNext.
  f->seekable_ = detail::isSeekable(fd);
  // Appending writes go through writeNext, which gets no offset, so bufStart_ is only bookkeeping
  // here: it makes positions count from the current end of the file. An unknown size counts as 0.
  if (how.append) {
    const std::int64_t end = detail::fileSize(fd);
    f->bufStart_ = end < 0 ? 0 : end;
  }
  return f;
}

// When another holder has the lock, the result is nullptr with *busy true; every other failure
// leaves *busy false. errno holds the reason in both cases.
std::unique_ptr<File> File::openLockedForWriting(const char* path, bool* busy) {
  *busy = false;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  if (faultHits(Op::Open, path)) return nullptr;
  // The stream is made first: once the file is there, nothing can throw before the
  // stream holds it.
  auto f = std::make_unique<File>(Key{});
  f->buf_.resize(detail::kBufferSize);
  f->closed_ = true;  // until it holds a descriptor: dropping it then closes nothing
  int fd = detail::openToHold(path);
  if (fd < 0) return nullptr;
  // The callers pass errno in before the descriptor is closed, because closing may overwrite it.
  auto refuse = [fd](int err) -> std::unique_ptr<File> {
    detail::closeDescriptor(fd);
    errno = err;
    return nullptr;
  };
  if (faultHits(Op::Lock, path) || detail::lockDescriptor(fd) != 0) {
    int err = errno;
    // Some runtimes tell EAGAIN from EWOULDBLOCK; both say the lock is taken.
    *busy = err == EWOULDBLOCK || err == EAGAIN;
    return refuse(err);
  }
  // Truncation has to come after the lock is held; done earlier, it would wipe a file that another
  // holder is still writing.
  if (detail::truncateDescriptor(fd) != 0) return refuse(errno);
  f->name_ = path;
  f->fd_ = fd;
  f->closed_ = false;
  f->writable_ = true;
  f->seekable_ = true;
  return f;
}

// The stream goes one way only, by options.writable. Without options.own, close() flushes but
// leaves the descriptor open for its owner.
std::unique_ptr<File> File::fromDescriptor(int fd, const char* name, DescriptorOptions options) {
  auto f = std::make_unique<File>(Key{});
  f->name_ = name;
  f->fd_ = fd;
  f->own_ = options.own;
  f->readable_ = !options.writable;
  f->writable_ = options.writable;
  f->unbuffered_ = options.unbuffered;
  f->seekable_ = false;  // written and read sequentially, like a terminal or a pipe
  f->terminal_ = detail::isTerminal(fd);
  f->buf_.resize(options.unbuffered ? 1024 : detail::kBufferSize);
  return f;
}

// Gives a second, independent position in the same file, for streams that are open, seekable and
// read-only. Duplicated descriptors share one system file offset, which does no harm here because
// fill() passes readAt its own offset for seekable streams. The position of this stream is not
// carried over.
std::unique_ptr<File> File::openAnotherReader() const {
  if (closed_ || !readable_ || writable_ || fd_ < 0 || !seekable_) {
    errno = EBADF;
    return nullptr;
  }
  if (faultHits(Op::Open, name_.c_str())) return nullptr;
  int fd = detail::duplicateDescriptor(fd_);
  if (fd < 0) return nullptr;
  auto f = std::make_unique<File>(Key{});
  f->name_ = name_;
  f->fd_ = fd;
  f->readable_ = true;
  f->binary_ = binary_;
  f->seekable_ = true;
  f->windowed_ = windowed_;
  f->buf_.resize(detail::kBufferSize);
  return f;
}

// A failure in this close() is lost, so code that needs to know whether its bytes were written
// must call close() itself first.
File::~File() {
  if (!closed_) close();
}

// Only the first error number is kept, since later failures are often just consequences of it;
// close() reports that one.
void File::fail(int err) {
  if (!error_) errorNumber_ = err;
  error_ = true;
}

// Replaces the consumed buffer with the next bytes of the file. False means end of file (eof_), an
// error (error_), or a stream that cannot be read. In read mode bufStart_ is the file offset of
// buf_[0], bufLen_ the count of valid bytes and bufPos_ the next one to hand out.
bool File::fill() {
  // Only called when every buffered byte has been consumed.
  assert(bufPos_ >= bufLen_);
  if (closed_ || !readable_) return false;
  // A memory reader has all its bytes in the buffer from the start, so running out of them is the
  // end of the file.
  if (memoryReader_) {
    eof_ = true;
    return false;
  }
  if (dirty_ && !flushBuffer()) return false;
  if (faultHits(Op::Read, name_.c_str())) {
    fail(errno);
    return false;
  }
  if (windowed_) return fillWindow();
  // The next block starts where the buffered one ended: with bufStart_ 4096 and bufLen_ 1000 the
  // read is at 5096.
  std::int64_t start = bufStart_ + static_cast<std::int64_t>(bufLen_);
  // An unbuffered descriptor stream starts with 1024 bytes. Growing here loses nothing, as the old
  // bytes are used up.
  if (buf_.size() < detail::kBufferSize) buf_.resize(detail::kBufferSize);
  const std::int64_t n = seekable_ ? detail::readAt(fd_, buf_.data(), buf_.size(), start)
                                   : detail::readNext(fd_, buf_.data(), buf_.size());
  bufStart_ = start;
  bufPos_ = 0;
  if (n < 0) {
    bufLen_ = 0;
    fail(errno);
    return false;
  }
  bufLen_ = static_cast<std::size_t>(n);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

// Writes out the bytes from 0 to bufPos_, which is what the buffer holds while dirty_ is set. The
// buffer ends up empty even on failure: unwritten bytes are dropped, not retried, and fail() keeps
// the error for close() to report.
bool File::flushBuffer() {
  if (!dirty_) return true;
  std::size_t done = 0;
  bool ok = true;
  if (sink_ != nullptr) {
    sink_->append(buf_.data(), bufPos_);
    done = bufPos_;
  } else {
    // A system write may take only part of the bytes, so the loop continues behind what was taken:
    // with bufStart_ 100 and 30 bytes done, the next write is at 130.
    while (done < bufPos_) {
      std::int64_t n;
      if (seekable_ && !append_) {
        n = detail::writeAt(fd_, buf_.data() + done, bufPos_ - done,
                            bufStart_ + static_cast<std::int64_t>(done));
      } else {
        n = detail::writeNext(fd_, buf_.data() + done, bufPos_ - done);
      }
      // A write that takes nothing counts as EIO; otherwise the loop could spin forever.
      if (n <= 0) {
        fail(n < 0 ? errno : EIO);
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  bufStart_ += static_cast<std::int64_t>(bufPos_);
  bufPos_ = 0;
  bufLen_ = 0;
  dirty_ = false;
  return ok;
}

// The byte comes back as 0 to 255, so that a 0xFF byte is not mistaken for the -1 of end or
// failure.
int File::getByte() {
  if (dirty_) {
    if (!flushBuffer()) return -1;
  }
  if (bufPos_ >= bufLen_ && !fill()) return -1;
  return static_cast<unsigned char>(buf_[bufPos_++]);
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The offset of the first LF or CR among the n bytes at s (n when there is none),
// eight bytes at a time; with kNul, of the first NUL byte too (a NUL does not end a
// line: the line reader only takes note of the first).
template <bool kNul>
std::size_t findLineEnd(const char* s, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor compares them at once.
  const __m128i lfs = _mm_set1_epi8('\n');
  const __m128i crs = _mm_set1_epi8('\r');
  // Only whole blocks inside the n bytes are loaded, so nothing past the end is read; the loops
  // below take the remainder.
  for (; i + 16 <= n; i += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(w, lfs), _mm_cmpeq_epi8(w, crs));
    if constexpr (kNul) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(w, _mm_setzero_si128()));
    // Bit k of the mask stands for byte k, so the count of trailing zeros is the offset of the
    // first hit.
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    // The XOR turns each byte equal to the sought one into zero. Subtracting 1 from a zero byte
    // sets its high bit, which the masks below pick out. A borrow can mark a wrong byte only above
    // a real match, which is why the lowest mark can be relied on.
    const std::uint64_t lf = w ^ (kOnes * '\n');
    const std::uint64_t cr = w ^ (kOnes * '\r');
    // The lowest marked byte of each mask is exact; so is the lowest of them all.
    std::uint64_t hits = ((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr);
    if constexpr (kNul) hits |= (w - kOnes) & ~w;
    hits &= kHighs;
    // The mark is the top bit of its byte: a match in byte 2 sets bit 23, and 23 >> 3 is 2. This
    // takes the lowest byte of the word for the first in memory, so it holds on little-endian
    // processors only.
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
  }
  for (; i < n; ++i) {
    if (s[i] == '\n' || s[i] == '\r' || (kNul && s[i] == '\0')) return i;
  }
  return n;
}

}  // namespace

// Reads at most size - 1 bytes, up to and including the newline, and ends them with a NUL. Returns
// nullptr when no byte could be had; a last line without a newline is returned as it is. *length
// is the count of bytes before the first NUL byte in the line, or the whole length when there is
// none.
char* File::getLine(char* buf, int size, LineEnds ends, std::size_t* length) {
  if (buf == nullptr || size <= 0) return nullptr;
  if (size == 1) {
    buf[0] = '\0';
    if (length != nullptr) *length = 0;
    return buf;
  }
  if (dirty_ && !flushBuffer()) return nullptr;
  const int limit = size - 1;
  if (!binary_ && bufPos_ < bufLen_) {
    // Most lines lie whole in the buffer, end in LF and hold no CR or NUL byte: they
    // are copied in one go, as the loop below would take them.
    const char* start = buf_.data() + bufPos_;
    std::size_t avail = bufLen_ - bufPos_;
    if (avail > static_cast<std::size_t>(limit)) avail = static_cast<std::size_t>(limit);
    const std::size_t i = findLineEnd<true>(start, avail);
    // A CR or NUL found first, or no line end within reach, goes to the loop below, with nothing
    // consumed yet.
    if (i < avail && start[i] == '\n') {
      std::memcpy(buf, start, i + 1);
      buf[i + 1] = '\0';
      bufPos_ += i + 1;
      lineCut_ = false;
      if (length != nullptr) *length = i + 1;
      return buf;
    }
  }
  int n = 0;
  int firstNul = -1;
  while (n < limit) {
    if (bufPos_ >= bufLen_ && !fill()) break;
    // Copy the run of ordinary bytes in one go.
    const char* start = buf_.data() + bufPos_;
    std::size_t avail = bufLen_ - bufPos_;
    std::size_t want = static_cast<std::size_t>(limit - n);
    if (avail > want) avail = want;
    std::size_t i = 0;
    if (binary_) {
      const void* nl = std::memchr(start, '\n', avail);
      i = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
      if (firstNul < 0) {
        if (const void* nul = std::memchr(start, '\0', i)) {
          firstNul = n + static_cast<int>(static_cast<const char*>(nul) - start);
        }
      }
    } else {
      // Only the first NUL matters for *length, so once it is known the search no longer stops at
      // NULs.
      i = firstNul < 0 ? findLineEnd<true>(start, avail) : findLineEnd<false>(start, avail);
    }
    std::memcpy(buf + n, start, i);
    n += static_cast<int>(i);
    bufPos_ += i;
    if (i == avail) continue;  // buffer or room exhausted
    // The stopping byte lies within avail, which is capped by the room left, so there is still
    // space for it in buf.
    char c = buf_[bufPos_++];
    if (c == '\0') {
      if (firstNul < 0) firstNul = n;
      buf[n++] = c;
      continue;
    }
    if (c == '\r') {
      // CR LF is one newline; a lone CR ends a line only for GEDCOM reading.
      int next = -1;
      // The CR must already be taken out of the buffer here, because fill() may replace the buffer
      // to show the byte after it. At the end of the file next stays -1 and the CR counts as a
      // lone one.
      if (bufPos_ < bufLen_ || fill()) next = static_cast<unsigned char>(buf_[bufPos_]);
      if (next == '\n') {
        ++bufPos_;
        c = '\n';
      } else if (ends == LineEnds::Gedcom) {
        c = '\n';
      }
    }
    buf[n++] = c;
    if (c == '\n') break;
  }
  if (n == 0) return nullptr;
  buf[n] = '\0';
  // With size 5, the line "abcdef" comes back as "abcd" and counts as cut; the next call, or
  // skipLine(), goes on from "ef".
  lineCut_ = n == limit && buf[n - 1] != '\n';
  // For the bytes a, NUL, b, LF the buffer receives all four, but *length is 1.
  if (length != nullptr) *length = static_cast<std::size_t>(firstNul >= 0 ? firstNul : n);
  return buf;
}

// Discards input through the next line end, by the same rules as getLine(), so that both agree on
// where a line stops.
void File::skipLine(LineEnds ends) {
  if (dirty_ && !flushBuffer()) return;
  for (;;) {
    if (bufPos_ >= bufLen_ && !fill()) return;
    const char* start = buf_.data() + bufPos_;
    const std::size_t avail = bufLen_ - bufPos_;
    std::size_t i;
    if (binary_) {
      const void* nl = std::memchr(start, '\n', avail);
      i = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
    } else {
      i = findLineEnd<false>(start, avail);
    }
    bufPos_ += i;
    if (i == avail) continue;
    const char c = buf_[bufPos_++];
    if (c == '\n') return;
    // A CR: with an LF behind it one line end; alone, one only for GEDCOM reading.
    if (bufPos_ < bufLen_ || fill()) {
      if (buf_[bufPos_] == '\n') {
        ++bufPos_;
        return;
      }
    }
    // For other readers a lone CR is ordinary text, so the search goes on behind it.
    if (ends == LineEnds::Gedcom) return;
  }
}

// A count below n means the end of the file or an error; eof_ and error_ tell which.
std::size_t File::read(void* p, std::size_t n) {
  if (closed_ || !readable_) {
    errno = EBADF;
    fail(EBADF);
    return 0;
  }
  if (dirty_ && !flushBuffer()) return 0;
  auto* out = static_cast<char*>(p);
  std::size_t done = 0;
  while (done < n) {
    if (bufPos_ >= bufLen_ && !fill()) break;
    std::size_t take = bufLen_ - bufPos_;
    if (take > n - done) take = n - done;
    std::memcpy(out + done, buf_.data() + bufPos_, take);
    bufPos_ += take;
    done += take;
  }
  return done;
}

// Writes a progress text that stays open on its line: the next ordinary write() puts a newline
// first. The flag is down during this write so that one progress text can follow another without a
// newline between them.
bool File::writeProgress(const char* text, std::size_t n) {
  progressOpen_ = false;
  bool ok = write(text, n) == n && flush() == 0;
  progressOpen_ = true;
  return ok;
}

std::size_t File::write(const void* p, std::size_t n) {
  if (closed_ || !writable_) {
    errno = EBADF;
    fail(EBADF);
    return 0;
  }
  if (progressOpen_ && n > 0) {
    // Cleared before the nested write(), which would otherwise come back here without end.
    progressOpen_ = false;
    if (write("\n", 1) != 1) return 0;
  }
  if (faultHits(Op::Write, name_.c_str())) {
    fail(errno);
    return 0;
  }
  if (!dirty_) {
    // Leaving read mode: later bytes go where the reader stood.
    bufStart_ += static_cast<std::int64_t>(bufPos_);
    // Bytes read ahead but not consumed are dropped. If 100 of 4096 buffered bytes were used,
    // bufStart_ has moved on by 100 and writing starts there. bufLen_ stays 0 while the buffer is
    // dirty.
    bufPos_ = 0;
    bufLen_ = 0;
  }
  const auto* in = static_cast<const char*>(p);
  std::size_t done = 0;
  while (done < n) {
    std::size_t room = buf_.size() - bufPos_;
    std::size_t take = n - done < room ? n - done : room;
    std::memcpy(buf_.data() + bufPos_, in + done, take);
    bufPos_ += take;
    done += take;
    // Set before the flush below, since flushBuffer() does nothing on a buffer that is not dirty.
    dirty_ = true;
    // Flushing as soon as the buffer is full means that there is room for at least one byte on
    // each pass.
    if (bufPos_ == buf_.size() && !flushBuffer()) return done;
  }
  if (unbuffered_ && !flushBuffer()) return 0;
  return done;
}

bool File::putText(const char* s) {
  std::size_t n = std::strlen(s);
  return write(s, n) == n;
}

bool File::putByte(int c) {
  char ch = static_cast<char>(c);
  return write(&ch, 1) == 1;
}

int File::vprint(const char* fmt, va_list ap) {
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up the argument list it is given, so it gets a copy and ap stays
  // fresh for a second pass.
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return -1;
  // n leaves out the terminating NUL: 1023 characters still fit in small, while 1024 need the
  // second pass.
  if (static_cast<std::size_t>(n) < sizeof small) {
    return write(small, static_cast<std::size_t>(n)) == static_cast<std::size_t>(n) ? n : -1;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return write(big.data(), static_cast<std::size_t>(n)) == static_cast<std::size_t>(n) ? n : -1;
}

int File::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprint(fmt, ap);
  va_end(ap);
  return n;
}

// Moves the position that the next read or write uses, mostly without a system call: a seekable
// stream passes its offset with the read or write itself. Returns 0, or -1 with errno set.
int File::seek(std::int64_t offset, int whence) {
  if (closed_) {
    errno = EBADF;
    return -1;
  }
  if (faultHits(Op::Seek, name_.c_str())) return -1;
  if (!seekable_ && !memoryReader_) {
    errno = ESPIPE;
    return -1;
  }
  // Pending bytes belong at the old position, and bufStart_ and the file size are right only once
  // they are written.
  if (dirty_ && !flushBuffer()) return -1;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = bufStart_ + static_cast<std::int64_t>(bufPos_);
  } else if (whence == SEEK_END) {
    if (memoryReader_) {
      base = static_cast<std::int64_t>(bufLen_);
    } else {
      base = detail::fileSize(fd_);
      if (base < 0) return -1;
    }
  } else if (whence != SEEK_SET) {
    errno = EINVAL;
    return -1;
  }
  std::int64_t target = base + offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  eof_ = false;
  // A target inside the buffer only moves bufPos_: with bufStart_ 1000 and bufLen_ 500, target
  // 1200 gives 200. The end itself, 1500, counts too; the next read then fills from there.
  if (target >= bufStart_ && target <= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
    bufPos_ = static_cast<std::size_t>(target - bufStart_);
    return 0;
  }
  if (memoryReader_) {
    // Past the end of the bytes: reads then find the end of the file.
    bufPos_ = bufLen_;
    return 0;
  }
  // Has to run while bufStart_ and bufLen_ still describe the old window, so before they are
  // reset.
  if (windowed_) stashWindow();
  bufStart_ = target;
  bufPos_ = 0;
  bufLen_ = 0;
  return 0;
}

std::int64_t File::closedTell() {
  errno = EBADF;
  return -1;
}

int File::flush() {
  if (closed_) return -1;
  if (faultHits(Op::Flush, name_.c_str())) {
    fail(errno);
    return -1;
  }
  return flushBuffer() ? 0 : -1;
}

// Goes through every step even when one fails, so that an owned descriptor is given back in any
// case. The result covers the stream's whole life: an earlier read or write error makes it -1 too,
// and a repeated call returns the same verdict.
int File::close() {
  if (closed_) return error_ ? -1 : 0;
  bool ok = flushBuffer();
  if (faultHits(Op::Close, name_.c_str())) {
    fail(errno);
    ok = false;
  }
  if (fd_ >= 0 && own_) {
    if (detail::closeDescriptor(fd_) != 0) {
      fail(errno);
      ok = false;
    }
  }
  fd_ = -1;
  closed_ = true;
  if (error_) {
    // The later steps may have changed errno, so the first error is put back for the caller.
    errno = errorNumber_;
    return -1;
  }
  return ok ? 0 : -1;
}

void File::setUnbuffered(bool unbuffered) {
  // Bytes gathered while buffering go out now rather than waiting for the next write. A failure
  // here shows only in the stream's error state.
  if (unbuffered && !unbuffered_) flushBuffer();
  unbuffered_ = unbuffered;
  if (!unbuffered && buf_.size() < detail::kBufferSize) {
    if (dirty_) flushBuffer();
    buf_.resize(detail::kBufferSize);
  }
}

int File::tryLock() {
  if (closed_ || fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (faultHits(Op::Lock, name_.c_str())) return -1;
  return detail::lockDescriptor(fd_);
}

}  // namespace pd::platform
