#include "signal_caught.h"

// No caught set to read here (macOS keeps it in the kernel's process table).
bool signalCaught(pid_t, int) { return true; }
