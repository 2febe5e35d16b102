/*
 * Hands the arguments to runBridge and exits with its result.
 */
#include "bridge.h"

int main(int argc, char** argv) { return runBridge(argc, argv); }
