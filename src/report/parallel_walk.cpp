// The walk on worker threads. Every individual's lines and messages depend only on the
// GEDCOM file and the index (wholly in memory), so workers load batches of individuals
// ahead, each through a record source of its own, and keep what the walk would have
// written (work-file lines and message bytes, in their order) as a list of items. The
// main thread takes the batches in rin order and writes their items out exactly as the
// walk on one thread writes them.
#include "report/parallel_walk.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "gedhash/gedhash.h"
#include "report/report.h"

namespace pd::report {

namespace {

constexpr std::int32_t kRinsPerBatch = 1024;
constexpr std::int32_t kParallelWalkMin = 8 * kRinsPerBatch;
constexpr unsigned kMaxWalkers = platform::kMaxStageThreads;
constexpr unsigned kBatchesAhead = 4;  // per worker
constexpr unsigned kSlots = kMaxWalkers * kBatchesAhead;

// A batch's items, in a growable platform block (kept from batch to batch). A refused
// allocation throws OutOfMemory.
struct OutOfMemory {};
class ItemBuffer {
 public:
  void append(const void* bytes, std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    std::memcpy(block_.get() + size_, bytes, n);
    size_ += n;
  }
  void push(char c) { append(&c, 1); }
  void clear() { size_ = 0; }
  const char* data() const { return reinterpret_cast<const char*>(block_.get()); }
  std::size_t size() const { return size_; }

 private:
  void grow(std::size_t n) {
    std::size_t capacity = capacity_ == 0 ? std::size_t{64} << 10 : 2 * capacity_;
    while (capacity - size_ < n) capacity *= 2;
    platform::Block grown = platform::allocate(capacity);
    if (!grown) throw OutOfMemory{};
    if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_);
    block_ = std::move(grown);
    capacity_ = capacity;
  }

  platform::Block block_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Items: 'E' and 'L' (standard-error bytes, a work-file line) with a 4-byte length and
// the bytes; 'R' ends an individual (with a 4-byte length and its name column when
// progress text is shown); 'X' with a 4-byte status ends the program.
void putItem(ItemBuffer& items, char tag, const void* bytes, std::uint32_t length) {
  items.push(tag);
  items.append(&length, sizeof length);
  items.append(bytes, length);
}

// A worker's line sink: a line comes after the messages printed before it.
class BatchSink final : public LineSink {
 public:
  BatchSink(platform::File& err, std::string& errText, bool withNames)
      : err_(err), errText_(errText), withNames_(withNames) {}
  void start(ItemBuffer* items) { items_ = items; }
  void line(const char* text, std::size_t length) override {
    takeMessages();
    putItem(*items_, 'L', text, static_cast<std::uint32_t>(length));
  }
  void takeMessages() {
    err_.flush();
    if (errText_.empty()) return;
    putItem(*items_, 'E', errText_.data(), static_cast<std::uint32_t>(errText_.size()));
    errText_.clear();
  }
  void endIndividual(const char* name) {
    takeMessages();
    if (withNames_) {
      putItem(*items_, 'R', name, static_cast<std::uint32_t>(std::strlen(name)));
    } else {
      items_->push('R');
    }
  }
  void endProgram(int status) {
    takeMessages();
    const auto value = static_cast<std::uint32_t>(status);
    items_->push('X');
    items_->append(&value, sizeof value);
  }

 private:
  platform::File& err_;
  std::string& errText_;
  const bool withNames_;
  ItemBuffer* items_ = nullptr;
};

class ParallelWalk {
 public:
  ParallelWalk(std::int32_t rinMax, platform::File& workFile, ProgressText& progress)
      : rinMax_(rinMax),
        batches_((static_cast<std::int64_t>(rinMax) + kRinsPerBatch - 1) / kRinsPerBatch),
        workFile_(workFile),
        progress_(progress) {}

  ~ParallelWalk() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // Starts up to `walkers` workers; false when none could be started.
  bool start(unsigned walkers) {
    walkers = std::min(walkers, kMaxWalkers);
    ring_ = std::max(2u, walkers * kBatchesAhead);
    // Counted here, not read back from live_: a worker may already have taken every
    // batch and left by the time the last one starts.
    unsigned started = 0;
    for (unsigned t = 0; t < walkers; ++t) {
      std::unique_ptr<platform::File> stream = gedhash::gedcomStream().openAnotherReader();
      if (!stream) break;
      try {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_[t] = std::thread(&ParallelWalk::work, this, std::move(stream));
        ++live_;
        ++started;
      } catch (...) {
        break;  // no thread, or no memory to start one: the walk goes on with fewer
      }
    }
    return started > 0;
  }

  // Writes every batch out in order.
  void run() {
    for (std::int64_t b = 0; b < batches_; ++b) {
      Slot& slot = slots_[static_cast<std::size_t>(b % ring_)];
      bool inline_ = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return (slot.batch == b && slot.done) || (live_ == 0 && next_ <= b); });
        if (!(slot.batch == b && slot.done)) {
          next_ = b + 1;  // no worker is left to take it
          inline_ = true;
        } else {
          inline_ = slot.failed;
        }
      }
      if (inline_) {
        walkRins(firstRin(b), lastRin(b), workFile_, progress_);
      } else {
        replay(slot.items);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        replayed_ = b + 1;
        slot.items.clear();
      }
      room_.notify_all();
    }
  }

 private:
  struct Slot {
    std::int64_t batch = -1;
    bool done = false;
    bool failed = false;
    ItemBuffer items;
  };

  std::int32_t firstRin(std::int64_t b) const { return static_cast<std::int32_t>(b * kRinsPerBatch) + 1; }
  std::int32_t lastRin(std::int64_t b) const {
    return static_cast<std::int32_t>(std::min<std::int64_t>(rinMax_, (b + 1) * kRinsPerBatch));
  }

  void replay(const ItemBuffer& items) {
    WorkFileSink sink(workFile_);
    const char* p = items.data();
    const char* end = p + items.size();
    while (p < end) {
      const char tag = *p++;
      if (tag == 'R') {
        if (!progress_.wanted()) continue;
        std::uint32_t length;
        std::memcpy(&length, p, sizeof length);
        p += sizeof length;
        char name[kColumnSize];
        const std::size_t n = std::min<std::size_t>(length, sizeof name - 1);
        std::memcpy(name, p, n);
        name[n] = '\0';
        progress_.offer(name);
        p += length;
        continue;
      }
      std::uint32_t length;
      std::memcpy(&length, p, sizeof length);
      p += sizeof length;
      if (tag == 'X') platform::exitProcess(static_cast<int>(length));
      if (tag == 'E') {
        platform::stdErr().write(p, length);
      } else {
        sink.line(p, length);
      }
      p += length;
    }
  }

  // A worker: takes batches in order until none is left. Nothing escapes it: a worker
  // that cannot set itself up leaves before taking a batch, and every batch it takes is
  // marked done (or failed) before it leaves.
  void work(std::unique_ptr<platform::File> stream) {
    std::string errText;
    std::unique_ptr<platform::File> err;
    try {
      err = platform::File::memoryWriter(&errText, "standard error");
    } catch (...) {
    }
    if (err) {
      gedcom::RecordSource source{.gedcom = *stream, .messages = *err};
      walkBatches(source, errText);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --live_;
    }
    done_.notify_all();
  }

  void walkBatches(gedcom::RecordSource& source, std::string& errText) {
    BatchSink sink(source.messages, errText, progress_.wanted());
    WalkBuffers buffers;
    for (;;) {
      Slot* slot = nullptr;
      std::int64_t b = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stop_ || ended_ || next_ >= batches_ || next_ < replayed_ + ring_; });
        if (stop_ || ended_ || next_ >= batches_) break;
        b = next_++;
        slot = &slots_[static_cast<std::size_t>(b % ring_)];
        slot->batch = b;
        slot->done = false;
        slot->failed = false;
      }
      bool failed = false;
      bool ended = false;
      try {
        slot->items.clear();
        sink.start(&slot->items);
        try {
          for (std::int32_t rin = firstRin(b); rin <= lastRin(b); ++rin) {
            walkIndividual(source, rin, sink, buffers);
            sink.endIndividual(buffers.name);
          }
        } catch (const platform::ExitRequest& exit) {
          sink.endProgram(exit.status);
          ended = true;
        }
      } catch (...) {
        // Out of memory: the main thread walks this batch itself, and this worker
        // stops (its message stream may still hold bytes of the batch).
        failed = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->done = true;
        slot->failed = failed;
        if (ended) ended_ = true;
      }
      done_.notify_all();
      if (failed) break;
    }
  }

  const std::int32_t rinMax_;
  const std::int64_t batches_;
  platform::File& workFile_;
  ProgressText& progress_;
  std::array<std::thread, kMaxWalkers> threads_;
  std::array<Slot, kSlots> slots_;
  unsigned ring_ = 2;

  std::mutex mutex_;
  std::condition_variable room_;  // workers wait for a free slot
  std::condition_variable done_;  // the main thread waits for its next batch
  std::int64_t next_ = 0;         // the next batch to be taken
  std::int64_t replayed_ = 0;     // batches written out
  unsigned live_ = 0;
  bool stop_ = false;
  bool ended_ = false;            // a batch ended the program: nothing after it counts
};

}  // namespace

unsigned walkersFor(std::int32_t rinMax) {
  int chosen = state().walkThreads;
  if (chosen == 0) return 0;
  if (chosen > 0) return static_cast<unsigned>(chosen);
  // The workers load records (they open, seek, read and allocate), and the main thread
  // mostly waits for them: they may have every processor the walk is given.
  const unsigned threads = platform::threadsFor({.items = static_cast<std::size_t>(std::max(rinMax, 0)),
                                                 .parallelMin = kParallelWalkMin,
                                                 .threadsCallPlatform = true});
  return threads <= 1 ? 0 : threads;
}

bool walkOnThreads(std::int32_t rinMax, unsigned walkers, platform::File& workFile,
                   ProgressText& progress) {
  assert(gedhash::indexWhollyLoaded());
  ParallelWalk walk(rinMax, workFile, progress);
  if (!walk.start(walkers)) return false;
  walk.run();
  return true;
}

}  // namespace pd::report

