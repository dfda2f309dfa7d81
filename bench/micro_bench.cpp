// Micro-benchmarks of the program's hot functions, over data taken from a generated
// GEDCOM file of 20,000 individuals: line reading, tag codes, label hashing, the three
// column formatters and the event-line comparator (alone and inside a whole sort).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fields/fields.h"
#include "fsort/keyed_sort.h"
#include "fsort/parallel_sort.h"
#include "gedcom/gedcom_line.h"
#include "gedcom/records.h"
#include "gedcom_generator.h"
#include "gedhash/gedhash.h"
#include "platform/platform.h"
#include "report/report.h"

namespace {

using pd::gedcom::EventFields;
using pd::gedcom::IndividualRecord;

constexpr int kCorpusIndividuals = 20000;

// The loaders' cut: the first `letters` letters of src in a field of `width` bytes.
void copyCut(char* dst, std::size_t width, std::string_view src, std::size_t letters) {
  const std::string value(src);
  pd::fields::copyLetters(dst, width, value.c_str(), letters);
}

// The name parts as the loader takes them apart: the surname between the slashes,
// the first given name, the other given names.
IndividualRecord recordFromName(std::string_view value) {
  IndividualRecord r{};
  std::string_view given = value;
  std::string_view surname;
  std::size_t slash = value.find('/');
  if (slash != std::string_view::npos) {
    given = value.substr(0, slash);
    surname = value.substr(slash + 1);
    std::size_t close = surname.find('/');
    if (close != std::string_view::npos) surname = surname.substr(0, close);
  }
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  std::size_t blank = given.find(' ');
  copyCut(r.firstGivenName, sizeof r.firstGivenName, given.substr(0, blank), pd::gedcom::kNamePartLetters);
  if (blank != std::string_view::npos) copyCut(r.otherGivenNames, sizeof r.otherGivenNames, given.substr(blank + 1), pd::gedcom::kNamePartLetters);
  copyCut(r.surname, sizeof r.surname, surname, pd::gedcom::kNamePartLetters);
  r.sex = 'M';
  return r;
}

// Everything the benchmarks read, made once.
struct Corpus {
  std::string text;
  std::vector<std::string> lines;
  std::vector<const char*> tags;       // the tag of every line with a level above 0
  std::vector<std::string> labels;     // every label, defined or referred to
  std::vector<EventFields> dates;      // events holding only a DATE value
  std::vector<EventFields> places;     // events holding only a PLAC value
  std::vector<IndividualRecord> names;
  std::vector<std::string> eventLines;  // in the order the walk writes them
  std::string directory;
  std::string path;                    // the corpus as a file on disk

  Corpus() {
    text = pd::bench::generateGedcomText(kCorpusIndividuals);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.emplace_back(text, start, end - start);
      start = end + 1;
    }
    // The records as the walk sees them: every individual with its birth, death and
    // the marriage of the family of its last FAMS line.
    struct Person {
      IndividualRecord record{};
      EventFields birth{};
      EventFields death{};
      std::string family;
    };
    std::vector<Person> people;
    std::unordered_map<std::string, EventFields> marriages;
    EventFields* event = nullptr;
    std::string recordLabel;
    bool inFamily = false;
    for (const std::string& line : lines) {
      std::string_view v(line);
      std::size_t sp = v.find(' ');
      if (sp == std::string_view::npos) continue;
      if (v[0] != '0') tags.push_back(line.c_str() + sp + 1);
      std::string_view label;
      std::size_t at = v.find('@');
      if (at != std::string_view::npos) {
        std::size_t close = v.find('@', at + 1);
        if (close != std::string_view::npos) {
          label = v.substr(at + 1, close - at - 1);
          labels.emplace_back(label);
        }
      }
      std::string_view rest = v.substr(sp + 1);
      std::size_t tagEnd = rest.find(' ');
      std::string_view tag = rest.substr(0, tagEnd);
      std::string_view value = tagEnd == std::string_view::npos ? std::string_view() : rest.substr(tagEnd + 1);
      if (v[0] == '0') {
        event = nullptr;
        inFamily = value == "FAM";
        if (value == "INDI") people.emplace_back();
        if (inFamily) recordLabel = std::string(label);
        continue;
      }
      if (v[0] == '1') {
        event = nullptr;
        if (inFamily) {
          if (tag == "MARR") event = &marriages[recordLabel];
        } else if (!people.empty()) {
          Person& p = people.back();
          if (tag == "NAME") {
            p.record = recordFromName(value);
            names.push_back(p.record);
          } else if (tag == "BIRT") {
            event = &p.birth;
          } else if (tag == "DEAT") {
            event = &p.death;
          } else if (tag == "FAMS") {
            p.family = std::string(label);
          }
        }
      } else if (v[0] == '2' && event != nullptr) {
        if (tag == "DATE") {
          copyCut(event->date, sizeof event->date, value, pd::gedcom::kDateLetters);
          EventFields e{};
          copyCut(e.date, sizeof e.date, value, pd::gedcom::kDateLetters);
          dates.push_back(e);
        } else if (tag == "PLAC") {
          copyCut(event->place, sizeof event->place, value, pd::gedcom::kPlaceLetters);
          EventFields e{};
          copyCut(e.place, sizeof e.place, value, pd::gedcom::kPlaceLetters);
          places.push_back(e);
        }
      }
    }
    int rin = 0;
    for (const Person& p : people) {
      ++rin;
      addEvent('B', p.birth, p.record, rin);
      addEvent('D', p.death, p.record, rin);
      auto m = marriages.find(p.family);
      addEvent('M', m == marriages.end() ? EventFields{} : m->second, p.record, rin);
    }

    directory = "/tmp/pd-bench-XXXXXX";
    if (pd::platform::makeTempDirectory(&directory) != 0) {
      std::fprintf(stderr, "micro_bench: no temporary directory\n");
      std::exit(1);
    }
    path = directory + "/corpus.ged";
    auto f = pd::platform::File::open(path.c_str(), "wb");
    if (!f || f->write(text.data(), text.size()) != text.size() || f->close() != 0) {
      std::fprintf(stderr, "micro_bench: cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }

  ~Corpus() {
    pd::platform::removeFile(path.c_str());
    pd::platform::removeDirectory(directory.c_str());
  }

  // The event line of the walk for one event.
  void addEvent(char letter, const EventFields& event, const IndividualRecord& person, int rin) {
    char place[256];
    char date[256];
    char name[256];
    pd::fields::formatNameColumn(name, person, 24);
    pd::fields::formatDateColumn(date, event);
    pd::fields::formatPlaceColumn(place, event, 35);
    pd::fields::trimTrailingBlanks(place);
    pd::fields::trimTrailingBlanks(date);
    char out[256];
    std::snprintf(out, sizeof out, "%-34.34s %-12.12s %c %-24.24s %d", place, date, letter, name, rin);
    eventLines.emplace_back(out);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

// ------------------------------------------------------------------ line reading
// Arg 0: a stream over the bytes in memory; 1: the file on disk, buffered; 2: the
// file on disk through the cached stream made for files sought all over.
void BM_ReadGedcomLine(benchmark::State& state) {
  Corpus& c = corpus();
  std::unique_ptr<pd::platform::File> stream;
  if (state.range(0) == 0) stream = pd::platform::File::memoryReader(c.text, "corpus.ged");
  char buffer[256];
  std::int64_t lines = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) stream = pd::platform::File::open(c.path.c_str(), "r");
    if (state.range(0) == 2) stream = pd::platform::File::openCached(c.path.c_str());
    else stream->seek(0, SEEK_SET);
    while (pd::gedcom::readGedcomLine(*stream, buffer, 255)) ++lines;
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(lines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(c.text.size()));
}
BENCHMARK(BM_ReadGedcomLine)->ArgName("source")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ tag codes, hashes
void BM_TagCodeOf(benchmark::State& state) {
  const std::vector<const char*>& tags = corpus().tags;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pd::gedcom::tagCodeOf(tags[i]));
    if (++i == tags.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TagCodeOf);

void BM_LabelHash(benchmark::State& state) {
  const std::vector<std::string>& labels = corpus().labels;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& l = labels[i];
    benchmark::DoNotOptimize(pd::gedhash::labelHash(l.c_str(), l.size()));
    if (++i == labels.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LabelHash);

// ------------------------------------------------------------------ column formatters
void BM_FormatDateColumn(benchmark::State& state) {
  const std::vector<EventFields>& events = corpus().dates;
  char out[256];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pd::fields::formatDateColumn(out, events[i]));
    benchmark::ClobberMemory();
    if (++i == events.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatDateColumn);

void BM_FormatPlaceColumn(benchmark::State& state) {
  const std::vector<EventFields>& events = corpus().places;
  char out[256];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pd::fields::formatPlaceColumn(out, events[i], 35));
    benchmark::ClobberMemory();
    if (++i == events.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatPlaceColumn);

void BM_FormatNameColumn(benchmark::State& state) {
  const std::vector<IndividualRecord>& names = corpus().names;
  char out[256];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pd::fields::formatNameColumn(out, names[i], 24));
    benchmark::ClobberMemory();
    if (++i == names.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatNameColumn);

// ------------------------------------------------------------------ the comparator
// Runs a benchmark body with the comparator's style set, restoring it afterwards.
class SortStyle {
 public:
  explicit SortStyle(bool alternate) : saved_(pd::report::options().alternateSort) {
    pd::report::options().alternateSort = alternate ? 1 : 0;
  }
  ~SortStyle() { pd::report::options().alternateSort = saved_; }

 private:
  std::int16_t saved_;
};

std::vector<const char*> linePointers(bool sorted) {
  std::vector<const char*> p;
  for (const std::string& l : corpus().eventLines) p.push_back(l.c_str());
  if (sorted) {
    SortStyle style(false);
    std::qsort(p.data(), p.size(), sizeof(const char*), pd::report::compareEventLines);
  }
  return p;
}

// Arg 0 (neighbours): 0 = lines in the walk's order (they differ early), 1 = lines
// next to each other in sorted order (long common prefixes, as in the merges).
// Arg 1 (style): 0 = default, 1 = alternate (place, surname, then all else).
void BM_CompareEventLines(benchmark::State& state) {
  std::vector<const char*> p = linePointers(state.range(0) != 0);
  SortStyle style(state.range(1) != 0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pd::report::compareEventLines(&p[i], &p[i + 1]));
    if (++i + 1 >= p.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CompareEventLines)->ArgNames({"sorted", "alternate"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// A whole in-memory sort of the corpus's event lines under the comparator, as a run
// of the external sort does it (stable, on one thread or on several). Items are lines.
void BM_SortEventLines(benchmark::State& state) {
  const std::vector<const char*> original = linePointers(false);
  SortStyle style(state.range(0) != 0);
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<char*> p;
  std::vector<char*> scratch(original.size());
  for (auto _ : state) {
    state.PauseTiming();
    p.assign(original.size(), nullptr);
    for (std::size_t i = 0; i < original.size(); ++i) p[i] = const_cast<char*>(original[i]);
    state.ResumeTiming();
    pd::fsort::stableSortLines(p.data(), scratch.data(), p.size(), pd::report::compareEventLines, threads);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(original.size()));
}
BENCHMARK(BM_SortEventLines)
    ->ArgNames({"alternate", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond);

// The same sort by the event lines' digits (the sort's way since digits came in).
void BM_DigitSortEventLines(benchmark::State& state) {
  const std::vector<const char*> original = linePointers(false);
  SortStyle style(state.range(0) != 0);
  const auto threads = static_cast<unsigned>(state.range(1));
  std::vector<char*> p;
  for (auto _ : state) {
    state.PauseTiming();
    p.assign(original.size(), nullptr);
    for (std::size_t i = 0; i < original.size(); ++i) p[i] = const_cast<char*>(original[i]);
    state.ResumeTiming();
    if (!pd::fsort::digitSortLines(p.data(), p.size(), pd::report::compareEventLines, pd::report::eventLineDigit,
                                   threads)) {
      state.SkipWithError("no working space");
    }
    benchmark::DoNotOptimize(p.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(original.size()));
}
BENCHMARK(BM_DigitSortEventLines)
    ->ArgNames({"alternate", "threads"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  corpus();  // made before the first timing, removed at exit
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
