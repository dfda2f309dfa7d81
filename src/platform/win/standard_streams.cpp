/*
 * Hands out the output and error streams that the program prints to: Files over descriptors 1 and
 * 2, unless redirectStandardStreams has put others in their place.
 */
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win/wide.h"

#include <cerrno>
#include <cstring>

namespace pd::platform {

namespace {
struct StandardStreams {
  std::unique_ptr<File> realOut = File::fromDescriptor(1, "standard output", {.writable = true});
  std::unique_ptr<File> realErr = File::fromDescriptor(2, "standard error", {.writable = true, .unbuffered = true});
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

// The two Files are borrowed and must outlive their use here; a null pointer brings the real
// stream back.
void redirectStandardStreams(File* out, File* err) {
  auto& s = standardStreams();
  s.out = out;
  s.err = err;
}

const char* errorText(int err) { return std::strerror(err); }

int guardStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    // A descriptor the runtime never had, or one over no handle at all (a process
    // started without standard handles), is closed.
    const intptr_t h = ::_get_osfhandle(fd);
    if (h != -1 && h != -2 && h != 0) continue;
    // Bit fd is set: a closed descriptor 1 gives 2, the bit main tests.
    closed |= 1 << fd;
    const int got = ::_wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    // _wopen takes the lowest free descriptor, which may be fd itself; otherwise the null device
    // is copied onto fd and the extra descriptor closed.
    if (got >= 0 && got != fd) {
      ::_dup2(got, fd);
      ::_close(got);
    }
  }
  return closed;
}

void printErrorNumber(int err) { stdErr().print("Error = %d  %s\n", err, errorText(err)); }

}  // namespace pd::platform
