// Placeholder until the record loaders land.
#include "gedcom/records.h"
namespace pd::gedcom {}
