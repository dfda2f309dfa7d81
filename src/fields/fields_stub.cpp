// Placeholder until the text fields land.
#include "fields/fields.h"
namespace pd::fields {
const char* todayDateString() { return "1 Jan 2000"; }
int deleteFile(const char* name) { return platform::removeFile(name) == 0 ? 0 : -1; }
}  // namespace pd::fields
