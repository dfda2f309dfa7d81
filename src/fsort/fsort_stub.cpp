// Placeholder until the sort lands.
#include "fsort/fsort.h"
namespace pd::fsort {
Switches& switches() { static Switches s; return s; }
void resetState() { switches() = Switches{}; }
}  // namespace pd::fsort
