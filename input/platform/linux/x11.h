// Shared X connection of the Linux backend, opened on first use and kept for the run.
//
// libX11 and libXtst are opened at run time, on the first request that needs the display, rather
// than linked: loading them costs more than a whole "version" run, and "keycode" reads the keymap
// over its own XCB connection without them. Backend code calls them through the xl:: pointers.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#define SORNEL_XLIB_FUNCTIONS(F)                                                                          \
    F(XChangeKeyboardMapping) F(XConvertCase) F(XDisplayKeycodes) F(XFlush) F(XFree) F(XFreeModifiermap) \
    F(XGetImage) F(XGetInputFocus) F(XGetKeyboardMapping) F(XGetModifierMapping) F(XGetWindowProperty)  \
    F(XInternAtom) F(XKeysymToKeycode) F(XOpenDisplay) F(XQueryPointer) F(XQueryTree) F(XSendEvent)     \
    F(XSetErrorHandler) F(XSetIOErrorHandler) F(XSync) F(XkbGetState)
#define SORNEL_XTST_FUNCTIONS(F) \
    F(XTestFakeButtonEvent) F(XTestFakeKeyEvent) F(XTestFakeMotionEvent) F(XTestQueryExtension)

namespace xl {
#define SORNEL_X_POINTER(name) extern decltype(&::name) name;
SORNEL_XLIB_FUNCTIONS(SORNEL_X_POINTER)
SORNEL_XTST_FUNCTIONS(SORNEL_X_POINTER)
#undef SORNEL_X_POINTER
}  // namespace xl

// The display named by DISPLAY, or null when there is none (or the X libraries cannot be opened).
// Opening it installs error handlers that keep Xlib from printing or exiting: the run's only
// output is its result line.
Display* xDisplay();
// The display if an earlier call opened it; never opens one.
Display* xDisplayIfOpen();

// Counts X protocol errors since the last call; used around requests that may fail.
int takeXErrors();
