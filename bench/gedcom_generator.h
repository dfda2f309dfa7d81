// A deterministic generator of large, realistic GEDCOM files for measuring the
// program: individuals in families over many generations, sources and notes, all
// drawn from a seeded generator of our own, so that the same arguments give the
// same bytes on every run, machine and compiler. Standard library only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pd::bench {

inline constexpr std::uint64_t kDefaultSeed = 0x5eed2024ULL;

// Writes a whole GEDCOM file (HEAD ... TRLR) with exactly `individuals` INDI records.
// The text is handed to `sink` in chunks of about a megabyte; a sink that returns
// false stops the output, and the function then returns false.
bool generateGedcom(std::int64_t individuals, std::uint64_t seed,
                    const std::function<bool(const std::string&)>& sink);

// The same file as one string (for small sizes).
std::string generateGedcomText(std::int64_t individuals, std::uint64_t seed = kDefaultSeed);

}  // namespace pd::bench
