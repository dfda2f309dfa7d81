// Placeholder until wildcard expansion lands: the vector is left as it is.
#include "doswld/doswld.h"
namespace pd::doswld {
void dosWld(int*, char***) {}
void resetState() {}
}  // namespace pd::doswld
