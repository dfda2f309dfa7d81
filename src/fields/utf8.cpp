#include "fields/utf8.h"

namespace pd::fields {

std::size_t utf8SafeCut(const char* s, std::size_t length, std::size_t n) {
  if (n >= length) return length;
  if (n == 0) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  // A sequence split by the cut starts at most three bytes before it; every byte
  // between its lead and the cut is a continuation byte.
  std::size_t lead = n - 1;
  while (utf8IsContinuation(b[lead])) {
    if (lead == 0 || n - lead >= 3) return n;
    --lead;
  }
  std::size_t seqLength = utf8LeadLength(b[lead]);
  if (seqLength == 0 || lead + seqLength <= n || lead + seqLength > length) return n;
  for (std::size_t i = lead + 1; i < lead + seqLength; ++i) {
    if (!utf8IsContinuation(b[i])) return n;
  }
  return lead;
}

}  // namespace pd::fields
