#include "platform/module_state.h"

#include <memory>
#include <mutex>
#include <vector>

namespace pd::platform {

namespace {
struct Resets {
  std::mutex mutex;
  std::vector<void (*)()> list;
};
// Never destroyed: module state may be used by static destructors at exit.
Resets& resets() {
  static Resets* r = std::make_unique<Resets>().release();
  return *r;
}
}  // namespace

namespace detail {
void registerStateReset(void (*reset)()) {
  std::lock_guard<std::mutex> lock(resets().mutex);
  resets().list.push_back(reset);
}
}  // namespace detail

void resetModuleStates() {
  std::vector<void (*)()> list;
  {
    std::lock_guard<std::mutex> lock(resets().mutex);
    list = resets().list;
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
}

}  // namespace pd::platform
