/*
 * Answers from procfs whether a process handles a signal.
 */
#include "signal_caught.h"

#include <cstdlib>
#include <fstream>
#include <string>

// The caught set of /proc/<pid>/status, a bit per signal.
bool signalCaught(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        // Signal 15 is bit 14; the range check keeps the shift within 0 to 63.
        return sig >= 1 && sig <= 64 && ((mask >> (sig - 1)) & 1) != 0;
    }
    // Also the result when the process is gone and the open fails.
    return false;
}
