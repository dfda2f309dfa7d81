// Module-wide state. Each module keeps its state in objects of its own types, reached
// through moduleState<T>(): the first call makes the object and enters it in one list,
// and resetModuleStates() gives every object on the list its initial value again. A
// reset therefore cannot forget a module: a state object that was never made holds
// nothing to reset.
//
// The objects live until the process ends. Tests reset them between runs; the program
// itself never needs to.
#pragma once

namespace pd::platform {

namespace detail {
// Enters a reset in the list; called once per state type, on its first use. Thread-
// safe; may throw std::bad_alloc; never ends the run.
void registerStateReset(void (*reset)());
}  // namespace detail

// The one object of type T (value-initialised on first use). T must be default-
// constructible and move-assignable. Never ends the run.
template <class T>
T& moduleState() {
  static T state{};
  static const bool registered = (detail::registerStateReset(+[] { moduleState<T>() = T{}; }), true);
  (void)registered;
  return state;
}

// Gives every state object made so far through moduleState its initial value (T{}),
// the last made first. Not for use while another thread works with module state.
// Returns nothing; never ends the run.
void resetModuleStates();

}  // namespace pd::platform
