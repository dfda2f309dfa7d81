// What the files of the stream implementation share.
#pragma once

#include <cstddef>

namespace pd::platform::detail {

// The buffer of a descriptor stream.
inline constexpr std::size_t kBufferSize = 64 * 1024;
// A cached stream reads stretches of this size whole, and keeps this many of them.
inline constexpr std::size_t kWindowSize = 256 * 1024;
inline constexpr std::size_t kWindowCount = 8;

}  // namespace pd::platform::detail
