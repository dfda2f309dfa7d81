// gen_gedcom N [SEED] > file.ged
// Writes a realistic GEDCOM file with N individuals, the same bytes for the same
// arguments on every run.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gedcom_generator.h"

namespace {

// Succeeds only if the whole text is a number: "12x" stops before the end and fails, as do empty
// text and overflow, and "-5" parses but is negative.
bool parseCount(const char* text, long long* value) {
  const char* end = text + std::strlen(text);
  auto res = std::from_chars(text, end, *value);
  return res.ec == std::errc() && res.ptr == end && *value >= 0;
}

bool parseSeed(const char* text, unsigned long long* value) {
  const char* end = text + std::strlen(text);
  int base = 10;
  // from_chars does not take a 0x prefix itself, so it is skipped here. A bare "0x" stays in base
  // 10 and fails at the x.
  if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    base = 16;
  }
  auto res = std::from_chars(text, end, *value, base);
  return res.ec == std::errc() && res.ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
  long long count = 0;
  unsigned long long seed = pd::bench::kDefaultSeed;
  // The order matters: argc is checked before argv is read, and count is compared only once
  // parsed.
  if (argc < 2 || argc > 3 || !parseCount(argv[1], &count) ||
      (argc == 3 && !parseSeed(argv[2], &seed)) || count > 50000000) {
    std::fprintf(stderr, "usage: %s N [SEED] > file.ged   (N individuals, at most 50000000)\n",
                 argc > 0 ? argv[0] : "gen_gedcom");
    return 2;
  }
  std::vector<char> buffer(1 << 20);
  std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
  bool ok = pd::bench::generateGedcom(count, seed, [](const std::string& chunk) {
    // A short write returns false, which stops the generator.
    return std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size();
  });
  // Buffered bytes may fail to be written only now, so the flush decides the exit status too.
  if (std::fflush(stdout) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "gen_gedcom: write failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
