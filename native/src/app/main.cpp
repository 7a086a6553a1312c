/*
 * Hands the process arguments to run_app and returns its result as the exit code.
 */
#include "host/app_host.h"

int main(int argc, char** argv) { return tarvolen::run_app(argc, argv); }
