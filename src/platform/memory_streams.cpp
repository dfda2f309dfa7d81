/*
 * Makes File streams that work on strings instead of descriptors, by presetting their buffer and
 * mode fields.
 */
#include "platform/file.h"

#include <string>
#include <utility>

namespace pd::platform {

std::unique_ptr<File> File::memoryWriter(std::string* sink, const char* name) {
  auto f = std::make_unique<File>(Key{});
  f->name_ = name;
  // Not owned: the string must outlive the File, whose closing still appends buffered bytes.
  f->sink_ = sink;
  f->writable_ = true;
  f->seekable_ = false;
  f->buf_.resize(1024);
  return f;
}

std::unique_ptr<File> File::memoryReader(std::string bytes, const char* name) {
  auto f = std::make_unique<File>(Key{});
  f->name_ = name;
  f->memoryReader_ = true;
  f->readable_ = true;
  f->buf_.assign(bytes.begin(), bytes.end());
  f->bufLen_ = f->buf_.size();
  return f;
}

}  // namespace pd::platform
