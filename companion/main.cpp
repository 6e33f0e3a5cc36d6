/*
 * Entry point: hands the arguments to CompanionMain and returns its result.
 */
#include "companion/CompanionStart.h"

int main(int argc, char** argv) { return CompanionMain(argc, argv); }
