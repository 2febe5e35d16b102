// Shared X connection of the Linux backend, opened on first use and kept for the run.
#pragma once

#include <X11/Xlib.h>

// The display named by DISPLAY, or null when there is none. Opening it installs error handlers
// that keep Xlib from printing or exiting: the run's only output is its result line.
Display* xDisplay();
// The display if an earlier call opened it; never opens one.
Display* xDisplayIfOpen();

// Counts X protocol errors since the last call; used around requests that may fail.
int takeXErrors();
