/*
 * Hands the command line to RunKestrova and returns its exit code.
 */
#include "app/shell/forms/program_start.h"

int main(int argc, char** argv) { return kestrova::RunKestrova(argc, argv); }
