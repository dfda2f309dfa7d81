// The walk over the individuals may run on worker threads; whatever their number, the
// run must print the same bytes on both streams and end with the same status as the
// walk on the main thread alone: the same lines in the same order, every "Unable to
// find" message where it belongs among the progress text, and a fatal error at the
// same individual.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "gedcom/records.h"
#include "gedhash/gedhash.h"
#include "report/parallel_walk.h"
#include "report/run_helpers.h"
#include "support/test_support.h"

namespace pd::test {
namespace {

// Enough individuals for many batches of the threaded walk and a short last one, with
// links that lead nowhere (each prints a message during the walk), events without
// date or place, UTF-8 names, notes with continuation lines, a family with many
// children, and many individuals with several families (each its own M line).
std::string walkGedcom(int people) {
  std::string s = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= people; ++i) {
    const std::string n = std::to_string(i);
    s += "0 @I" + n + "@ INDI\n";
    s += "1 NAME " + std::string(i % 11 == 0 ? "Zoë " : "Given") + std::to_string(i % 89) +
         " /Surname" + std::to_string(i % 47) + "/\n";
    s += "1 SEX " + std::string(i % 2 ? "M" : "F") + "\n";
    if (i % 5 != 0) {
      s += "1 BIRT\n2 DATE " + std::to_string(1 + i % 28) + " MAR " + std::to_string(1750 + i % 230) +
           "\n";
      if (i % 7 != 0) s += "2 PLAC Town" + std::to_string(i % 61) + ", County" + std::to_string(i % 9) +
                           ", State" + std::to_string(i % 5) + "\n";
    }
    if (i % 3 == 0) s += "1 DEAT\n2 PLAC Village" + std::to_string(i % 17) + ", Shire\n";
    if (i % 13 == 0) s += "1 NOTE A note\n2 CONT that goes on\n2 CONC and on\n";
    // Every 997th individual's family does not exist; every 1009th parents' family neither.
    s += "1 FAMS @F" + std::string(i % 997 == 0 ? "X" : "") + std::to_string((i + 1) / 2) + "@\n";
    // A third of them marry again and a ninth a third time, that third time (for every
    // 83rd individual) into a family that does not exist.
    if (i % 3 == 0) s += "1 FAMS @F" + std::to_string(1 + (i * 7) % (people / 2)) + "@\n";
    if (i % 9 == 0) {
      s += "1 FAMS @F" + std::string(i % 83 == 0 ? "Z" : "") +
           std::to_string(1 + (i * 13) % (people / 2)) + "@\n";
    }
    s += "1 FAMC @F" + std::string(i % 1009 == 0 ? "Y" : "") + std::to_string(1 + i % 50) + "@\n";
  }
  for (int f = 1; f <= people / 2; ++f) {
    const std::string n = std::to_string(f);
    s += "0 @F" + n + "@ FAM\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\n";
    s += "1 WIFE @I" + std::string(f % 401 == 0 ? "Q" : "") + std::to_string(2 * f) + "@\n";
    if (f % 4 != 0) s += "1 MARR\n2 DATE " + std::to_string(1780 + f % 200) + "\n2 PLAC Church" +
                         std::to_string(f % 23) + ", Parish\n";
    if (f <= 50) {
      for (int c = 0; c < 30; ++c) s += "1 CHIL @I" + std::to_string(1 + (f * 31 + c) % people) + "@\n";
      if (f % 10 == 0) s += "1 CHIL @Inobody" + n + "@\n";
    }
  }
  return s + "0 TRLR\n";
}

constexpr int kPeople = 12345;

struct Walk {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const Walk& w, std::ostream* os) { *os << w.name; }

class ParallelWalkTest : public ::testing::TestWithParam<Walk> {
 protected:
  static void SetUpTestSuite() { gedcom_ = new std::string(walkGedcom(kPeople)); }
  static void TearDownTestSuite() {
    delete gedcom_;
    gedcom_ = nullptr;
  }
  static std::string* gedcom_;
};
std::string* ParallelWalkTest::gedcom_ = nullptr;

TEST_P(ParallelWalkTest, AnyNumberOfWorkersPrintsWhatOneThreadPrints) {
  TempDir dir;
  writeFile(dir.path() + "/walk.ged", *gedcom_);
  std::vector<std::string> args = GetParam().options;
  args.push_back("walk.ged");
  const RunResult alone = runInProcess(dir.path(), args, {.walkThreads = 0});
  ASSERT_EQ(alone.status, 0) << alone.err.substr(0, 500);
  ASSERT_NE(alone.err.find("Unable to find family record"), std::string::npos);
  if (GetParam().options.empty()) {
    ASSERT_NE(alone.err.find("Unable to find wife"), std::string::npos);
    ASSERT_NE(alone.err.find("Unable to find child"), std::string::npos);
    ASSERT_NE(alone.err.find("FAMS @FZ"), std::string::npos);
    // Those who married again have more than one M line.
    std::size_t marriages = 0;
    for (std::size_t at = 0; (at = alone.out.find('\n', at)) != std::string::npos; ++at) {
      if (alone.out.size() > at + 49 && alone.out[at + 49] == 'M') ++marriages;
    }
    ASSERT_GT(marriages, static_cast<std::size_t>(kPeople + kPeople / 3));
  }
  for (int workers : {1, 2, 3, 8, -1}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    const RunResult spread = runInProcess(dir.path(), args, {.walkThreads = workers});
    EXPECT_EQ(spread.status, alone.status);
    EXPECT_TRUE(spread.out == alone.out) << "the reports differ";
    EXPECT_TRUE(spread.err == alone.err) << "standard error differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Options, ParallelWalkTest,
                         ::testing::Values(Walk{"defaults", {}}, Walk{"alternate", {"-a"}},
                                           Walk{"no_marriages", {"-M"}},
                                           Walk{"marriages_only", {"-B", "-D"}},
                                           Walk{"dated_placed_only", {"-d", "-p"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fatal error met by a worker (here a failed seek into the GEDCOM file, some way into
// the walk) ends the run exactly where and how the walk on one thread ends it: the
// lines and progress text before it, its message, status 255.
TEST(ParallelWalkFailure, AWorkersFatalErrorEndsTheRunAtTheSameIndividual) {
  TempDir dir;
  writeFile(dir.path() + "/walk.ged", walkGedcom(kPeople));
  // Builds the index first, so that both runs below start alike.
  ASSERT_EQ(runInProcess(dir.path(), {"walk.ged"}, {.walkThreads = 0}).status, 0);
  auto run = [&](int workers) {
    // The index check seeks once per record (individuals and families); the walk then
    // seeks once per individual and once per family it loads.
    return runInProcess(dir.path(), {"walk.ged"},
                        {.walkThreads = workers, .beforeStart = [] {
                           platform::injectFault(platform::Op::Seek, EIO, "walk.ged",
                                                 kPeople + kPeople / 2 + 5000, 1);
                         }});
  };
  const RunResult alone = run(0);
  ASSERT_EQ(alone.status, 255);
  ASSERT_NE(alone.err.find("Error searching for "), std::string::npos) << alone.err.substr(0, 300);
  const RunResult spread = run(1);
  EXPECT_EQ(spread.status, alone.status);
  EXPECT_TRUE(spread.out == alone.out);
  EXPECT_TRUE(spread.err == alone.err) << "standard error differs";
}

// Workers whose own GEDCOM stream cannot be opened leave the walk to the others, or to
// the main thread when none is left.
TEST(ParallelWalkFailure, WorkersWithoutAStreamLeaveTheWalkToTheRest) {
  TempDir dir;
  writeFile(dir.path() + "/walk.ged", walkGedcom(kPeople));
  const RunResult alone = runInProcess(dir.path(), {"walk.ged"}, {.walkThreads = 0});
  ASSERT_EQ(alone.status, 0);
  // The run opens the GEDCOM file once for its index (already built) and once per worker.
  for (int refused : {1, 2, 4}) {
    SCOPED_TRACE("refused " + std::to_string(refused));
    const RunResult spread = runInProcess(
        dir.path(), {"walk.ged"},
        {.walkThreads = 4,
         .beforeStart = [=] { platform::injectFault(platform::Op::Open, EMFILE, "walk.ged", 1, refused); }});
    EXPECT_EQ(spread.status, 0);
    EXPECT_TRUE(spread.out == alone.out);
    EXPECT_TRUE(spread.err == alone.err);
  }
}

// A worker that runs out of memory for a batch stops; the main thread walks that batch
// and every one after it that no worker took, and the run prints what it prints
// without workers. The allocations before the walk are counted first: the smallest
// number of them that lets a run reach the end of the walk when every later one is
// refused.
TEST(ParallelWalkFailure, AWorkerOutOfMemoryLeavesItsBatchesToTheMainThread) {
  TempDir dir;
  writeFile(dir.path() + "/walk.ged", walkGedcom(kPeople));
  const RunResult clean = runInProcess(dir.path(), {"walk.ged"}, {.walkThreads = 0});
  ASSERT_EQ(clean.status, 0);
  auto walkEnds = [&](int skip) {
    const RunResult r = runInProcess(
        dir.path(), {"walk.ged"},
        {.walkThreads = 0, .beforeStart = [=] { platform::injectFault(platform::Op::Alloc, ENOMEM, "", skip, -1); }});
    return r.err.find("processed ") != std::string::npos;
  };
  int lo = 0, hi = 1 << 12;
  ASSERT_TRUE(walkEnds(hi));
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (walkEnds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const int beforeWalk = lo;
  // The worker's first, second and fourth allocation refused.
  for (int k : {0, 1, 3}) {
    SCOPED_TRACE("worker allocation " + std::to_string(k + 1) + " refused");
    const RunResult spread = runInProcess(
        dir.path(), {"walk.ged"},
        {.walkThreads = 1,
         .beforeStart = [=] { platform::injectFault(platform::Op::Alloc, ENOMEM, "", beforeWalk + k, 1); }});
    EXPECT_EQ(spread.status, 0);
    EXPECT_TRUE(spread.out == clean.out);
    EXPECT_TRUE(spread.err == clean.err);
  }
}

// ------------------------------------------------------------------ how many workers

struct WalkersCase {
  const char* name;
  int walkThreads;  // as a test sets it; -1: the program chooses
  unsigned processors;
  std::int32_t rinMax;
  bool faultsArmed;
  unsigned expected;
};
void PrintTo(const WalkersCase& c, std::ostream* os) { *os << c.name; }

class WalkersFor : public ::testing::TestWithParam<WalkersCase> {};

TEST_P(WalkersFor, OneWorkerPerProcessorForLargeFilesWithoutFaults) {
  const WalkersCase& c = GetParam();
  FaultScope faults;
  report::resetAllState();
  report::state().walkThreads = c.walkThreads;
  platform::setProcessorCount(c.processors);
  if (c.faultsArmed) platform::injectFault(platform::Op::Read, EIO, "no-such-file-of-the-test");
  EXPECT_EQ(report::walkersFor(c.rinMax), c.expected);
  platform::clearProcessorCount();
  report::resetAllState();
}

INSTANTIATE_TEST_SUITE_P(
    Walks, WalkersFor,
    ::testing::Values(WalkersCase{"large_file", -1, 4, 8192, false, 4},
                      WalkersCase{"one_individual_too_few", -1, 4, 8191, false, 0},
                      WalkersCase{"no_individuals", -1, 4, 0, false, 0},
                      WalkersCase{"more_processors_than_workers", -1, 64, 100000, false, 8},
                      WalkersCase{"one_processor", -1, 1, 100000, false, 0},
                      WalkersCase{"processors_unknown", -1, 0, 100000, false, 0},
                      WalkersCase{"faults_armed", -1, 4, 100000, true, 0},
                      WalkersCase{"chosen_by_a_test_whatever_the_rest", 3, 1, 10, true, 3},
                      WalkersCase{"kept_on_the_main_thread", 0, 8, 100000, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ record sources

// The index of a GEDCOM file, built and open for the scope (in a scratch directory).
class OpenIndex {
 public:
  explicit OpenIndex(const std::string& text) : cwd_(dir_.path()) {
    writeFile(dir_.file("walk.ged"), text);
    CaptureStd capture;  // "Indexing walk.ged file"
    platform::resetModuleStates();
    gedhash::allocateHashPointers();
    gedhash::buildIndexIfNeeded("walk.ged");
    gedhash::openIndex("walk.ged");
  }
  ~OpenIndex() {
    gedhash::closeIndex("walk.ged", false);
    gedhash::freeHashPointers();
    platform::resetModuleStates();
  }

 private:
  TempDir dir_;
  ScopedCwd cwd_;
};

// One reader of the records: its own GEDCOM stream and message stream, and what its
// loads saw.
struct Reader {
  std::string messages;
  std::unique_ptr<platform::File> gedcom = gedhash::gedcomStream().openAnotherReader();
  std::unique_ptr<platform::File> messageStream = platform::File::memoryWriter(&messages, "messages");
  gedcom::RecordSource source{.gedcom = *gedcom, .messages = *messageStream};
  std::vector<std::int64_t> lastLines;  // lastLinePosition after each load

  // Loads record k of the order: individuals 1..rins, then families 1..mrins.
  void load(std::int32_t k, std::int32_t rins) {
    if (k <= rins) {
      gedcom::IndividualRecord individual;
      std::vector<std::int32_t> families;
      gedcom::loadIndividual(source, k, &individual, &families);
    } else {
      gedcom::FamilyRecord family;
      gedcom::loadFamily(source, k - rins, &family);
    }
    lastLines.push_back(source.lines.lastLinePosition);
  }
  std::string takeMessages() {
    messageStream->flush();
    std::string taken;
    taken.swap(messages);
    return taken;
  }
};

// Each worker of the walk gives the loaders a source of its own. Two sources used at
// once on two threads, one loading the records forwards and the other backwards, each
// end with the line position and the messages of their own loads: a record's last line
// read is the record line that follows it (the trailer after the last family), and the
// messages are those of the records each loaded, in its order. Nothing reaches
// standard error.
TEST(ParallelWalkSources, TwoSourcesOnTwoThreadsKeepTheirLinesAndMessagesApart) {
  const std::string text = walkGedcom(2000);
  OpenIndex index(text);
  ASSERT_TRUE(gedhash::indexWhollyLoaded());
  const std::int32_t rins = gedhash::rinMax();
  const std::int32_t records = rins + gedhash::maxMrin();

  // The line that ends record k: the next record's line, the trailer after the last one.
  std::vector<std::int64_t> endOf(static_cast<std::size_t>(records) + 1);
  for (std::int32_t k = 1; k <= records; ++k) {
    std::int32_t next = 0;
    if (k < rins) {
      ASSERT_TRUE(gedhash::rinPosition(k + 1, &next));
    } else if (k < records) {
      ASSERT_TRUE(gedhash::mrinPosition(k + 1 - rins, &next));
    } else {
      next = static_cast<std::int32_t>(text.rfind("0 TRLR"));
    }
    endOf[static_cast<std::size_t>(k)] = next;
  }
  // What each record's load prints, loaded alone.
  std::vector<std::string> messagesOf(static_cast<std::size_t>(records) + 1);
  {
    Reader alone;
    for (std::int32_t k = 1; k <= records; ++k) {
      alone.load(k, rins);
      messagesOf[static_cast<std::size_t>(k)] = alone.takeMessages();
    }
    ASSERT_EQ(alone.lastLines, std::vector<std::int64_t>(endOf.begin() + 1, endOf.end()));
  }

  constexpr int kRounds = 10;
  CaptureStd capture;
  Reader forwards, backwards;
  std::atomic<int> ready{0};
  auto walk = [&](Reader* reader, bool ahead) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      for (std::int32_t i = 1; i <= records; ++i) reader->load(ahead ? i : records + 1 - i, rins);
    }
  };
  std::thread one(walk, &forwards, true);
  std::thread other(walk, &backwards, false);
  one.join();
  other.join();

  std::vector<std::int64_t> forwardEnds, backwardEnds;
  std::string forwardMessages, backwardMessages;
  for (int round = 0; round < kRounds; ++round) {
    for (std::int32_t i = 1; i <= records; ++i) {
      const auto f = static_cast<std::size_t>(i);
      const auto b = static_cast<std::size_t>(records + 1 - i);
      forwardEnds.push_back(endOf[f]);
      backwardEnds.push_back(endOf[b]);
      forwardMessages += messagesOf[f];
      backwardMessages += messagesOf[b];
    }
  }
  ASSERT_NE(forwardMessages.find("Unable to find family record"), std::string::npos);
  ASSERT_NE(forwardMessages.find("Unable to find wife"), std::string::npos);
  EXPECT_TRUE(forwards.lastLines == forwardEnds) << "the forward reader's line positions differ";
  EXPECT_TRUE(backwards.lastLines == backwardEnds) << "the backward reader's line positions differ";
  EXPECT_TRUE(forwards.takeMessages() == forwardMessages) << "the forward reader's messages differ";
  EXPECT_TRUE(backwards.takeMessages() == backwardMessages) << "the backward reader's messages differ";
  EXPECT_EQ(capture.err(), "");
}

}  // namespace
}  // namespace pd::test
