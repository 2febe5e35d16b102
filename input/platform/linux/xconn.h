// The Linux backend's one connection to the X server, over XCB, opened on first use and kept for
// the run. XCB rather than Xlib: it connects in a fraction of the time, and every operation is a
// fresh process, so that time is the operation's latency.
//
// No wait for the display is unbounded: connecting and every round trip made through these helpers
// end after kDisplayDeadline, and a stop request ends them at once. A display that missed the
// deadline counts as not answering for the rest of the run (later waits return at once), so a hung
// X server costs one deadline, not one per request.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr std::chrono::milliseconds kDisplayDeadline{5000};

enum class XDisplayState {
    ok,            // connected and answering (or not asked yet)
    none,          // no DISPLAY, or it cannot be reached
    notAnswering,  // the connection or a round trip missed the deadline
    lost,          // the connection broke during the run
    interrupted,   // a stop request ended a wait
};

// The connection to the display named by DISPLAY, or null when there is none, it cannot be
// reached, or it stopped answering. Errors of later requests never end the process: replies simply
// come back empty.
xcb_connection_t* xConnection();
// The connection if an earlier call opened it; never opens one.
xcb_connection_t* xConnectionIfOpen();
// The open connection even after a stop cut a wait short (for what must still go out then); null
// when it is broken, silent or was never opened.
xcb_connection_t* xConnectionAlive();
xcb_window_t xRoot();
XDisplayState xDisplayState();
// Round trip: returns true when the server has processed every request sent so far.
bool xSync();

// Waits for the reply to request `sequence` on the shared connection; null when the request failed
// (the error goes to *error when asked for, else it is freed), the connection broke, the deadline
// passed or a stop was requested.
void* xWaitReply(unsigned int sequence, xcb_generic_error_t** error = nullptr);
// Typed form: xReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c)). Free the reply with free().
template <typename Reply, typename Cookie>
Reply* xReply(Cookie cookie, xcb_generic_error_t** error = nullptr) {
    return static_cast<Reply*>(xWaitReply(cookie.sequence, error));
}

// Runs a library call that makes round trips of its own (xkbcommon-x11) under the same deadline:
// when it takes too long, the connection is shut down so that the call returns (with nothing), and
// the display counts as not answering. A stop request does not cut it short (the connection is
// still needed to release held keys); the deadline bounds it.
void xGuardedCall(void (*call)(void*), void* context);
template <typename F>
void xGuarded(F&& f) {
    xGuardedCall([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

// Whether the server has the extension (its first request would otherwise ask with no deadline).
bool xHasExtension(xcb_extension_t* ext);

// Sleeps for up to ms (a few milliseconds at most) unless waits must end; false when they must
// (a stop request, or the display is unusable).
bool xPause(unsigned int ms);

// From the stop signal handler (async-signal-safe): ends the current wait and every later one.
void xStopRequested();
// Whether a stop was requested in this run.
bool xStopWasRequested();
// The run is leaving: waits no longer end on a stop request, but they get a short deadline when
// one was made (the display may be what held the run up).
void xExiting();

// The atom of that name; none when onlyIfExists and the server has never heard of it.
xcb_atom_t xAtom(const char* name, bool onlyIfExists);
// A window property's items of the given format (8 or 32 bits); absent when the window or the
// property does not exist, or it has another format.
std::optional<std::string> xStringProperty(xcb_window_t w, xcb_atom_t prop);
std::optional<std::vector<uint32_t>> xCardinalProperty(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);
