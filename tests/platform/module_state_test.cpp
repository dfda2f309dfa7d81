// Module state made through moduleState is reset by one call, whichever module made it
// and whenever it was first used; the object stays where it is (references held to it
// stay good).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/module_state.h"

namespace pd::platform {
namespace {

struct Counters {
  int runs = 0;
  std::string name = "initial";
};
struct Buffers {
  std::unique_ptr<int> held;
};

TEST(ModuleState, EveryObjectMadeIsResetInPlace) {
  Counters& counters = moduleState<Counters>();
  counters.runs = 7;
  counters.name = "changed";
  // A state type first used after the others is on the list too.
  moduleState<Buffers>().held = std::make_unique<int>(3);

  resetModuleStates();

  EXPECT_EQ(&counters, &moduleState<Counters>());
  EXPECT_EQ(counters.runs, 0);
  EXPECT_EQ(counters.name, "initial");
  EXPECT_EQ(moduleState<Buffers>().held, nullptr);
}

}  // namespace
}  // namespace pd::platform
