#include "x11.h"

#include <cstdlib>
#include <unistd.h>

namespace {
Display* gDisplay = nullptr;
bool gTried = false;
int gErrors = 0;

int onXError(Display*, XErrorEvent*) {
    ++gErrors;
    return 0;
}

// Losing the server mid-run: leave without Xlib's message on standard error.
int onXIOError(Display*) { _exit(1); }
}  // namespace

Display* xDisplay() {
    if (!gTried) {
        gTried = true;
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && name[0] != '\0') {
            XSetErrorHandler(onXError);
            XSetIOErrorHandler(onXIOError);
            gDisplay = XOpenDisplay(nullptr);
        }
    }
    return gDisplay;
}

Display* xDisplayIfOpen() { return gDisplay; }

int takeXErrors() {
    int n = gErrors;
    gErrors = 0;
    return n;
}
