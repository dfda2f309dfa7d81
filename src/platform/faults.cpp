#include "platform/faults.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace pd::platform {

namespace {

struct Fault {
  Op op;
  int err;
  std::string pathContains;
  int skip;
  int count;
};

struct FaultState {
  std::vector<Fault> faults;
  int hits = 0;  // calls made to fail since the faults were last cleared
  std::size_t allocationLimit = 0;
  // Limits for allocations whose name holds the text.
  std::vector<std::pair<std::string, std::size_t>> namedLimits;
};

// Kept until the very end of the process (never destroyed), so that module state
// released by static destructors can still use it.
FaultState& faultState() {
  static FaultState* state = std::make_unique<FaultState>().release();
  return *state;
}

// Whether the fault state holds any fault: the check every file call makes first.
constinit bool anyFault = false;

}  // namespace

void injectFault(Op op, int err, std::string pathContains, int skip, int count) {
  faultState().faults.push_back(Fault{op, err, std::move(pathContains), skip, count});
  anyFault = true;
}

void setAllocationLimit(std::size_t maxBytes) { faultState().allocationLimit = maxBytes; }

void setAllocationLimit(std::size_t maxBytes, std::string whatContains) {
  faultState().namedLimits.emplace_back(std::move(whatContains), maxBytes);
  anyFault = true;
}

void clearFaults() {
  faultState().faults.clear();
  faultState().allocationLimit = 0;
  faultState().namedLimits.clear();
  faultState().hits = 0;
  anyFault = false;
}

int faultsHit() { return faultState().hits; }

bool faultsArmed() { return anyFault || faultState().allocationLimit != 0; }

namespace {
bool faultHitsArmed(Op op, const char* path) {
  auto& faults = faultState().faults;
  for (auto& f : faults) {
    if (f.op != op || f.count == 0) continue;
    if (!f.pathContains.empty()) {
      if (path == nullptr || std::strstr(path, f.pathContains.c_str()) == nullptr) continue;
    }
    if (f.skip > 0) {
      --f.skip;
      return false;
    }
    if (f.count > 0) --f.count;
    ++faultState().hits;
    errno = f.err;
    return true;
  }
  return false;
}
}  // namespace

bool faultHits(Op op, const char* path) { return anyFault && faultHitsArmed(op, path); }

namespace {
bool overNamedLimit(std::size_t n, const char* what) {
  if (what == nullptr) return false;
  for (const auto& [text, limit] : faultState().namedLimits) {
    if (n > limit && std::strstr(what, text.c_str()) != nullptr) {
      ++faultState().hits;
      return true;
    }
  }
  return false;
}
}  // namespace

bool allocationRefused(std::size_t n, const char* what) {
  auto& fs = faultState();
  if (fs.allocationLimit != 0 && n > fs.allocationLimit) {
    ++fs.hits;
    return true;
  }
  return anyFault && (overNamedLimit(n, what) || faultHits(Op::Alloc, what));
}

}  // namespace pd::platform
