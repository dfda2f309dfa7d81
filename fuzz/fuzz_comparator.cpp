// The event-line comparator: a consistent order over arbitrary lines, in both styles.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/report.h"

using namespace pd;

namespace {
// Only the direction of a comparison counts: without this, results of 5 and -1 for swapped
// arguments would fail the antisymmetry check although they agree.
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  // Three NUL-free lines separated by newlines.
  std::string lines[3];
  std::size_t k = 0;
  for (char c : all) {
    if (c == '\n') {
      // Stops at the third newline, before k could index past lines[2]. With fewer newlines the
      // later lines stay empty, so "x\ny" compares x, y and an empty string.
      if (++k == 3) break;
    } else if (c != '\0') {
      lines[k] += c;
    }
  }
  for (int style : {0, 1}) {
    report::options().alternateSort = static_cast<std::int16_t>(style);
    const char* a = lines[0].c_str();
    const char* b = lines[1].c_str();
    const char* c = lines[2].c_str();
    int ab = sign(report::compareEventLines(&a, &b));
    int ba = sign(report::compareEventLines(&b, &a));
    int bc = sign(report::compareEventLines(&b, &c));
    int ac = sign(report::compareEventLines(&a, &c));
    if (ab != -ba) __builtin_trap();
    if (report::compareEventLines(&a, &a) != 0) __builtin_trap();
    if (ab <= 0 && bc <= 0 && ac > 0) __builtin_trap();  // transitivity
    // Equal text held at two different addresses must tie too, which comparing a with itself
    // cannot show.
    if (lines[0] == lines[1] && ab != 0) __builtin_trap();
  }
  // The options outlive this call, and the last pass left style 1 in them.
  report::options().alternateSort = 0;
  return 0;
}
