/*
 * Passes the command line to RunQuillon; its result is the exit code.
 */
#include "app/startup.h"

int main(int argc, char** argv) { return quillon::RunQuillon(argc, argv); }
