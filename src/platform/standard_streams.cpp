/*
 * Hands out the two output streams from one process-wide object. The replacement pointers are
 * looked up on each call, so a redirection holds from the next call on, but a File& obtained
 * earlier still refers to the old stream.
 */
#include "platform/standard_streams.h"

#include <cerrno>
#include <cstring>

#include "platform/system_calls.h"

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

void redirectStandardStreams(File* out, File* err) {
  auto& s = standardStreams();
  s.out = out;
  s.err = err;
}

const char* errorText(int err) { return std::strerror(err); }

int guardStandardDescriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    // Ascending order matters: open() takes the lowest free number, so lower gaps must be filled
    // first. With 0 and 2 closed, the mask is 1 | 4 = 5.
    if (detail::nullDeviceIfClosed(fd)) closed |= 1 << fd;
  }
  return closed;
}

void widenPipe(const File& stream, std::size_t bytes) {
  if (stream.descriptor() >= 0) detail::widenPipe(stream.descriptor(), bytes);
}

void printErrorNumber(int err) { stdErr().print("Error = %d  %s\n", err, errorText(err)); }

}  // namespace pd::platform
