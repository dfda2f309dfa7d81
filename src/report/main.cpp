/*
 * Passes the command line to programMain, whose result becomes the exit status.
 */
#include "report/program.h"

int main(int argc, char** argv) { return pd::report::programMain(argc, argv); }
