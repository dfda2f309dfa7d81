#include "report/report.h"
namespace pd::report {
// Placeholder until the event lines land: no individual is walked.
std::int32_t writeEventLines(platform::File&) { return 0; }
}  // namespace pd::report
