#include "report/report.h"

int main(int argc, char** argv) { return pd::report::placedateMain(argc, argv); }
