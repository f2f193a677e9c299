/*
 * Hands the process to runProgram, whose result becomes the exit status.
 */
#include "app/shell/program.h"

int main(int argc, char** argv) { return app::runProgram(argc, argv); }
