/*
 * Passes the process arguments to the program's run, which never returns.
 */
#include "tervalo/program/run.hpp"

int main(int argc, char** argv) { tervalo::program::run(argc, argv); }
