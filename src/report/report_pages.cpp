#include "fields/fields.h"
#include "report/report.h"
namespace pd::report {
// Placeholder until the report pages land: the work file is removed.
void printReport() { fields::deleteFile(kWorkFileName); }
}  // namespace pd::report
