/*
 * Entry point: passes the arguments to TorvaneMain and returns its exit code.
 */
#include "shell/Startup.h"

int main(int argc, char** argv) { return TorvaneMain(argc, argv); }
