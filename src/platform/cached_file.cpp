#include "platform/file.h"

#include <cerrno>
#include <utility>

#include "platform/file_internal.h"
#include "platform/system_calls.h"
namespace pd::platform {

std::unique_ptr<File> File::openCached(const char* path) {
  std::unique_ptr<File> f = open(path, "r");
  if (f) f->windowed_ = f->seekable_;
  return f;
}

// Puts the current stretch aside (in place of the one used longest ago when all
// places are taken); buf_ is then free for the next stretch.
void File::stashWindow() {
  if (bufLen_ == 0) return;
  Window* slot = nullptr;
  if (windows_.size() < detail::kWindowCount) {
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
  const std::int64_t start = pos - pos % static_cast<std::int64_t>(detail::kWindowSize);
  if (buf_.size() < detail::kWindowSize) buf_.resize(detail::kWindowSize);
  std::size_t done = 0;
  while (done < detail::kWindowSize) {
    const std::int64_t n = detail::readAt(fd_, buf_.data() + done, detail::kWindowSize - done,
                                          start + static_cast<std::int64_t>(done));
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

}  // namespace pd::platform
