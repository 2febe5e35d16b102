// Whether a process has set a handler for a signal, where the system tells.
#pragma once

#include <sys/types.h>

// True also where the system does not tell: the caller then goes by time alone.
bool signalCaught(pid_t pid, int sig);
