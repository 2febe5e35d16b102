/*
 * Loads libX11 and libXtst at run time, fills the xl:: pointers and opens one Xlib display on the
 * first xDisplay call. That outcome, failure included, holds for the run. Protocol errors only
 * raise a counter, which takeXErrors reads and clears.
 */
#include "x11.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace xl {
#define SORNEL_X_POINTER(name) decltype(&::name) name = nullptr;
SORNEL_XLIB_FUNCTIONS(SORNEL_X_POINTER)
SORNEL_XTST_FUNCTIONS(SORNEL_X_POINTER)
#undef SORNEL_X_POINTER
}  // namespace xl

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

bool bindAll() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr || xtst == nullptr) return false;
    bool ok = true;
// The lookup runs whatever ok already holds, but a single missing symbol makes bindAll fail.
#define SORNEL_X_BIND(lib, name)                                                    \
    xl::name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));          \
    ok = ok && xl::name != nullptr;
#define SORNEL_X_BIND_X11(name) SORNEL_X_BIND(x11, name)
#define SORNEL_X_BIND_XTST(name) SORNEL_X_BIND(xtst, name)
    SORNEL_XLIB_FUNCTIONS(SORNEL_X_BIND_X11)
    SORNEL_XTST_FUNCTIONS(SORNEL_X_BIND_XTST)
#undef SORNEL_X_BIND_XTST
#undef SORNEL_X_BIND_X11
#undef SORNEL_X_BIND
    return ok;
}
}  // namespace

Display* xDisplay() {
    if (!gTried) {
        gTried = true;
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && name[0] != '\0' && bindAll()) {
            // Must follow bindAll, which fills this pointer.
            xl::XSetErrorHandler(onXError);
            xl::XSetIOErrorHandler(onXIOError);
            gDisplay = xl::XOpenDisplay(nullptr);
        }
    }
    return gDisplay;
}

Display* xDisplayIfOpen() { return gDisplay; }

// Xlib reports errors late, so requests still in flight are counted only if an XSync came first.
int takeXErrors() {
    int n = gErrors;
    gErrors = 0;
    return n;
}
