// Placeholder until the index lands: every file has no individuals.
#include "gedhash/gedhash.h"
namespace pd::gedhash {
State& state() { static State s; return s; }
void resetState() { state() = State{}; }
void buildIndexIfNeeded(const char*) {}
int openIndex(const char*) { state().rin_max = 0; state().max_mrin = 0; return 1; }
void closeIndex(const char*, bool) {}
int allocateHashPointers() { return 1; }
void freeHashPointers() {}
}  // namespace pd::gedhash
