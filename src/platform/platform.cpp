#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

namespace pd::platform {

// ---------------------------------------------------------------- ending the process

void exitProcess(int status) { throw ExitRequest{status}; }

// ---------------------------------------------------------------- fault injection

namespace {

struct Fault {
  Op op;
  int err;
  std::string pathContains;
  int skip;
  int count;
};

struct FaultState {
  std::vector<Fault> faults;
  int hits = 0;  // calls made to fail since the faults were last cleared
  std::size_t allocationLimit = 0;
  // Limits for allocations whose name holds the text.
  std::vector<std::pair<std::string, std::size_t>> namedLimits;
};

// Kept until the very end of the process (never destroyed), so that module state
// released by static destructors can still use it.
FaultState& faultState() {
  static FaultState* state = std::make_unique<FaultState>().release();
  return *state;
}

// Whether the fault state holds any fault: the check every file call makes first.
constinit bool anyFault = false;

}  // namespace

void injectFault(Op op, int err, std::string pathContains, int skip, int count) {
  faultState().faults.push_back(Fault{op, err, std::move(pathContains), skip, count});
  anyFault = true;
}

void setAllocationLimit(std::size_t maxBytes) { faultState().allocationLimit = maxBytes; }

void setAllocationLimit(std::size_t maxBytes, std::string whatContains) {
  faultState().namedLimits.emplace_back(std::move(whatContains), maxBytes);
  anyFault = true;
}

void clearFaults() {
  faultState().faults.clear();
  faultState().allocationLimit = 0;
  faultState().namedLimits.clear();
  faultState().hits = 0;
  anyFault = false;
}

int faultsHit() { return faultState().hits; }

bool faultsArmed() { return anyFault || faultState().allocationLimit != 0; }

namespace {
bool faultHitsArmed(Op op, const char* path) {
  auto& faults = faultState().faults;
  for (auto& f : faults) {
    if (f.op != op || f.count == 0) continue;
    if (!f.pathContains.empty()) {
      if (path == nullptr || std::strstr(path, f.pathContains.c_str()) == nullptr) continue;
    }
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    if (f.count > 0) --f.count;
    ++faultState().hits;
    errno = f.err;
    return true;
  }
  return false;
}
}  // namespace

bool faultHits(Op op, const char* path) { return anyFault && faultHitsArmed(op, path); }

// ---------------------------------------------------------------- files

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
// 'm' mode: stretches of the file that are read whole, and how many are kept.
constexpr std::size_t kWindowSize = 256 * 1024;
constexpr std::size_t kWindowCount = 8;
}

std::unique_ptr<File> File::open(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || mode[0] == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK;
  bool readable = false, writable = false, append = false;
  switch (mode[0]) {
    case 'r':
      flags |= plus ? O_RDWR : O_RDONLY;
      readable = true;
      writable = plus;
      break;
    case 'w':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW;
      writable = true;
      readable = plus;
      break;
    case 'a':
      flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW;
      writable = true;
      readable = plus;
      append = true;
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
  std::unique_ptr<File> f(new File());
  f->name_ = path;
  f->buf_.resize(kBufferSize);
  f->closed_ = true;  // until it holds a descriptor: dropping it then closes nothing
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return nullptr;
  // Reads and writes wait as usual; only the open itself must not.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return nullptr;
  }
  f->fd_ = fd;
  f->closed_ = false;
  f->readable_ = readable;
  f->writable_ = writable;
  f->append_ = append;
  f->binary_ = std::strchr(mode, 'b') != nullptr;
  f->seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
  f->windowed_ = !writable && std::strchr(mode, 'm') != nullptr && f->seekable_;
  if (append) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    f->bufStart_ = end < 0 ? 0 : end;
  }
  return f;
}

std::unique_ptr<File> File::openLockedForWriting(const char* path, bool* busy) {
  *busy = false;
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  if (faultHits(Op::Open, path)) return nullptr;
  // The stream is made first: once the file is there, nothing can throw before the
  // stream holds it.
  std::unique_ptr<File> f(new File());
  f->buf_.resize(kBufferSize);
  f->closed_ = true;  // until it holds a descriptor: dropping it then closes nothing
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto refuse = [fd](int err) -> std::unique_ptr<File> {
    ::close(fd);
    errno = err;
    return nullptr;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return refuse(EPERM);
  if (faultHits(Op::Lock, path) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    *busy = err == EWOULDBLOCK;
    return refuse(err);
  }
  if (::ftruncate(fd, 0) != 0) return refuse(errno);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  f->name_ = path;
  f->fd_ = fd;
  f->closed_ = false;
  f->writable_ = true;
  f->seekable_ = true;
  return f;
}

std::unique_ptr<File> File::fromDescriptor(int fd, const char* name, bool writable, bool own,
                                           bool unbuffered) {
  std::unique_ptr<File> f(new File());
  f->name_ = name;
  f->fd_ = fd;
  f->own_ = own;
  f->readable_ = !writable;
  f->writable_ = writable;
  f->unbuffered_ = unbuffered;
  f->seekable_ = false;  // written and read sequentially, like a terminal or a pipe
  f->terminal_ = ::isatty(fd) == 1;
  f->buf_.resize(unbuffered ? 1024 : kBufferSize);
  return f;
}

std::unique_ptr<File> File::memoryWriter(std::string* sink, const char* name) {
  std::unique_ptr<File> f(new File());
  f->name_ = name;
  f->sink_ = sink;
  f->writable_ = true;
  f->seekable_ = false;
  f->buf_.resize(1024);
  return f;
}

std::unique_ptr<File> File::openAnotherReader() const {
  if (closed_ || !readable_ || writable_ || fd_ < 0 || !seekable_) {
    errno = EBADF;
    return nullptr;
  }
  if (faultHits(Op::Open, name_.c_str())) return nullptr;
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<File> f(new File());
  f->name_ = name_;
  f->fd_ = fd;
  f->readable_ = true;
  f->binary_ = binary_;
  f->seekable_ = true;
  f->windowed_ = windowed_;
  f->buf_.resize(kBufferSize);
  return f;
}

std::unique_ptr<File> File::memoryReader(std::string bytes, const char* name) {
  std::unique_ptr<File> f(new File());
  f->name_ = name;
  f->memoryReader_ = true;
  f->readable_ = true;
  f->buf_.assign(bytes.begin(), bytes.end());
  f->bufLen_ = f->buf_.size();
  return f;
}

File::~File() {
  if (!closed_) close();
}

void File::fail(int err) {
  if (!error_) errorNumber_ = err;
  error_ = true;
}

bool File::fill() {
  // Only called when every buffered byte has been consumed.
  if (closed_ || !readable_) return false;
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
  std::int64_t start = bufStart_ + static_cast<std::int64_t>(bufLen_);
  if (buf_.size() < kBufferSize) buf_.resize(kBufferSize);
  ssize_t n;
  do {
    n = seekable_ ? ::pread(fd_, buf_.data(), buf_.size(), start)
                  : ::read(fd_, buf_.data(), buf_.size());
  } while (n < 0 && errno == EINTR);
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

// Puts the current stretch aside (in place of the one used longest ago when all
// places are taken); buf_ is then free for the next stretch.
void File::stashWindow() {
  if (bufLen_ == 0) return;
  Window* slot = nullptr;
  if (windows_.size() < kWindowCount) {
    slot = &windows_.emplace_back();
  } else {
    slot = &windows_[0];
    for (auto& w : windows_) {
      if (w.lastUse < slot->lastUse) slot = &w;
    }
  }
  std::swap(slot->bytes, buf_);
  slot->start = bufStart_;
  slot->length = bufLen_;
  slot->lastUse = ++windowUses_;
  bufStart_ += static_cast<std::int64_t>(bufPos_);
  bufPos_ = 0;
  bufLen_ = 0;
}

bool File::fillWindow() {
  const std::int64_t pos = bufStart_ + static_cast<std::int64_t>(bufPos_);
  stashWindow();
  for (auto& w : windows_) {
    if (w.length > 0 && pos >= w.start && pos < w.start + static_cast<std::int64_t>(w.length)) {
      std::swap(w.bytes, buf_);
      bufStart_ = w.start;
      bufLen_ = w.length;
      bufPos_ = static_cast<std::size_t>(pos - w.start);
      w.length = 0;
      w.lastUse = 0;  // the first place to take
      return true;
    }
  }
  const std::int64_t start = pos - pos % static_cast<std::int64_t>(kWindowSize);
  if (buf_.size() < kWindowSize) buf_.resize(kWindowSize);
  std::size_t done = 0;
  while (done < kWindowSize) {
    ssize_t n = ::pread(fd_, buf_.data() + done, kWindowSize - done,
                        static_cast<off_t>(start) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bufStart_ = pos;
      bufPos_ = 0;
      bufLen_ = 0;
      fail(errno);
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bufStart_ = start;
  bufLen_ = done;
  bufPos_ = static_cast<std::size_t>(pos - start);
  if (bufPos_ >= bufLen_) {
    // At or beyond the end: the position stays where it was sought.
    stashWindow();
    bufStart_ = pos;
    bufPos_ = 0;
    eof_ = true;
    return false;
  }
  return true;
}

bool File::flushBuffer() {
  if (!dirty_) return true;
  std::size_t done = 0;
  bool ok = true;
  if (sink_ != nullptr) {
    sink_->append(buf_.data(), bufPos_);
    done = bufPos_;
  } else {
    while (done < bufPos_) {
      ssize_t n;
      if (seekable_ && !append_) {
        n = ::pwrite(fd_, buf_.data() + done, bufPos_ - done,
                     bufStart_ + static_cast<std::int64_t>(done));
      } else {
        n = ::write(fd_, buf_.data() + done, bufPos_ - done);
      }
      if (n < 0 && errno == EINTR) continue;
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

int File::getByte() {
  if (dirty_) {
    if (!flushBuffer()) return -1;
  }
  if (bufPos_ >= bufLen_ && !fill()) return -1;
  return static_cast<unsigned char>(buf_[bufPos_++]);
}

namespace {

// The offset of the first LF or CR among the n bytes at s (n when there is none),
// eight bytes at a time; with kNul, of the first NUL byte too (a NUL does not end a
// line: the line reader only takes note of the first).
template <bool kNul>
std::size_t findLineEnd(const char* s, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    const std::uint64_t lf = w ^ (kOnes * '\n');
    const std::uint64_t cr = w ^ (kOnes * '\r');
    // The lowest marked byte of each mask is exact; so is the lowest of them all.
    std::uint64_t hits = ((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr);
    if constexpr (kNul) hits |= (w - kOnes) & ~w;
    hits &= kHighs;
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
  }
  for (; i < n; ++i) {
    if (s[i] == '\n' || s[i] == '\r' || (kNul && s[i] == '\0')) return i;
  }
  return n;
}

}  // namespace

char* File::getLine(char* buf, int size, LineEnds ends, std::size_t* length) {
  if (buf == nullptr || size <= 0) return nullptr;
  if (size == 1) {
    buf[0] = '\0';
    if (length != nullptr) *length = 0;
    return buf;
  }
  if (dirty_ && !flushBuffer()) return nullptr;
  int n = 0;
  int firstNul = -1;
  const int limit = size - 1;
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
      i = firstNul < 0 ? findLineEnd<true>(start, avail) : findLineEnd<false>(start, avail);
    }
    std::memcpy(buf + n, start, i);
    n += static_cast<int>(i);
    bufPos_ += i;
    if (i == avail) continue;  // buffer or room exhausted
    char c = buf_[bufPos_++];
    if (c == '\0') {
      if (firstNul < 0) firstNul = n;
      buf[n++] = c;
      continue;
    }
    if (c == '\r') {
      // CR LF is one newline; a lone CR ends a line only for GEDCOM reading.
      int next = -1;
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
  lineCut_ = n == limit && buf[n - 1] != '\n';
  if (length != nullptr) *length = static_cast<std::size_t>(firstNul >= 0 ? firstNul : n);
  return buf;
}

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
    if (ends == LineEnds::Gedcom) return;
  }
}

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
    dirty_ = true;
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
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return -1;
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
  if (dirty_ && !flushBuffer()) return -1;
  std::int64_t base = 0;
  if (whence == SEEK_CUR) {
    base = bufStart_ + static_cast<std::int64_t>(bufPos_);
  } else if (whence == SEEK_END) {
    if (memoryReader_) {
      base = static_cast<std::int64_t>(bufLen_);
    } else {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return -1;
      base = st.st_size;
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
  if (target >= bufStart_ && target <= bufStart_ + static_cast<std::int64_t>(bufLen_)) {
    bufPos_ = static_cast<std::size_t>(target - bufStart_);
    return 0;
  }
  if (memoryReader_) {
    // Past the end of the bytes: reads then find the end of the file.
    bufPos_ = bufLen_;
    return 0;
  }
  if (windowed_) stashWindow();
  bufStart_ = target;
  bufPos_ = 0;
  bufLen_ = 0;
  return 0;
}

std::int64_t File::tell() {
  if (closed_) {
    errno = EBADF;
    return -1;
  }
  if (faultHits(Op::Tell, name_.c_str())) return -1;
  return bufStart_ + static_cast<std::int64_t>(bufPos_);
}

int File::flush() {
  if (closed_) return -1;
  if (faultHits(Op::Flush, name_.c_str())) {
    fail(errno);
    return -1;
  }
  return flushBuffer() ? 0 : -1;
}

int File::close() {
  if (closed_) return error_ ? -1 : 0;
  bool ok = flushBuffer();
  if (faultHits(Op::Close, name_.c_str())) {
    fail(errno);
    ok = false;
  }
  if (fd_ >= 0 && own_) {
    if (::close(fd_) != 0) {
      fail(errno);
      ok = false;
    }
  }
  fd_ = -1;
  closed_ = true;
  if (error_) {
    errno = errorNumber_;
    return -1;
  }
  return ok ? 0 : -1;
}

void File::setUnbuffered(bool unbuffered) {
  if (unbuffered && !unbuffered_) flushBuffer();
  unbuffered_ = unbuffered;
  if (!unbuffered && buf_.size() < kBufferSize) {
    if (dirty_) flushBuffer();
    buf_.resize(kBufferSize);
  }
}

int File::tryLock() {
  if (closed_ || fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  if (faultHits(Op::Lock, name_.c_str())) return -1;
  return ::flock(fd_, LOCK_EX | LOCK_NB);
}

// ---------------------------------------------------------------- standard streams

namespace {
struct StandardStreams {
  std::unique_ptr<File> realOut = File::fromDescriptor(1, "standard output", true, false, false);
  std::unique_ptr<File> realErr = File::fromDescriptor(2, "standard error", true, false, true);
  File* out = nullptr;
  File* err = nullptr;
};
StandardStreams& standardStreams() {
  static StandardStreams streams;
  return streams;
}
}  // namespace

File& stdOut() {
  auto& s = standardStreams();
  return s.out ? *s.out : *s.realOut;
}

File& stdErr() {
  auto& s = standardStreams();
  return s.err ? *s.err : *s.realErr;
}

void redirectStandardStreams(File* out, File* err) {
  auto& s = standardStreams();
  s.out = out;
  s.err = err;
}

const char* errorText(int err) { return std::strerror(err); }

int guardStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed |= 1 << fd;
    // open() takes the lowest free number: this one, as the lower ones are open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
  return closed;
}

void printErrorNumber(int err) { stdErr().print("Error = %d  %s\n", err, errorText(err)); }

// ---------------------------------------------------------------- file system

int statPath(const char* path, FileStatus* status) {
  if (faultHits(Op::Stat, path)) return -1;
  struct stat st;
  if (::stat(path, &st) != 0) return -1;
  status->size = st.st_size;
  status->mtimeSeconds = st.st_mtim.tv_sec;
  status->mtimeNanoseconds = st.st_mtim.tv_nsec;
  status->isDirectory = S_ISDIR(st.st_mode);
  status->isRegular = S_ISREG(st.st_mode);
  status->device = static_cast<std::uint64_t>(st.st_dev);
  status->inode = static_cast<std::uint64_t>(st.st_ino);
  status->links = static_cast<std::uint64_t>(st.st_nlink);
  return 0;
}

int removeFile(const char* path) {
  if (faultHits(Op::Remove, path)) return -1;
  return ::unlink(path);
}

int renameFile(const char* from, const char* to) {
  if (faultHits(Op::Rename, from)) return -1;
  return ::rename(from, to);
}

int makeTempDirectory(std::string* pathTemplate) {
  if (faultHits(Op::MakeTempDir, pathTemplate->c_str())) return -1;
  std::vector<char> buf(pathTemplate->begin(), pathTemplate->end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return -1;
  *pathTemplate = buf.data();
  return 0;
}

int removeDirectory(const char* path) {
  if (faultHits(Op::RemoveDir, path)) return -1;
  return ::rmdir(path);
}

int emptyAndRemoveDirectory(const char* path) {
  if (faultHits(Op::RemoveDir, path)) return -1;
  return detail::emptyAndRemoveDirectoryNow(path);
}

int listDirectory(const char* path, std::vector<DirEntry>* entries) {
  entries->clear();
  if (faultHits(Op::ListDir, path)) return -1;
  DIR* dir = ::opendir(path[0] ? path : ".");
  if (dir == nullptr) return -1;
  int dfd = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    DirEntry entry;
    entry.name = e->d_name;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.isDirectory = S_ISDIR(st.st_mode);
      entry.isRegular = S_ISREG(st.st_mode);
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return 0;
}

// ---------------------------------------------------------------- private directories

namespace {

// A descriptor closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int take() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock on a directory's own descriptor, without waiting.
bool lockDirectory(int fd, const char* path) {
  if (faultHits(Op::Lock, path)) return false;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// What became of a directory just made, when the lock was tried.
enum class Holding { Held, Unheld, Lost };

Holding holdDirectory(const std::string& path, int* fd) {
  Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno == ENOENT ? Holding::Lost : Holding::Unheld;
  struct stat opened, named;
  if (::fstat(dir.get(), &opened) != 0) return Holding::Unheld;
  if (!lockDirectory(dir.get(), path.c_str())) {
    if (errno != EWOULDBLOCK) return Holding::Unheld;
    // Another run's sweep holds it (it found it empty): it goes, whoever removes it.
    if (::lstat(path.c_str(), &named) == 0 && sameFile(opened, named)) ::rmdir(path.c_str());
    return Holding::Lost;
  }
  // A sweep may have removed it before the lock was taken.
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(opened, named)) return Holding::Lost;
  *fd = dir.take();
  return Holding::Held;
}

// Whether a name is `prefix` followed by six letters or digits.
bool madeFromTemplate(const char* name, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return false;
  const char* random = name + n;
  for (int i = 0; i < 6; ++i) {
    const char c = random[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return random[6] == '\0';
}

// The names in the open directory (without "." and ".."), only those made from the
// template of `prefix` unless it is null; false when it cannot be read through.
bool namesIn(int fd, const char* prefix, std::vector<std::string>* names) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  ::rewinddir(dir);
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (prefix == nullptr || madeFromTemplate(e->d_name, prefix)) names->push_back(e->d_name);
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

void removeIfStale(int parentFd, const std::string& path, const char* name,
                   bool (*belongs)(const char* name)) {
  struct stat named, opened;
  if (::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) return;
  Descriptor dir(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 || ::fstat(dir.get(), &opened) != 0 || !sameFile(named, opened)) return;
  // Held by a run that is alive, or by a file system without locks: not stale.
  if (!lockDirectory(dir.get(), path.c_str())) return;
  std::vector<std::string> files;
  if (!namesIn(dir.get(), nullptr, &files)) return;
  for (const auto& f : files) {
    struct stat st;
    if (!belongs(f.c_str())) return;
    if (::fstatat(dir.get(), f.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  }
  for (const auto& f : files) {
    const std::string filePath = path + "/" + f;
    if (faultHits(Op::Remove, filePath.c_str()) || ::unlinkat(dir.get(), f.c_str(), 0) != 0) return;
  }
  // The name must still stand for the directory that was emptied.
  if (::fstatat(parentFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(named, opened)) return;
  if (faultHits(Op::RemoveDir, path.c_str())) return;
  ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace

DirectoryHold::DirectoryHold(DirectoryHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHold& DirectoryHold::operator=(DirectoryHold&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void DirectoryHold::release() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

int makeHeldDirectory(std::string* pathTemplate, DirectoryHold* hold, CleanupRegistration* cleanup) {
  hold->release();
  if (cleanup != nullptr) cleanup->release();
  const std::string pattern = *pathTemplate;
  constexpr int kAttempts = 4;
  CleanupCreationScope creation;
  for (int attempt = 1;; ++attempt) {
    *pathTemplate = pattern;
    if (makeTempDirectory(pathTemplate) != 0) return -1;
    switch (holdDirectory(*pathTemplate, &hold->fd_)) {
      case Holding::Held:
      case Holding::Unheld:
        if (cleanup != nullptr) {
          try {
            *cleanup = CleanupRegistration(*pathTemplate, CleanupKind::Directory);
          } catch (const std::bad_alloc&) {
            // Nobody knows of the directory yet: it goes before the shortage ends the run.
            ::rmdir(pathTemplate->c_str());
            hold->release();
            throw;
          }
        }
        return 0;
      case Holding::Lost:
        break;
    }
    if (attempt == kAttempts) {
      errno = EAGAIN;
      return -1;
    }
  }
}

void removeStaleDirectories(const std::string& parent, const char* prefix,
                            bool (*belongs)(const char* name)) {
  try {
    const std::string where = parent.empty() ? std::string(".") : parent;
    if (faultHits(Op::ListDir, where.c_str())) return;
    const std::string joint = where.back() == '/' ? where : where + "/";
    Descriptor parentDir(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentDir.get() < 0) return;
    std::vector<std::string> names;
    namesIn(parentDir.get(), prefix, &names);
    for (const auto& name : names) {
      removeIfStale(parentDir.get(), joint + name, name.c_str(), belongs);
    }
  } catch (const std::bad_alloc&) {
    // Short of memory: the directories wait for another run.
  }
}

// ---------------------------------------------------------------- environment, clock

const char* getEnvironment(const char* name) { return std::getenv(name); }

namespace {
std::optional<std::time_t>& fixedClock() {
  static std::optional<std::time_t> clock;
  return clock;
}
}  // namespace

std::time_t now() {
  if (fixedClock()) return *fixedClock();
  return std::time(nullptr);
}

void setClock(std::time_t fixed) { fixedClock() = fixed; }
void clearClock() { fixedClock().reset(); }

CalendarDate localDate(std::time_t t) {
  struct tm tmv;
  if (::localtime_r(&t, &tmv) == nullptr) return CalendarDate{1, 1, 1970};
  return CalendarDate{tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900};
}

// ---------------------------------------------------------------- threads

namespace {
// The count a test fixed, or -1.
std::atomic<std::int64_t> fixedProcessors{-1};
}  // namespace

unsigned processorCount() {
  const std::int64_t fixed = fixedProcessors.load(std::memory_order_relaxed);
  if (fixed >= 0) return static_cast<unsigned>(fixed);
  // The one place that asks the system how many processors the process has.
  return std::thread::hardware_concurrency();
}

void setProcessorCount(unsigned count) { fixedProcessors.store(count, std::memory_order_relaxed); }
void clearProcessorCount() { fixedProcessors.store(-1, std::memory_order_relaxed); }

unsigned threadsFor(const Stage& stage) {
  if (stage.items < stage.parallelMin) return 1;
  if (stage.threadsCallPlatform && faultsArmed()) return 1;
  return std::clamp(processorCount(), 1u, kMaxStageThreads);
}

// ---------------------------------------------------------------- memory

namespace {
// Never destroyed, like the fault state: blocks held in module state may be released
// by static destructors after this function's own statics would be gone.
std::map<const void*, std::size_t>& liveBlocks() {
  static auto* blocks = std::make_unique<std::map<const void*, std::size_t>>().release();
  return *blocks;
}
// Blocks are taken and released on worker threads too.
std::mutex& liveBlocksMutex() {
  static auto* mutex = std::make_unique<std::mutex>().release();
  return *mutex;
}

// Large blocks (the sort's string buffers and line addresses) are read all over in
// no order; backed by 2 MiB pages where the system has them, they cost far fewer
// address-translation misses. Pages are still only taken when first touched. The
// first and the last 2 MiB stretch of a block keep small pages, so that a block of
// which only the start is used, or only a guard byte at its end, holds no more memory
// than with small pages.
void offerHugePages(unsigned char* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 4 * kHuge) return;
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto start = first + kHuge;
  const auto end = ((reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1)) - kHuge;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

void BlockRelease::operator()(unsigned char* p) const {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(liveBlocksMutex());
    liveBlocks().erase(p);
  }
  std::free(p);
}

namespace {
bool overNamedLimit(std::size_t n, const char* what) {
  if (what == nullptr) return false;
  for (const auto& [text, limit] : faultState().namedLimits) {
    if (n > limit && std::strstr(what, text.c_str()) != nullptr) {
      ++faultState().hits;
      return true;
    }
  }
  return false;
}
}  // namespace

Block allocate(std::size_t n, const char* what) {
  auto& fs = faultState();
  if ((fs.allocationLimit != 0 && n > fs.allocationLimit) ||
      (anyFault && (overNamedLimit(n, what) || faultHits(Op::Alloc, what)))) {
    if (fs.allocationLimit != 0 && n > fs.allocationLimit) ++fs.hits;
    errno = ENOMEM;
    return Block(nullptr);
  }
  auto* p = static_cast<unsigned char*>(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) {
    errno = ENOMEM;
    return Block(nullptr);
  }
  offerHugePages(p, n);
  try {
    std::lock_guard<std::mutex> lock(liveBlocksMutex());
    liveBlocks()[p] = n;
  } catch (const std::bad_alloc&) {
    std::free(p);
    errno = ENOMEM;
    return Block(nullptr);
  }
  return Block(p);
}

std::vector<HeapBlockInfo> heapBlocks() {
  std::vector<HeapBlockInfo> out;
  std::lock_guard<std::mutex> lock(liveBlocksMutex());
  for (const auto& [address, size] : liveBlocks()) out.push_back({address, size, true});
  return out;
}

std::size_t heapFreeBytes() {
  struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
}

}  // namespace pd::platform
